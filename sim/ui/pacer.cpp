#include "pacer.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>

namespace zorl {

RealTimePacer::RealTimePacer(Time virt, Time max_lag)
    : wall0_(Clock::now()), virt0_(virt), max_lag_(max_lag) {}

RealTimePacer::Clock::time_point RealTimePacer::due(Time t) const {
  Time since = t > virt0_ ? t - virt0_ : 0;
  return wall0_ + std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(since / NS));
}

bool RealTimePacer::wait_until(Time t, const std::vector<int>& fds) {
  std::vector<pollfd> pfds;
  for (int fd : fds) pfds.push_back(pollfd{fd, POLLIN, 0});
  for (;;) {
    auto now = Clock::now();
    auto target = due(t);
    if (now >= target) {
      // Behind: far behind is forgiven rather than made up at full speed.
      if (now - target > std::chrono::nanoseconds(max_lag_ / NS)) {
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
    if (n > 0)
      for (const pollfd& p : pfds)
        if (p.revents & (POLLIN | POLLHUP | POLLERR)) return true;
  }
}

}  // namespace zorl
