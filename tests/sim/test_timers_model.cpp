// The PWM timers on their own, in virtual time without a CPU: tick rates
// from the prescalers and dividers, one-shot and auto-reload counting, what
// TCNTO shows on the way, and the interrupt each expiry raises.
#include <gtest/gtest.h>

#include "chip_rig.h"

using namespace zorl;

namespace {

// Registers restated from the chip's manual.
constexpr uint32_t TCFG0 = 0x00, TCFG1 = 0x04, TCON = 0x08;
constexpr uint32_t TCNTB[6] = {0x0c, 0x18, 0x24, 0x30, 0x3c, 0x48};
constexpr uint32_t TCMPB[5] = {0x10, 0x1c, 0x28, 0x34, 0x40};
constexpr uint32_t TCNTO[6] = {0x14, 0x20, 0x2c, 0x38, 0x44, 0x4c};
// TCON fields: start, manual update, auto-reload of each timer.
constexpr uint32_t START[6] = {1u << 0, 1u << 8, 1u << 12, 1u << 16, 1u << 20, 1u << 24};
constexpr uint32_t UPDATE[6] = {1u << 1, 1u << 9, 1u << 13, 1u << 17, 1u << 21, 1u << 25};
constexpr uint32_t RELOAD[6] = {1u << 3, 1u << 11, 1u << 15, 1u << 19, 1u << 23, 1u << 26};
constexpr uint32_t I_ISPC = 0x24, CLKCON = 0x04;
constexpr uint32_t TIMER_BIT(int n) { return 1u << (13 - n); }

struct TimersModel : ::testing::Test {
  test::HardwareRig m;
  InterruptController& ic = m.hw.chip.intc;
  ClockPower& clk = m.hw.chip.clock;
  Timers& tm = m.hw.chip.timers;

  void w(uint32_t off, uint32_t v) { tm.write(off, v, 4); }
  uint32_t r(uint32_t off) { return tm.read(off, 4); }
  Time cycles(uint64_t n) { return n * m.cycle_time(); }
  // Loads `count` into timer n and starts it, one-shot or auto-reload,
  // leaving the other timers' TCON bits as they are.
  void run(int n, uint32_t count, bool reload = false) {
    w(TCNTB[n], count);
    uint32_t others = r(TCON) & ~(START[n] | UPDATE[n] | RELOAD[n]);
    w(TCON, others | UPDATE[n]);
    w(TCON, others | START[n] | (reload ? RELOAD[n] : 0));
  }
  void ack(int n) { ic.write(I_ISPC, TIMER_BIT(n), 4); }
  uint64_t warnings(const char* category) {
    auto c = m.warning_counts();
    return c.count(category) ? c[category] : 0;
  }
};

}  // namespace

TEST_F(TimersModel, TickLengthFollowsPrescalerAndDivider) {
  struct Case {
    int timer;
    uint32_t tcfg0, tcfg1;
    uint64_t mclk;
    uint64_t cycles_per_tick;
  } cases[] = {
      {0, 0x00000000, 0x0, 8000000, 2},             // prescaler 0, 1/2
      {1, 0x00000003, 0x10, 8000000, 4 * 4},        // timers 0-1 share prescaler 0; 1/4
      {2, 0x00000900, 0x200, 8000000, 10 * 8},      // prescaler 1; 1/8
      {3, 0x0000c700, 0x3000, 64000000, 200 * 16},  // 1/16
      {3, 0x0000c700, 0x4000, 64000000, 6400},      // 64 MHz / 200 / 32 = 10 kHz
      {3, 0x00001800, 0x4000, 8000000, 800},        // 8 MHz / 25 / 32 = 10 kHz
      {3, 0x00000000, 0x7000, 8000000, 32},         // 01xx is 1/32 whatever the low bits
      {4, 0x00630000, 0x30000, 8000000, 100 * 16},  // timers 4-5 share prescaler 2
      {5, 0x00ff0000, 0x100000, 8000000, 256 * 4},
      {5, 0x000000ff, 0x0, 8000000, 2},             // prescaler 0 is not timer 5's
  };
  for (auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "timer " << c.timer << " TCFG0 " << std::hex << c.tcfg0
                                    << " TCFG1 " << c.tcfg1 << std::dec << " at " << c.mclk);
    tm.reset();
    m.set_mclk(c.mclk);
    w(TCFG0, c.tcfg0);
    w(TCFG1, c.tcfg1);
    run(c.timer, 1000);
    Time t0 = m.now();
    Time tick = cycles(c.cycles_per_tick);
    EXPECT_EQ(r(TCNTO[c.timer]), 1000u) << "loaded at once";
    m.advance_to(t0 + 7 * tick - 1);
    EXPECT_EQ(r(TCNTO[c.timer]), 994u) << "one femtosecond before the seventh tick";
    m.advance_to(t0 + 7 * tick);
    EXPECT_EQ(r(TCNTO[c.timer]), 993u);
    w(TCON, 0);
  }
}

