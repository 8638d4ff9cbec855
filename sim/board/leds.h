// The board's two LEDs, each between the supply and a chip pin: lit while
// the pin sinks current (an output driving low). A pin that is not an
// output drives nothing, and its LED stays dark. Inputs: `left` and
// `right`, the sink lines of their pins. Emits "led" on every change.
#pragma once
#include "../core/context.h"
#include "../core/line.h"
#include "../core/state.h"

namespace zorl {

class Leds {
 public:
  explicit Leds(Context& ctx);
  Line left{"LED left"}, right{"LED right"};
  bool left_lit() const { return left.level(); }
  bool right_lit() const { return right.level(); }
  void state(StateArchive& a) { a(left, right); }

 private:
  Context& ctx_;
};

}  // namespace zorl
