#include "inputs.h"

namespace zorl {

std::optional<Control> parse_control(std::string_view name) {
  if (name == "pb-left") return Control::pb_left();
  if (name == "pb-right") return Control::pb_right();
  if (name.size() == 4 && name.substr(0, 3) == "key") {
    char d = name[3];
    if (d >= '0' && d <= '9') return Control::key(d - '0');
    if (d >= 'a' && d <= 'f') return Control::key(d - 'a' + 10);
    if (d >= 'A' && d <= 'F') return Control::key(d - 'A' + 10);
  }
  return std::nullopt;
}

std::string control_name(const Control& c) {
  if (c.kind == Control::Button) return c.index == PushButtons::LEFT ? "pb-left" : "pb-right";
  return std::string("key") + "0123456789abcdef"[c.index & 15];
}

Contact& contact(Harness& h, const Control& c) {
  S3cev40& b = h.board().hw();
  if (c.kind == Control::Button) {
    if (c.index != PushButtons::LEFT && c.index != PushButtons::RIGHT)
      throw HarnessError("no push button " + std::to_string(c.index));
    return b.buttons.button(c.index);
  }
  if (c.index < 0 || c.index >= Keypad::KEYS)
    throw HarnessError("no keypad key " + std::to_string(c.index));
  return b.keypad.key(c.index);
}

bool is_pressed(Harness& h, const Control& c) { return contact(h, c).held(); }

void press(Harness& h, const Control& c, const Bounce& bounce) { contact(h, c).set(true, bounce); }

void release(Harness& h, const Control& c, const Bounce& bounce) {
  contact(h, c).set(false, bounce);
}

void press_at(Harness& h, const Control& c, Time when, const Bounce& bounce) {
  contact(h, c).set_at(when, true, bounce);
}

void release_at(Harness& h, const Control& c, Time when, const Bounce& bounce) {
  contact(h, c).set_at(when, false, bounce);
}

void tap_at(Harness& h, const Control& c, Time when, Time hold, const Bounce& press_bounce,
            const Bounce& release_bounce) {
  press_at(h, c, when, press_bounce);
  release_at(h, c, when + hold, release_bounce);
}

void press_for(Harness& h, const Control& c, Time hold, const Bounce& press_bounce,
               const Bounce& release_bounce) {
  press(h, c, press_bounce);
  h.run_for(hold);
  release(h, c, release_bounce);
}

bool led_lit(Harness& h, bool right) { return h.led(right); }

std::vector<LedChange> led_history(const Harness& h) {
  std::vector<LedChange> out;
  for (auto& e : h.events_of("led"))
    out.push_back({e.t, e.get_str("led") == "right", e.get_int("on") != 0});
  return out;
}

}  // namespace zorl
