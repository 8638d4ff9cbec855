// The keypad driver on the real image: the scan, the polled reads with
// their debounces, the timed and timeout reads, and the handler slot, with
// the keys pressed at given virtual times.
#include <cstdio>

#include "harness/inputs.h"
#include "io_helpers.h"

using namespace zorl;
using namespace zorl::test;

namespace {

// Registers, restated from the chip's manual.
constexpr uint32_t rPDATG = 0x01d20044;
constexpr uint32_t BIT_KEYPAD = 1u << 24;
// The word keypad_open stores the handler in. The slot tests find it by comparing this address
// with SLOTS + 4 * i.
constexpr uint32_t pISR_KEYPAD = 0x0c7fff80;
// Both lie outside the key codes 0x0 to 0xf, so a result tells a key, a press that did not last
// and an expired budget apart.
constexpr uint8_t KEYPAD_FAILURE = 0xff, KEYPAD_TIMEOUT = 0xfe;

// The staged handler reads the key with keypad_getchartime, so after a run result() is compared
// with the key code and value() with the hold in milliseconds.
StagedHandler keypad_handler(Harness& h) {
  return stage_handler(h, "keypad_getchartime", 0, 0, rI_ISPC, BIT_KEYPAD);
}

}  // namespace

// The rows hold four codes each, 0 to 3 uppermost. Within a row the higher bit belongs to the
// lower code, so in these cases the lowest pressed code wins: 0x9 with 0x2 gives 0x2, and 0x7 with
// 0x4 gives 0x4.
TEST(Keypad, ScanReturnsTheUpperRowAndThenTheHigherBit) {
  auto h = io_system();
  struct Case {
    std::vector<int> keys;
    uint8_t code;
  } cases[] = {
      {{}, KEYPAD_FAILURE}, {{0x5}, 0x5},       {{0x9, 0x2}, 0x2}, {{0x7, 0x4}, 0x4},
      {{0xf, 0xc}, 0xc},    {{0x3, 0x8}, 0x3},  {{0xe, 0xb, 0x6}, 0x6},
      {{0xf}, 0xf},         {{0x0, 0xf}, 0x0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.keys));
    for (int k : c.keys) press(*h, Control::key(k));
    EXPECT_EQ(h->call("keypad_scan"), c.code);
    // The cases share one system, so a key left down would take part in the next scan.
    for (int k : c.keys) release(*h, Control::key(k));
  }
}

// The expected times add up from the taps. Key 0xb goes down at 5 ms, is let go at 205 and returns
// after the up debounce at 305. The 10 ms tap is gone when the down debounce ends at 35 ms, so the
// read fails, yet it still waits 100 ms and returns at 135. The waits for one key pass over other
// keys: waiting for 0x6 to come up ignores 0x1 and ends at 400 + 100 + 100 = 600 ms.
TEST(Keypad, PolledReadsReturnWhenTheirKeyActionIsDone) {
  // Each case: presses (key, at, for how long) from the call, and when the
  // call should return. The debounces are 30 ms down and 100 ms up.
  struct Tap {
    int key;
    Time at, hold;
  };
  struct Case {
    const char* fn;
    std::vector<uint32_t> args;
    std::vector<Tap> taps;
    uint32_t result;  // checked when not ~0u
    Time returns;
  } cases[] = {
      {"keypad_getchar", {}, {{0xb, 5 * MS, 200 * MS}}, 0xb, 305 * MS},
      {"keypad_getchar", {}, {{0x3, 5 * MS, 10 * MS}}, KEYPAD_FAILURE, 135 * MS},
      {"keypad_wait_any_keydown", {}, {{0x2, 10 * MS, 500 * MS}}, ~0u, 40 * MS},
      {"keypad_wait_any_keyup", {}, {{0x2, 10 * MS, 200 * MS}}, ~0u, 310 * MS},
      {"keypad_wait_keyup",
       {0x6},
       {{0x1, 10 * MS, 100 * MS}, {0x6, 400 * MS, 100 * MS}},
       ~0u,
       600 * MS},
      {"keypad_wait_keydown",
       {0x5},
       {{0x3, 10 * MS, 100 * MS}, {0x9, 300 * MS, 50 * MS}, {0x5, 600 * MS, 2 * SEC}},
       ~0u,
       630 * MS},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.fn << " at " << ms(c.returns) << " ms");
    auto h = io_system();
    Time t0 = h->now();
    // The taps are scheduled before the call because the firmware function does not return until
    // it has seen them.
    for (auto& t : c.taps) tap_at(*h, Control::key(t.key), t0 + t.at, t.hold);
    Timed r = timed_call(*h, c.fn, c.args);
    if (c.result != ~0u) {
      EXPECT_EQ(r.result & 0xff, c.result);
    }
    EXPECT_NEAR(ms(r.took), ms(c.returns), 2.0);
  }
}

