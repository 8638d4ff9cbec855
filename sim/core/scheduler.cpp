#include "scheduler.h"

#include <algorithm>

namespace zorl {

EventId Scheduler::schedule_at(Time when, const char* name, Callback cb) {
  EventId id = next_id_++;
  live_.emplace(id, Live{when, name, std::move(cb)});
  heap_.push_back(Entry{when, seq_++, id});
  std::push_heap(heap_.begin(), heap_.end(), Later{});
  return id;
}

void Scheduler::cancel(EventId id) { live_.erase(id); }

Time Scheduler::deadline(EventId id) const {
  auto it = live_.find(id);
  return it == live_.end() ? TIME_MAX : it->second.when;
}

void Scheduler::drop_dead() {
  while (!heap_.empty() && !live_.count(heap_.front().id)) {
    std::pop_heap(heap_.begin(), heap_.end(), Later{});
    heap_.pop_back();
  }
}

Time Scheduler::next_deadline() {
  drop_dead();
  return heap_.empty() ? TIME_MAX : heap_.front().when;
}

void Scheduler::run_due(Time now) {
  for (;;) {
    drop_dead();
    if (heap_.empty() || heap_.front().when > now) return;
    Entry e = heap_.front();
    std::pop_heap(heap_.begin(), heap_.end(), Later{});
    heap_.pop_back();
    auto it = live_.find(e.id);
    Callback cb = std::move(it->second.cb);
    live_.erase(it);
    cb(now - e.when);
  }
}

}  // namespace zorl
