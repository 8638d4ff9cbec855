// The real-time pacer of the front ends: when a board counts as idle, how
// far it runs and until when it waits, and a wake-up from another thread
// ending a wait at once. Nothing here waits for the wall clock: the waits
// are far in the future and end by a wake-up, and the plans are checked
// where they do not depend on it.
#include <gtest/gtest.h>

#include <thread>

#include "harness/harness.h"
#include "ui/pacer.h"

using namespace zorl;

TEST(Pacer, AnIdleBoardIsOneWhoseTimeWasMostlySkipped) {
  struct Case {
    uint64_t executed, skipped;
    bool idle;
  } cases[] = {{0, 0, false},   {100, 0, false}, {100, 799, false},
               {100, 800, true}, {0, 1, true},   {1000000, 100000000, true}};
  for (const Case& c : cases)
    EXPECT_EQ(RealTimePacer::idle({c.executed, c.skipped}), c.idle) << c.executed << " " << c.skipped;
}

TEST(Pacer, AnIdleBoardWaitsForItsNextEventAndABusyOneForItsSlice) {
  RealTimePacer p(0);
  const RealTimePacer::Work busy{1000, 0}, idle{10, 100000};
  const Time now = 3 * SEC;
  struct Case {
    RealTimePacer::Work last;
    Time next_event, wait;
  } cases[] = {
      {busy, now + 1 * MS, now},                       // the slice it ran ahead
      {idle, now + 7 * MS, now + 7 * MS},              // its next event
      {idle, TIME_MAX, now + RealTimePacer::IDLE_WAIT},  // nothing scheduled: the status still goes out
      {idle, now + 10 * SEC, now + RealTimePacer::IDLE_WAIT},
      {idle, now - 1 * MS, now},  // an event already due
  };
  for (const Case& c : cases) EXPECT_EQ(p.wait_for(now, c.next_event, c.last), c.wait) << c.next_event;
  EXPECT_EQ(p.run_to(now, busy, 5 * MS), now + 5 * MS) << "a busy board runs one slice ahead";
  // An idle board at `now`, far ahead of this pacer's wall clock, stays
  // where it is until the wall clock is there.
  EXPECT_EQ(p.run_to(now, idle, 5 * MS), now);
  EXPECT_GE(p.run_to(0, idle, 5 * MS), RealTimePacer::IDLE_LEAD) << "it catches up, and leads";
}

TEST(Pacer, AWakeUpEndsAWaitAtOnce) {
  RealTimePacer p(0);
  p.wake();  // before the wait: it returns at once
  EXPECT_TRUE(p.wait_until(3600 * SEC));
  std::thread other([&] { p.wake(); });  // during the wait
  EXPECT_TRUE(p.wait_until(3600 * SEC));
  other.join();
  EXPECT_EQ(p.resyncs(), 0u);
}

TEST(Pacer, TheWorkOfABoardCountsWhatItExecutedAndSkipped) {
  // A board waiting for its button: the fast-forward skips nearly all of
  // its time once it is there.
  HarnessOptions o;
  o.elf = ZORL_TEST_ELF;
  o.record_events = false;
  Harness h(o);
  h.run_for(500 * MS);
  RealTimePacer::Work a = RealTimePacer::work_of(h.machine());
  h.run_for(200 * MS);
  RealTimePacer::Work w = RealTimePacer::work_of(h.machine()) - a;
  EXPECT_EQ(w.executed + w.skipped, h.machine().instructions() - a.executed - a.skipped);
  EXPECT_TRUE(RealTimePacer::idle(w)) << w.executed << " executed, " << w.skipped << " skipped";
  o.machine.fast_forward = false;
  Harness slow(o);
  slow.run_for(500 * MS);
  a = RealTimePacer::work_of(slow.machine());
  slow.run_for(20 * MS);
  w = RealTimePacer::work_of(slow.machine()) - a;
  EXPECT_EQ(w.skipped, 0u);
  EXPECT_FALSE(RealTimePacer::idle(w)) << "without the fast-forward every instruction runs";
}
