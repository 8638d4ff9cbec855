// The simulator's own machinery, without firmware: time parsing, the event
// scheduler's ordering rules, signal lines, owned events, and the JSON trace
// format.
#include <gtest/gtest.h>

#include "core/context.h"
#include "core/line.h"
#include "core/scheduler.h"
#include "core/time.h"
#include "core/trace.h"

using namespace zorl;

TEST(Time, ParsesDurationsExactly) {
  struct Case {
    const char* text;
    std::optional<Time> want;
  } cases[] = {
      {"1.5s", 1500 * MS}, {"200ms", 200 * MS}, {"20us", 20 * US}, {"3", 3 * SEC},
      {"0.000001s", 1 * US}, {"0.1ms", 100 * US}, {"", std::nullopt}, {"ms", std::nullopt},
      {"1.5m", std::nullopt}, {"-1s", std::nullopt}, {"1e3s", std::nullopt},
  };
  for (auto& c : cases) EXPECT_EQ(parse_duration(c.text), c.want) << c.text;
}

TEST(Time, ClockPeriodsOfThisChipAreExact) {
  EXPECT_EQ(period_of(64000000) * 64000000, SEC);
  EXPECT_EQ(period_of(8000000) * 8000000, SEC);
  EXPECT_EQ(period_of(51200000) * 51200000, SEC);
  EXPECT_EQ(period_of(500000) * 500000, SEC);
}

TEST(Scheduler, RunsInDeadlineOrderThenSchedulingOrder) {
  Scheduler s;
  std::string order;
  s.schedule_at(30, "c", [&](Time) { order += 'c'; });
  s.schedule_at(10, "a", [&](Time) { order += 'a'; });
  s.schedule_at(10, "b", [&](Time) { order += 'b'; });
  s.schedule_at(20, "x", [&](Time) { order += 'x'; });
  EXPECT_EQ(s.next_deadline(), 10u);
  s.run_due(25);
  EXPECT_EQ(order, "abx");
  EXPECT_EQ(s.next_deadline(), 30u);
  s.run_due(30);
  EXPECT_EQ(order, "abxc");
  EXPECT_EQ(s.next_deadline(), TIME_MAX);
}

TEST(Scheduler, CancelledEventsNeverRunAndLatenessIsReported) {
  Scheduler s;
  int runs = 0;
  Time late = 0;
  EventId a = s.schedule_at(5, "a", [&](Time) { ++runs; });
  s.schedule_at(7, "b", [&](Time l) {
    ++runs;
    late = l;
  });
  s.cancel(a);
  s.cancel(12345);  // unknown ids are ignored
  EXPECT_FALSE(s.pending(a));
  EXPECT_EQ(s.next_deadline(), 7u);
  s.run_due(10);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(late, 3u);
}

TEST(Scheduler, EventScheduledByACallbackForNowRunsInTheSamePass) {
  Scheduler s;
  std::string order;
  s.schedule_at(10, "first", [&](Time) {
    order += '1';
    s.schedule_at(10, "again", [&](Time) { order += '2'; });
    s.schedule_at(11, "later", [&](Time) { order += '3'; });
  });
  s.run_due(10);
  EXPECT_EQ(order, "12");
}

TEST(Trace, JsonLinesCarryTimeTypeAndFields) {
  TraceEvent e{1500 * MS, "serial", {{"port", 0}, {"byte", 65u}, {"text", "a\"b\xf1"}, {"on", true}}};
  EXPECT_EQ(e.to_json(),
            "{\"t\":1.500000000,\"ev\":\"serial\",\"port\":0,\"byte\":65,"
            "\"text\":\"a\\\"b\xc3\xb1\",\"on\":true}");
}

TEST(Line, ListenersSeeChangesPulsesAndFollowers) {
  Line a, b;
  std::vector<int> seen;
  a.on_change([&](bool v) { seen.push_back(v); });
  a.connect(b);
  EXPECT_TRUE(b.driven());
  a.set(false);  // no change: nobody hears of it
  a.raise();
  a.raise();
  EXPECT_TRUE(b.level()) << "a follower takes every change";
  a.pulse();  // a rising edge that leaves the line high
  a.lower();
  a.pulse();  // and one that leaves it low
  EXPECT_EQ(seen, (std::vector<int>{1, 0, 1, 0, 1, 0}));
  EXPECT_FALSE(b.level());
  // Batched: both levels are in place before either listener runs.
  Line x, y;
  bool both = false;
  x.on_change([&](bool) { both = x.level() && y.level(); });
  x.assign(true);
  y.assign(true);
  x.notify();
  EXPECT_TRUE(both);
}

// Two request sources on one input: the input hears every pulse of either
// while the other rests low, and a source held high keeps the input high
// whatever the other does.
TEST(OrGate, OutputIsHighWhileAnyInputIs) {
  struct Case {
    const char* what;
    bool a_held, b_held;  // levels the inputs rest at
    char pulsed;          // which input pulses: 'a' or 'b'
    std::vector<int> seen;  // the levels the output goes through
  } cases[] = {
      {"a pulse on the first input", false, false, 'a', {1, 0}},
      {"a pulse on the second input", false, false, 'b', {1, 0}},
      {"the first held high, the second pulses", true, false, 'b', {}},
      {"the second held high, the first pulses", false, true, 'a', {}},
      // A pulse on a line already high goes low and back: the other keeps
      // the output high in between.
      {"both held high, the first pulses", true, true, 'a', {}},
  };
  for (auto& c : cases) {
    Line a, b, target;
    OrGate gate;
    gate.add(a);
    gate.add(b);
    gate.out.connect(target);
    a.set(c.a_held);
    b.set(c.b_held);
    EXPECT_EQ(gate.out.level(), c.a_held || c.b_held) << c.what;
    std::vector<int> seen;
    target.on_change([&](bool v) { seen.push_back(v); });
    (c.pulsed == 'a' ? a : b).pulse();
    EXPECT_EQ(seen, c.seen) << c.what;
    EXPECT_EQ(target.level(), c.a_held || c.b_held) << c.what;
  }
  // One input going low leaves the output high while the other still is.
  Line a, b;
  OrGate gate;
  gate.add(a);
  gate.add(b);
  a.raise();
  b.raise();
  a.lower();
  EXPECT_TRUE(gate.out.level());
  b.lower();
  EXPECT_FALSE(gate.out.level());
}

TEST(Event, OneOccurrenceThatANewScheduleReplaces) {
  Context ctx;
  std::vector<Time> ran;
  Event ev(ctx, "test", [&](Time late) { ran.push_back(ctx.now() - late); });
  ev.schedule_at(5 * US);
  ev.schedule_at(3 * US);  // replaces the first
  EXPECT_TRUE(ev.pending());
  EXPECT_EQ(ev.deadline(), 3 * US);
  ctx.advance_to(10 * US);
  EXPECT_EQ(ran, std::vector<Time>{3 * US});
  EXPECT_FALSE(ev.pending());
  ev.schedule_in(1 * US);
  ev.cancel();
  ctx.advance_to(20 * US);
  EXPECT_EQ(ran.size(), 1u) << "a cancelled event does not run";
  EXPECT_EQ(ev.deadline(), TIME_MAX);
}
