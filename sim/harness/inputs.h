// Operating the board's controls from tests, scenarios and the terminal:
// the sixteen keypad keys ("key0" .. "keyf") and the two push buttons
// ("pb-left", "pb-right"), pressed and released now or at given virtual
// times, with or without contact bounce; and what the LEDs showed.
//
// Nothing here lets time pass except press_for: the others change a
// contact now or schedule the change, and the next run of the harness
// carries it out at its time.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "../board/buttons.h"
#include "harness.h"

namespace zorl {

struct Control {
  enum Kind { Key, Button } kind;
  int index;  // key code 0..15, or PushButtons::LEFT / RIGHT
  bool operator==(const Control& o) const { return kind == o.kind && index == o.index; }

  static Control key(int code) { return {Key, code}; }
  static Control pb_left() { return {Button, PushButtons::LEFT}; }
  static Control pb_right() { return {Button, PushButtons::RIGHT}; }
};

// "key0".."keyf" (either case of the hex digit), "pb-left", "pb-right".
std::optional<Control> parse_control(std::string_view name);
std::string control_name(const Control& c);

// How long `press CONTROL` holds a control unless told otherwise.
constexpr Time DEFAULT_HOLD = 150 * MS;

Contact& contact(Harness& h, const Control& c);
bool is_pressed(Harness& h, const Control& c);  // where it was last sent

void press(Harness& h, const Control& c, const Bounce& bounce = {});
void release(Harness& h, const Control& c, const Bounce& bounce = {});
void press_at(Harness& h, const Control& c, Time when, const Bounce& bounce = {});
void release_at(Harness& h, const Control& c, Time when, const Bounce& bounce = {});
// Presses at `when` and releases `hold` later (both scheduled).
void tap_at(Harness& h, const Control& c, Time when, Time hold, const Bounce& press_bounce = {},
            const Bounce& release_bounce = {});
// Presses now, lets `hold` of virtual time pass, releases.
void press_for(Harness& h, const Control& c, Time hold = DEFAULT_HOLD,
               const Bounce& press_bounce = {}, const Bounce& release_bounce = {});

// The LEDs: what they show now, and every change so far (recorded events;
// empty when the harness does not record them).
struct LedChange {
  Time t;
  bool right;
  bool on;
};
bool led_lit(Harness& h, bool right);
std::vector<LedChange> led_history(const Harness& h);

}  // namespace zorl