TEST_F(TimersModel, OneShotStopsAtZeroWithExactlyOneInterrupt) {
  for (int n = 0; n < 6; ++n) {
    SCOPED_TRACE(testing::Message() << "timer " << n);
    tm.reset();
    ack(n);
    run(n, 5);
    Time t0 = m.now(), tick = cycles(2);
    m.advance_to(t0 + 5 * tick - 1);
    EXPECT_EQ(r(TCNTO[n]), 1u);
    EXPECT_EQ(ic.pending() & TIMER_BIT(n), 0u) << "not before the count runs out";
    m.advance_to(t0 + 5 * tick);
    EXPECT_EQ(r(TCNTO[n]), 0u);
    EXPECT_EQ(ic.pending(), TIMER_BIT(n)) << "its own source and no other";
    ack(n);
    m.advance_to(t0 + 500 * tick);
    EXPECT_EQ(r(TCNTO[n]), 0u) << "stays at 0";
    EXPECT_EQ(ic.pending(), 0u) << "no second interrupt";
    EXPECT_EQ(tm.expiries(n), 1u);
    EXPECT_EQ(r(TCON) & START[n], START[n]) << "the start bit is the firmware's to clear";
  }
}

TEST_F(TimersModel, AutoReloadRepeatsEveryCountPlusOneTicks) {
  run(2, 3, true);
  Time t0 = m.now(), tick = cycles(2);
  // Counter by tick: 3 2 1 0 3 2 1 0 ..., an interrupt each time it shows 0.
  const uint32_t expect[] = {3, 2, 1, 0, 3, 2, 1, 0, 3, 2, 1, 0};
  for (int k = 0; k < 12; ++k) {
    m.advance_to(t0 + k * tick);
    EXPECT_EQ(r(TCNTO[2]), expect[k]) << "tick " << k;
  }
  EXPECT_EQ(tm.expiries(2), 3u);  // at ticks 3, 7 and 11
  // A new TCNTB takes effect at the next reload, not before.
  w(TCNTB[2], 6);
  m.advance_to(t0 + 12 * tick);
  EXPECT_EQ(r(TCNTO[2]), 6u);
  m.advance_to(t0 + 18 * tick);
  EXPECT_EQ(r(TCNTO[2]), 0u);
  EXPECT_EQ(tm.expiries(2), 4u);
}

