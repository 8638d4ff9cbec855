#include "pacer.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/machine.h"

namespace zorl {

RealTimePacer::RealTimePacer(Time virt, Time max_lag)
    : wall0_(Clock::now()), virt0_(virt), max_lag_(max_lag),
      wake_fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

RealTimePacer::~RealTimePacer() {
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

void RealTimePacer::rebase(Time virt) {
  wall0_ = Clock::now();
  virt0_ = virt;
}

void RealTimePacer::set_speed(double speed) {
  if (speed > 0) speed_ = speed;
}

RealTimePacer::Clock::time_point RealTimePacer::due(Time t) const {
  Time since = t > virt0_ ? t - virt0_ : 0;
  return wall0_ + std::chrono::duration_cast<Clock::duration>(
                      std::chrono::nanoseconds(int64_t(double(since / NS) / speed_)));
}

Time RealTimePacer::virtual_now() const {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - wall0_).count();
  return virt0_ + Time(double(std::max<int64_t>(ns, 0)) * speed_) * NS;
}

void RealTimePacer::wake() {
  if (wake_fd_ < 0) return;
  uint64_t one = 1;
  // Only async-signal-safe calls here. A full counter already wakes.
  ssize_t n = ::write(wake_fd_, &one, sizeof one);
  (void)n;
}

bool RealTimePacer::wait_until(Time t, const std::vector<int>& fds) {
  std::vector<pollfd> pfds;
  for (int fd : fds) pfds.push_back(pollfd{fd, POLLIN, 0});
  if (wake_fd_ >= 0) pfds.push_back(pollfd{wake_fd_, POLLIN, 0});
  for (;;) {
    auto now = Clock::now();
    auto target = due(t);
    if (now >= target) {
      // Behind: far behind is forgiven rather than made up at full speed.
      if (now - target > std::chrono::nanoseconds(int64_t(double(max_lag_ / NS) / speed_))) {
        wall0_ = now;
        virt0_ = t;
        ++resyncs_;
      }
      return false;
    }
    // poll(2) takes whole milliseconds: round up, so that the loop does not
    // spin through the last fraction of one.
    auto left = std::chrono::duration_cast<std::chrono::microseconds>(target - now);
    int ms = int(std::min<int64_t>((left.count() + 999) / 1000, 1000));
    int n = ::poll(pfds.data(), nfds_t(pfds.size()), ms);
    slept_ += Clock::now() - now;
    if (n < 0) return errno == EINTR;  // a signal: let the caller look
    if (n > 0) {
      if (wake_fd_ >= 0 && pfds.back().revents) {
        uint64_t count;
        ssize_t r = ::read(wake_fd_, &count, sizeof count);
        (void)r;
        return true;
      }
      for (const pollfd& p : pfds)
        if (p.revents & (POLLIN | POLLHUP | POLLERR)) return true;
    }
  }
}

RealTimePacer::Work RealTimePacer::work_of(Machine& m) {
  const FastForward& f = m.cpu().fast_forward();
  uint64_t skipped =
      f.counted_stats().instructions + f.idle_stats().instructions + f.poll_stats().instructions;
  return Work{m.instructions() - skipped, skipped};
}

Time RealTimePacer::run_to(Time now, Work last, Time slice) const {
  if (!idle(last)) return time_add(now, slice);
  return std::max(now, time_add(virtual_now(), IDLE_LEAD));
}

Time RealTimePacer::wait_for(Time now, Time next_event, Work last) const {
  if (!idle(last)) return now;
  // Up to its next event the board only goes on waiting.
  return std::max(now, std::min(next_event, time_add(now, IDLE_WAIT)));
}

}  // namespace zorl
