#include "buttons.h"

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace zorl {

Bounce Bounce::standard() { return Bounce{{300 * US, 700 * US, 1200 * US, 2500 * US}}; }

void Bounce::check() const {
  if (edges.size() % 2 != 0)
    throw std::invalid_argument("a bounce needs an even number of edges, so that the contact "
                                "settles where it was sent; got " +
                                std::to_string(edges.size()));
  for (size_t i = 0; i < edges.size(); ++i)
    if (edges[i] == 0 || (i > 0 && edges[i] <= edges[i - 1]))
      throw std::invalid_argument("bounce edge offsets must be positive and strictly increasing");
}

Contact::Contact(Context& ctx, std::string name)
    : closed_line(name), ctx_(ctx), name_(std::move(name)) {}

Contact::~Contact() {
  cancel_bounce();
  for (const Press& p : scheduled_) ctx_.cancel(p.id);
}

void Contact::flip_to(bool closed) { closed_line.set(closed); }

void Contact::cancel_bounce() {
  for (const Edge& e : bounce_events_) ctx_.cancel(e.id);
  bounce_events_.clear();
}

void Contact::set(bool pressed, const Bounce& bounce) {
  bounce.check();
  cancel_bounce();
  held_ = pressed;
  ctx_.emit("input", {{"control", name_},
                    {"pressed", pressed},
                    {"bounce_edges", uint64_t(bounce.edges.size())}});
  flip_to(pressed);
  bool level = pressed;
  for (Time e : bounce.edges) {
    level = !level;
    arm_bounce(time_add(ctx_.now(), e), level, nullptr);
  }
}

// `order`: the place among events due at once that a load gives back;
// nullptr: a new event, after every other.
void Contact::arm_bounce(Time when, bool to, const uint64_t* order) {
  auto fn = [this, to](Time) { flip_to(to); };
  Scheduler& s = ctx_.scheduler();
  EventId id = order ? s.restore_at(when, *order, "contact-bounce", fn)
                     : ctx_.schedule_at(when, "contact-bounce", fn);
  s.mark_restorable(id);
  bounce_events_.push_back({id, to});
}

void Contact::arm_press(Time when, bool pressed, Bounce bounce, const uint64_t* order) {
  auto id = std::make_shared<EventId>(NO_EVENT);
  auto fn = [this, pressed, bounce, id](Time) {
    scheduled_.erase(std::remove_if(scheduled_.begin(), scheduled_.end(),
                                    [&](const Press& p) { return p.id == *id; }),
                     scheduled_.end());
    set(pressed, bounce);
  };
  const char* name = pressed ? "press" : "release";
  Scheduler& s = ctx_.scheduler();
  *id = order ? s.restore_at(when, *order, name, fn) : ctx_.schedule_at(when, name, fn);
  s.mark_restorable(*id);
  scheduled_.push_back({*id, pressed, std::move(bounce)});
}

void Contact::set_at(Time when, bool pressed, Bounce bounce) {
  bounce.check();
  arm_press(when, pressed, std::move(bounce), nullptr);
}

void Contact::state(StateArchive& a) {
  Scheduler& s = ctx_.scheduler();
  // Edges that ran are still listed until the next press clears them.
  std::erase_if(bounce_events_, [&](const Edge& e) { return !s.pending(e.id); });
  a(closed_line, held_);
  uint64_t edges = bounce_events_.size(), presses = scheduled_.size();
  a(edges);
  if (a.saving()) {
    for (Edge& e : bounce_events_) {
      Time when = s.deadline(e.id);
      uint64_t order = s.order_of(e.id);
      a(when, order, e.to);
    }
  } else {
    bounce_events_.clear();  // the load dropped every pending event
    for (uint64_t i = 0; i < edges; ++i) {
      Time when = 0;
      uint64_t order = 0;
      bool to = false;
      a(when, order, to);
      arm_bounce(when, to, &order);
    }
  }
  a(presses);
  if (a.saving()) {
    for (Press& p : scheduled_) {
      Time when = s.deadline(p.id);
      uint64_t order = s.order_of(p.id);
      a(when, order, p.pressed, p.bounce.edges);
    }
  } else {
    scheduled_.clear();
    for (uint64_t i = 0; i < presses; ++i) {
      Time when = 0;
      uint64_t order = 0;
      bool pressed = false;
      Bounce b;
      a(when, order, pressed, b.edges);
      arm_press(when, pressed, std::move(b), &order);
    }
  }
}

PushButtons::PushButtons(Context& ctx) {
  const char* names[2] = {"pb-left", "pb-right"};
  for (int b = 0; b < 2; ++b) contacts_[size_t(b)] = std::make_unique<Contact>(ctx, names[b]);
}

}  // namespace zorl
