#include "context.h"

#include <algorithm>

namespace zorl {

void Context::set_mclk(uint64_t hz) {
  if (hz == 0) hz = 1;
  if (hz == mclk_hz_) return;
  mclk_hz_ = hz;
  cycle_fs_ = period_of(hz);
  emit("clock", {{"mclk", hz}});
  for (auto& fn : clock_listeners_) fn();
  request_stop();
}

EventId Context::schedule_at(Time when, const char* name, Scheduler::Callback cb) {
  if (when < now_) when = now_;
  EventId id = sched_.schedule_at(when, name, std::move(cb));
  if (running_ && when < slice_end_) slice_end_ = when;  // the block hook ends the slice there
  return id;
}

void Context::advance_to(Time t) {
  for (Time next; (next = sched_.next_deadline()) <= t;) {
    now_ = std::max(now_, next);
    sched_.run_due(now_);
  }
  now_ = std::max(now_, t);
}

std::string Context::describe(uint32_t addr) const {
  return symbols_ ? symbols_->describe(addr) + " (" + hex32(addr) + ")" : hex32(addr);
}

void Context::warn(const std::string& category, const std::string& message) {
  uint32_t pc = this->pc();
  uint64_t n = ++warn_sites_[{category, pc}];
  ++warn_counts_[category];
  if (n <= 3) {
    emit("warning", {{"category", category},
                     {"message", message + (n == 3 ? " (further ones from here are counted only)" : "")},
                     {"pc", pc},
                     {"func", symbols_ ? symbols_->describe(pc) : hex32(pc)}});
  }
}

}  // namespace zorl