TEST_F(TimersModel, ClearingStartFreezesTheCountAndSettingItContinues) {
  run(3, 100);
  Time tick = cycles(2);
  m.advance_to(m.now() + 10 * tick + tick / 2);
  w(TCON, 0);
  EXPECT_EQ(r(TCNTO[3]), 90u);
  m.advance_to(m.now() + 1000 * tick);
  EXPECT_EQ(r(TCNTO[3]), 90u) << "held while stopped";
  EXPECT_EQ(tm.expiries(3), 0u);
  w(TCON, START[3]);  // no manual update: continue from 90
  Time t1 = m.now();
  m.advance_to(t1 + 89 * tick);
  EXPECT_EQ(r(TCNTO[3]), 1u);
  m.advance_to(t1 + 90 * tick);
  EXPECT_EQ(r(TCNTO[3]), 0u);
  EXPECT_EQ(tm.expiries(3), 1u);
}

TEST_F(TimersModel, ManualUpdateHoldsTheCounterUntilItIsWithdrawn) {
  w(TCNTB[1], 40);
  w(TCMPB[1], 7);
  w(TCON, UPDATE[1] | START[1]);  // started with the update still set
  EXPECT_EQ(warnings("timer"), 1u);
  m.advance_to(m.now() + cycles(1000));
  EXPECT_EQ(r(TCNTO[1]), 40u) << "held at TCNTB while the update bit is set";
  w(TCNTB[1], 50);
  EXPECT_EQ(r(TCNTO[1]), 50u) << "the held counter follows the buffer";
  w(TCON, START[1]);
  Time t0 = m.now();
  m.advance_to(t0 + cycles(2 * 50));
  EXPECT_EQ(r(TCNTO[1]), 0u);
  EXPECT_EQ(tm.expiries(1), 1u);
  EXPECT_EQ(r(TCMPB[1]), 7u);
}

TEST_F(TimersModel, StartingAtZeroEndsAtOnce) {
  // Manual update of zero buffers, as a reset of all timers does, then start.
  w(TCON, 0x2222202);
  w(TCON, 0);
  EXPECT_EQ(ic.pending(), 0u) << "loading alone raises nothing";
  w(TCON, START[4]);
  m.advance_to(m.now() + cycles(10));
  EXPECT_EQ(ic.pending(), TIMER_BIT(4));
  EXPECT_EQ(tm.expiries(4), 1u);
  EXPECT_EQ(r(TCNTO[4]), 0u);
}

TEST_F(TimersModel, EachTimerHasItsOwnTconField) {
  // Timer 0's nibble, then a gap; timer 5's auto-reload at bit 26.
  for (int n = 0; n < 6; ++n) w(TCNTB[n], 10);
  w(TCON, 0x2222202);
  w(TCON, 0);
  for (int n = 0; n < 6; ++n) {
    SCOPED_TRACE(testing::Message() << "timer " << n);
    w(TCON, START[n] | RELOAD[n]);
    m.advance_to(m.now() + cycles(2 * 3));
    for (int k = 0; k < 6; ++k) EXPECT_EQ(tm.counting(k), k == n) << "timer " << k;
    m.advance_to(m.now() + cycles(2 * 30));
    EXPECT_GE(tm.expiries(n), 2u) << "auto-reload keeps it going";
    w(TCON, 0);
  }
  EXPECT_EQ(r(TCON), 0u);
  w(TCON, 0xffffffff);
  EXPECT_EQ(r(TCON), 0x07ffff1fu) << "bits 7:5 and 31:27 do not exist";
}

TEST_F(TimersModel, ClockChangeMidCountKeepsTheTicksAlreadyCounted) {
  // 8 MHz, 2 cycles a tick; 10 ticks in, MCLK goes to 64 MHz.
  run(0, 100);
  Time t0 = m.now();
  m.advance_to(t0 + 10 * cycles(2) + cycles(1));  // one cycle into the 11th tick
  m.set_mclk(64000000);
  EXPECT_EQ(r(TCNTO[0]), 90u);
  Time t1 = m.now();
  // The 11th tick has one cycle left, then 89 more ticks of 2 cycles.
  Time left = period_of(64000000) * (1 + 89 * 2);
  m.advance_to(t1 + left - 1);
  EXPECT_EQ(r(TCNTO[0]), 1u);
  EXPECT_EQ(tm.expiries(0), 0u);
  m.advance_to(t1 + left);
  EXPECT_EQ(r(TCNTO[0]), 0u);
  EXPECT_EQ(tm.expiries(0), 1u);
}

