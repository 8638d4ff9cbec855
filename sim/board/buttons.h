// The S3CEV40's two push buttons, and the mechanical contact that they and
// the keypad's keys are made of.
//
// Buttons: a pressed button pulls its line to ground; a released one lets
// it go, so that the level is whatever the pin's configuration gives (the
// pull-up the firmware turns on reads 1). Each contact's `closed` Line says
// whether it conducts; the board wires it to its pin.
//
// Contact bounce: a press or release can carry a bounce, a list of offsets
// after the change at which the contact flips back and forth before it
// settles in its new state (an even number of strictly increasing offsets,
// so that it ends where it was sent). Each flip is a timed event; a new
// press or release cancels the flips of the last one still to come.
#pragma once
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "../core/context.h"
#include "../core/line.h"
#include "../core/state.h"

namespace zorl {

struct Bounce {
  std::vector<Time> edges;  // offsets from the change, strictly increasing, even count
  bool empty() const { return edges.empty(); }
  // A typical bounce: four flips within 2.5 ms.
  static Bounce standard();
  // Throws std::invalid_argument when the offsets do not make a bounce
  // that ends in the state the contact was sent to.
  void check() const;
};

class Contact {
 public:
  // `name` names the control in traces ("key5", "pb-left").
  Contact(Context& ctx, std::string name);
  ~Contact();
  Contact(const Contact&) = delete;
  Contact& operator=(const Contact&) = delete;

  // High while the contact conducts (during a bounce this flips).
  Line closed_line;

  const std::string& name() const { return name_; }
  bool closed() const { return closed_line.level(); }
  // Where the contact was last sent (pressed), bounce or not.
  bool held() const { return held_; }

  // Presses (true) or releases (false) now.
  void set(bool pressed, const Bounce& bounce = {});
  // The same at a later virtual time (now if `when` has passed).
  void set_at(Time when, bool pressed, Bounce bounce = {});
  // Its level and the presses and bounce edges still to come, which a load
  // schedules again (state.h).
  void state(StateArchive& a);

 private:
  void flip_to(bool closed);
  void cancel_bounce();
  void arm_bounce(Time when, bool to, const uint64_t* order);
  void arm_press(Time when, bool pressed, Bounce bounce, const uint64_t* order);

  Context& ctx_;
  std::string name_;
  bool held_ = false;
  struct Edge {
    EventId id;
    bool to;
  };
  struct Press {
    EventId id;
    bool pressed;
    Bounce bounce;
  };
  std::vector<Edge> bounce_events_;
  std::vector<Press> scheduled_;
};

class PushButtons {
 public:
  static constexpr int LEFT = 0, RIGHT = 1;
  explicit PushButtons(Context& ctx);

  Contact& button(int which) { return *contacts_[size_t(which)]; }
  Contact& left() { return button(LEFT); }
  Contact& right() { return button(RIGHT); }
  void state(StateArchive& a) { a(contacts_); }

 private:
  std::array<std::unique_ptr<Contact>, 2> contacts_;
};

}  // namespace zorl
