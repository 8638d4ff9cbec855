#include "timers.h"

#include "../core/regs.h"

namespace zorl {

namespace {

enum : uint32_t { TCFG0 = 0x00, TCFG1 = 0x04, TCON = 0x08, TIMER5 = 0x48, END = 0x50 };
constexpr Reg REG_TABLE[] = {
    {"TCFG0", 0x00, 0, 0xffffffff},
    {"TCFG1", 0x04, 0, 0x0fffffff},
    {"TCON", 0x08, 0, 0x07ffff1f},  // bits 7:5 and 31:27 do not exist
    {"TCNTB0", 0x0c, 0, 0xffff}, {"TCMPB0", 0x10, 0, 0xffff}, {"TCNTO0", 0x14, 0, 0xffff, Access::ReadOnly},
    {"TCNTB1", 0x18, 0, 0xffff}, {"TCMPB1", 0x1c, 0, 0xffff}, {"TCNTO1", 0x20, 0, 0xffff, Access::ReadOnly},
    {"TCNTB2", 0x24, 0, 0xffff}, {"TCMPB2", 0x28, 0, 0xffff}, {"TCNTO2", 0x2c, 0, 0xffff, Access::ReadOnly},
    {"TCNTB3", 0x30, 0, 0xffff}, {"TCMPB3", 0x34, 0, 0xffff}, {"TCNTO3", 0x38, 0, 0xffff, Access::ReadOnly},
    {"TCNTB4", 0x3c, 0, 0xffff}, {"TCMPB4", 0x40, 0, 0xffff}, {"TCNTO4", 0x44, 0, 0xffff, Access::ReadOnly},
    {"TCNTB5", 0x48, 0, 0xffff}, {"TCNTO5", 0x4c, 0, 0xffff, Access::ReadOnly},
};
constexpr RegisterMap REGS(REG_TABLE);
constexpr uint32_t TCON_MASK = REG_TABLE[2].mask;
constexpr uint32_t TCFG1_MASK = REG_TABLE[1].mask;
constexpr uint32_t TCNT_MASK = REG_TABLE[3].mask;
// Where each timer's field starts in TCON: timer 0's, then a gap.
constexpr int TCON_SHIFT[Timers::COUNT] = {0, 8, 12, 16, 20, 24};
constexpr const char* EVENT_NAME[Timers::COUNT] = {"timer0", "timer1", "timer2",
                                                   "timer3", "timer4", "timer5"};

enum class Kind { None, Buffer, Compare, Observation };

// Which timer's register lies at `off` (TCNTBn, TCMPBn, TCNTOn).
Kind decode(uint32_t off, int& n) {
  if (off < 0x0c || off >= END) return Kind::None;
  if (off >= TIMER5) {
    n = 5;
    return off == TIMER5 ? Kind::Buffer : Kind::Observation;
  }
  n = int((off - 0x0c) / 0x0c);
  switch ((off - 0x0c) % 0x0c) {
    case 0: return Kind::Buffer;
    case 4: return Kind::Compare;
    default: return Kind::Observation;
  }
}

std::string timer_name(int n) { return "timer " + std::to_string(n); }

}  // namespace

Timers::Timers(Context& ctx) : Device(ctx, "timers") {
  for (int n = 0; n < COUNT; ++n)
    event_[size_t(n)] =
        std::make_unique<Event>(ctx, EVENT_NAME[n], [this, n](Time late) {
          event_due(n, ctx_.now() - late);
        });
  // The prescalers count MCLK cycles: a new MCLK changes how long the rest
  // of every running count takes.
  ctx.on_clock_change([this] {
    if (paused_at_ != TIME_MAX) return;  // taken into account when the gate opens
    for (int n = 0; n < COUNT; ++n) rebase(n);
  });
  clock.on_change([this](bool) { gate_changed(); });
  clock.assign(true);  // clocked at power-on
  reset();
}

// Timer n's deadline: it reaches 0, or (auto-reload) it reloads.
void Timers::event_due(int n, Time when) {
  if (t_[size_t(n)].phase == Phase::Counting) expire(n, when);
  else reload(n, when);
}

// Switching the block's clock off freezes every count where it is; back on,
// the counts go on from there, as though the time between had not passed.
void Timers::gate_changed() {
  bool paused = paused_at_ != TIME_MAX;
  if (clock_on() == !paused) return;
  Time now = ctx_.now();
  if (!paused) {
    for (int n = 0; n < COUNT; ++n) {
      catch_up(n);
      event_[size_t(n)]->cancel();
    }
    paused_at_ = now;
    return;
  }
  Time shift = now - paused_at_;
  paused_at_ = TIME_MAX;
  for (int n = 0; n < COUNT; ++n) {
    if (counting(n)) t_[size_t(n)].base += shift;
    rebase(n);  // the MCLK may have changed meanwhile
  }
}

uint32_t Timers::start_bit(int n) { return 1u << TCON_SHIFT[n]; }
uint32_t Timers::update_bit(int n) { return 2u << TCON_SHIFT[n]; }
uint32_t Timers::reload_bit(int n) { return (n == 5 ? 4u : 8u) << TCON_SHIFT[n]; }

uint64_t Timers::tick_cycles(int n) const {
  uint64_t prescaler = (tcfg0_ >> (8 * (n / 2))) & 0xff;
  uint32_t mux = (tcfg1_ >> (4 * n)) & 0xf;
  uint64_t divider = (mux & 4) ? 32 : (2u << (mux & 3));
  return (prescaler + 1) * divider;
}

bool Timers::counting(int n) const {
  Phase p = t_[size_t(n)].phase;
  return p == Phase::Counting || p == Phase::Reloading;
}

uint32_t Timers::value_at(int n, Time now) const {
  const Timer& t = t_[size_t(n)];
  if (now > paused_at_) now = paused_at_;
  // Ticks counted since the counter reached 0, and what the counter shows
  // after that many in auto-reload mode (0 for one tick, then TCNTBn down).
  auto after_zero = [&](uint64_t j) -> uint32_t {
    if (j == 0) return 0;
    uint64_t period = uint64_t(t.tcntb) + 1;
    return uint32_t(t.tcntb - (j - 1) % period);
  };
  switch (t.phase) {
    case Phase::Stopped:
    case Phase::Ended:
      return t.count;
    case Phase::Counting: {
      uint64_t k = (now - t.base) / t.tick;
      if (k <= t.count) return uint32_t(t.count - k);
      // Past the deadline, its event not run yet.
      return (tcon_ & reload_bit(n)) ? after_zero(k - t.count) : 0;
    }
    case Phase::Reloading:
      return after_zero((now - t.base) / t.tick);
  }
  return 0;
}

Time Timers::next_change(int n, Time now) const {
  const Timer& t = t_[size_t(n)];
  if (!counting(n) || paused_at_ != TIME_MAX) return TIME_MAX;
  uint64_t k = (now - t.base) / t.tick;
  if (t.phase == Phase::Counting && k >= t.count && !(tcon_ & reload_bit(n))) return TIME_MAX;
  return t.base + (k + 1) * t.tick;
}

uint32_t Timers::count(int n) const { return value_at(n, ctx_.now()); }

void Timers::schedule(int n) {
  Timer& t = t_[size_t(n)];
  Event& ev = *event_[size_t(n)];
  ev.cancel();
  if (t.phase == Phase::Counting) ev.schedule_at(t.base + t.count * t.tick);
  else if (t.phase == Phase::Reloading) ev.schedule_at(t.base + t.tick);
}

void Timers::catch_up(int n) {
  Event& ev = *event_[size_t(n)];
  while (ev.pending()) {
    Time when = ev.deadline();
    if (when > ctx_.now()) return;
    ev.cancel();
    event_due(n, when);
  }
}

void Timers::expire(int n, Time when) {
  Timer& t = t_[size_t(n)];
  ++t.expiries;
  uint32_t dma = (tcfg1_ >> 24) & 0xf;
  if (dma == uint32_t(n) + 1) {
    if (!dma_request.connected())
      ctx_.warn("not-modelled", timer_name(n) + " reached 0 with its requests sent to the DMA "
                                                "(TCFG1 bits 27:24): no DMA channel takes them");
    dma_request.pulse();
  } else {
    irq[size_t(n)].pulse();
  }
  t.count = 0;
  t.base = when;
  if (tcon_ & reload_bit(n)) {
    t.phase = Phase::Reloading;
    schedule(n);
  } else {
    t.phase = Phase::Ended;
  }
}

void Timers::reload(int n, Time when) {
  Timer& t = t_[size_t(n)];
  t.count = t.tcntb;
  t.tcmp = t.tcmpb;
  t.base = when;
  t.phase = Phase::Counting;
  if (t.count == 0) expire(n, when);
  else schedule(n);
}

void Timers::start(int n) {
  Timer& t = t_[size_t(n)];
  t.tick_cycles = tick_cycles(n);
  t.tick = t.tick_cycles * ctx_.cycle_time();
  t.base = ctx_.now();
  t.phase = Phase::Counting;
  if (t.count == 0) {
    ctx_.warn("timer", timer_name(n) + " started with its counter at 0 (no manual update of a "
                                     "non-zero TCNTB" + std::to_string(n) + "?): it ends at once");
    expire(n, t.base);
  } else {
    schedule(n);
  }
}

void Timers::freeze(int n) {
  Timer& t = t_[size_t(n)];
  catch_up(n);
  t.count = value_at(n, ctx_.now());
  event_[size_t(n)]->cancel();
  t.phase = Phase::Stopped;
}

void Timers::rebase(int n) {
  Timer& t = t_[size_t(n)];
  catch_up(n);
  uint64_t new_cycles = tick_cycles(n);
  Time cycle = ctx_.cycle_time();
  if (!counting(n)) {
    t.tick_cycles = new_cycles;
    t.tick = new_cycles * cycle;
    return;
  }
  // Whole ticks already counted stay counted; the cycles counted towards
  // the current tick carry over to the new tick length.
  Time old_cycle = t.tick / t.tick_cycles;
  Time now = ctx_.now();
  uint64_t k = (now - t.base) / t.tick;
  uint64_t partial = ((now - t.base) % t.tick) / old_cycle;
  if (partial >= new_cycles) partial = new_cycles - 1;
  if (t.phase == Phase::Counting) t.count -= uint32_t(k);  // k < count: not due (catch_up)
  t.tick_cycles = new_cycles;
  t.tick = new_cycles * cycle;
  t.base = now - partial * cycle;
  schedule(n);
}

void Timers::write_tcon(uint32_t value) {
  uint32_t old = tcon_;
  tcon_ = value & TCON_MASK;
  for (int n = 0; n < COUNT; ++n) {
    Timer& t = t_[size_t(n)];
    uint32_t st = start_bit(n), up = update_bit(n);
    bool was = (old & st) && !(old & up);
    bool runs = (tcon_ & st) && !(tcon_ & up);
    if (tcon_ & up) {
      if ((tcon_ & st) && !((old & st) && (old & up)))
        ctx_.warn("timer", timer_name(n) + " started with its manual-update bit still set (TCON " +
                             hex32(tcon_) + "): the counter stays loaded from TCNTB" +
                             std::to_string(n) + " and does not count until the bit is cleared");
      event_[size_t(n)]->cancel();
      t.count = t.tcntb;
      t.tcmp = t.tcmpb;
      t.phase = Phase::Stopped;
    } else if (was && !runs) {
      freeze(n);
    } else if (!was && runs) {
      start(n);
    }
  }
}

void Timers::write_config() {
  for (int n = 0; n < COUNT; ++n) {
    Timer& t = t_[size_t(n)];
    uint64_t c = tick_cycles(n);
    if (c == t.tick_cycles) continue;
    if (counting(n))
      ctx_.warn("timer", timer_name(n) + " is counting and its prescaler or divider changed (" +
                           std::to_string(t.tick_cycles) + " -> " + std::to_string(c) +
                           " MCLK cycles a tick): the count goes on at the new rate");
    rebase(n);
  }
}

uint32_t Timers::peek(uint32_t off) {
  off &= ~3u;
  switch (off) {
    case TCFG0: return tcfg0_;
    case TCFG1: return tcfg1_;
    case TCON: return tcon_;
    default: break;
  }
  int n = 0;
  switch (decode(off, n)) {
    case Kind::Buffer: return t_[size_t(n)].tcntb;
    case Kind::Compare: return t_[size_t(n)].tcmpb;
    case Kind::Observation: return count(n);
    case Kind::None: break;
  }
  return 0;
}

BusValue Timers::read(uint32_t off, unsigned size) {
  uint32_t a = off & ~3u;
  int n = 0;
  Kind r = decode(a, n);
  if (a > TCON && r == Kind::None) {
    ctx_.warn("timer", "read of unassigned timer offset " + hex32(BASE + off));
    return stable(0);
  }
  if (!clock_on()) {
    ctx_.warn("clock-off", "timer register " + hex32(BASE + a) +
                               " read while the timer clock is off (CLKCON bit 3): reads 0");
    return stable(0);
  }
  uint32_t v = lane_read(peek(a), off, size);
  // A count moves with time alone: a spin on it may only be skipped up to
  // its next tick.
  if (r == Kind::Observation) return {v, next_change(n, ctx_.now())};
  return stable(v);
}

void Timers::write(uint32_t off, uint32_t value, unsigned size) {
  uint32_t a = off & ~3u;
  int n = 0;
  Kind r = decode(a, n);
  if (a > TCON && (r == Kind::None || r == Kind::Observation)) {
    ctx_.warn("timer", "write of " + hex32(value) + " to " + hex32(BASE + off) +
                         (r == Kind::None ? ", where no timer register is"
                                         : ", a read-only count register (TCNTO" +
                                               std::to_string(n) + "): ignored"));
    return;
  }
  if (!clock_on()) {
    ctx_.warn("clock-off", "timer register " + hex32(BASE + a) +
                             " written while the timer clock is off (CLKCON bit 3): ignored");
    return;
  }
  value = lane_merge(peek(a), off, value, size);
  switch (a) {
    case TCFG0:
      tcfg0_ = value;
      write_config();
      return;
    case TCFG1: {
      tcfg1_ = value & TCFG1_MASK;
      for (int k = 0; k < COUNT; ++k)
        if ((tcfg1_ >> (4 * k)) & 8)
          ctx_.warn("timer", "TCFG1 " + hex32(tcfg1_) + ": divider code of timer " +
                               std::to_string(k) + " has its reserved bit 3 set");
      uint32_t dma = (tcfg1_ >> 24) & 0xf;
      if (dma > 6)
        ctx_.warn("timer", "TCFG1 " + hex32(tcfg1_) + ": DMA select " + std::to_string(dma) +
                             " names no timer (0 none, 1..6 timers 0..5)");
      write_config();
      return;
    }
    case TCON:
      write_tcon(value);
      return;
    default: break;
  }
  Timer& t = t_[size_t(n)];
  bool held = tcon_ & update_bit(n);
  if (r == Kind::Buffer) {
    t.tcntb = value & TCNT_MASK;
    if (held) t.count = t.tcntb;
  } else {
    t.tcmpb = value & TCNT_MASK;
    if (held) t.tcmp = t.tcmpb;
  }
}

void Timers::reset() {
  tcfg0_ = REGS.reset_of("TCFG0");
  tcfg1_ = REGS.reset_of("TCFG1");
  tcon_ = REGS.reset_of("TCON");
  paused_at_ = TIME_MAX;  // the block's clock is on after reset
  for (int n = 0; n < COUNT; ++n) {
    event_[size_t(n)]->cancel();
    t_[size_t(n)] = Timer{};
    t_[size_t(n)].tcntb = REGS.reset_of(std::string("TCNTB") + char('0' + n));
    if (n < 5) t_[size_t(n)].tcmpb = REGS.reset_of(std::string("TCMPB") + char('0' + n));
    t_[size_t(n)].tick_cycles = tick_cycles(n);
    t_[size_t(n)].tick = t_[size_t(n)].tick_cycles * ctx_.cycle_time();
  }
}

}  // namespace zorl