TEST(Keypad, WaitKeydownReturnsWithTheKeyStillHeld) {
  auto h = io_system();
  Time t0 = h->now();
  tap_at(*h, Control::key(0x3), t0 + 10 * MS, 100 * MS);
  tap_at(*h, Control::key(0x5), t0 + 600 * MS, 2 * SEC);
  // Key 0x3 is ignored. Key 0x5 goes down at 600 ms and stays down until 2600, while the call
  // should return near 630, so the checks below run during the hold.
  h->call("keypad_wait_keydown", {0x5});
  EXPECT_TRUE(is_pressed(*h, Control::key(0x5)));
  EXPECT_EQ(h->read32(rPDATG) & 2, 0u) << "the any-key line is still low";
}

TEST(Keypad, GetchartimeMeasuresTheHoldIncludingTheDownDebounce) {
  struct Case {
    Time hold;
    uint32_t min_ms, max_ms;
  } cases[] = {
      {10 * MS, 29, 31},      // a tap: the debounce's length
      {250 * MS, 249, 251},   // press seen to release seen
      {2 * SEC, 1999, 2001},
      {6553600 * US, 6553, 6553},
      {7 * SEC, 6553, 6553},  // the stopwatch saturates
  };
  for (auto& c : cases) {
    SCOPED_TRACE(ms(c.hold));
    auto h = io_system();
    // The firmware stores the time as a halfword here, which is read back with read16.
    uint32_t out = h->stage_zeros(4);
    tap_at(*h, Control::key(0xa), h->now() + 3 * MS, c.hold);
    uint32_t code = h->call("keypad_getchartime", {out});
    uint16_t held = h->read16(out);
    EXPECT_GE(held, c.min_ms);
    EXPECT_LE(held, c.max_ms);
    // A tap shorter than the 30 ms debounce gives the failure code, but a time is still stored:
    // the 10 ms hold reads as about 30.
    EXPECT_EQ(code, c.hold < 30 * MS ? KEYPAD_FAILURE : 0xa);
  }
}

// The argument limits the wait for the press and the wait for the release separately. Running out
// in either phase gives KEYPAD_TIMEOUT, even if a key was already recognised.
TEST(Keypad, TimeoutGetcharGivesUpPerPhase) {
  {
    SCOPED_TRACE("n = 0: at once, key down or not");
    auto h = io_system();
    Timed r = timed_call(*h, "keypad_timeout_getchar", {0});
    EXPECT_EQ(r.result, KEYPAD_TIMEOUT);
    EXPECT_LT(r.took, 20 * US);
    press(*h, Control::key(0x4));
    r = timed_call(*h, "keypad_timeout_getchar", {0});
    EXPECT_EQ(r.result, KEYPAD_TIMEOUT);
    EXPECT_LT(r.took, 20 * US);
  }
  {
    SCOPED_TRACE("a press and release inside the budgets");
    auto h = io_system();
    tap_at(*h, Control::key(0xd), h->now() + 100 * MS, 150 * MS);
    Timed r = timed_call(*h, "keypad_timeout_getchar", {1});
    EXPECT_EQ(r.result, 0xdu);
    // Pressed at 100 ms, released at 250, then the 100 ms up debounce: 350 ms.
    EXPECT_NEAR(ms(r.took), 350.0, 2.0);
  }
  {
    SCOPED_TRACE("held past the release budget: gives up with the key still down");
    auto h = io_system();
    Time t0 = h->now();
    tap_at(*h, Control::key(0xd), t0 + 10 * MS, 20 * SEC);
    Timed r = timed_call(*h, "keypad_timeout_getchar", {1});
    EXPECT_EQ(r.result, KEYPAD_TIMEOUT);
    EXPECT_TRUE(is_pressed(*h, Control::key(0xd)));
    // The key stays down for 20 s, so returning earlier shows that the release budget ended the
    // call and not the release.
    EXPECT_LT(r.took, 10 * SEC);
    std::printf("  keypad_timeout_getchar(1) with the key held: gave up after %.1f ms\n",
                ms(r.took));
  }
  {
    SCOPED_TRACE("no press at all");
    auto h = io_system();
    Timed r = timed_call(*h, "keypad_timeout_getchar", {1});
    EXPECT_EQ(r.result, KEYPAD_TIMEOUT);
    EXPECT_GT(r.took, 50 * MS) << "a budget of polls, not nothing";
    EXPECT_LT(r.took, 2 * SEC);
    std::printf("  keypad_timeout_getchar(1) with no press: %.1f ms\n", ms(r.took));
  }
}

