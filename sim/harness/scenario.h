// Scenario files: one step per line, '#' starts a comment. A step is a
// word followed by arguments; "quoted text" is one argument (backslash
// escapes quote and backslash), and text is compared as ISO-8859-1. Steps are looked up in a
// registry, so each part of the board adds its own (see register_step).
//
//   wait 1.5s                      let virtual time pass
//   wait-serial "text" [timeout]   until serial port 0 has sent the text
//   expect-serial "text"           serial output so far contains the text
//   wait-exit [timeout]            until main returns
// Timeouts are virtual time, 30s by default. A failed step ends the run
// with "FILE:LINE: expected ..., saw ...".
#pragma once
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "harness.h"

namespace zorl {

struct ScenarioStep {
  std::string file;
  int line = 0;
  std::string name;
  std::vector<std::string> args;
  std::string dir;  // the scenario file's directory, for relative paths
};

struct ScenarioContext {
  Harness& h;
  std::string screenshot_dir;  // where relative screenshot paths go (empty: scenario dir)
};

// A step returns nothing on success, or what was expected and what was seen.
using StepFn = std::function<std::optional<std::string>(ScenarioContext&, const ScenarioStep&)>;

void register_step(const std::string& name, StepFn fn);
// Each part of the board registers its steps here (steps_*.cpp).
void register_io_steps();
void register_screen_steps();
void register_audio_steps();
void register_session_steps();  // session.h
const std::map<std::string, StepFn>& scenario_steps();

// Parses a scenario; throws InputError on a syntax error or unknown step.
std::vector<ScenarioStep> parse_scenario(const std::string& path);

struct ScenarioResult {
  bool ok = true;
  std::string message;  // "FILE:LINE: ..." when a step failed
  size_t steps_run = 0;
};

ScenarioResult run_scenario(ScenarioContext& ctx, const std::vector<ScenarioStep>& steps);

// Helpers for step implementations.
Time step_timeout(const ScenarioStep& s, size_t index, Time fallback = 30 * SEC);
std::string step_text(const ScenarioStep& s, size_t index);  // ISO-8859-1 bytes
std::string quote_latin1(std::string_view bytes, size_t max = 200);

}  // namespace zorl
