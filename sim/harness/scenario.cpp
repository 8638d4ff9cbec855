#include "scenario.h"

#include <fstream>

#include "../core/files.h"

namespace zorl {

namespace {

struct StepDef {
  StepFn run;
  StepCheck check;
  StepOutputs outputs = {};  // none: the step writes no file
};

std::map<std::string, StepDef>& registry() {
  static std::map<std::string, StepDef> r;
  return r;
}

void register_core_steps();

struct CoreRegistrar {
  CoreRegistrar() {
    register_core_steps();
    register_io_steps();
    register_screen_steps();
    register_audio_steps();
    register_session_steps();
  }
};

void ensure_core() { static CoreRegistrar once; }

std::vector<std::string> tokenize(const std::string& line, const std::string& where) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < line.size()) {
    if (line[i] == ' ' || line[i] == '\t' || line[i] == '\r') {
      ++i;
      continue;
    }
    if (line[i] == '#') break;
    std::string tok;
    if (line[i] == '"') {
      ++i;
      bool closed = false;
      while (i < line.size()) {
        char c = line[i++];
        if (c == '\\' && i < line.size()) {
          tok += line[i++];
        } else if (c == '"') {
          closed = true;
          break;
        } else {
          tok += c;
        }
      }
      if (!closed) throw InputError(where + "unterminated quoted text");
      out.push_back("\x01" + tok);  // marks a quoted argument
    } else {
      while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r')
        tok += line[i++];
      out.push_back(tok);
    }
  }
  return out;
}

std::string where(const ScenarioStep& s) { return s.file + ":" + std::to_string(s.line) + ": "; }

}  // namespace

void register_step(const std::string& name, StepFn fn, StepCheck check, StepOutputs outputs) {
  registry()[name] = {std::move(fn), std::move(check), std::move(outputs)};
}

void check_scenario_outputs(const std::vector<ScenarioStep>& steps, const std::string& output_dir) {
  ensure_core();
  for (auto& s : steps) {
    auto def = registry().find(s.name);
    if (def == registry().end() || !def->second.outputs) continue;
    for (const std::string& path : def->second.outputs(s, output_dir))
      if (std::string why = output_file_problem(path); !why.empty())
        throw InputError(where(s) + s.name + " " + shown(path, 200) + ": " + why);
  }
}

const std::map<std::string, StepFn>& scenario_steps() {
  ensure_core();
  static std::map<std::string, StepFn> view;
  view.clear();
  for (auto& [name, def] : registry()) view[name] = def.run;
  return view;
}

std::string step_input_path(const ScenarioStep& s, const std::string& name) {
  return name.empty() || name[0] == '/' ? name : s.dir + "/" + name;
}

std::string utf8_problem(std::string_view t, size_t* column) {
  auto fail = [&](size_t at, const std::string& why) {
    if (column) *column = at + 1;
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02x", static_cast<unsigned char>(t[at]));
    return why + " (byte " + buf + " at column " + std::to_string(at + 1) + ")";
  };
  for (size_t i = 0; i < t.size();) {
    unsigned char c = static_cast<unsigned char>(t[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t n;
    uint32_t cp;
    if (c >= 0xc2 && c <= 0xdf) n = 1, cp = c & 0x1f;
    else if (c >= 0xe0 && c <= 0xef) n = 2, cp = c & 0x0f;
    else if (c >= 0xf0 && c <= 0xf4) n = 3, cp = c & 0x07;
    else if (c == 0xc0 || c == 0xc1) return fail(i, "invalid UTF-8: an overlong form");
    else if (c < 0xc0) return fail(i, "invalid UTF-8: a continuation byte without a lead byte");
    else return fail(i, "invalid UTF-8: not a lead byte");
    for (size_t k = 1; k <= n; ++k) {
      if (i + k >= t.size() || (static_cast<unsigned char>(t[i + k]) & 0xc0) != 0x80)
        return fail(i, "invalid UTF-8: a sequence cut short (a Latin-1 file? save it as UTF-8)");
      cp = cp << 6 | (static_cast<unsigned char>(t[i + k]) & 0x3f);
    }
    if ((n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000))
      return fail(i, "invalid UTF-8: an overlong form");
    if (cp >= 0xd800 && cp <= 0xdfff) return fail(i, "invalid UTF-8: a surrogate");
    if (cp > 0x10ffff) return fail(i, "invalid UTF-8: past U+10FFFF");
    i += n + 1;
  }
  return {};
}

std::string quote_latin1(std::string_view bytes, size_t max) {
  std::string s(bytes.substr(0, max));
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += latin1_to_utf8(std::string(1, char(c)));
    }
  }
  out += "\"";
  if (bytes.size() > max) out += "...";
  return out;
}

