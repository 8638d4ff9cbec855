// One queue of timed events for the whole board. Deadlines are absolute
// virtual times; ties are broken by the order in which the events were
// scheduled, so a run is the same every time. Every event carries a name for
// traces and debugging.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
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
  bool pending(EventId id) const { return live_.count(id) != 0; }
  Time deadline(EventId id) const;

  // Earliest pending deadline, TIME_MAX when the queue is empty.
  Time next_deadline();
  // Runs every event whose deadline is <= now, in deadline order; an event
  // scheduled by a callback for a time <= now runs in the same call. Each
  // callback is told how late it runs (now - deadline).
  void run_due(Time now);

  size_t size() const { return live_.size(); }

 private:
  struct Entry {
    Time when;
    uint64_t seq;
    EventId id;
  };
  struct Later {
    bool operator()(const Entry& a, const Entry& b) const {
      return a.when != b.when ? a.when > b.when : a.seq > b.seq;
    }
  };
  struct Live {
    Time when;
    const char* name;
    Callback cb;
  };
  void drop_dead();

  std::vector<Entry> heap_;
  std::unordered_map<EventId, Live> live_;
  uint64_t seq_ = 0;
  EventId next_id_ = 1;
};

}  // namespace zorl
