/*
 * Turns the clock registers into a MCLK frequency, block gates and two signals to the core.
 * Register writes update the stored values, then apply() works out MCLK and drive_gates() the gate
 * levels. A PLLCON write drops to Fin, or stays in slow mode, until the lock event engages the
 * PLL. reset() only loads the registers, so reset_lines() has to follow it for the clock and the
 * gates to take effect.
 */
#include "clock.h"

#include "../core/regs.h"

#include <stdexcept>
#include <string>

namespace zorl {

namespace {
enum : uint32_t { PLLCON = 0x0, CLKCON = 0x4, CLKSLOW = 0x8, LOCKTIME = 0xc };
constexpr Reg REG_TABLE[] = {
    {"PLLCON", PLLCON, 0x38080, 0xff3f3},
    {"CLKCON", CLKCON, 0x7ff8, 0x7fff},
    {"CLKSLOW", CLKSLOW, 0x9, 0x3f},
    {"LOCKTIME", LOCKTIME, 0xfff, 0xfff},
};
constexpr RegisterMap REGS(REG_TABLE);
}  // namespace

// The lock event sets the new MCLK before it lowers `locking`, so the core resumes at the new
// rate. reset() comes before the gate loop because the loop reads clkcon_: the reset value 0x7ff8
// starts gates 3 to 14 high.
ClockPower::ClockPower(Context& ctx, uint64_t fin_hz)
    : Device(ctx, "clock"), fin_(fin_hz), lock_event_(ctx, "pll-lock", [this](Time) {
        pll_engaged_ = true;
        apply();
        locking.lower();
      }) {
  reset();
  for (int b = 3; b < GATES; ++b) {
    gate_[size_t(b)].set_name("CLKCON bit " + std::to_string(b));
    gate_[size_t(b)].assign((clkcon_ >> b) & 1);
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
  for (int b = 3; b < GATES; ++b) changed[b] = gate_[size_t(b)].assign((clkcon_ >> b) & 1);
  for (int b = 3; b < GATES; ++b)
    if (changed[b]) gate_[size_t(b)].notify();
}

void ClockPower::reset_lines() {
  apply();
  drive_gates();
}

uint64_t ClockPower::pll_output(uint32_t pllcon, uint64_t fin) {
  uint64_t mdiv = (pllcon >> 12) & 0xff, pdiv = (pllcon >> 4) & 0x3f, sdiv = pllcon & 3;
  // The reset value 0x38080 holds MDIV 56, PDIV 8 and SDIV 0, so a 10 MHz input gives 64 x 10 / 10
  // = 64 MHz.
  return (mdiv + 8) * fin / ((pdiv + 2) << sdiv);
}

void ClockPower::apply() {
  uint64_t hz;
  if (clkslow_ & 0x10) {
    uint32_t slow = clkslow_ & 0xf;
    // A SLOW_VAL of 5 divides Fin by 10; 0 is tested first because it would divide by zero.
    hz = slow ? fin_ / (2 * slow) : fin_;
  } else {
    hz = pll_engaged_ ? pll_output(pllcon_, fin_) : fin_;
  }
  ctx_.set_mclk(hz);
}

uint32_t ClockPower::peek(uint32_t off) {
  switch (off & ~3u) {
    case PLLCON: return pllcon_;
    case CLKCON: return clkcon_;
    case CLKSLOW: return clkslow_;
    case LOCKTIME: return locktime_;
    default: return 0;
  }
}

BusValue ClockPower::read(uint32_t off, unsigned size) {
  return stable(lane_read(peek(off), off, size));
}

void ClockPower::write(uint32_t off, uint32_t value, unsigned size) {
  const Reg* r = REGS.at(off);
  if (!r) {
    ctx_.warn("clock", "write to unassigned clock offset " + hex32(off));
    return;
  }
  value = lane_merge(peek(off & ~3u), off, value, size) & r->mask;
  switch (off & ~3u) {
    case PLLCON: {
      pllcon_ = value;
      uint64_t out = pll_output(pllcon_, fin_);
      if (out < 20000000 || out > 66000000)
        ctx_.warn("clock", "PLLCON " + hex32(pllcon_) + " gives " + std::to_string(out) +
                             " Hz, outside the PLL's 20..66 MHz output range");
      // Lock time: the core runs from Fin until the PLL has settled.
      pll_engaged_ = false;
      // A second PLLCON write during a lock starts the wait afresh; otherwise the first event
      // would end it early.
      lock_event_.cancel();
      uint64_t lock_cycles = locktime_ & 0xfff;
      apply();
      lock_event_.schedule_in(lock_cycles * period_of(fin_));
      locking.raise();
      break;
    }
    case CLKCON: {
      uint32_t old = clkcon_;
      clkcon_ = value;
      // Bits 2:0 gate no block, so an IDLE request alone does not touch the gates.
      if ((clkcon_ ^ old) & ~7u) {
        ctx_.emit("clkcon", {{"value", clkcon_}});
        drive_gates();
      }
      if (clkcon_ & 1)
        ctx_.warn("clock", "CLKCON STOP mode requested: stop/wake-up is not modelled");
      if (clkcon_ & CLK_IDLE) {
        // The core stops here; the bit is taken as clearing itself when an
        // interrupt wakes the core, so that a later read-modify-write of
        // CLKCON does not put the core back to sleep.
        clkcon_ &= ~CLK_IDLE;
        idle.pulse();
      }
      break;
    }
    case CLKSLOW: clkslow_ = value; apply(); break;
    case LOCKTIME: locktime_ = value; break;
    default: break;
  }
}

void ClockPower::reset() {
  pllcon_ = REGS.reset_of("PLLCON");
  clkcon_ = REGS.reset_of("CLKCON");
  clkslow_ = REGS.reset_of("CLKSLOW");
  locktime_ = REGS.reset_of("LOCKTIME");
  pll_engaged_ = false;
  lock_event_.cancel();
  locking.assign(false);  // the core is reset too
}

}  // namespace zorl
