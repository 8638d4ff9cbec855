// Scenario files: one step per line, '#' starts a comment. A step is a
// word followed by arguments; "quoted text" is one argument (backslash
// escapes quote and backslash), and text is compared as ISO-8859-1. Steps are looked up in a
// registry, so each part of the board adds its own (see register_step).
//
//   wait 1.5s                      let virtual time pass
//   wait-serial "text" [timeout]   until serial port 0 has sent the text
//   expect-serial "text"           serial output so far contains the text
//   wait-exit [timeout]            until main returns
//   expect-warning CATEGORY        a warning of that category came, as the
//                                  scenario means it to (a strict run fails
//                                  on any other)
// Timeouts are virtual time, 30s by default. A failed step ends the run
// with "FILE:LINE: expected ..., saw ...".
//
// A file is read whole before anything runs: it must be UTF-8 (a leading
// byte-order mark is skipped; lines end in LF, CRLF or CR), every step must
// be known and every step's arguments right, or the file is refused with
// "FILE:LINE: why", so that a typo on the last line does not cost the run
// before it; a file without a single step is refused as well.
#pragma once
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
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
  // Where a step's output files with relative names (screenshots) go;
  // empty: the current directory. Never beside the scenario, which may lie
  // in a source tree.
  std::string screenshot_dir;
  // A hardware-misuse warning the scenario does not expect (expect-warning)
  // fails the run.
  bool strict = false;
};

// A step returns nothing on success, or what was expected and what was seen.
using StepFn = std::function<std::optional<std::string>(ScenarioContext&, const ScenarioStep&)>;
// Checks a step's arguments when the file is read; throws InputError with
// the reason (the reader puts "FILE:LINE: " in front).
using StepCheck = std::function<void(const ScenarioStep&)>;

// The files a step writes, with relative names taken in `output_dir` (as
// ScenarioContext::screenshot_dir), so that they can be checked before the run.
using StepOutputs =
    std::function<std::vector<std::string>(const ScenarioStep&, const std::string& output_dir)>;

void register_step(const std::string& name, StepFn fn, StepCheck check = {},
                   StepOutputs outputs = {});
// Each part of the board registers its steps here (steps_*.cpp).
void register_io_steps();
void register_screen_steps();
void register_audio_steps();
void register_session_steps();  // session.h
const std::map<std::string, StepFn>& scenario_steps();

// The lines of a scenario's text: LF, CRLF and a lone CR each end one, so
// that a file saved on any system reads the same.
std::vector<std::string_view> scenario_lines(std::string_view text);

// Parses a scenario; throws InputError on a syntax error, invalid UTF-8,
// an unknown step, a step's bad arguments or a file with no step at all.
std::vector<ScenarioStep> parse_scenario(const std::string& path);
// The same from the file's text (`path` names it and relative paths start
// from its directory).
std::vector<ScenarioStep> parse_scenario_text(const std::string& text, const std::string& path);

// Checks every file the steps will write, relative names in `output_dir`
// ("" the current folder), before anything runs: its folder must exist and
// take new files, and what already has its name must be a regular file.
// Throws InputError "FILE:LINE: why".
void check_scenario_outputs(const std::vector<ScenarioStep>& steps, const std::string& output_dir);

struct ScenarioResult {
  bool ok = true;
  std::string message;  // "FILE:LINE: ..." when a step failed
  size_t steps_run = 0;
  // The run was interrupted (Machine::set_interrupt) during the step the
  // message names; no later step ran.
  bool stopped = false;
};

ScenarioResult run_scenario(ScenarioContext& ctx, const std::vector<ScenarioStep>& steps);

// Helpers for step implementations.
Time step_timeout(const ScenarioStep& s, size_t index, Time fallback = 30 * SEC);
std::string step_text(const ScenarioStep& s, size_t index);  // ISO-8859-1 bytes
std::string quote_latin1(std::string_view bytes, size_t max = 200);
// A path a step names, relative to the scenario's directory.
std::string step_input_path(const ScenarioStep& s, const std::string& name);
// Why UTF-8 text is not valid (overlong forms, surrogates, stray or missing
// continuation bytes), "" when it is; `column` gets the byte's 1-based place.
std::string utf8_problem(std::string_view text, size_t* column = nullptr);

}  // namespace zorl
