// One queue of timed events for the whole board. Deadlines are absolute
// virtual times; ties are broken by the order in which the events were
// scheduled, so a run is the same every time. Every event carries a name for
// traces and debugging.
//
// Events live in slots that are reused, so scheduling one allocates nothing
// once the queue has grown to the most events pending at a time; an id
// names a slot and the slot's generation, so the id of an event that has
// run or been cancelled never reaches the event that takes its slot next.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "time.h"

namespace zorl {

using EventId = uint64_t;
constexpr EventId NO_EVENT = 0;

class Scheduler {
 public:
  using Callback = std::function<void(Time late)>;

  EventId schedule_at(Time when, const char* name, Callback cb);
  // Cancels a pending event; unknown or already-run ids are ignored.
  void cancel(EventId id);
  bool pending(EventId id) const { return live(id) != nullptr; }
  Time deadline(EventId id) const;

  // Earliest pending deadline, TIME_MAX when the queue is empty.
  Time next_deadline();
  // Runs every event whose deadline is <= now, in deadline order; an event
  // scheduled by a callback for a time <= now runs in the same call. Each
  // callback is told how late it runs (now - deadline).
  void run_due(Time now);

  size_t size() const { return live_count_; }

  // --- snapshots (state.h) ---------------------------------------------------------
  // An event whose owner arms it again from saved state on a load (an
  // Event member, a contact's press): the others (a front end's inputs in
  // flight) keep a snapshot from being taken.
  void mark_restorable(EventId id);
  // The names of pending events that are not restorable.
  std::vector<std::string> unrestorable() const;
  // Where the event stands among those due at the same time.
  uint64_t order_of(EventId id) const;
  uint64_t next_order() const { return seq_; }
  // Before a load: every pending event goes, and the order restarts where
  // the saved board's was.
  void cancel_all(uint64_t next_order);
  // An event armed again with its saved deadline and order.
  EventId restore_at(Time when, uint64_t order, const char* name, Callback cb);

 private:
  struct Entry {
    Time when;
    uint64_t seq;
    uint32_t slot, generation;
  };
  struct Later {
    bool operator()(const Entry& a, const Entry& b) const {
      return a.when != b.when ? a.when > b.when : a.seq > b.seq;
    }
  };
  struct Slot {
    uint32_t generation = 1;  // ids are never NO_EVENT
    bool live = false;
    bool restorable = false;
    Time when = 0;
    uint64_t seq = 0;
    const char* name = nullptr;
    Callback cb;
  };
  static EventId id_of(uint32_t slot, uint32_t generation) {
    return (EventId(generation) << 32) | slot;
  }
  const Slot* live(EventId id) const;
  void release(uint32_t slot);  // the slot's event has run or is cancelled
  void drop_dead();

  std::vector<Entry> heap_;
  std::vector<Slot> slots_;
  std::vector<uint32_t> free_;
  size_t live_count_ = 0;
  uint64_t seq_ = 0;
};

}  // namespace zorl
