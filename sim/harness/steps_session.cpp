// Scenario steps that replay a logged session (session.h) and the log
// that writes them; and the board's snapshots (save-state FILE,
// load-state FILE: docs/snapshots.md).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "../core/files.h"
#include "audio_io.h"
#include "scenario.h"
#include "screen.h"
#include "session.h"

namespace zorl {

// Writes the shortest text that parse_instant reads back as the same instant: half a second past
// 12 becomes "12.5s", and a whole second loses its point too, as in "12s".
std::string format_instant(Time t) {
  char frac[32];
  // Padding to fifteen digits keeps each digit's place value; without the leading zeros, 12.05 s
  // would come out as 12.5 s.
  std::snprintf(frac, sizeof frac, "%015llu", static_cast<unsigned long long>(t % SEC));
  std::string f = frac;
  while (!f.empty() && f.back() == '0') f.pop_back();
  return std::to_string(t / SEC) + (f.empty() ? "" : "." + f) + "s";
}

std::optional<Time> parse_instant(std::string_view text) {
  // Seconds with up to fifteen decimals are exact; anything else a
  // duration reads (500ms, 20us) is taken as it reads.
  if (text.size() < 2 || text.back() != 's' || text[text.size() - 2] < '0' ||
      text[text.size() - 2] > '9')
    return parse_duration(text);
  std::string_view body = text.substr(0, text.size() - 1);
  size_t dot = body.find('.');
  std::string_view whole = body.substr(0, dot);
  std::string_view frac = dot == std::string_view::npos ? std::string_view{} : body.substr(dot + 1);
  if (whole.empty() || whole.size() > 5 || frac.size() > 15) return std::nullopt;
  Time t = 0;
  for (char c : whole) {
    if (c < '0' || c > '9') return std::nullopt;
    t = t * 10 + Time(c - '0');
  }
  // No run gets past TIME_END; the whole seconds are checked before the
  // fraction is added, which could otherwise carry past what Time holds.
  if (t > TIME_END / SEC) return std::nullopt;
  t *= SEC;
  Time scale = SEC;
  for (char c : frac) {
    if (c < '0' || c > '9') return std::nullopt;
    scale /= 10;
    t += Time(c - '0') * scale;
  }
  if (t > TIME_END) return std::nullopt;
  return t;
}

// The hash depends on the order of the levels as well as their values, and the product wraps at 64
// bits. Saved scenarios carry its result, so changing a constant or the order of the two
// operations makes their expect-screen-hash steps fail.
uint64_t picture_hash(const std::vector<uint8_t>& levels) {
  uint64_t h = 1469598103934665603ull;
  for (uint8_t v : levels) h = (h ^ v) * 1099511628211ull;
  return h;
}

void SessionLog::serial(Time t, std::string_view bytes) {
  // Printable runs as quoted text (UTF-8 in the file, read back as
  // ISO-8859-1), the other bytes in hexadecimal.
  size_t i = 0;
  while (i < bytes.size()) {
    auto printable = [](unsigned char c) { return (c >= 0x20 && c < 0x7f) || c >= 0xa0; };
    size_t j = i;
    // The first byte sets the kind of the run, which ends where the kind changes: "ok" followed by
    // 0d 0a gives serial "ok" and then serial-hex 0d0a, both at time t.
    bool text = printable(static_cast<unsigned char>(bytes[i]));
    while (j < bytes.size() && printable(static_cast<unsigned char>(bytes[j])) == text) ++j;
    std::string_view run = bytes.substr(i, j - i);
    if (text) {
      std::string q;
      for (char c : latin1_to_utf8(run)) {
        // A bare quote would end the quoted text early, and a bare backslash would read as an
        // escape.
        if (c == '"' || c == '\\') q += '\\';
        q += c;
      }
      add(t, "serial \"" + q + "\"");
    } else {
      std::string hex;
      char b[3];
      for (unsigned char c : run) {
        std::snprintf(b, sizeof b, "%02x", c);
        hex += b;
      }
      add(t, "serial-hex " + hex);
    }
    i = j;
  }
}

void SessionLog::input(Time t, const std::string& source) { add(t, "audio-in " + source); }

void SessionLog::input_frames(Time t, const std::string& wav_name) {
  add(t, "audio-frames " + wav_name);
}

void SessionLog::input(Time t, const std::string& source, size_t chunk) {
  add(t, "audio-in " + source, std::min(chunk, marks_.size()));
}

void SessionLog::input_frames(Time t, const std::string& wav_name, size_t chunk) {
  add(t, "audio-frames " + wav_name, std::min(chunk, marks_.size()));
}

void SessionLog::mark(Time t, std::string step, bool wait) { marks_.push_back({t, std::move(step), wait}); }

std::string SessionLog::scenario(const std::string& header, Time end, uint64_t screen_hash) const {
  std::string out;
  size_t p = 0;
  while (p < header.size()) {
    size_t e = header.find('\n', p);
    if (e == std::string::npos) e = header.size();
    out += "# " + header.substr(p, e - p) + "\n";
    p = e + 1;
  }
  // In time order between two marks: a mark that loads a snapshot sends
  // time back, and the inputs after it are on the clock it brings.
  std::vector<Step> steps = steps_;
  std::stable_sort(steps.begin(), steps.end(), [](const Step& a, const Step& b) {
    return a.chunk != b.chunk ? a.chunk < b.chunk : a.t < b.t;
  });
  size_t next_mark = 0;
  auto marks_before = [&](size_t chunk) {
    for (; next_mark < marks_.size() && next_mark < chunk; ++next_mark) {
      const Mark& m = marks_[next_mark];
      if (m.wait) out += "wait-until " + format_instant(m.t) + "\n";
      out += m.step + "\n";
    }
  };
  for (auto& s : steps) {
    marks_before(s.chunk);
    out += "at " + format_instant(s.t) + " " + s.action + "\n";
  }
  marks_before(marks_.size());
  out += "wait-until " + format_instant(end) + "\n";
  char hash[32];
  std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(screen_hash));
  out += "expect-screen-hash " + std::string(hash) + "\n";
  return out;
}

