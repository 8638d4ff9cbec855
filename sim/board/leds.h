// The board's two LEDs: left on PB9, right on PB10, each lit while its pin
// is driven low. A pin that is not an output (PCONB bit set: its nGCS
// function) drives nothing, and the LED stays dark.
#pragma once
#include "../chip/ports.h"

namespace zorl {

class Leds {
 public:
  Leds(Machine& m, Ports& ports);
  bool left() const { return lit(9); }
  bool right() const { return lit(10); }

 private:
  bool lit(int pin) const { return ports_.is_output(PORT_B, pin) && !ports_.level(PORT_B, pin); }
  void check();
  Machine& m_;
  Ports& ports_;
  bool left_ = false, right_ = false;
};

}  // namespace zorl
