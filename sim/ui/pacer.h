// Pacing virtual time to the wall clock, for the interactive front ends
// (the terminal here; the web board can use the same class).
//
// A front end runs the board in short steps of virtual time. After each
// step the board is usually ahead of the wall clock (skipped idle loops
// make a step cost far less than it lasts), and the front end must wait
// until the wall clock catches up: the pacer sleeps in poll(2) until then,
// waking early only when one of the front end's descriptors (a terminal, a
// socket) has input, so that an idle board costs next to nothing and a
// key still takes effect at once. A board that falls far behind (a slow
// host, a debugger stop) is not raced to catch up: the pacer moves its
// origin instead.
#pragma once
#include <chrono>
#include <vector>

#include "core/time.h"

namespace zorl {

class RealTimePacer {
 public:
  using Clock = std::chrono::steady_clock;

  // Virtual time `virt` is now, on the wall clock.
  explicit RealTimePacer(Time virt, Time max_lag = 250 * MS);

  // The wall-clock moment at which virtual time `t` is due.
  Clock::time_point due(Time t) const;
  // Sleeps until virtual time `t` is due, or until one of `fds` is
  // readable or a signal arrives; returns true in those two cases (then
  // `t` may not be due yet).
  bool wait_until(Time t, const std::vector<int>& fds = {});
  // How long the pacer has slept in all, and how often it moved its origin.
  Clock::duration slept() const { return slept_; }
  unsigned resyncs() const { return resyncs_; }

 private:
  Clock::time_point wall0_;
  Time virt0_;
  Time max_lag_;
  Clock::duration slept_{};
  unsigned resyncs_ = 0;
};

}  // namespace zorl