void session_control(Harness& h, Time t, const Control& c, bool down) {
  if (down) press_at(h, c, t);
  else release_at(h, c, t);
}

void session_serial(Harness& h, Time t, std::string bytes) {
  // The event owns its bytes but only refers to the harness, which must still exist when the event
  // fires.
  h.machine().schedule_at(t, "session-serial", [&h, b = std::move(bytes)](Time) { h.uart_send(b); });
}

void session_input(Harness& h, Time t, std::function<void()> change) {
  h.machine().schedule_at(t, "session-input", [&h, ch = std::move(change)](Time) {
    // Brings the interface up to this instant first, so that frames due before the change still
    // come from the old input.
    audio(h).iis.sync();
    ch();
  });
}

namespace {

using Result = std::optional<std::string>;

constexpr Time LATE_TOLERANCE = 1 * US;

std::string relative(const ScenarioStep& s, const std::string& path) {
  return !path.empty() && path[0] == '/' ? path : s.dir + "/" + path;
}

// Runs up to `t` exactly: what was scheduled for `t` has happened, and
// nothing after it has started (the slice ends at the deadline).
void run_to(Harness& h, Time t) {
  // A time already reached runs nothing, which lets several steps share one instant.
  if (h.now() < t) h.run_for(t - h.now());
}

std::vector<uint8_t> parse_hex(const std::string& hex) {
  std::vector<uint8_t> out;
  if (hex.empty() || hex.size() % 2) throw InputError("serial-hex needs an even number of hex digits");
  for (size_t i = 0; i < hex.size(); i += 2) {
    unsigned v = 0;
    for (size_t k = i; k < i + 2; ++k) {
      char c = hex[k];
      unsigned d = c >= '0' && c <= '9' ? unsigned(c - '0')
                   : c >= 'a' && c <= 'f' ? unsigned(c - 'a' + 10)
                   : c >= 'A' && c <= 'F' ? unsigned(c - 'A' + 10)
                                          : 99u;
      if (d == 99u) throw InputError("serial-hex: '" + shown(hex) + "' is not hexadecimal");
      v = v * 16 + d;
    }
    out.push_back(uint8_t(v));
  }
  return out;
}

const char* const AT_USAGE =
    "expected at TIME hold|release CONTROL, at TIME serial \"text\", at TIME serial-hex HEX, "
    "at TIME audio-in silence|tone|FILE.wav or at TIME audio-frames FILE.wav";

// An instant since power-on, within the longest run.
Time instant_arg(const std::string& text, const std::string& usage) {
  auto t = parse_instant(text);
  if (!t)
    throw InputError("bad time '" + shown(text) + "' (seconds since power-on, as 12.5s, up to " +
                     format_instant(TIME_END) + "): " + usage);
  return *t;
}

// A WAV file the codec's input is taken from: read when the file is read,
// so that a bad one is refused before the run, and again when the step runs.
std::shared_ptr<Wav> wav_arg(const ScenarioStep& s, const std::string& name) {
  std::string path = relative(s, name);
  uint64_t size = 0;
  // Only a regular file: a pipe would wait for its writer, and read empty
  // when the step runs.
  std::string problem = regular_file_problem(path, MAX_WAV_INPUT, &size);
  if (!problem.empty()) throw InputError("WAV file " + shown(path, 200) + " " + problem);
  // Nothing to read (and files of the kernel's that say 0 bytes are not read).
  if (size == 0) throw InputError("WAV file " + shown(path, 200) + " is empty");
  std::string why;
  auto w = read_wav(path, &why);
  if (!w) throw InputError(shown(why, 300));
  return std::make_shared<Wav>(std::move(*w));
}

// Every argument of an `at` step; the WAV file of audio-in or audio-frames
// when there is one.
std::shared_ptr<Wav> check_at(const ScenarioStep& s) {
  if (s.args.size() != 3) throw InputError(AT_USAGE);
  instant_arg(s.args[0], AT_USAGE);
  const std::string& what = s.args[1];
  const std::string& arg = s.args[2];
  if (what == "hold" || what == "release") {
    if (!parse_control(arg)) throw InputError("unknown control '" + shown(arg) + "': " + AT_USAGE);
  } else if (what == "serial") {
    if (!utf8_to_latin1(arg)) throw InputError("text has characters outside ISO-8859-1");
  } else if (what == "serial-hex") {
    parse_hex(arg);
  } else if (what == "audio-in" && (arg == "silence" || arg == "tone")) {
  } else if (what == "audio-in" || what == "audio-frames") {
    return wav_arg(s, arg);
  } else {
    throw InputError("unknown action '" + shown(what) + "': " + AT_USAGE);
  }
  return nullptr;
}

Result step_at(ScenarioContext& c, const ScenarioStep& s) {
  std::shared_ptr<Wav> wav = check_at(s);
  Time t = *parse_instant(s.args[0]);
  const std::string& what = s.args[1];
  Harness& h = c.h;
  // The step before may have carried the board a few instructions past
  // its own instant (a slice ends on the first instruction boundary after
  // it); an input logged for that same instant is still on time, and the
  // scheduler carries it out before the core runs on.
  if (h.now() > t + LATE_TOLERANCE)
    return "expected to reach " + format_instant(t) + " for '" + what + "', but the board is at " +
           format_instant(h.now()) + " already";
  if (what == "hold" || what == "release") {
    session_control(h, t, *parse_control(s.args[2]), what == "hold");
  } else if (what == "serial") {
    session_serial(h, t, *utf8_to_latin1(s.args[2]));
  } else if (what == "serial-hex") {
    auto b = parse_hex(s.args[2]);
    session_serial(h, t, std::string(b.begin(), b.end()));
  } else if (what == "audio-in" && !wav) {
    bool tone = s.args[2] == "tone";
    session_input(h, t, [&h, tone] {
      set_audio_input(h, tone ? nullptr : std::make_unique<SilentInput>());
    });
  } else if (what == "audio-in") {
    session_input(h, t, [&h, wav] {
      feed_audio(h, std::move(wav->frames), wav->rate, InputCue::EachRecording);
    });
  } else {
    // By index from the codec's frame at `t`: the frame the session took k
    // frames after its start is the file's frame k.
    session_input(h, t, [&h, wav] { feed_audio(h, std::move(wav->frames), 0, InputCue::Now); });
  }
  run_to(h, t);
  return std::nullopt;
}

void check_wait_until(const ScenarioStep& s) {
  const char* usage = "expected wait-until TIME, as in 12.5s";
  if (s.args.size() != 1) throw InputError(usage);
  instant_arg(s.args[0], usage);
}

Result step_wait_until(ScenarioContext& c, const ScenarioStep& s) {
  check_wait_until(s);
  run_to(c.h, *parse_instant(s.args[0]));
  return std::nullopt;
}

// The 64-bit hash in hexadecimal, as the session log writes it.
uint64_t hash_arg(const ScenarioStep& s) {
  if (s.args.size() != 1) throw InputError("expect-screen-hash needs one hexadecimal hash");
  const std::string& a = s.args[0];
  bool hex = !a.empty() && a.size() <= 16 &&
             a.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
  if (!hex)
    throw InputError("expect-screen-hash: bad hash '" + shown(a) +
                     "' (1 to 16 hexadecimal digits)");
  return std::strtoull(a.c_str(), nullptr, 16);
}

Result step_expect_screen_hash(ScenarioContext& c, const ScenarioStep& s) {
  uint64_t want = hash_arg(s);
  uint64_t got = picture_hash(screen_levels(c.h));
  if (got == want) return std::nullopt;
  char buf[96];
  std::snprintf(buf, sizeof buf, "expected the picture with hash %016llx, saw %016llx",
                static_cast<unsigned long long>(want), static_cast<unsigned long long>(got));
  return std::string(buf);
}

// save-state FILE / load-state FILE: a relative name is in the run's
// output folder, as a screenshot's is, so that a scenario finds again what
// it saved.
std::string state_path(const ScenarioStep& s, const std::string& output_dir) {
  const std::string& path = s.args[0];
  return path[0] == '/' ? path : (output_dir.empty() ? "." : output_dir) + "/" + path;
}

void check_state_step(const ScenarioStep& s) {
  if (s.args.size() != 1 || s.args[0].empty())
    throw InputError("expected " + s.name + " FILE (a snapshot of the whole board)");
}

Result step_save_state(ScenarioContext& c, const ScenarioStep& s) {
  std::string path = state_path(s, c.screenshot_dir);
  try {
    c.h.save_state_file(path);
  } catch (const InputError& e) {
    return std::string("expected to save the board: ") + e.what();
  }
  c.h.machine().emit("snapshot", {{"saved", path}});
  return std::nullopt;
}

Result step_load_state(ScenarioContext& c, const ScenarioStep& s) {
  std::string path = state_path(s, c.screenshot_dir);
  try {
    c.h.load_state_file(path);
  } catch (const InputError& e) {
    return std::string("expected a snapshot of this board: ") + e.what();
  }
  c.h.machine().emit("snapshot", {{"loaded", path}});
  return std::nullopt;
}

}  // namespace

void register_session_steps() {
  register_step("save-state", step_save_state, check_state_step,
                [](const ScenarioStep& s, const std::string& dir) {
                  return std::vector<std::string>{state_path(s, dir)};
                });
  register_step("load-state", step_load_state, check_state_step);
  register_step("at", step_at, [](const ScenarioStep& s) { check_at(s); });
  register_step("wait-until", step_wait_until, check_wait_until);
  register_step("expect-screen-hash", step_expect_screen_hash,
                [](const ScenarioStep& s) { hash_arg(s); });
}

}  // namespace zorl