Time step_timeout(const ScenarioStep& s, size_t index, Time fallback) {
  if (index >= s.args.size()) return fallback;
  std::string why;
  auto t = parse_duration(s.args[index], &why);
  if (!t) throw InputError("bad duration '" + shown(s.args[index]) + "': " + why);
  return *t;
}

std::string step_text(const ScenarioStep& s, size_t index) {
  if (index >= s.args.size()) throw InputError(s.name + " needs a quoted text");
  auto t = utf8_to_latin1(s.args[index]);
  if (!t) throw InputError("text has characters outside ISO-8859-1");
  return *t;
}

std::vector<std::string_view> scenario_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t eol = text.find_first_of("\r\n", pos);
    if (eol == std::string_view::npos) eol = text.size();
    lines.push_back(text.substr(pos, eol - pos));
    pos = eol + (text.compare(eol, 2, "\r\n") == 0 ? 2 : 1);
  }
  return lines;
}

std::vector<ScenarioStep> parse_scenario(const std::string& path) {
  return parse_scenario_text(read_input_file(path, MAX_TEXT_INPUT, "scenario"), path);
}

std::vector<ScenarioStep> parse_scenario_text(const std::string& text, const std::string& path) {
  ensure_core();
  std::string dir = path.rfind('/') == std::string::npos ? "." : path.substr(0, path.rfind('/'));
  if (dir.empty()) dir = "/";
  std::vector<ScenarioStep> steps;
  size_t bom = text.compare(0, 3, "\xef\xbb\xbf") == 0 ? 3 : 0;  // a byte-order mark
  int n = 0;
  for (std::string_view l : scenario_lines(std::string_view(text).substr(bom))) {
    std::string line(l);
    ++n;
    std::string w = path + ":" + std::to_string(n) + ": ";
    if (std::string why = utf8_problem(line); !why.empty()) throw InputError(w + why);
    auto toks = tokenize(line, w);
    if (toks.empty()) continue;
    ScenarioStep s;
    s.file = path;
    s.line = n;
    s.dir = dir;
    s.name = toks[0][0] == '\x01' ? toks[0].substr(1) : toks[0];
    auto def = registry().find(s.name);
    if (def == registry().end()) throw InputError(w + "unknown step '" + shown(s.name) + "'");
    for (size_t i = 1; i < toks.size(); ++i)
      s.args.push_back(toks[i][0] == '\x01' ? toks[i].substr(1) : toks[i]);
    if (def->second.check) {
      try {
        def->second.check(s);
      } catch (const InputError& e) {
        throw InputError(w + e.what());
      }
    }
    steps.push_back(std::move(s));
  }
  // A file that runs nothing would pass without having checked anything.
  if (steps.empty())
    throw InputError(path + ": no step to run (" +
                     (n == 0 ? std::string("the file is empty") : "only comments and blank lines") +
                     "): a scenario needs at least one step");
  return steps;
}

ScenarioResult run_scenario(ScenarioContext& ctx, const std::vector<ScenarioStep>& steps) {
  ScenarioResult res;
  for (auto& s : steps) {
    std::optional<std::string> err;
    auto def = registry().find(s.name);
    try {
      if (def == registry().end()) throw InputError("unknown step '" + shown(s.name) + "'");
      err = def->second.run(ctx, s);
    } catch (const std::exception& e) {
      // InputError and HarnessError; anything else is named as well rather
      // than ending the program.
      err = e.what();
    }
    ++res.steps_run;
    // Stopped from outside: what the step saw is no verdict on the board.
    if (ctx.h.machine().interrupted()) {
      res.ok = false;
      res.stopped = true;
      res.message = where(s) + "the run was stopped during this step";
      return res;
    }
    // The machine knows why it halted: the event list may not be recorded.
    if (!err && ctx.h.halted() && s.name != "wait-exit")
      err = "the simulation halted: " + ctx.h.machine().cpu().halt_reason();
    if (err) {
      res.ok = false;
      res.message = where(s) + *err;
      return res;
    }
  }
  if (ctx.strict && !steps.empty()) {
    std::string list = ctx.h.unexpected_warnings();
    if (!list.empty()) {
      res.ok = false;
      res.message = steps.back().file + ": expected no hardware-misuse warnings but those the "
                    "scenario names with expect-warning, saw " + list;
    }
  }
  return res;
}

