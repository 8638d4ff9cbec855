/*
 * Keeps simulated time, runs scheduled events as it advances, and limits how many warnings are
 * emitted. Events and clock changes can cut short the work in progress, through `slice_end_` and
 * `request_stop`. Warnings are all counted but only some are emitted, and the summary is worked
 * out from the difference between the two counts.
 */
#include "context.h"

#include <algorithm>

namespace zorl {

void Context::set_mclk(uint64_t hz) {
  // Keeps period_of from being given a zero frequency.
  if (hz == 0) hz = 1;
  if (hz == mclk_hz_) return;
  mclk_hz_ = hz;
  cycle_fs_ = period_of(hz);
  emit("clock", {{"mclk", hz}});
  // Listeners run after the new frequency and period are stored, so they can read both.
  for (auto& fn : clock_listeners_) fn();
  request_stop();
}

EventId Context::schedule_at(Time when, const char* name, Scheduler::Callback cb) {
  // Time never runs backwards, so a past deadline becomes due now.
  if (when < now_) when = now_;
  EventId id = sched_.schedule_at(when, name, std::move(cb));
  if (running_ && when < slice_end_) slice_end_ = when;  // the block hook ends the slice there
  return id;
}

void Context::advance_to(Time t) {
  // The deadline is fetched anew each round because a callback may schedule more: advancing to
  // 100, an event at 40 that adds one at 70 has both run in this call.
  for (Time next; (next = sched_.next_deadline()) <= t;) {
    now_ = std::max(now_, next);
    sched_.run_due(now_);
  }
  now_ = std::max(now_, t);
}

std::string Context::describe(uint32_t addr) const {
  if (!symbols_) return hex32(addr);
  std::string d = symbols_->describe(addr);
  // An address without a symbol comes back as plain hex, which is not repeated in brackets.
  return d == hex32(addr) ? d : d + " (" + hex32(addr) + ")";
}

void Context::warn_at(const std::string& category, const std::string& message, uint32_t pc,
                      unsigned per_site) {
  ++warn_counts_[category];
  auto site = warn_sites_.find({category, pc});
  if (site == warn_sites_.end()) {
    // A new place: remembered only while the category has room, so that
    // the memory a runaway program costs here stays bounded.
    size_t& places = warn_site_count_[category];
    // The occurrence is already in warn_counts_, so it still reaches the summary.
    if (places >= WARNING_SITES) return;
    ++places;
    site = warn_sites_.emplace(std::make_pair(category, pc), 0).first;
    // The place that fills the last slot announces the limit, once per category, in its first
    // warning.
    if (places == WARNING_SITES) {
      ++site->second;
      ++warn_reported_[category];
      emit("warning", {{"category", category},
                       {"message", message + " (further " + category +
                                       " warnings from other places are counted only)"},
                       {"pc", pc},
                       {"func", symbols_ ? symbols_->describe(pc) : hex32(pc)}});
      return;
    }
  }
  uint64_t n = ++site->second;
  // With per_site 3, the first two are emitted plainly, the third carries the closing note and the
  // fourth is only counted.
  if (n > per_site) return;
  ++warn_reported_[category];
  emit("warning", {{"category", category},
                   {"message", message + (n == per_site && per_site > 1
                                              ? " (further ones from here are counted only)"
                                              : "")},
                   {"pc", pc},
                   {"func", symbols_ ? symbols_->describe(pc) : hex32(pc)}});
}

std::map<std::string, uint64_t> Context::unreported_warnings() const {
  std::map<std::string, uint64_t> out;
  for (auto& [cat, n] : warn_counts_) {
    auto r = warn_reported_.find(cat);
    uint64_t shown = r == warn_reported_.end() ? 0 : r->second;
    // Categories shown in full are left out; 10 counted and 3 emitted gives 7.
    if (n > shown) out[cat] = n - shown;
  }
  return out;
}

std::vector<std::string> Context::warning_summary() const {
  std::vector<std::string> out;
  for (auto& [cat, n] : unreported_warnings()) {
    std::string digits = std::to_string(n), grouped;
    for (size_t i = 0; i < digits.size(); ++i) {
      // A comma goes wherever a multiple of three digits remains, except at the front: 1234567
      // becomes 1,234,567.
      if (i && (digits.size() - i) % 3 == 0) grouped += ',';
      grouped += digits[i];
    }
    out.push_back(cat + ": and " + grouped + " more");
  }
  return out;
}

}  // namespace zorl
