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
  for (EventId id : scheduled_) ctx_.cancel(id);
}

void Contact::flip_to(bool closed) { closed_line.set(closed); }

void Contact::cancel_bounce() {
  for (EventId id : bounce_events_) ctx_.cancel(id);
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
    bool to = level;
    bounce_events_.push_back(ctx_.schedule_in(e, "contact-bounce", [this, to](Time) {
      flip_to(to);
    }));
  }
}

void Contact::set_at(Time when, bool pressed, Bounce bounce) {
  bounce.check();
  auto id = std::make_shared<EventId>(NO_EVENT);
  *id = ctx_.schedule_at(when, pressed ? "press" : "release",
                       [this, pressed, bounce = std::move(bounce), id](Time) {
                         scheduled_.erase(std::remove(scheduled_.begin(), scheduled_.end(), *id),
                                          scheduled_.end());
                         set(pressed, bounce);
                       });
  scheduled_.push_back(*id);
}

PushButtons::PushButtons(Context& ctx) {
  const char* names[2] = {"pb-left", "pb-right"};
  for (int b = 0; b < 2; ++b) contacts_[size_t(b)] = std::make_unique<Contact>(ctx, names[b]);
}

}  // namespace zorl
