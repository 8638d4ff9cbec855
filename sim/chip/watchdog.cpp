/*
 * Keeps the watchdog's down-counter as a value and the time it was valid, with one event scheduled
 * for the moment it reaches zero. Whatever alters the count, the tick length or the run bit must
 * first bring count_ and counted_at_ up to the present and then call restart() to move the event.
 */
#include "watchdog.h"

#include "../core/regs.h"

namespace zorl {

namespace {
enum : uint32_t { WTCON = 0x0, WTDAT = 0x4, WTCNT = 0x8 };
constexpr Reg REG_TABLE[] = {
    {"WTCON", WTCON, 0x8021, 0xff3d},
    {"WTDAT", WTDAT, 0x8000, 0xffff},
    {"WTCNT", WTCNT, 0x8000, 0xffff},
};
constexpr RegisterMap REGS(REG_TABLE);
}  // namespace

Watchdog::Watchdog(Context& ctx)
    : Device(ctx, "watchdog"), event_(ctx, "watchdog", [this](Time) { expire(); }) {
  reset();
  // The pending deadline is an absolute time worked out from the earlier cycle time, so it has to
  // be scheduled anew.
  ctx.on_clock_change([this] {
    if (wtcon_ & 0x20) {
      count_ = count_now();
      counted_at_ = ctx_.now();
      restart();
    }
  });
}

const char* Watchdog::reset_reason() {
  return "watchdog time-out with its reset enabled (WTCON bit 0): the firmware never stopped or "
         "fed the watchdog";
}

// The reset value 0x8021 has prescaler 128 and clock select 0, giving 129 x 16 = 2064 cycles a
// tick.
uint64_t Watchdog::tick_cycles() const {
  uint64_t pre = (wtcon_ >> 8) & 0xff;
  uint64_t div = 16u << ((wtcon_ >> 3) & 3);
  return (pre + 1) * div;
}

uint32_t Watchdog::count_now() const {
  if (!(wtcon_ & 0x20)) return count_;
  Time tick = tick_cycles() * ctx_.cycle_time();
  // Whole ticks only: from 0x8000, three and a half ticks later the count reads 0x7ffd.
  uint64_t ticks = (ctx_.now() - counted_at_) / tick;
  return ticks >= count_ ? 0 : uint32_t(count_ - ticks);
}

void Watchdog::restart() {
  event_.cancel();
  if (!(wtcon_ & 0x20)) return;
  Time tick = tick_cycles() * ctx_.cycle_time();
  // A count of 0 runs a full 16-bit round of 65536 ticks instead of expiring at once.
  uint64_t n = count_ ? count_ : 0x10000;
  event_.schedule_at(counted_at_ + n * tick);
}

void Watchdog::expire() {
  ctx_.emit("watchdog", {{"interrupt", bool(wtcon_ & 4)}, {"reset", bool(wtcon_ & 1)}});
  if (wtcon_ & 4) irq.pulse();
  // Reloaded before reset_out pulses, so that values set by a reset during the pulse are not
  // overwritten afterwards.
  count_ = wtdat_;
  counted_at_ = ctx_.now();
  if (wtcon_ & 1) {
    reset_out.pulse();  // the whole chip, this block with it, starts again
    return;
  }
  restart();
}

uint32_t Watchdog::peek(uint32_t off) {
  switch (off & ~3u) {
    case WTCON: return wtcon_;
    case WTDAT: return wtdat_;
    case WTCNT: return count_now();
    default: return 0;
  }
}

BusValue Watchdog::read(uint32_t off, unsigned size) {
  uint32_t v = lane_read(peek(off), off, size);
  if ((off & ~3u) == WTCNT && (wtcon_ & 0x20)) {
    // The count changes on the next tick.
    Time tick = tick_cycles() * ctx_.cycle_time();
    uint64_t done = (ctx_.now() - counted_at_) / tick;
    return {v, counted_at_ + (done + 1) * tick};
  }
  return stable(v);
}

void Watchdog::write(uint32_t off, uint32_t value, unsigned size) {
  const Reg* r = REGS.at(off);
  if (!r) {
    // The count still moves on from here.
    count_ = count_now();
    counted_at_ = ctx_.now();
    ctx_.warn("watchdog", "write to unassigned watchdog offset " + hex32(off));
    return;
  }
  value = lane_merge(peek(off & ~3u), off, value, size) & r->mask;
  // Taken before the switch, while WTCON still holds the settings the elapsed ticks were counted
  // with. The part of a tick already gone is dropped.
  count_ = count_now();
  counted_at_ = ctx_.now();
  switch (off & ~3u) {
    case WTCON: wtcon_ = value; break;
    case WTDAT: wtdat_ = value; break;
    case WTCNT: count_ = value; break;
    default: break;
  }
  restart();
}

void Watchdog::reset() {
  wtcon_ = REGS.reset_of("WTCON");
  wtdat_ = REGS.reset_of("WTDAT");
  count_ = REGS.reset_of("WTCNT");
  counted_at_ = ctx_.now();
  // Leaves nothing scheduled although the reset WTCON has the run bit set; reset_lines() starts
  // the countdown through restart().
  event_.cancel();
}

}  // namespace zorl
