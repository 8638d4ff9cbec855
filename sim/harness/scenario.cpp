#include "scenario.h"

#include <fstream>

namespace zorl {

namespace {

std::map<std::string, StepFn>& registry() {
  static std::map<std::string, StepFn> r;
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

void register_step(const std::string& name, StepFn fn) { registry()[name] = std::move(fn); }

const std::map<std::string, StepFn>& scenario_steps() {
  ensure_core();
  return registry();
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
  auto t = parse_duration(s.args[index]);
  if (!t) throw InputError("bad duration '" + s.args[index] + "'");
  return *t;
}

std::string step_text(const ScenarioStep& s, size_t index) {
  if (index >= s.args.size()) throw InputError(s.name + " needs a quoted text");
  auto t = utf8_to_latin1(s.args[index]);
  if (!t) throw InputError("text has characters outside ISO-8859-1");
  return *t;
}

std::vector<ScenarioStep> parse_scenario(const std::string& path) {
  ensure_core();
  std::ifstream in(path);
  if (!in) throw InputError("scenario " + path + ": cannot open");
  std::string dir = path.rfind('/') == std::string::npos ? "." : path.substr(0, path.rfind('/'));
  std::vector<ScenarioStep> steps;
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    ++n;
    std::string w = path + ":" + std::to_string(n) + ": ";
    auto toks = tokenize(line, w);
    if (toks.empty()) continue;
    ScenarioStep s;
    s.file = path;
    s.line = n;
    s.dir = dir;
    s.name = toks[0];
    if (!registry().count(s.name)) throw InputError(w + "unknown step '" + s.name + "'");
    for (size_t i = 1; i < toks.size(); ++i)
      s.args.push_back(toks[i][0] == '\x01' ? toks[i].substr(1) : toks[i]);
    steps.push_back(std::move(s));
  }
  return steps;
}

ScenarioResult run_scenario(ScenarioContext& ctx, const std::vector<ScenarioStep>& steps) {
  ScenarioResult res;
  for (auto& s : steps) {
    std::optional<std::string> err;
    try {
      err = registry().at(s.name)(ctx, s);
    } catch (const InputError& e) {
      err = e.what();
    } catch (const HarnessError& e) {
      err = e.what();
    }
    ++res.steps_run;
    if (!err && ctx.h.halted() && s.name != "wait-exit")
      err = "the simulation halted: " + ctx.h.events_of("halt").back().get_str("reason");
    if (err) {
      res.ok = false;
      res.message = where(s) + *err;
      return res;
    }
  }
  return res;
}

namespace {

void register_core_steps() {
  auto& r = registry();
  r["wait"] = [](ScenarioContext& c, const ScenarioStep& s) -> std::optional<std::string> {
    if (s.args.size() != 1) throw InputError("wait needs one duration");
    c.h.run_for(step_timeout(s, 0));
    return std::nullopt;
  };
  r["wait-serial"] = [](ScenarioContext& c, const ScenarioStep& s) -> std::optional<std::string> {
    std::string text = step_text(s, 0);
    Time t = step_timeout(s, 1);
    if (c.h.wait_serial(text, t)) return std::nullopt;
    std::string seen = c.h.serial();
    if (seen.size() > 200) seen = seen.substr(seen.size() - 200);
    return "expected serial output " + quote_latin1(text) + " within " + format_time(t) +
           ", saw " + (c.h.serial().empty() ? std::string("nothing") : "..." + quote_latin1(seen));
  };
  r["expect-serial"] = [](ScenarioContext& c, const ScenarioStep& s) -> std::optional<std::string> {
    std::string text = step_text(s, 0);
    if (c.h.serial().find(text) != std::string::npos) return std::nullopt;
    std::string seen = c.h.serial();
    if (seen.size() > 200) seen = seen.substr(seen.size() - 200);
    return "expected serial output " + quote_latin1(text) + ", saw " +
           (c.h.serial().empty() ? std::string("nothing") : "..." + quote_latin1(seen));
  };
  r["wait-exit"] = [](ScenarioContext& c, const ScenarioStep& s) -> std::optional<std::string> {
    Time t = step_timeout(s, 0);
    if (c.h.run_until_exit(t)) return std::nullopt;
    if (c.h.fatal()) return "expected main to return, saw the fatal-error stop: " + c.h.fatal_message();
    return "expected main to return within " + format_time(t) + ", it was still running";
  };
}

}  // namespace

}  // namespace zorl
