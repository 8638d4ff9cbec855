// Scenario steps of the board's controls and LEDs:
//
//   press CONTROL [duration] [bounce]   press, hold (150ms unless told), release
//   hold CONTROL [bounce]               press and keep it down
//   release CONTROL [bounce]            let go
//   expect-led left|right on|off        the LED's state now
//   set-adc CHANNEL CODE                the A/D converter's input AIN0..AIN7
//                                       carries CODE (0..1023) from now on
//
// CONTROL is key0 .. keyf, pb-left or pb-right; `bounce` gives the press
// and the release a typical contact bounce.
#include "../core/files.h"
#include "chip_inputs.h"
#include "inputs.h"
#include "scenario.h"

namespace zorl {

namespace {

// The scenario runner puts "FILE:LINE: " in front of what a step throws.

struct ControlArgs {
  Control control;
  std::optional<Time> duration;
  Bounce bounce;
};

ControlArgs control_args(const ScenarioStep& s, bool takes_duration) {
  std::string usage = s.name + " CONTROL" + (takes_duration ? " [duration]" : "") +
                      " [bounce], CONTROL one of key0..keyf, pb-left, pb-right";
  if (s.args.empty()) throw InputError("expected " + usage);
  auto c = parse_control(s.args[0]);
  if (!c) throw InputError("unknown control '" + shown(s.args[0]) + "': expected " + usage);
  ControlArgs out{*c, std::nullopt, {}};
  for (size_t i = 1; i < s.args.size(); ++i) {
    if (s.args[i] == "bounce" && out.bounce.empty()) {
      out.bounce = Bounce::standard();
    } else if (takes_duration && !out.duration) {
      std::string why;
      auto t = parse_duration(s.args[i], &why);
      if (!t) throw InputError("bad duration '" + shown(s.args[i]) + "' (" + why + "): expected " + usage);
      out.duration = *t;
    } else {
      throw InputError("unexpected '" + shown(s.args[i]) + "': expected " + usage);
    }
  }
  return out;
}

using Result = std::optional<std::string>;

Result step_press(ScenarioContext& c, const ScenarioStep& s) {
  ControlArgs a = control_args(s, true);
  press_for(c.h, a.control, a.duration.value_or(DEFAULT_HOLD), a.bounce, a.bounce);
  return std::nullopt;
}

Result step_hold(ScenarioContext& c, const ScenarioStep& s) {
  ControlArgs a = control_args(s, false);
  press(c.h, a.control, a.bounce);
  return std::nullopt;
}

Result step_release(ScenarioContext& c, const ScenarioStep& s) {
  ControlArgs a = control_args(s, false);
  release(c.h, a.control, a.bounce);
  return std::nullopt;
}

void check_expect_led(const ScenarioStep& s) {
  const std::string usage = "expected expect-led left|right on|off";
  if (s.args.size() != 2) throw InputError(usage);
  const std::string& which = s.args[0];
  const std::string& state = s.args[1];
  if ((which != "left" && which != "right") || (state != "on" && state != "off"))
    throw InputError(usage + ", got '" + shown(which) + " " + shown(state) + "'");
}

Result step_expect_led(ScenarioContext& c, const ScenarioStep& s) {
  check_expect_led(s);
  const std::string& which = s.args[0];
  const std::string& state = s.args[1];
  bool want = state == "on";
  bool lit = led_lit(c.h, which == "right");
  if (lit == want) return std::nullopt;
  return "expected the " + which + " LED " + state + ", saw it " + (lit ? "on" : "off");
}

AdcSetting adc_args(const ScenarioStep& s) {
  const std::string usage = "expected set-adc CHANNEL CODE (channel 0..7, code 0..1023)";
  if (s.args.size() != 2) throw InputError(usage);
  std::string why;
  auto a = parse_adc_setting(s.args[0], s.args[1], &why);
  if (!a) throw InputError(why + ": " + usage);
  return *a;
}

Result step_set_adc(ScenarioContext& c, const ScenarioStep& s) {
  set_adc_input(c.h, adc_args(s));
  return std::nullopt;
}

}  // namespace

void register_io_steps() {
  register_step("press", step_press, [](const ScenarioStep& s) { control_args(s, true); });
  register_step("hold", step_hold, [](const ScenarioStep& s) { control_args(s, false); });
  register_step("release", step_release, [](const ScenarioStep& s) { control_args(s, false); });
  register_step("expect-led", step_expect_led, check_expect_led);
  register_step("set-adc", step_set_adc, [](const ScenarioStep& s) { adc_args(s); });
}

}  // namespace zorl
