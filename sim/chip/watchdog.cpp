#include "watchdog.h"

namespace zorl {

Watchdog::Watchdog(Machine& m, InterruptController& intc) : Device(m, "watchdog"), intc_(intc) {
  m.map_device(BASE, 0x0c, this);
  m.add_reset_device(this);
  m.on_clock_change([this] {
    if (wtcon_ & 0x20) {
      count_ = count_now();
      counted_at_ = m_.now();
      restart();
    }
  });
}

uint64_t Watchdog::tick_cycles() const {
  uint64_t pre = (wtcon_ >> 8) & 0xff;
  uint64_t div = 16u << ((wtcon_ >> 3) & 3);
  return (pre + 1) * div;
}

uint32_t Watchdog::count_now() const {
  if (!(wtcon_ & 0x20)) return count_;
  Time tick = tick_cycles() * m_.cycle_time();
  uint64_t ticks = (m_.now() - counted_at_) / tick;
  return ticks >= count_ ? 0 : uint32_t(count_ - ticks);
}

void Watchdog::restart() {
  m_.cancel(event_);
  event_ = NO_EVENT;
  if (!(wtcon_ & 0x20)) return;
  Time tick = tick_cycles() * m_.cycle_time();
  uint64_t n = count_ ? count_ : 0x10000;
  event_ = m_.schedule_at(counted_at_ + n * tick, "watchdog", [this](Time) {
    event_ = NO_EVENT;
    expire();
  });
}

void Watchdog::expire() {
  m_.emit("watchdog", {{"interrupt", bool(wtcon_ & 4)}, {"reset", bool(wtcon_ & 1)}});
  if (wtcon_ & 4) intc_.pulse(15);
  count_ = wtdat_;
  counted_at_ = m_.now();
  if (wtcon_ & 1) {
    m_.reset_chip("watchdog time-out with its reset enabled (WTCON bit 0): the firmware "
                  "never stopped or fed the watchdog");
    return;
  }
  restart();
}

uint32_t Watchdog::peek(uint32_t off) {
  switch (off & ~3u) {
    case 0: return wtcon_;
    case 4: return wtdat_;
    case 8: return count_now();
    default: return 0;
  }
}

uint32_t Watchdog::read(uint32_t off, unsigned size) {
  uint32_t v = peek(off);
  if ((off & ~3u) == 8 && (wtcon_ & 0x20)) {
    // The count changes on the next tick.
    Time tick = tick_cycles() * m_.cycle_time();
    uint64_t done = (m_.now() - counted_at_) / tick;
    m_.value_valid_until(counted_at_ + (done + 1) * tick);
  }
  return lane_read(v, off, size);
}

void Watchdog::write(uint32_t off, uint32_t value, unsigned size) {
  value = lane_merge(peek(off & ~3u), off, value, size) & 0xffff;
  count_ = count_now();
  counted_at_ = m_.now();
  switch (off & ~3u) {
    case 0: wtcon_ = value & 0xff3d; break;
    case 4: wtdat_ = value; break;
    case 8: count_ = value; break;
    default: m_.warn("watchdog", "write to unassigned watchdog offset " + hex32(off)); return;
  }
  restart();
}

void Watchdog::reset() {
  wtcon_ = 0x8021;
  wtdat_ = 0x8000;
  count_ = 0x8000;
  counted_at_ = m_.now();
  m_.cancel(event_);
  event_ = NO_EVENT;
}

}  // namespace zorl
