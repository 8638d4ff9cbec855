#include "leds.h"

namespace zorl {

Leds::Leds(Context& ctx) : ctx_(ctx) {
  left.on_change([this](bool on) { ctx_.emit("led", {{"led", "left"}, {"on", on}}); });
  right.on_change([this](bool on) { ctx_.emit("led", {{"led", "right"}, {"on", on}}); });
}

}  // namespace zorl
