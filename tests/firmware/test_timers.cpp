// The timer driver on the real image: the timer-3 stopwatch and timeouts,
// the delays and the busy loop's calibration, and what timers_init leaves
// in every timer.
#include <cstdio>

#include "io_helpers.h"

using namespace zorl;
using namespace zorl::test;

namespace {

// Registers, restated from the chip's manual (timer 3's, which the
// fast-forward tests use too, are in fixture.h).
constexpr uint32_t rTCNTB[6] = {0x01d5000c, 0x01d50018, 0x01d50024, 0x01d50030, 0x01d5003c,
                                0x01d50048};
constexpr uint32_t rTCMPB[5] = {0x01d50010, 0x01d5001c, 0x01d50028, 0x01d50034, 0x01d50040};

}  // namespace

TEST(Timers, StopwatchTicksAt10kHzWhateverTheClock) {
  struct Case {
    const char* what;
    uint32_t pllcon;  // 0: leave the clock as it is
    bool sys_init;
    uint32_t mclk;
    uint32_t prescaler;
  } cases[] = {
      {"8 MHz, as loaded", 0, false, 8000000, 24},
      {"64 MHz, after sys_init", 0, true, 64000000, 199},
      {"40 MHz", (12u << 12) | (2u << 4) | 0, true, 40000000, 124},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto h = boot_image();
    h->expect_warning("serial-format");
    if (c.sys_init) h->call("sys_init");
    if (c.pllcon) {
      h->write32(rPLLCON, c.pllcon);
      idle(*h, 10 * MS);  // the PLL locks
      h->write32(h->symbol("mclk"), c.mclk);
    }
    // sys_init leaves the timer clock off; timers_init turns it on.
    if (c.sys_init) h->call("timers_init");
    ASSERT_EQ(h->board().machine().mclk_hz(), c.mclk);
    h->call("timer3_start");
    EXPECT_EQ((h->read32(rTCFG0) >> 8) & 0xff, c.prescaler);
    EXPECT_EQ((h->read32(rTCFG1) >> 12) & 0xf, 4u) << "1/32";
    EXPECT_EQ(h->read32(rTCNTB3), 0xffffu);
    EXPECT_EQ((h->read32(rTCON) >> 16) & 0xf, 1u) << "started, one-shot, update withdrawn";
    idle(*h, 250 * MS);
    uint32_t ticks = h->call("timer3_stop");
    EXPECT_NEAR(double(ticks), 2500.0, 1.0);
    EXPECT_EQ((h->read32(rTCON) >> 16) & 1, 0u) << "stopped";
  }
}

TEST(Timers, StopwatchReadsSmallAtOnceAndSaturatesAt65535) {
  auto h = booted_system();
  h->call("timer3_start");
  EXPECT_LE(h->call("timer3_stop"), 1u);
  struct Case {
    Time interval;
    uint32_t ticks;
  } cases[] = {{6553 * MS, 65530}, {6553500 * US, 65535}, {7 * SEC, 65535}, {60 * SEC, 65535}};
  for (auto& c : cases) {
    SCOPED_TRACE(ms(c.interval));
    h->call("timer3_start");
    idle(*h, c.interval);
    EXPECT_EQ(h->read32(rTCNTO3), 65535 - c.ticks);
    EXPECT_EQ(h->call("timer3_stop"), c.ticks);
  }
}

TEST(Timers, TimeoutRunsOutAfterItsTicks) {
  auto h = booted_system();
  for (uint32_t n : {2u, 20u, 1000u}) {
    SCOPED_TRACE(n);
    h->call("timer3_start_timeout", {n});
    Time t0 = h->now();
    EXPECT_EQ(h->call("timer3_timeout"), 0u);
    idle(*h, n * 100 * US - 100 * US);
    EXPECT_EQ(h->call("timer3_timeout"), 0u) << "one tick before the end";
    h->machine().advance_to(t0 + n * 100 * US);
    EXPECT_EQ(h->call("timer3_timeout"), 1u);
    idle(*h, 1 * SEC);
    EXPECT_EQ(h->call("timer3_timeout"), 1u) << "and stays run out";
  }
  // A time-out of 0 ticks is over at once: the counter never shows a
  // loaded value to wait for.
  h->expect_warning("timer");  // a count of 0 ends at once, and the model says so
  Timed zero = timed_call(*h, "timer3_start_timeout", {0}, 100 * MS);
  EXPECT_LT(zero.took, 50 * US);
  EXPECT_EQ(h->call("timer3_timeout"), 1u);
}

