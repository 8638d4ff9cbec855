// The S3CEV40's two push buttons, and the mechanical contact that they and
// the keypad's keys are made of.
//
// Buttons: left on PG6 (EINT6), right on PG7 (EINT7). A pressed button
// pulls its line to ground; a released one lets it go, so that the level is
// whatever the pin's configuration gives (the pull-up the firmware turns on
// reads 1). The edges reach EINT6/EINT7, EXTINTPND and the shared EINT4567
// source through the port model, as the firmware configured them.
//
// Contact bounce: a press or release can carry a bounce, a list of offsets
// after the change at which the contact flips back and forth before it
// settles in its new state (an even number of strictly increasing offsets,
// so that it ends where it was sent). Each flip is a timed event; a new
// press or release cancels the flips of the last one still to come.
#pragma once
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../chip/ports.h"
#include "../core/machine.h"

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
  using Listener = std::function<void(bool closed)>;
  // `name` names the control in traces ("key5", "pb-left").
  Contact(Machine& m, std::string name, Listener on_change);
  ~Contact();
  Contact(const Contact&) = delete;
  Contact& operator=(const Contact&) = delete;

  const std::string& name() const { return name_; }
  // Whether the contact conducts now (during a bounce this flips).
  bool closed() const { return closed_; }
  // Where the contact was last sent (pressed), bounce or not.
  bool held() const { return held_; }

  // Presses (true) or releases (false) now.
  void set(bool pressed, const Bounce& bounce = {});
  // The same at a later virtual time (now if `when` has passed).
  void set_at(Time when, bool pressed, Bounce bounce = {});

 private:
  void flip_to(bool closed);
  void cancel_bounce();

  Machine& m_;
  std::string name_;
  Listener on_change_;
  bool closed_ = false, held_ = false;
  std::vector<EventId> bounce_events_;
  std::vector<EventId> scheduled_;
};

class PushButtons {
 public:
  static constexpr int LEFT = 0, RIGHT = 1;
  PushButtons(Machine& m, Ports& ports);

  Contact& button(int which) { return *contacts_[size_t(which)]; }
  Contact& left() { return button(LEFT); }
  Contact& right() { return button(RIGHT); }
  // The port G pin of a button.
  static int pin(int which) { return which == LEFT ? 6 : 7; }

 private:
  Ports& ports_;
  std::array<std::unique_ptr<Contact>, 2> contacts_;
};

}  // namespace zorl
