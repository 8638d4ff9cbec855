#include "timers.h"


namespace zorl {

namespace {

constexpr Access RO = Access::ReadOnly, RW = Access::ReadWrite;
constexpr Field TCFG0_F[] = {{"PRESCALER0", 0, 8}, {"PRESCALER1", 8, 8}, {"PRESCALER2", 16, 8},
                             {"DEADZONE", 24, 8}};
constexpr Field TCFG1_F[] = {{"MUX0", 0, 4},  {"MUX1", 4, 4},  {"MUX2", 8, 4}, {"MUX3", 12, 4},
                             {"MUX4", 16, 4}, {"MUX5", 20, 4}, {"DMA", 24, 4}};
// Per timer: start, manual update, output inverter, auto-reload; timer 0's
// at bits 3:0 with the dead zone beside it, then after a gap 4 bits a timer;
// timer 5 has no inverter (bits 7:5 and 31:27 do not exist).
constexpr Field TCON_F[] = {
    {"T0_START", 0},   {"T0_UPDATE", 1},  {"T0_INVERT", 2},  {"T0_RELOAD", 3}, {"DEADZONE", 4},
    {"T1_START", 8},   {"T1_UPDATE", 9},  {"T1_INVERT", 10}, {"T1_RELOAD", 11},
    {"T2_START", 12},  {"T2_UPDATE", 13}, {"T2_INVERT", 14}, {"T2_RELOAD", 15},
    {"T3_START", 16},  {"T3_UPDATE", 17}, {"T3_INVERT", 18}, {"T3_RELOAD", 19},
    {"T4_START", 20},  {"T4_UPDATE", 21}, {"T4_INVERT", 22}, {"T4_RELOAD", 23},
    {"T5_START", 24},  {"T5_UPDATE", 25}, {"T5_RELOAD", 26},
};
#define TIMER_REGS(n, o)                              \
  {"TCNTB" #n, o + 0x0, 0, 0xffff, RW},               \
      {"TCMPB" #n, o + 0x4, 0, 0xffff, RW},           \
      {"TCNTO" #n, o + 0x8, 0, 0xffff, RO}
constexpr Reg REG_TABLE[] = {
    {"TCFG0", 0x00, 0, 0xffffffff, RW, true, TCFG0_F},
    {"TCFG1", 0x04, 0, 0x0fffffff, RW, true, TCFG1_F},
    {"TCON", 0x08, 0, 0x07ffff1f, RW, true, TCON_F},
    TIMER_REGS(0, 0x0c), TIMER_REGS(1, 0x18), TIMER_REGS(2, 0x24), TIMER_REGS(3, 0x30),
    TIMER_REGS(4, 0x3c),
    {"TCNTB5", 0x48, 0, 0xffff, RW}, {"TCNTO5", 0x4c, 0, 0xffff, RO},  // no TCMPB5
};
#undef TIMER_REGS
constexpr RegisterMap REGS(REG_TABLE);
constexpr unsigned TCFG0 = REGS.index("TCFG0"), TCFG1 = REGS.index("TCFG1"),
                   TCON = REGS.index("TCON");
constexpr unsigned TCNTB[Timers::COUNT] = {REGS.index("TCNTB0"), REGS.index("TCNTB1"),
                                           REGS.index("TCNTB2"), REGS.index("TCNTB3"),
                                           REGS.index("TCNTB4"), REGS.index("TCNTB5")};
constexpr unsigned TCMPB[Timers::COUNT - 1] = {REGS.index("TCMPB0"), REGS.index("TCMPB1"),
                                               REGS.index("TCMPB2"), REGS.index("TCMPB3"),
                                               REGS.index("TCMPB4")};
constexpr unsigned TCNTO[Timers::COUNT] = {REGS.index("TCNTO0"), REGS.index("TCNTO1"),
                                           REGS.index("TCNTO2"), REGS.index("TCNTO3"),
                                           REGS.index("TCNTO4"), REGS.index("TCNTO5")};
constexpr Field DMA_SELECT = REGS.field("TCFG1", "DMA");
constexpr Field DEADZONE_LENGTH = REGS.field("TCFG0", "DEADZONE"),
                DEADZONE_ENABLE = REGS.field("TCON", "DEADZONE");
constexpr const char* MATCH_NAME[Timers::OUTPUTS] = {"timer0-compare", "timer1-compare",
                                                     "timer2-compare", "timer3-compare",
                                                     "timer4-compare"};
constexpr const char* EVENT_NAME[Timers::COUNT] = {"timer0", "timer1", "timer2",
                                                   "timer3", "timer4", "timer5"};

// Timer n's field `what` of TCON ("START", "UPDATE", "INVERT", "RELOAD").
constexpr Field tcon_field(int n, const char* what) {
  char name[] = "T0_";
  name[1] = char('0' + n);
  for (const Field& f : TCON_F) {
    std::string_view s(f.name);
    if (s.substr(0, 3) == std::string_view(name, 3) && s.substr(3) == what) return f;
  }
  throw std::invalid_argument("no such TCON field");
}

struct TconBits {
  Field start[Timers::COUNT], update[Timers::COUNT], reload[Timers::COUNT];
  Field invert[Timers::OUTPUTS];
};
constexpr TconBits tcon_bits() {
  TconBits b{};
  for (int n = 0; n < Timers::COUNT; ++n) {
    b.start[n] = tcon_field(n, "START");
    b.update[n] = tcon_field(n, "UPDATE");
    b.reload[n] = tcon_field(n, "RELOAD");
    if (n < Timers::OUTPUTS) b.invert[n] = tcon_field(n, "INVERT");
  }
  return b;
}
constexpr TconBits TCON_BITS = tcon_bits();

std::string timer_name(int n) { return "timer " + std::to_string(n); }

}  // namespace

Timers::Timers(Context& ctx)
    : RegisterDevice(ctx, "timers", BASE, 0x50, REGS, {.category = "timer", .gate = "CLKCON bit 3"}) {
  for (int n = 0; n < COUNT; ++n) {
    event_[size_t(n)] =
        std::make_unique<Event>(ctx, EVENT_NAME[n], [this, n](Time late) {
          event_due(n, ctx_.now() - late);
        });
    // A count moves with time alone: a spin on it may only be skipped up to
    // its next tick.
    on_read(TCNTO[n], [this, n] { return BusValue{count(n), next_change(n, ctx_.now())}; });
    on_peek(TCNTO[n], [this, n] { return count(n); });
    on_write(TCNTB[n], [this, n](uint32_t v, uint32_t) {
      if (value(TCON) & update_bit(n)) t_[size_t(n)].count = v;
    });
    if (n < COUNT - 1)
      on_write(TCMPB[n], [this, n](uint32_t v, uint32_t) {
        if (value(TCON) & update_bit(n)) {
          t_[size_t(n)].tcmp = v;
          update_outputs();
        }
      });
  }
  for (int n = 0; n < OUTPUTS; ++n) {
    tout[size_t(n)].set_name("TOUT" + std::to_string(n));
    match_[size_t(n)] =
        std::make_unique<Event>(ctx, MATCH_NAME[n], [this](Time) { update_outputs(); });
  }
  dz_event_ = std::make_unique<Event>(ctx, "timer0-dead-zone", [this](Time) { dead_zone_rise(); });
  on_write(TCFG0, [this](uint32_t, uint32_t) { write_config(); });
  on_write(TCFG1, [this](uint32_t v, uint32_t) { write_tcfg1(v); });
  on_write(TCON, [this](uint32_t v, uint32_t old) { write_tcon(v, old); });
  // The prescalers count MCLK cycles: a new MCLK changes how long the rest
  // of every running count takes.
  ctx.on_clock_change([this] {
    if (paused_at_ != TIME_MAX) return;  // taken into account when the gate opens
    for (int n = 0; n < COUNT; ++n) rebase(n);
  });
  clock.on_change([this](bool) { gate_changed(); });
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
      if (n < OUTPUTS) match_[size_t(n)]->cancel();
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

uint32_t Timers::start_bit(int n) { return TCON_BITS.start[n].mask(); }
uint32_t Timers::update_bit(int n) { return TCON_BITS.update[n].mask(); }
uint32_t Timers::reload_bit(int n) { return TCON_BITS.reload[n].mask(); }

uint64_t Timers::tick_cycles(int n) const {
  uint64_t prescaler = TCFG0_F[n / 2].get(value(TCFG0));
  uint32_t mux = TCFG1_F[n].get(value(TCFG1));
  uint64_t divider = (mux & 4) ? 32 : (2u << (mux & 3));
  return (prescaler + 1) * divider;
}

// MUX4 and MUX5 codes 01xx take timer 4's and 5's clock from outside the
// chip (the TCLK input), where the 1/32 divider is for timers 0..3.
bool Timers::external_clock(int n) const {
  return n >= 4 && (TCFG1_F[n].get(value(TCFG1)) & 4);
}

void Timers::report_external(int n) {
  uint32_t code = TCFG1_F[n].get(value(TCFG1));
  std::string bits;
  for (int b = 3; b >= 0; --b) bits += char('0' + ((code >> b) & 1));
  ctx_.warn("timer", field_name(TCFG1, TCFG1_F[n]) + " = " + bits + " selects " + timer_name(n) +
                         "'s external clock input (TCLK), which nothing on this board drives: "
                         "the timer does not count");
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
    uint32_t tcntb = value(TCNTB[n]);
    uint64_t period = uint64_t(tcntb) + 1;
    return uint32_t(tcntb - (j - 1) % period);
  };
  switch (t.phase) {
    case Phase::Stopped:
    case Phase::Ended:
      return t.count;
    case Phase::Counting: {
      uint64_t k = (now - t.base) / t.tick;
      if (k <= t.count) return uint32_t(t.count - k);
      // Past the deadline, its event not run yet.
      return (value(TCON) & reload_bit(n)) ? after_zero(k - t.count) : 0;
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
  if (t.phase == Phase::Counting && k >= t.count && !(value(TCON) & reload_bit(n))) return TIME_MAX;
  return t.base + (k + 1) * t.tick;
}

uint32_t Timers::count(int n) const { return value_at(n, ctx_.now()); }

void Timers::schedule(int n) {
  Timer& t = t_[size_t(n)];
  Event& ev = *event_[size_t(n)];
  ev.cancel();
  if (t.phase == Phase::Counting) ev.schedule_at(t.base + t.count * t.tick);
  else if (t.phase == Phase::Reloading) ev.schedule_at(t.base + t.tick);
  schedule_match(n);
}

// --- the outputs ----------------------------------------------------------------

bool Timers::compare_level(int n) const {
  const Timer& t = t_[size_t(n)];
  return t.loaded && value_at(n, ctx_.now()) <= t.tcmp;
}

// The tick at which a count coming down reaches TCMPn (one at or past 0 is
// the expiry's, which updates the outputs itself).
void Timers::schedule_match(int n) {
  if (n >= OUTPUTS) return;
  Event& ev = *match_[size_t(n)];
  ev.cancel();
  const Timer& t = t_[size_t(n)];
  if (t.phase != Phase::Counting || t.tcmp == 0 || t.count <= t.tcmp) return;
  ev.schedule_at(t.base + (t.count - t.tcmp) * t.tick);
}

void Timers::update_outputs() {
  std::array<bool, OUTPUTS> level;
  for (int n = 0; n < OUTPUTS; ++n)
    level[size_t(n)] = compare_level(n) != TCON_BITS.invert[n](value(TCON));
  if (DEADZONE_ENABLE(value(TCON))) {
    bool src = level[0];
    if (src != dz_source_) {
      // The output that follows the new level rises after the dead zone;
      // the other falls at once.
      dz_source_ = src;
      int rising = src ? 0 : 1;
      dz_out_[size_t(1 - rising)] = false;
      dz_event_->cancel();
      dz_rising_ = -1;
      Time delay = DEADZONE_LENGTH.get(value(TCFG0)) * t_[0].tick;
      if (delay == 0) {
        dz_out_[size_t(rising)] = true;
      } else {
        dz_rising_ = rising;
        dz_event_->schedule_in(delay);
      }
    }
    level[0] = dz_out_[0];
    level[1] = dz_out_[1];
  } else {
    dz_event_->cancel();
    dz_rising_ = -1;
    dz_source_ = level[0];
    dz_out_ = {level[0], !level[0]};  // where the dead zone starts from when it is enabled
  }
  for (int n = 0; n < OUTPUTS; ++n) tout[size_t(n)].set(level[size_t(n)]);
}

void Timers::dead_zone_rise() {
  if (dz_rising_ < 0) return;
  dz_out_[size_t(dz_rising_)] = true;
  dz_rising_ = -1;
  tout[0].set(dz_out_[0]);
  tout[1].set(dz_out_[1]);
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
  if (DMA_SELECT.get(value(TCFG1)) == uint32_t(n) + 1) {
    if (!dma_request.connected())
      ctx_.warn("not-modelled", timer_name(n) + " reached 0 with its requests sent to the DMA "
                                                "(TCFG1.DMA): no DMA channel takes them");
    dma_request.pulse();
  } else {
    irq[size_t(n)].pulse();
  }
  t.count = 0;
  t.base = when;
  if (value(TCON) & reload_bit(n)) {
    t.phase = Phase::Reloading;
    schedule(n);
  } else {
    t.phase = Phase::Ended;
  }
  update_outputs();
}

void Timers::reload(int n, Time when) {
  Timer& t = t_[size_t(n)];
  t.count = value(TCNTB[n]);
  t.tcmp = n < COUNT - 1 ? value(TCMPB[n]) : 0;
  t.base = when;
  t.phase = Phase::Counting;
  t.loaded = true;
  if (t.count == 0) {
    expire(n, when);
  } else {
    schedule(n);
    update_outputs();
  }
}

void Timers::start(int n) {
  Timer& t = t_[size_t(n)];
  if (external_clock(n)) {
    report_external(n);
    return;  // started, and held where it is for want of a clock
  }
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
  if (n < OUTPUTS) match_[size_t(n)]->cancel();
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

void Timers::write_tcon(uint32_t tcon, uint32_t old) {
  for (int n = 0; n < COUNT; ++n) {
    Timer& t = t_[size_t(n)];
    uint32_t st = start_bit(n), up = update_bit(n);
    bool was = (old & st) && !(old & up);
    bool runs = (tcon & st) && !(tcon & up);
    if (tcon & up) {
      if ((tcon & st) && !((old & st) && (old & up)))
        ctx_.warn("timer", timer_name(n) + " started with its manual-update bit still set (TCON " +
                             hex32(tcon) + ", " + field_name(TCON, TCON_BITS.update[n]) +
                             "): the counter stays loaded from TCNTB" + std::to_string(n) +
                             " and does not count until the bit is cleared");
      event_[size_t(n)]->cancel();
      if (n < OUTPUTS) match_[size_t(n)]->cancel();
      t.count = value(TCNTB[n]);
      t.tcmp = n < COUNT - 1 ? value(TCMPB[n]) : 0;
      t.phase = Phase::Stopped;
      t.loaded = true;
    } else if (was && !runs) {
      freeze(n);
    } else if (!was && runs) {
      start(n);
    }
  }
  update_outputs();  // loads, inverters, the dead zone
}

void Timers::write_tcfg1(uint32_t tcfg1) {
  for (int k = 0; k < COUNT; ++k)
    if (TCFG1_F[k].get(tcfg1) & 8)
      ctx_.warn("timer", "TCFG1 " + hex32(tcfg1) + ": divider code of timer " + std::to_string(k) +
                           " (" + field_name(TCFG1, TCFG1_F[k]) + ") has its reserved bit 3 set");
  uint32_t dma = DMA_SELECT.get(tcfg1);
  if (dma > 6)
    ctx_.warn("timer", "TCFG1 " + hex32(tcfg1) + ": DMA select (TCFG1.DMA) " +
                         std::to_string(dma) + " names no timer (0 none, 1..6 timers 0..5)");
  write_config();
}

void Timers::write_config() {
  for (int n = 0; n < COUNT; ++n) {
    Timer& t = t_[size_t(n)];
    // A started timer whose clock goes to or comes from the external input.
    uint32_t tcon = value(TCON);
    if ((tcon & start_bit(n)) && !(tcon & update_bit(n))) {
      if (external_clock(n) && counting(n)) {
        freeze(n);
        report_external(n);
      } else if (!external_clock(n) && t.phase == Phase::Stopped) {
        start(n);
        continue;
      }
    }
    uint64_t c = tick_cycles(n);
    if (c == t.tick_cycles) continue;
    if (counting(n))
      ctx_.warn("timer", timer_name(n) + " is counting and its prescaler or divider changed (" +
                           std::to_string(t.tick_cycles) + " -> " + std::to_string(c) +
                           " MCLK cycles a tick): the count goes on at the new rate");
    rebase(n);
  }
}

void Timers::reset() {
  RegisterDevice::reset();
  paused_at_ = TIME_MAX;  // the block's clock is on after reset
  for (int n = 0; n < COUNT; ++n) {
    event_[size_t(n)]->cancel();
    t_[size_t(n)] = Timer{};
    t_[size_t(n)].tick_cycles = tick_cycles(n);
    t_[size_t(n)].tick = t_[size_t(n)].tick_cycles * ctx_.cycle_time();
  }
  for (auto& m : match_) m->cancel();
  dz_event_->cancel();
  dz_rising_ = -1;
  dz_source_ = false;
  dz_out_ = {false, true};
}

void Timers::state(StateArchive& a) {
  RegisterDevice::state(a);
  a(irq, dma_request, tout, paused_at_, t_, event_, match_, dz_source_, dz_rising_, dz_out_,
    dz_event_);
  if (dz_rising_ < -1 || dz_rising_ >= int(dz_out_.size()))
    throw StateError("the timers' dead zone in the state is out of range");
}

}  // namespace zorl
