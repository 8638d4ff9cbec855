// Scenario steps of the screen part of the board:
//
//   screenshot FILE.png [xN]                 the displayed screen as a PNG, N times
//                                            its size (path relative to the scenario)
//   wait-screen "text" [timeout] [at X,Y] [x1|x2]
//                                            until the screen shows the text
//   expect-screen "text" [at X,Y] [x1|x2]    the screen shows the text now
//   expect-no-screen "text" [at X,Y] [x1|x2] the screen does not show it now
//
// Without x1 or x2 the text may be at either size; with `at`, its first
// cell's top-left corner must be at X,Y.
#include <cctype>

#include "../core/files.h"
#include "scenario.h"
#include "screen.h"

namespace zorl {

namespace {

struct ScreenQuery {
  std::string text;
  std::optional<std::pair<int, int>> at;
  TextSize size = TextSize::Any;
  std::optional<Time> timeout;
};

// The scenario reader and runner put "FILE:LINE: " in front of what a
// step throws or returns.

bool parse_int(const std::string& s, int& out) {
  if (s.empty() || s.size() > 6) return false;
  for (char c : s)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  out = std::stoi(s);
  return true;
}

ScreenQuery parse_query(const ScenarioStep& s, bool timeout_allowed) {
  ScreenQuery q;
  q.text = step_text(s, 0);
  if (q.text.empty()) throw InputError(s.name + " needs a text that is not empty");
  for (size_t i = 1; i < s.args.size(); ++i) {
    const std::string& a = s.args[i];
    if (a == "x1" || a == "x2") {
      q.size = a == "x1" ? TextSize::Single : TextSize::Double;
    } else if (a == "at") {
      // "X,Y", also written "X, Y" or "X , Y".
      std::string pos;
      while (i + 1 < s.args.size() && pos.find(',') == std::string::npos) pos += s.args[++i];
      if (!pos.empty() && pos.back() == ',' && i + 1 < s.args.size()) pos += s.args[++i];
      auto comma = pos.find(',');
      int x = 0, y = 0;
      if (comma == std::string::npos || !parse_int(pos.substr(0, comma), x) ||
          !parse_int(pos.substr(comma + 1), y))
        throw InputError("'at' needs a position X,Y in pixels, got '" + shown(pos) + "'");
      q.at = {x, y};
    } else if (timeout_allowed && !q.timeout && parse_duration(a)) {
      q.timeout = *parse_duration(a);
    } else {
      throw InputError(s.name + ": unexpected argument '" + shown(a) + "'");
    }
  }
  return q;
}

std::string wanted(const ScreenQuery& q) {
  std::string w = quote_latin1(q.text);
  if (q.at) w += " at " + std::to_string(q.at->first) + "," + std::to_string(q.at->second);
  if (q.size == TextSize::Single) w += " at single size";
  if (q.size == TextSize::Double) w += " at double size";
  return w;
}

// What the screen shows, for a message.
std::string seen(Harness& h, ScreenReader& r) {
  const Lcd& lcd = h.board().hw().chip.lcd;
  if (!lcd.showing()) return "a blank screen (" + lcd.blank_reason() + ")";
  return describe_screen(r.texts());
}

std::optional<ScreenText> query(ScreenReader& r, const ScreenQuery& q) {
  return r.find(q.text, q.at, q.size);
}

// Where the text is when it is not where it was expected.
std::string elsewhere(ScreenReader& r, const ScreenQuery& q) {
  if (!q.at && q.size == TextSize::Any) return {};
  auto any = r.find(q.text);
  return any ? " (" + quote_latin1(q.text) + " is at " + std::to_string(any->x) + "," +
                   std::to_string(any->y) + (any->x2 ? " x2" : "") + ")"
             : std::string();
}

unsigned screenshot_scale(const ScenarioStep& s) {
  if (s.args.empty() || s.args.size() > 2)
    throw InputError("screenshot needs a file name and, optionally, a scale xN");
  unsigned scale = 1;
  if (s.args.size() == 2) {
    int n = 0;
    const std::string& a = s.args[1];
    if (a.size() < 2 || a[0] != 'x' || !parse_int(a.substr(1), n) || n < 1 || n > 16)
      throw InputError("screenshot scale must be x1 .. x16, got '" + shown(a) + "'");
    scale = unsigned(n);
  }
  if (s.args[0].empty()) throw InputError("screenshot needs a file name");
  return scale;
}

// An output: into the output folder (the current one unless told),
// never beside the scenario.
std::string screenshot_path(const ScenarioStep& s, const std::string& output_dir) {
  const std::string& path = s.args[0];
  return path[0] == '/' ? path : (output_dir.empty() ? "." : output_dir) + "/" + path;
}

std::optional<std::string> screenshot(ScenarioContext& c, const ScenarioStep& s) {
  unsigned scale = screenshot_scale(s);
  save_screenshot(c.h, screenshot_path(s, c.screenshot_dir), scale);
  return std::nullopt;
}

std::optional<std::string> wait_screen(ScenarioContext& c, const ScenarioStep& s) {
  ScreenQuery q = parse_query(s, true);
  Time t = q.timeout.value_or(30 * SEC);
  ScreenReader r(c.h);
  // The picture changes at most once a frame; look again only then.
  uint64_t looked = ~0ull;
  bool found = false;
  const Lcd& lcd = c.h.board().hw().chip.lcd;
  c.h.run_until(
      [&] {
        if (lcd.changes() != looked) {
          looked = lcd.changes();
          r.look(c.h);
          found = query(r, q).has_value();
        }
        return found;
      },
      t);
  if (found) return std::nullopt;
  r.look(c.h);
  return "expected " + wanted(q) + " on the screen within " + format_time(t) + ", saw " +
         seen(c.h, r) + elsewhere(r, q);
}

std::optional<std::string> expect_screen(ScenarioContext& c, const ScenarioStep& s) {
  ScreenQuery q = parse_query(s, false);
  ScreenReader r(c.h);
  r.look(c.h);
  if (query(r, q)) return std::nullopt;
  return "expected " + wanted(q) + " on the screen, saw " + seen(c.h, r) + elsewhere(r, q);
}

std::optional<std::string> expect_no_screen(ScenarioContext& c, const ScenarioStep& s) {
  ScreenQuery q = parse_query(s, false);
  ScreenReader r(c.h);
  r.look(c.h);
  auto hit = query(r, q);
  if (!hit) return std::nullopt;
  return "expected no " + wanted(q) + " on the screen, saw it at " + std::to_string(hit->x) +
         "," + std::to_string(hit->y) + (hit->x2 ? " x2" : "") + "; the screen shows " +
         seen(c.h, r);
}

}  // namespace

void register_screen_steps() {
  register_step(
      "screenshot", screenshot, [](const ScenarioStep& s) { screenshot_scale(s); },
      [](const ScenarioStep& s, const std::string& dir) {
        return std::vector<std::string>{screenshot_path(s, dir)};
      });
  register_step("wait-screen", wait_screen, [](const ScenarioStep& s) { parse_query(s, true); });
  auto now = [](const ScenarioStep& s) { parse_query(s, false); };
  register_step("expect-screen", expect_screen, now);
  register_step("expect-no-screen", expect_no_screen, now);
}

}  // namespace zorl
