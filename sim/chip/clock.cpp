#include "clock.h"

#include <cstdio>
#include <iterator>
#include <stdexcept>
#include <string>

namespace zorl {

namespace {
constexpr Access RW = Access::ReadWrite;
// Fpllo = (MDIV + 8) x Fin / ((PDIV + 2) x 2^SDIV).
constexpr Field PLLCON_F[] = {{"SDIV", 0, 2}, {"PDIV", 4, 6}, {"MDIV", 12, 8}};
// The power modes, then from bit 3 on one block's clock a bit.
constexpr Field CLKCON_F[] = {
    {"STOP", 0},  {"SL_IDLE", 1}, {"IDLE", 2},   {"TIMER", 3},  {"ZDMA", 4},
    {"SIO", 5},   {"LCD", 6},     {"BDMA", 7},   {"UART0", 8},  {"UART1", 9},
    {"GPIO", 10}, {"RTC", 11},    {"ADC", 12},   {"IIC", 13},   {"IIS", 14},
};
constexpr Field CLKSLOW_F[] = {{"SLOW_VAL", 0, 4}, {"SLOW_BIT", 4}, {"PLL_OFF", 5}};
constexpr Reg REG_TABLE[] = {
    {"PLLCON", 0x0, 0x38080, 0xff3f3, RW, true, PLLCON_F},
    {"CLKCON", 0x4, 0x7ff8, 0x7fff, RW, true, CLKCON_F},
    {"CLKSLOW", 0x8, 0x9, 0x3f, RW, true, CLKSLOW_F},
    {"LOCKTIME", 0xc, 0xfff, 0xfff},  // the PLL's lock time in Fin cycles
};
constexpr RegisterMap REGS(REG_TABLE);
constexpr unsigned PLLCON = REGS.index("PLLCON"), CLKCON = REGS.index("CLKCON"),
                   CLKSLOW = REGS.index("CLKSLOW"), LOCKTIME = REGS.index("LOCKTIME");
constexpr Field SDIV = REGS.field("PLLCON", "SDIV"), PDIV = REGS.field("PLLCON", "PDIV"),
                MDIV = REGS.field("PLLCON", "MDIV");
constexpr Field STOP = REGS.field("CLKCON", "STOP"), SL_IDLE = REGS.field("CLKCON", "SL_IDLE"),
                IDLE = REGS.field("CLKCON", "IDLE");
constexpr Field SLOW_VAL = REGS.field("CLKSLOW", "SLOW_VAL"),
                SLOW_BIT = REGS.field("CLKSLOW", "SLOW_BIT");
// The bits that gate a block's clock (all but the power modes).
constexpr uint32_t GATE_BITS = REGS[CLKCON].mask & ~(STOP.mask() | SL_IDLE.mask() | IDLE.mask());

// CLKCON's field n is its bit n, as the gates and ClockBit take them.
constexpr bool one_field_a_bit() {
  for (unsigned b = 0; b < std::size(CLKCON_F); ++b)
    if (CLKCON_F[b].lsb != b || CLKCON_F[b].width != 1) return false;
  return true;
}
static_assert(one_field_a_bit());
static_assert(IDLE.mask() == CLK_IDLE && REGS.field("CLKCON", "TIMER").mask() == CLK_TIMER &&
              REGS.field("CLKCON", "LCD").mask() == CLK_LCD &&
              REGS.field("CLKCON", "IIS").mask() == CLK_IIS);
}  // namespace

ClockPower::ClockPower(Context& ctx, uint64_t fin_hz)
    : RegisterDevice(ctx, "clock", BASE, 0x10, REGS, {.category = "clock"}),
      fin_(fin_hz),
      lock_event_(ctx, "pll-lock", [this](Time) {
        pll_engaged_ = true;
        running_pllcon_ = value(PLLCON);
        apply();
        locking.lower();
      }) {
  on_write(PLLCON, [this](uint32_t v, uint32_t) { write_pllcon(v); });
  on_write(CLKCON, [this](uint32_t v, uint32_t old) { write_clkcon(v, old); });
  on_write(CLKSLOW, [this](uint32_t, uint32_t) { apply(); });
  reset();
  for (int b = 3; b < GATES; ++b) {
    gate_[size_t(b)].set_name("CLKCON bit " + std::to_string(b));
    gate_[size_t(b)].assign(CLKCON_F[b](value(CLKCON)));
  }
}

Line& ClockPower::gate_of(uint32_t bit) {
  int b = __builtin_ctz(bit);
  // Comparing with 1 << b rejects values with several bits: 0x18 gives b = 3, and 8 differs from
  // 0x18.
  if (bit != (1u << b) || b < 3 || b >= GATES)
    throw std::invalid_argument("CLKCON bit " + hex32(bit) + " gates no block");
  return gate_[size_t(b)];
}

// Every gate takes its new level before any block hears of the change.
void ClockPower::drive_gates() {
  bool changed[GATES] = {};
  uint32_t clkcon = value(CLKCON);
  for (int b = 3; b < GATES; ++b) changed[b] = gate_[size_t(b)].assign(CLKCON_F[b](clkcon));
  for (int b = 3; b < GATES; ++b)
    if (changed[b]) gate_[size_t(b)].notify();
}

void ClockPower::reset_lines() {
  apply();
  drive_gates();
}

uint64_t ClockPower::pll_output(uint32_t pllcon, uint64_t fin) {
  uint64_t mdiv = MDIV.get(pllcon), pdiv = PDIV.get(pllcon), sdiv = SDIV.get(pllcon);
  return (mdiv + 8) * fin / ((pdiv + 2) << sdiv);
}

void ClockPower::apply() {
  uint64_t hz;
  uint32_t clkslow = value(CLKSLOW);
  if (SLOW_BIT(clkslow)) {
    uint32_t slow = SLOW_VAL.get(clkslow);
    hz = slow ? fin_ / (2 * slow) : fin_;
  } else {
    hz = pll_engaged_ ? pll_output(running_pllcon_, fin_) : fin_;
  }
  ctx_.set_mclk(hz);
}

// The PLL's working ranges (the manual's guideline for choosing the
// dividers): its reference Fin / (PDIV + 2) from 1 to 2 MHz, its VCO,
// Fpllo x 2^SDIV, below 170 MHz, its output from 20 to 66 MHz. The model
// gives the formula's frequency whatever the setting; outside the ranges
// the PLL may not lock there, which is reported.
void ClockPower::write_pllcon(uint32_t v) {
  uint64_t out = pll_output(v, fin_);
  uint64_t ref = fin_ / (PDIV.get(v) + 2);
  auto mhz = [](uint64_t hz) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3g MHz", double(hz) / 1e6);
    return std::string(buf);
  };
  if (ref < 1000000 || ref > 2000000)
    ctx_.warn("clock", "PLLCON " + hex32(v) + ": " + field_name(PLLCON, PDIV) + " " +
                           std::to_string(PDIV.get(v)) +
                           " gives the PLL a reference of Fin / (PDIV + 2) = " + mhz(ref) +
                           ", outside its 1..2 MHz input range: it may not lock at " + mhz(out) +
                           " (the model runs at that frequency all the same)");
  if ((out << SDIV.get(v)) >= 170000000)
    ctx_.warn("clock", "PLLCON " + hex32(v) + ": " + field_name(PLLCON, MDIV) + " and " +
                           field_name(PLLCON, SDIV) + " put the PLL's VCO at " +
                           mhz(out << SDIV.get(v)) + ", at or above its 170 MHz limit");
  if (out < 20000000 || out > 66000000)
    ctx_.warn("clock", "PLLCON " + hex32(v) + " gives " + std::to_string(out) +
                           " Hz, outside the PLL's 20..66 MHz output range");
  // Lock time: the core is held until the PLL has settled on the new
  // setting; what was running keeps its clock until then.
  lock_event_.cancel();
  uint64_t lock_cycles = value(LOCKTIME);
  lock_event_.schedule_in(lock_cycles * period_of(fin_));
  locking.raise();
}

void ClockPower::write_clkcon(uint32_t v, uint32_t old) {
  if ((v ^ old) & GATE_BITS) {
    ctx_.emit("clkcon", {{"value", v}});
    drive_gates();
  }
  if (STOP(v))
    ctx_.warn("clock", "CLKCON STOP mode requested (" + field_name(CLKCON, STOP) +
                           "): stop/wake-up is not modelled");
  if (IDLE(v)) {
    // The core stops here; the bit is taken as clearing itself when an
    // interrupt wakes the core, so that a later read-modify-write of
    // CLKCON does not put the core back to sleep.
    store(CLKCON, v & ~IDLE.mask());
    idle.pulse();
  }
}

void ClockPower::reset() {
  RegisterDevice::reset();
  pll_engaged_ = false;
  running_pllcon_ = value(PLLCON);
  lock_event_.cancel();
  locking.assign(false);  // the core is reset too
}

void ClockPower::state(StateArchive& a) {
  RegisterDevice::state(a);
  a(idle, locking, gate_, fin_, pll_engaged_, running_pllcon_, lock_event_);
}

}  // namespace zorl
