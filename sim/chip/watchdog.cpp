/*
 * Models a down-counter without ticking it: the count is worked out on demand from a stored value,
 * the time it was stored and the clock cycle then in force. One scheduled event stands for the
 * moment the count runs out. Register writes and clock changes first fix the count reached so far,
 * then reschedule that event; when it fires, the interrupt and reset lines are pulsed as WTCON
 * asks and the counter reloads. Stored count, start time and cycle length must always change
 * together.
 */
#include "watchdog.h"

namespace zorl {

namespace {
// Prescaler 0..255; clock select 1/16, 1/32, 1/64, 1/128.
constexpr Field WTCON_F[] = {{"RESET_ENABLE", 0}, {"IRQ_ENABLE", 2}, {"CLOCK_SELECT", 3, 2},
                             {"ENABLE", 5},       {"PRESCALER", 8, 8}};
constexpr Reg REG_TABLE[] = {
    {"WTCON", 0x0, 0x8021, 0xff3d, Access::ReadWrite, true, WTCON_F},
    {"WTDAT", 0x4, 0x8000, 0xffff},
    {"WTCNT", 0x8, 0x8000, 0xffff},
};
constexpr RegisterMap REGS(REG_TABLE);
constexpr unsigned WTCON = REGS.index("WTCON"), WTDAT = REGS.index("WTDAT"),
                   WTCNT = REGS.index("WTCNT");
constexpr Field RESET_ENABLE = REGS.field("WTCON", "RESET_ENABLE"),
                IRQ_ENABLE = REGS.field("WTCON", "IRQ_ENABLE"),
                CLOCK_SELECT = REGS.field("WTCON", "CLOCK_SELECT"),
                ENABLE = REGS.field("WTCON", "ENABLE"),
                PRESCALER = REGS.field("WTCON", "PRESCALER");
}  // namespace

Watchdog::Watchdog(Context& ctx)
    : RegisterDevice(ctx, "watchdog", BASE, 0x0c, REGS, {.category = "watchdog"}),
      event_(ctx, "watchdog", [this](Time) { expire(); }) {
  on_peek(WTCNT, [this] { return count_now(); });
  on_read(WTCNT, [this] { return read_count(); });
  // Every write takes the count reached so far (under the settings before
  // the write) as the count from now on.
  on_write(WTCON, [this](uint32_t, uint32_t old) {
    settle(old);
    restart();
  });
  on_write(WTDAT, [this](uint32_t, uint32_t) {
    settle(value(WTCON));
    restart();
  });
  // No settle() here: it would replace the count just written with one worked out from the old
  // start time.
  on_write(WTCNT, [this](uint32_t, uint32_t) {
    counted_at_ = ctx_.now();
    cycle_ = ctx_.cycle_time();
    restart();
  });
  reset();
  ctx.on_clock_change([this] {
    // A stopped watchdog can skip this, since enabling it writes WTCON, and settle() then takes up
    // the current cycle time.
    if (ENABLE(value(WTCON))) {
      settle(value(WTCON));
      restart();
    }
  });
}

const char* Watchdog::reset_reason() {
  return "watchdog time-out with its reset enabled (WTCON.RESET_ENABLE): the firmware never "
         "stopped or fed the watchdog";
}

// For WTCON 0x8021 the prescaler is 0x80 and the select 0, so a tick is 129 * 16 = 2064 cycles.
uint64_t Watchdog::tick_cycles(uint32_t wtcon) const {
  uint64_t pre = PRESCALER.get(wtcon);
  uint64_t div = 16u << CLOCK_SELECT.get(wtcon);
  return (pre + 1) * div;
}

uint32_t Watchdog::count_at(uint32_t wtcon) const {
  uint32_t count = value(WTCNT);
  if (!ENABLE(wtcon)) return count;
  Time tick = tick_cycles(wtcon) * cycle_;
  uint64_t ticks = (ctx_.now() - counted_at_) / tick;
  // Clamped because the subtraction is unsigned and would wrap once more ticks than the count have
  // passed.
  return ticks >= count ? 0 : uint32_t(count - ticks);
}

uint32_t Watchdog::count_now() const { return count_at(value(WTCON)); }

BusValue Watchdog::read_count() const {
  uint32_t v = count_now();
  if (!ENABLE(value(WTCON))) return stable(v);
  // The count changes on the next tick.
  Time tick = tick_cycles(value(WTCON)) * cycle_;
  // With 2.5 ticks elapsed, done is 2 and the value holds until the third tick.
  uint64_t done = (ctx_.now() - counted_at_) / tick;
  return {v, counted_at_ + (done + 1) * tick};
}

// (On a change of MCLK the count so far is taken at the clock it ran at.)
void Watchdog::settle(uint32_t wtcon) {
  // Must come first: count_at() still needs the old start time and cycle.
  store(WTCNT, count_at(wtcon));
  counted_at_ = ctx_.now();
  cycle_ = ctx_.cycle_time();
}

void Watchdog::restart() {
  // Cancelled before the ENABLE test, so that clearing ENABLE also drops a pending expiry.
  event_.cancel();
  if (!ENABLE(value(WTCON))) return;
  Time tick = tick_cycles(value(WTCON)) * cycle_;
  // A stored count of 0 takes a full 16-bit round, 65536 ticks, to expire.
  uint64_t n = value(WTCNT) ? value(WTCNT) : 0x10000;
  event_.schedule_at(counted_at_ + n * tick);
}

void Watchdog::expire() {
  uint32_t wtcon = value(WTCON);
  ctx_.emit("watchdog", {{"interrupt", IRQ_ENABLE(wtcon)}, {"reset", RESET_ENABLE(wtcon)}});
  if (IRQ_ENABLE(wtcon)) irq.pulse();
  store(WTCNT, value(WTDAT));
  counted_at_ = ctx_.now();
  cycle_ = ctx_.cycle_time();
  if (RESET_ENABLE(wtcon)) {
    ctx_.warn("watchdog", "the watchdog ran out with " + field_name(WTCON, RESET_ENABLE) +
                              " set (WTCON = " + hex32(wtcon) +
                              "; 0x8021 from power-on, counting from the crystal until the PLL "
                              "is set): the chip resets. Stop it (WTCON.ENABLE or "
                              "WTCON.RESET_ENABLE = 0) first thing, or feed WTCNT");
    reset_out.pulse();  // the whole chip, this block with it, starts again
    return;
  }
  restart();
}

// Leaves no expiry scheduled, although WTCON resets with ENABLE set; reset_lines() starts the
// countdown.
void Watchdog::reset() {
  RegisterDevice::reset();
  counted_at_ = ctx_.now();
  cycle_ = ctx_.cycle_time();
  event_.cancel();
}

void Watchdog::state(StateArchive& a) {
  RegisterDevice::state(a);
  a(irq, reset_out, counted_at_, cycle_, event_);
}

}  // namespace zorl
