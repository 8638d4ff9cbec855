// The push-button driver on the real image: the polled and timed reads,
// the status, the timeouts and the handler slot, with the buttons pressed
// at given virtual times.
#include "harness/inputs.h"
#include "io_helpers.h"

using namespace zorl;
using namespace zorl::test;

namespace {

// Registers, restated from the chip's manual.
constexpr uint32_t rEXTINTPND = 0x01d20054;
constexpr uint32_t BIT_PB = 1u << 21;
// The address of one word in the handler table; the close test compares SLOTS + 4 * i with it to
// find the single slot that may change.
constexpr uint32_t pISR_PB = 0x0c7fff74;
// The button codes are separate bits, so they can be ORed to ask for both. Both bits are also set
// in 0xff and 0xfe, so a result has to be compared whole, not tested bit by bit.
constexpr uint8_t PB_LEFT = 0x40, PB_RIGHT = 0x80, PB_FAILURE = 0xff, PB_TIMEOUT = 0xfe;

// Tests pass the handler's entry to pbs_open, then read back how often it ran, the code it got and
// the milliseconds it measured.
StagedHandler pb_handler(Harness& h) {
  // The sub-pending bits first, then the controller's.
  return stage_handler(h, "pb_getchartime", rEXTINTPND, 0xc, rI_ISPC, BIT_PB);
}

}  // namespace

TEST(PushButtons, GetcharScansWhatIsDownAfterThePressDelay) {
  struct Case {
    const char* what;
    bool left, right;
    Time hold;
    uint8_t code;
    // Counted from the call, so it includes the 5 ms before the press. A held button gives 5 + 200
    // + 100 after the release = 305 ms. The 10 ms tap is already up at the scan at 35 ms, and the
    // same 100 ms follows: 135 ms.
    Time returns;
  } cases[] = {
      {"left", true, false, 200 * MS, PB_LEFT, 305 * MS},
      {"right", false, true, 200 * MS, PB_RIGHT, 305 * MS},
      {"both: left wins", true, true, 200 * MS, PB_LEFT, 305 * MS},
      {"tap shorter than 30 ms", true, false, 10 * MS, PB_FAILURE, 135 * MS},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto h = io_system();
    Time t0 = h->now();
    if (c.left) tap_at(*h, Control::pb_left(), t0 + 5 * MS, c.hold);
    if (c.right) tap_at(*h, Control::pb_right(), t0 + 5 * MS, c.hold);
    Timed r = timed_call(*h, "pb_getchar");
    EXPECT_EQ(r.result, c.code);
    EXPECT_NEAR(ms(r.took), ms(c.returns), 2.0);
  }
}

TEST(PushButtons, WaitKeydownReturnsWhileHeld) {
  auto h = io_system();
  Time t0 = h->now();
  tap_at(*h, Control::pb_left(), t0 + 10 * MS, 1 * SEC);
  Timed first = timed_call(*h, "pb_wait_keydown", {PB_LEFT});
  // Pressed at 10 ms plus the 30 ms press delay.
  EXPECT_NEAR(ms(first.took), 40.0, 1.0);
  EXPECT_TRUE(is_pressed(*h, Control::pb_left()));
  Timed again = timed_call(*h, "pb_wait_keydown", {PB_LEFT});
  EXPECT_NEAR(ms(again.took), 30.0, 1.0) << "still held: only the press delay";
}

TEST(PushButtons, WaitKeydownOfBothNeedsBothDownTogether) {
  auto h = io_system();
  Time t0 = h->now();
  tap_at(*h, Control::pb_left(), t0 + 10 * MS, 100 * MS);
  tap_at(*h, Control::pb_right(), t0 + 200 * MS, 100 * MS);
  tap_at(*h, Control::pb_left(), t0 + 400 * MS, 300 * MS);
  tap_at(*h, Control::pb_right(), t0 + 500 * MS, 300 * MS);
  // Left is down 10-110 ms and right 200-300 ms, which never overlap. The second pair overlaps
  // from 500 ms, and the press delay makes it 530. A driver that remembered separate presses would
  // return at about 230.
  Timed r = timed_call(*h, "pb_wait_keydown", {PB_LEFT | PB_RIGHT});
  EXPECT_NEAR(ms(r.took), 530.0, 1.0);
}

TEST(PushButtons, StatusReadsTheButtonAtOnce) {
  auto h = io_system();
  Timed up = timed_call(*h, "pb_status", {PB_RIGHT});
  EXPECT_EQ(up.result, 0u);
  // Far below the 30 ms press delay, so the status read cannot be debouncing.
  EXPECT_LT(up.took, 20 * US);
  press(*h, Control::pb_right());
  EXPECT_EQ(h->call("pb_status", {PB_RIGHT}), 1u);
  EXPECT_EQ(h->call("pb_status", {PB_LEFT}), 0u);
  EXPECT_EQ(h->call("pb_status", {PB_LEFT | PB_RIGHT}), 0u) << "both means both";
  press(*h, Control::pb_left());
  EXPECT_EQ(h->call("pb_status", {PB_LEFT | PB_RIGHT}), 1u);
  release(*h, Control::pb_right());
  EXPECT_EQ(h->call("pb_status", {PB_RIGHT}), 0u);
}

