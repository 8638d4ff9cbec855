#include "state.h"

#include "context.h"
#include "line.h"

namespace zorl {

// (A level is stored without telling the listeners: every model's state is
// loaded as it was, including what each listener made of the level.)
void StateArchive::io(Line& l) {
  bool level = l.level();
  io(level);
  if (loading()) l.assign(level);
}

void StateArchive::io(Event& e) { e.state(*this); }

void Event::state(StateArchive& a) {
  bool armed = pending();
  Time when = armed ? deadline() : 0;
  uint64_t order = armed ? ctx_.scheduler().order_of(id_) : 0;
  a(armed, when, order);
  if (a.saving()) return;
  id_ = NO_EVENT;  // the load dropped every pending event
  if (armed)
    id_ = ctx_.scheduler().restore_at(when, order, name_.c_str(), [this](Time late) {
      id_ = NO_EVENT;
      fn_(late);
    });
}

void Context::state(StateArchive& a) {
  uint64_t order = sched_.next_order();
  a(now_, mclk_hz_, cycle_fs_, order);
  a(warn_counts_, warn_reported_, warn_site_count_, warn_sites_);
  if (a.loading()) sched_.cancel_all(order);
}

uint64_t checksum64(const uint8_t* data, size_t n, uint64_t h) {
  for (size_t i = 0; i < n; ++i) {
    h ^= data[i];
    h *= 0x100000001b3ULL;
  }
  return h;
}

}  // namespace zorl