TEST(Keypad, OpenAndCloseTouchOnlyTheirSlotAndMaskBit) {
  auto h = io_system();
  uint32_t handler = keypad_handler(*h).entry;
  // A mask with other sources open and the global bit set.
  uint32_t mask = 0x07ffffff & ~(1u << 17) & ~(1u << 3);
  h->write32(rINTMSK, mask);
  auto before = slots(*h);

  h->call("keypad_open", {handler});
  // Opening clears the keypad's bit and the global bit, while the sources already open or masked
  // keep their state.
  EXPECT_EQ(h->read32(rINTMSK), mask & ~(BIT_GLOBAL | BIT_KEYPAD));
  auto opened = slots(*h);
  // Comparing every slot with the snapshot catches a write to a neighbouring one.
  for (uint32_t i = 0; i < SLOT_COUNT; ++i)
    EXPECT_EQ(opened[i], SLOTS + 4 * i == pISR_KEYPAD ? handler : before[i]) << "slot " << i;

  h->call("keypad_close");
  EXPECT_EQ(h->read32(rINTMSK), (mask & ~(BIT_GLOBAL | BIT_KEYPAD)) | BIT_KEYPAD)
      << "the global bit stays clear";
  auto closed = slots(*h);
  // Closing installs the dummy routine instead of leaving the old handler in the slot.
  for (uint32_t i = 0; i < SLOT_COUNT; ++i)
    EXPECT_EQ(closed[i], SLOTS + 4 * i == pISR_KEYPAD ? h->symbol("isr_KEYPAD_dummy") : before[i])
        << "slot " << i;

  // Reopening with the same handler.
  h->call("keypad_open", {handler});
  EXPECT_EQ(h->read32(pISR_KEYPAD), handler);
}

TEST(Keypad, PressWhileClosedDoesNotReachTheHandlerOpenedLater) {
  auto h = io_system();
  StagedHandler hd = keypad_handler(*h);
  Time t0 = h->now();
  tap_at(*h, Control::key(0x1), t0 + 1 * MS, 50 * MS);
  // The tap ends at 51 ms, so by 100 ms the key is up and only the latched request is left.
  idle(*h, 100 * MS);
  EXPECT_EQ(h->read32(rINTPND) & BIT_KEYPAD, BIT_KEYPAD) << "the request latched while closed";
  h->call("keypad_open", {hd.entry});
  // Opening has to drop the old request. Otherwise the handler would run here with no key down.
  run_main_flow(*h, 500 * MS);
  EXPECT_EQ(hd.runs(*h), 0u);
  EXPECT_TRUE(h->events_of("fatal").empty());

  // A press now runs it.
  tap_at(*h, Control::key(0x8), h->now() + 10 * MS, 200 * MS);
  run_main_flow(*h, 500 * MS);
  EXPECT_EQ(hd.runs(*h), 1u);
  EXPECT_EQ(hd.result(*h), 0x8);
  EXPECT_NEAR(double(hd.value(*h)), 200.0, 1.0);
}

// The chatter stays within the driver's debounces: the last press time is 20 ms against 30, the
// last release time 60 ms against 100. A request raised again by the bounce must not start a
// second run.
TEST(Keypad, BouncedPressRunsTheHandlerOnce) {
  struct Case {
    const char* what;
    Bounce press, release;
  } cases[] = {
      {"clean contact", {}, {}},
      {"standard bounce", Bounce::standard(), Bounce::standard()},
      {"long chatter", Bounce{{1 * MS, 3 * MS, 5 * MS, 8 * MS, 12 * MS, 20 * MS}},
       Bounce{{2 * MS, 4 * MS, 30 * MS, 60 * MS}}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto h = io_system();
    StagedHandler hd = keypad_handler(*h);
    h->call("keypad_open", {hd.entry});
    Time t0 = h->now();
    press_at(*h, Control::key(0xe), t0 + 20 * MS, c.press);
    release_at(*h, Control::key(0xe), t0 + 320 * MS, c.release);
    run_main_flow(*h, 1 * SEC);
    EXPECT_EQ(hd.runs(*h), 1u);
    EXPECT_EQ(hd.result(*h), 0xe);
    // Down at 20 ms and up at 320 gives 300 ms.
    EXPECT_NEAR(double(hd.value(*h)), 300.0, 2.0);
    EXPECT_EQ(h->read32(rINTPND) & BIT_KEYPAD, 0u) << "acknowledged after the release bounce";
    EXPECT_TRUE(h->events_of("fatal").empty());
  }
}

TEST(Keypad, InitPutsPb8OnTheBus) {
  // Another program may leave PB8 an output: keypad_init selects bank 3
  // again, keeping every other pin of port B.
  auto h = io_system();
  h->write32(rPCONB, h->read32(rPCONB) & ~0x100u);
  h->call("keypad_init");
  // Only bit 8 was cleared above, so the full value also shows that the other pins kept their
  // settings.
  EXPECT_EQ(h->read32(rPCONB), 0x14fu);
  press(*h, Control::key(0x9));
  EXPECT_EQ(h->call("keypad_scan"), 0x9u);
}

TEST(Keypad, ReadWithPb8NotOnTheBusIsReported) {
  auto h = io_system();
  h->expect_warning("keypad");
  press(*h, Control::key(0xf));
  h->write32(rPCONB, h->read32(rPCONB) & ~0x100u);
  EXPECT_NE(h->call("keypad_scan"), 0xfu) << "the keypad is not selected";
  bool reported = false;
  // Matching the start of the function's name accepts any text that follows it.
  for (auto& e : h->events_of("warning"))
    if (e.get_str("category") == "keypad" && e.get_str("func").find("keypad_scan") == 0)
      reported = true;
  EXPECT_TRUE(reported);
  h->write32(rPCONB, h->read32(rPCONB) | 0x100u);
  // Setting the bit again is enough for the held key to be read, without another keypad_init.
  EXPECT_EQ(h->call("keypad_scan"), 0xfu);
}
