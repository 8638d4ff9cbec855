#include "scheduler.h"

#include <algorithm>

namespace zorl {

EventId Scheduler::schedule_at(Time when, const char* name, Callback cb) {
  uint32_t slot;
  if (free_.empty()) {
    slot = uint32_t(slots_.size());
    slots_.emplace_back();
  } else {
    slot = free_.back();
    free_.pop_back();
  }
  Slot& s = slots_[slot];
  s.live = true;
  s.restorable = false;
  s.when = when;
  s.seq = seq_;
  s.name = name;
  s.cb = std::move(cb);
  ++live_count_;
  heap_.push_back(Entry{when, seq_++, slot, s.generation});
  std::push_heap(heap_.begin(), heap_.end(), Later{});
  return id_of(slot, s.generation);
}

const Scheduler::Slot* Scheduler::live(EventId id) const {
  uint32_t slot = uint32_t(id), generation = uint32_t(id >> 32);
  if (slot >= slots_.size()) return nullptr;
  const Slot& s = slots_[slot];
  return s.live && s.generation == generation ? &s : nullptr;
}

void Scheduler::release(uint32_t slot) {
  Slot& s = slots_[slot];
  s.live = false;
  s.cb = nullptr;
  if (++s.generation == 0) s.generation = 1;
  free_.push_back(slot);
  --live_count_;
}

void Scheduler::cancel(EventId id) {
  if (live(id)) release(uint32_t(id));
}

Time Scheduler::deadline(EventId id) const {
  const Slot* s = live(id);
  return s ? s->when : TIME_MAX;
}

void Scheduler::drop_dead() {
  // A heap entry whose slot has moved on to another generation was cancelled.
  while (!heap_.empty()) {
    const Entry& e = heap_.front();
    if (live(id_of(e.slot, e.generation))) return;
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
    Callback cb = std::move(slots_[e.slot].cb);
    release(e.slot);
    cb(now - e.when);
  }
}

void Scheduler::mark_restorable(EventId id) {
  if (live(id)) slots_[uint32_t(id)].restorable = true;
}

std::vector<std::string> Scheduler::unrestorable() const {
  std::vector<std::string> out;
  for (const Slot& s : slots_)
    if (s.live && !s.restorable) out.push_back(s.name ? s.name : "event");
  return out;
}

uint64_t Scheduler::order_of(EventId id) const {
  const Slot* s = live(id);
  return s ? s->seq : 0;
}

void Scheduler::cancel_all(uint64_t next_order) {
  for (uint32_t i = 0; i < slots_.size(); ++i)
    if (slots_[i].live) release(i);
  heap_.clear();
  seq_ = next_order;
}

EventId Scheduler::restore_at(Time when, uint64_t order, const char* name, Callback cb) {
  uint64_t keep = seq_;
  seq_ = order;
  EventId id = schedule_at(when, name, std::move(cb));
  seq_ = keep;
  slots_[uint32_t(id)].restorable = true;
  return id;
}

}  // namespace zorl