TEST_F(TimersModel, ReprogrammingARunningTimersDividerIsReportedAndTakesEffect) {
  run(3, 1000);
  Time t0 = m.now();
  m.advance_to(t0 + 100 * cycles(2));
  w(TCFG1, 0x1000);  // timer 3 to 1/4
  EXPECT_EQ(warnings("timer"), 1u);
  Time t1 = m.now();
  m.advance_to(t1 + 900 * cycles(4));
  EXPECT_EQ(r(TCNTO[3]), 0u);
  EXPECT_EQ(tm.expiries(3), 1u);
  // A divider change of a timer that is not counting is nothing to report.
  w(TCON, 0);
  w(TCFG1, 0x4000);
  EXPECT_EQ(warnings("timer"), 1u);
}

TEST_F(TimersModel, DmaSelectedTimerRequestsTheDmaInsteadOfTheInterrupt) {
  // Only timers 1 and 2 run: the one request that reaches the DMA is timer 2's.
  int requests = 0;
  tm.dma_request.on_change([&](bool up) { requests += up; });
  w(TCFG1, 3u << 24);  // timer 2
  run(2, 4);
  run(1, 4);
  m.advance_to(m.now() + cycles(2 * 4));
  EXPECT_EQ(requests, 1);
  EXPECT_EQ(ic.pending(), TIMER_BIT(1)) << "timer 1 interrupts as usual; timer 2 does not";
}

TEST_F(TimersModel, RegistersNeedTheTimerClock) {
  w(TCNTB[3], 123);
  clk.write(CLKCON, 0x7ff8 & ~(1u << 3), 4);
  w(TCNTB[3], 456);
  EXPECT_EQ(warnings("clock-off"), 1u);
  EXPECT_EQ(r(TCNTB[3]), 0u) << "a read with the clock off gets nothing";
  clk.write(CLKCON, 0x7ff8, 4);
  EXPECT_EQ(r(TCNTB[3]), 123u) << "the write with the clock off was ignored";
  w(TCNTO[3], 5);
  EXPECT_EQ(warnings("timer"), 1u) << "TCNTO is read-only";
}

TEST_F(TimersModel, CountStandsStillWhileTheTimerClockIsOff) {
  run(0, 100);  // prescaler 0, 1/2: a tick every 2 cycles
  Time t0 = m.now();
  m.advance_to(t0 + cycles(2 * 40));
  EXPECT_EQ(r(TCNTO[0]), 60u);
  clk.write(CLKCON, 0x7ff8 & ~0x8u, 4);  // the timers' clock off
  m.advance_to(t0 + cycles(2 * 1000));
  EXPECT_EQ(ic.pending() & TIMER_BIT(0), 0u) << "no tick while the clock is off";
  clk.write(CLKCON, 0x7ff8, 4);
  EXPECT_EQ(r(TCNTO[0]), 60u) << "the count goes on from where it stopped";
  m.advance_to(t0 + cycles(2 * (1000 + 59)));
  EXPECT_EQ(ic.pending() & TIMER_BIT(0), 0u);
  m.advance_to(t0 + cycles(2 * (1000 + 60)));
  EXPECT_EQ(ic.pending() & TIMER_BIT(0), TIMER_BIT(0));
}

// --- the TOUT outputs ---------------------------------------------------------------

