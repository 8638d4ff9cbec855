#include "leds.h"

namespace zorl {

Leds::Leds(Machine& m, Ports& ports) : m_(m), ports_(ports) {
  ports.watch(PORT_B, [this](int pin, bool) {
    if (pin == 9 || pin == 10) check();
  });
}

void Leds::check() {
  bool l = left(), r = right();
  if (l != left_) m_.emit("led", {{"led", "left"}, {"on", l}});
  if (r != right_) m_.emit("led", {{"led", "right"}, {"on", r}});
  left_ = l;
  right_ = r;
}

}  // namespace zorl
