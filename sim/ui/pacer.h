// Pacing virtual time to the wall clock, for the interactive front ends
// (the terminal and the web board).
//
// A front end runs the board in stretches of virtual time and waits in
// between until the wall clock catches up: the pacer sleeps in poll(2),
// waking early when one of the front end's descriptors (a terminal, a
// socket) has input or when another thread calls wake() (a page's message),
// so that a key or a click still takes effect at once.
//
// How long a stretch is follows what the board does (run_to(),
// wait_for()): while it executes code, a short slice that it runs ahead of
// the wall clock and then waits for; while it sits in an idle loop or a
// poll that the fast-forward skips, nothing changes on the board before its
// next scheduled event, so the pacer sleeps until that event is due (or a
// message comes) and then the board catches up to the wall clock, and a
// little past it (IDLE_LEAD), in one go. An idle board thus costs a wake-up
// per few events instead of one per slice. A board that falls far behind (a slow host, a debugger stop) is
// not raced to catch up: the pacer moves its origin instead.
#pragma once
#include <chrono>
#include <cstdint>
#include <vector>

#include "core/time.h"

namespace zorl {

class Machine;

class RealTimePacer {
 public:
  using Clock = std::chrono::steady_clock;

  // Virtual time `virt` is now, on the wall clock.
  explicit RealTimePacer(Time virt, Time max_lag = 250 * MS);
  ~RealTimePacer();
  RealTimePacer(const RealTimePacer&) = delete;
  RealTimePacer& operator=(const RealTimePacer&) = delete;

  // Virtual time `virt` is now, from here on (after a pause, a reset).
  void rebase(Time virt);
  // Virtual time runs at `speed` times the wall clock's (> 0).
  void set_speed(double speed);
  // The wall-clock moment at which virtual time `t` is due.
  Clock::time_point due(Time t) const;
  // The virtual time due now.
  Time virtual_now() const;
  // Sleeps until virtual time `t` is due, or until one of `fds` is
  // readable, wake() is called or a signal arrives; returns true in those
  // cases (then `t` may not be due yet).
  bool wait_until(Time t, const std::vector<int>& fds = {});
  // Any thread, or a signal handler: the wait going on, or the next one,
  // returns at once.
  void wake();

  // What the board did in its last stretch: instructions executed, and
  // instructions' worth of time skipped by the fast-forward.
  struct Work {
    uint64_t executed = 0, skipped = 0;
    Work operator-(Work o) const { return {executed - o.executed, skipped - o.skipped}; }
  };
  // What `m` has done since it started; the difference of two of these is
  // what it did in between.
  static Work work_of(Machine& m);
  // Whether a board that did `w` is idle: the fast-forward skipped most of
  // its time (an idle loop or a poll waiting for an event or an input).
  static bool idle(Work w) { return w.skipped > 0 && w.skipped >= 8 * w.executed; }
  // Where to run a board at `now` to, whose last stretch did `last`: one
  // `slice` ahead when it executes code; when idle (it waited for an event
  // that is now due, or for a message that came), IDLE_LEAD ahead of the
  // wall clock, so that the events close together that an idle board
  // still has (the LCD's frames, 128 a second) take one wake-up for
  // several of them.
  Time run_to(Time now, Work last, Time slice) const;
  // Until when to wait after the board ran to `now`: until `now` is due
  // when it executes code; when idle, until its next scheduled event
  // (`next_event`) is due, IDLE_WAIT at most.
  Time wait_for(Time now, Time next_event, Work last) const;
  // The longest an idle board waits: the front ends' status goes out about
  // this often.
  static constexpr Time IDLE_WAIT = 250 * MS;
  // How far ahead of the wall clock an idle board runs: what it does at
  // its events shows at most this early.
  static constexpr Time IDLE_LEAD = 50 * MS;

  // How long the pacer has slept in all, and how often it moved its origin.
  Clock::duration slept() const { return slept_; }
  unsigned resyncs() const { return resyncs_; }

 private:
  Clock::time_point wall0_;
  Time virt0_;
  Time max_lag_;
  double speed_ = 1;
  int wake_fd_ = -1;  // an eventfd: wake() writes it, waits poll it
  Clock::duration slept_{};
  unsigned resyncs_ = 0;
};

}  // namespace zorl