namespace {

constexpr uint32_t INVERT[5] = {1u << 2, 1u << 10, 1u << 14, 1u << 18, 1u << 22};
constexpr uint32_t DEADZONE = 1u << 4;
constexpr uint32_t PCONE = 0x28;

struct Edge {
  uint64_t tick;  // timer ticks after the start
  bool level;
  friend bool operator==(const Edge&, const Edge&) = default;
};
std::ostream& operator<<(std::ostream& o, const Edge& e) {
  return o << "{" << e.tick << ", " << e.level << "}";
}

struct TimerOutputs : TimersModel {
  std::array<std::vector<std::pair<Time, bool>>, 5> seen;
  void SetUp() override {
    for (int n = 0; n < 5; ++n)
      tm.tout[size_t(n)].on_change([this, n](bool v) { seen[size_t(n)].emplace_back(m.now(), v); });
  }
  // The edges of output n since `t0`, in ticks of `tick`.
  std::vector<Edge> edges(int n, Time t0, Time tick) {
    std::vector<Edge> out;
    for (auto [t, v] : seen[size_t(n)])
      if (t >= t0) out.push_back({(t - t0) / tick, v});
    return out;
  }
};

}  // namespace

TEST_F(TimerOutputs, TheOutputIsHighFromTheCompareMatchToTheReload) {
  struct Case {
    const char* what;
    int timer;
    uint32_t tcntb, tcmpb;
    bool invert;
    std::vector<Edge> edges;  // in the first two periods (TCNTB + 1 ticks each)
  } cases[] = {
      {"TCNTB 10, TCMPB 4", 2, 10, 4, false, {{6, 1}, {11, 0}, {17, 1}, {22, 0}}},
      {"the same inverted", 2, 10, 4, true, {{6, 0}, {11, 1}, {17, 0}, {22, 1}}},
      {"TCMPB 1: one tick before the end", 4, 10, 1, false, {{9, 1}, {11, 0}, {20, 1}, {22, 0}}},
      {"TCMPB 0: high at 0 only", 1, 10, 0, false, {{10, 1}, {11, 0}, {21, 1}, {22, 0}}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    tm.reset();
    tm.reset_lines();
    for (auto& s : seen) s.clear();
    w(TCON, c.invert ? INVERT[c.timer] : 0);
    w(TCMPB[c.timer], c.tcmpb);
    run(c.timer, c.tcntb, true);
    for (auto& s : seen) s.clear();
    Time t0 = m.now(), tick = cycles(tm.tick_cycles(c.timer));
    EXPECT_EQ(tm.tout[size_t(c.timer)].level(), c.invert) << "low from the load (inverted: high)";
    m.advance_to(t0 + 2 * (c.tcntb + 1) * tick);
    EXPECT_EQ(edges(c.timer, t0, tick), c.edges);
  }
}

TEST_F(TimerOutputs, TheDeadZoneDelaysEachRiseOfTheTwoOutputs) {
  w(TCFG0, 3u << 24);  // 3 ticks of timer 0
  w(TCON, DEADZONE);
  w(TCMPB[0], 10);
  run(0, 20, true);
  for (auto& s : seen) s.clear();
  Time t0 = m.now(), tick = cycles(tm.tick_cycles(0));
  EXPECT_FALSE(tm.tout[0].level());
  EXPECT_TRUE(tm.tout[1].level()) << "the complement on TOUT1";
  m.advance_to(t0 + 46 * tick);
  // Timer 0 is high from tick 10 to the reload at 21, and from 31 to 42.
  EXPECT_EQ(edges(0, t0, tick), (std::vector<Edge>{{13, 1}, {21, 0}, {34, 1}, {42, 0}}));
  EXPECT_EQ(edges(1, t0, tick), (std::vector<Edge>{{10, 0}, {24, 1}, {31, 0}, {45, 1}}));
  // 12 ticks: longer than both the high phase (11) and the low phase (10),
  // so that neither output rises again.
  for (auto& s : seen) s.clear();
  w(TCFG0, 12u << 24);
  Time t1 = m.now();
  m.advance_to(t1 + 3 * 21 * tick);
  for (int n = 0; n < 2; ++n)
    for (auto [t, v] : seen[size_t(n)]) EXPECT_FALSE(v) << "TOUT" << n << " at " << format_time(t - t1);
  EXPECT_FALSE(tm.tout[0].level());
  EXPECT_FALSE(tm.tout[1].level());
}

TEST_F(TimerOutputs, APinShowsItsOutputOnlyInItsTimerFunction) {
  Ports& ports = m.hw.chip.ports;
  Line& pin = m.hw.chip.tout_pins[0];
  EXPECT_EQ(pin.name(), "PE3 TOUT0");
  w(TCMPB[0], 5);
  w(TCNTB[0], 5);
  w(TCON, 2);  // manual update: the count (5) is at TCMP0: high
  w(TCON, 0);
  ASSERT_TRUE(tm.tout[0].level());
  EXPECT_FALSE(pin.level()) << "PE3 is an input after reset";
  ports.write(PCONE, 2u << 6, 4);  // PE3: TOUT0
  EXPECT_TRUE(pin.level());
  w(TCON, INVERT[0]);
  EXPECT_FALSE(pin.level()) << "the inverter";
  ports.write(PCONE, 1u << 6, 4);  // PE3: an output
  w(TCON, 0);
  EXPECT_FALSE(pin.level());
}

// MUX4 and MUX5 codes 01xx take timers 4 and 5 off the dividers, to the
// external clock input, which nothing on this board drives: started so, a
// timer does not count, and says so by its TCFG1 field; given a divider
// again, it counts on from where it stood. Timers 0..3 take 01xx as 1/32.
TEST_F(TimersModel, TheExternalClockOfTimers4And5IsDrivenByNothing) {
  std::vector<std::string> warned;
  m.trace().subscribe([&](const TraceEvent& e) {
    if (e.type == "warning" && e.get_str("category") == "timer")
      warned.push_back(e.get_str("message"));
  });
  // (The same warning from one place is shown a few times, then counted.)
  for (int n : {4, 5}) {
    SCOPED_TRACE(testing::Message() << "timer " << n);
    tm.reset();
    warned.clear();
    uint64_t before = warnings("timer");
    uint32_t mux_shift = 4 * n;
    w(TCFG1, 0x4u << mux_shift);
    run(n, 1000);
    m.advance_to(m.now() + 1 * MS);
    EXPECT_EQ(r(TCNTO[n]), 1000u) << "no clock: no count";
    EXPECT_EQ(warnings("timer"), before + 1);
    if (n == 4) {
      ASSERT_EQ(warned.size(), 1u);
      EXPECT_NE(warned[0].find("TCFG1.MUX4 = 0100 selects timer 4's external clock input"),
                std::string::npos) << warned[0];
    }
    w(TCFG1, 0x0u << mux_shift);  // 1/2 of the 8 MHz clock: 4 MHz
    Time t0 = m.now();
    m.advance_to(t0 + 10 * cycles(2));
    EXPECT_EQ(r(TCNTO[n]), 990u) << "counts from where it stood";
    w(TCFG1, 0x7u << mux_shift);
    m.advance_to(m.now() + 1 * MS);
    EXPECT_EQ(r(TCNTO[n]), 990u) << "stands still again";
    EXPECT_EQ(warnings("timer"), before + 2);
  }
  tm.reset();
  uint64_t before = warnings("timer");
  w(TCFG1, 0x4000);  // timer 3: 1/32
  run(3, 1000);
  m.advance_to(m.now() + 10 * cycles(32));
  EXPECT_EQ(r(TCNTO[3]), 990u);
  EXPECT_EQ(warnings("timer"), before);
}

// The PLL's working ranges with the board's 8 MHz crystal: the reference
// Fin / (PDIV + 2) from 1 to 2 MHz, the VCO (Fpllo x 2^SDIV) below 170 MHz.
// A setting outside them is reported by its fields; the firmware's 64 MHz
// (0x38021: a 2 MHz reference, a 128 MHz VCO) is not.
TEST(ClockModel, PllSettingsOutsideItsRangesAreReported) {
  constexpr uint32_t PLLCON = 0x0, LOCKTIME = 0xc;
  struct Case {
    uint32_t pllcon;
    uint64_t mclk;
    const char* report;  // nullptr: none
  } cases[] = {
      {0x38021, 64000000, nullptr},
      // The reset value, written back: made for another crystal, it gives
      // an 8 MHz one a 0.8 MHz reference.
      {0x38080, 51200000, "PLLCON.PDIV 8 gives the PLL a reference of Fin / (PDIV + 2) = 0.8 MHz"},
      // 64 MHz again, from a 0.5 MHz reference.
      {0x780e0, 64000000, "PLLCON.PDIV 14 gives the PLL a reference of Fin / (PDIV + 2) = 0.5 MHz"},
      {0x50022, 44000000, "PLLCON.MDIV and PLLCON.SDIV put the PLL's VCO at 176 MHz"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.pllcon);
    test::HardwareRig m;
    std::vector<std::string> warned;
    m.trace().subscribe([&](const TraceEvent& e) {
      if (e.type == "warning" && e.get_str("category") == "clock")
        warned.push_back(e.get_str("message"));
    });
    ClockPower& clk = m.hw.chip.clock;
    clk.write(LOCKTIME, 1, 4);
    clk.write(PLLCON, c.pllcon, 4);
    m.advance_to(m.now() + 1 * US);
    EXPECT_EQ(m.mclk_hz(), c.mclk);
    if (!c.report) {
      EXPECT_TRUE(warned.empty()) << warned.front();
      continue;
    }
    ASSERT_FALSE(warned.empty());
    EXPECT_NE(warned[0].find(c.report), std::string::npos) << warned[0];
  }
}

// From power-on the watchdog runs with its reset enabled (WTCON 0x8021:
// prescaler 128, 1/16), counting MCLK, which is the 8 MHz crystal until
// PLLCON is first written: left alone it runs out after 0x8000 x 129 x 16
// cycles, about 8.46 s. Once the PLL gives 64 MHz the rest of the count
// goes eight times as fast. Running out with the reset enabled is reported
// by the field.
TEST(WatchdogModel, RunsFromTheCrystalUntilThePllIsSetAndReportsItsReset) {
  constexpr uint32_t PLLCON = 0x0, LOCKTIME = 0xc;
  constexpr double TICK_AT_8MHZ = 129.0 * 16 / 8e6, TICK_AT_64MHZ = 129.0 * 16 / 64e6;
  struct Case {
    bool pll;
    double bites_at;  // seconds
  } cases[] = {
      {false, 0x8000 * TICK_AT_8MHZ},
      // 1 s of the crystal (3875 whole ticks, and part of the next, which
      // carries over), the rest at 64 MHz.
      {true, 1.0 + (0x8000 - 1.0 / TICK_AT_8MHZ) * TICK_AT_64MHZ},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.pll ? "PLL set at 1 s" : "the crystal throughout");
    test::HardwareRig m;
    std::vector<TraceEvent> events;
    m.trace().subscribe([&](const TraceEvent& e) {
      if (e.type == "watchdog" || e.type == "warning") events.push_back(e);
    });
    m.reset_devices();
    if (c.pll) {
      m.advance_to(1 * SEC);
      m.hw.chip.clock.write(LOCKTIME, 1, 4);
      m.hw.chip.clock.write(PLLCON, 0x38021, 4);
    }
    m.advance_to(10 * SEC);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].type, "watchdog");
    EXPECT_NEAR(to_seconds(events[0].t), c.bites_at, 0.0002);
    EXPECT_EQ(events[1].type, "warning");
    EXPECT_NE(events[1].get_str("message").find("ran out with WTCON.RESET_ENABLE set"),
              std::string::npos) << events[1].get_str("message");
  }
}