TEST(PushButtons, GetchartimeAndTimeout) {
  struct Case {
    Time hold;
    // The 10 ms tap still reads about 30, because the press delay runs in full. The 7 s hold reads
    // exactly 6553, not 7000, yet keeps its button code.
    uint32_t min_ms, max_ms;
  } cases[] = {{10 * MS, 29, 31}, {250 * MS, 249, 251}, {7 * SEC, 6553, 6553}};
  for (auto& c : cases) {
    SCOPED_TRACE(ms(c.hold));
    auto h = io_system();
    uint32_t out = h->stage_zeros(4);
    tap_at(*h, Control::pb_right(), h->now() + 3 * MS, c.hold);
    uint32_t code = h->call("pb_getchartime", {out});
    EXPECT_GE(h->read16(out), c.min_ms);
    EXPECT_LE(h->read16(out), c.max_ms);
    EXPECT_EQ(code, c.hold < 30 * MS ? PB_FAILURE : PB_RIGHT);
  }

  auto h = io_system();
  press(*h, Control::pb_left());
  Timed r = timed_call(*h, "pb_timeout_getchar", {0});
  EXPECT_EQ(r.result, PB_TIMEOUT) << "n = 0, even with a button held";
  EXPECT_LT(r.took, 20 * US);
  // Nothing releases the button during this call, so it has to give up by itself.
  r = timed_call(*h, "pb_timeout_getchar", {1});
  EXPECT_EQ(r.result, PB_TIMEOUT) << "held past the release budget";
  EXPECT_TRUE(is_pressed(*h, Control::pb_left()));
  // The button must be up first, or the next tap would not be a new press.
  release(*h, Control::pb_left());
  tap_at(*h, Control::pb_left(), h->now() + 50 * MS, 100 * MS);
  r = timed_call(*h, "pb_timeout_getchar", {1});
  EXPECT_EQ(r.result, PB_LEFT);
  // 50 ms until the press, 100 ms held and 100 ms after the release.
  EXPECT_NEAR(ms(r.took), 250.0, 2.0);
}

TEST(PushButtons, OpenClearsStaleRequestsAndCloseRestoresTheDummy) {
  auto h = io_system();
  StagedHandler hd = pb_handler(*h);
  uint32_t mask = 0x07ffffff & ~(1u << 17);  // BDMA0 open, nothing pending there
  h->write32(rINTMSK, mask);
  // Taken before pbs_open, so the comparison after pbs_close covers both calls.
  auto before = slots(*h);
  // A press while closed leaves its sub-pending bit and the shared request.
  h->write32(rEXTINTPND, 0xc);
  // With both registers cleared first, whatever is pending below comes from this tap alone.
  h->write32(rI_ISPC, BIT_PB);
  tap_at(*h, Control::pb_right(), h->now() + 1 * MS, 50 * MS);
  idle(*h, 100 * MS);
  EXPECT_EQ(h->read32(rEXTINTPND) & 0xc, 0x8u);
  EXPECT_EQ(h->read32(rINTPND) & BIT_PB, BIT_PB);

  h->call("pbs_open", {hd.entry});
  EXPECT_EQ(h->read32(rEXTINTPND) & 0xc, 0u);
  EXPECT_EQ(h->read32(rINTPND) & BIT_PB, 0u);
  // Opening unmasks the buttons and the global bit; BDMA0's open bit must survive.
  EXPECT_EQ(h->read32(rINTMSK), mask & ~(BIT_GLOBAL | BIT_PB));
  run_main_flow(*h, 200 * MS);
  EXPECT_EQ(hd.runs(*h), 0u) << "the stale request is gone";

  h->call("pbs_close");
  // Closing masks only the buttons again and leaves the global bit open.
  EXPECT_EQ(h->read32(rINTMSK), (mask & ~(BIT_GLOBAL | BIT_PB)) | BIT_PB);
  auto closed = slots(*h);
  for (uint32_t i = 0; i < SLOT_COUNT; ++i)
    EXPECT_EQ(closed[i], SLOTS + 4 * i == pISR_PB ? h->symbol("isr_PB_dummy") : before[i])
        << "slot " << i;
}

TEST(PushButtons, APressRunsTheHandlerOnceWithOrWithoutBounce) {
  // A clean contact shows which edge the line triggers on: with bounce a
  // rising-edge trigger would fire on the press's chatter too.
  struct Case {
    const char* what;
    Bounce press, release;
  } cases[] = {
      {"clean contact", {}, {}},
      {"standard bounce", Bounce::standard(), Bounce::standard()},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto h = io_system();
    StagedHandler hd = pb_handler(*h);
    h->call("pbs_open", {hd.entry});
    Time t0 = h->now();
    press_at(*h, Control::pb_left(), t0 + 20 * MS, c.press);
    release_at(*h, Control::pb_left(), t0 + 220 * MS, c.release);
    run_main_flow(*h, 1 * SEC);
    auto irqs = h->events_of("irq");
    ASSERT_FALSE(irqs.empty());
    // The release comes at 220 ms, so a request before 25 ms can only be the press's.
    EXPECT_LT(irqs[0].t, t0 + 25 * MS) << "the press itself raised the request";
    EXPECT_EQ(hd.runs(*h), 1u);
    EXPECT_EQ(hd.result(*h), PB_LEFT);
    // Held from 20 to 220 ms.
    EXPECT_NEAR(double(hd.value(*h)), 200.0, 2.0);
    EXPECT_EQ(h->read32(rEXTINTPND) & 0xc, 0u);
    EXPECT_EQ(h->read32(rINTPND) & BIT_PB, 0u);
    // The same press again, from the same state, runs it a second time.
    press_at(*h, Control::pb_right(), h->now() + 20 * MS, c.press);
    release_at(*h, Control::pb_right(), h->now() + 120 * MS, c.release);
    run_main_flow(*h, 1 * SEC);
    // The count is cumulative: one run for each press.
    EXPECT_EQ(hd.runs(*h), 2u);
    EXPECT_EQ(hd.result(*h), PB_RIGHT);
    EXPECT_TRUE(h->events_of("fatal").empty());
  }
}