namespace {

// The arguments of the core steps, checked when the file is read and
// taken again when the step runs.
void check_args(const ScenarioStep& s, size_t min, size_t max, const char* usage) {
  if (s.args.size() < min || s.args.size() > max) throw InputError(std::string("expected ") + usage);
}

void check_wait(const ScenarioStep& s) {
  check_args(s, 1, 1, "wait DURATION");
  step_timeout(s, 0);
}
void check_text_timeout(const ScenarioStep& s) {
  check_args(s, 1, 2, "wait-serial \"text\" [timeout]");
  step_text(s, 0);
  step_timeout(s, 1);
}
void check_text(const ScenarioStep& s) {
  check_args(s, 1, 1, "expect-serial \"text\"");
  step_text(s, 0);
}
void check_timeout(const ScenarioStep& s) {
  check_args(s, 0, 1, "wait-exit [timeout]");
  step_timeout(s, 0);
}

void register_core_steps() {
  auto& r = registry();
  r["wait"] = {[](ScenarioContext& c, const ScenarioStep& s) -> std::optional<std::string> {
                 check_wait(s);
                 c.h.run_for(step_timeout(s, 0));
                 return std::nullopt;
               },
               check_wait};
  r["wait-serial"] = {[](ScenarioContext& c, const ScenarioStep& s) -> std::optional<std::string> {
    std::string text = step_text(s, 0);
    Time t = step_timeout(s, 1);
    if (c.h.wait_serial(text, t)) return std::nullopt;
    std::string seen = c.h.serial();
    if (seen.size() > 200) seen = seen.substr(seen.size() - 200);
    return "expected serial output " + quote_latin1(text) + " within " + format_time(t) +
           ", saw " + (c.h.serial().empty() ? std::string("nothing") : "..." + quote_latin1(seen));
  }, check_text_timeout};
  r["expect-serial"] = {[](ScenarioContext& c, const ScenarioStep& s) -> std::optional<std::string> {
    std::string text = step_text(s, 0);
    if (c.h.serial().find(text) != std::string::npos) return std::nullopt;
    std::string seen = c.h.serial();
    if (seen.size() > 200) seen = seen.substr(seen.size() - 200);
    return "expected serial output " + quote_latin1(text) + ", saw " +
           (c.h.serial().empty() ? std::string("nothing") : "..." + quote_latin1(seen));
  }, check_text};
  r["wait-exit"] = {[](ScenarioContext& c, const ScenarioStep& s) -> std::optional<std::string> {
    Time t = step_timeout(s, 0);
    if (c.h.run_until_exit(t)) return std::nullopt;
    if (c.h.fatal()) return "expected main to return, saw the fatal-error stop: " + c.h.fatal_message();
    return "expected main to return within " + format_time(t) + ", it was still running";
  }, check_timeout};
  r["expect-warning"] = {[](ScenarioContext& c, const ScenarioStep& s) -> std::optional<std::string> {
    const std::string& category = s.args[0];
    c.h.expect_warning(category);
    auto counts = c.h.machine().warning_counts();
    if (counts.count(category) && counts[category] > 0) return std::nullopt;
    std::string seen;
    for (auto& [k, n] : counts) seen += (seen.empty() ? "" : ", ") + k + " (" + std::to_string(n) + ")";
    return "expected a '" + category + "' warning by now, saw " + (seen.empty() ? "none" : seen);
  }, [](const ScenarioStep& s) { check_args(s, 1, 1, "expect-warning CATEGORY"); }};
}

}  // namespace

}  // namespace zorl