TEST(Timers, DelaysLastTheirTime) {
  auto h = io_system();
  struct Case {
    const char* fn;
    uint32_t n;
    Time expect;
  } cases[] = {
      {"sw_delay_ms", 0, 0},          {"sw_delay_ms", 1, 1 * MS},
      {"sw_delay_ms", 100, 100 * MS}, {"sw_delay_s", 0, 0},
      {"sw_delay_s", 1, 1 * SEC},     {"sw_delay_s", 2, 2 * SEC},
      {"timer3_delay_ms", 0, 0},      {"timer3_delay_ms", 7, 7 * MS},
      {"timer3_delay_s", 0, 0},       {"timer3_delay_s", 1, 1 * SEC},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.fn << "(" << c.n << ")");
    Timed t = timed_call(*h, c.fn, {c.n});
    if (c.expect == 0) {
      EXPECT_LT(t.took, 20 * US) << "returns at once";
    } else {
      EXPECT_NEAR(ms(t.took), ms(c.expect), ms(c.expect) * 0.01);
    }
    std::printf("  %s(%u): %.4f ms\n", c.fn, c.n, ms(t.took));
  }
}

TEST(Timers, CalibrationMatchesTheLoopsRealRate) {
  auto h = boot_image();
  uint32_t loop_s = h->symbol("loop_s"), loop_ms = h->symbol("loop_ms");
  EXPECT_EQ(h->read32(loop_s), 0u) << "zero until the first calibration";
  // Waiting before timers_init is a mistake the simulator names, once.
  h->expect_warning("delay-uncalibrated");
  EXPECT_LT(timed_call(*h, "sw_delay_ms", {100}).took, 100 * US) << "uncalibrated: at once";
  EXPECT_LT(timed_call(*h, "sw_delay_s", {2}).took, 100 * US);
  EXPECT_EQ(h->events_of("warning").size(), 1u);

  h->call("sys_init");
  h->call("timers_init");
  uint32_t per_s = h->read32(loop_s);
  EXPECT_EQ(h->read32(loop_ms), per_s / 1000);
  // The loop's rate in virtual time: sw_delay_s(1) runs loop_s iterations.
  Timed one = timed_call(*h, "sw_delay_s", {1});
  double real_rate = double(per_s) / (double(one.took) / double(SEC));
  EXPECT_NEAR(double(per_s), real_rate, real_rate * 0.01);
  std::printf("  loop_s %u, loop_ms %u; sw_delay_s(1) took %.4f ms: %.0f iterations/s\n", per_s,
              h->read32(loop_ms), ms(one.took), real_rate);

  // A second calibration overwrites the first.
  h->write32(loop_s, 12345);
  h->write32(loop_ms, 12);
  h->call("timers_init");
  EXPECT_NEAR(double(h->read32(loop_s)), double(per_s), per_s * 0.001);
  EXPECT_EQ(h->read32(loop_ms), h->read32(loop_s) / 1000);
}

TEST(Timers, InitTwiceLeavesTimer3AsTheStopwatchLeftItAndTheOthersReset) {
  auto h = booted_system();
  h->expect_warning("timer");
  // Leave something behind in every timer.
  for (int n = 0; n < 6; ++n) h->write32(rTCNTB[n], 0x1234);
  for (int n = 0; n < 5; ++n) h->write32(rTCMPB[n], 0x4321);
  h->write32(rTCON, 0x00d0d0d);  // timers 0, 1 and 3 running, inverted, auto-reload
  h->call("timers_init");
  h->call("timers_init");
  for (int n = 0; n < 6; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(h->read32(rTCNTB[n]), n == 3 ? 0xffffu : 0u);
    if (n < 5) {
      EXPECT_EQ(h->read32(rTCMPB[n]), 0u);
    }
    EXPECT_FALSE(h->board().hw().chip.timers.counting(n));
  }
  EXPECT_EQ(h->read32(rTCON), 0u) << "every timer stopped, no auto-reload or inverter";
  EXPECT_EQ(h->read32(rTCFG0), 199u << 8) << "the stopwatch's 10 kHz prescaler";
  EXPECT_EQ(h->read32(rTCFG1), 0x4000u);
  EXPECT_EQ(h->read32(rCLKCON) & 0x488, 0x488u);
  EXPECT_EQ((h->read32(rPCONE) >> 6) & 3, 2u) << "PE3 as TOUT0";
}
