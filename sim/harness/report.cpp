#include "report.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "../core/files.h"

namespace zorl {

namespace {

// mkdir -p: every missing folder of the path.
void make_dirs(const std::string& path) {
  std::string part;
  std::istringstream in(path);
  std::string piece;
  if (!path.empty() && path[0] == '/') part = "/";
  while (std::getline(in, piece, '/')) {
    if (piece.empty()) continue;
    part += piece;
    if (::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST)
      throw InputError("report folder " + path + ": cannot create " + part + ": " +
                       std::strerror(errno));
    part += "/";
  }
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    throw InputError("report folder " + path + " is not a folder");
}

std::string html(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// Virtual time for people: "12.345 s", to the millisecond.
std::string seconds(Time t) {
  char b[32];
  std::snprintf(b, sizeof b, "%llu.%03llu s", (unsigned long long)(t / SEC),
                (unsigned long long)((t % SEC) / MS));
  return b;
}

std::string fixed(double v, int decimals) {
  char b[32];
  std::snprintf(b, sizeof b, "%.*f", decimals, v);
  return b;
}

// Splits a scenario line into the step and its trailing comment ('#'
// outside quoted text).
std::pair<std::string, std::string> split_comment(const std::string& line) {
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (quoted && c == '\\') {
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (c == '#' && !quoted) {
      return {line.substr(0, i), line.substr(i + 1)};
    }
  }
  return {line, ""};
}

std::string trim(std::string s) {
  size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t\r");
  return s.substr(a, b - a + 1);
}

bool is_relative(const std::string& p) { return !p.empty() && p[0] != '/'; }

void write_text(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary);
  if (!f) throw InputError("report: cannot write " + path);
  f << text;
  if (!f) throw InputError("report: cannot write " + path);
}

}  // namespace

double RunFigures::ratio() const {
  if (host_seconds < 1e-6) return 0;
  return to_seconds(virtual_time) / host_seconds;
}

std::string RunFigures::describe() const {
  return "virtual " + format_time(virtual_time) + ", host " + fixed(host_seconds, 2) + "s, " +
         fixed(ratio(), 1) + "x real time";
}

Report::Report(Harness& h, std::string dir) : h_(h), dir_(std::move(dir)) {
  if (dir_.empty()) throw InputError("report: no folder given");
  while (dir_.size() > 1 && dir_.back() == '/') dir_.pop_back();
  make_dirs(dir_);
  std::string trace = dir_ + "/trace.jsonl";
  FILE* f = std::fopen(trace.c_str(), "wb");
  if (!f) throw InputError("report: cannot write " + trace + ": " + std::strerror(errno));
  trace_file_ = f;
  sub_ = h_.machine().trace().subscribe([this](const TraceEvent& e) {
    FILE* out = static_cast<FILE*>(trace_file_);
    std::string j = e.to_json();
    j += '\n';
    std::fwrite(j.data(), 1, j.size(), out);
    bool found = false;
    for (auto& c : counts_)
      if (c.first == e.type) {
        ++c.second;
        found = true;
        break;
      }
    if (!found) counts_.emplace_back(e.type, 1);
    if (e.type == "led") {
      changes_.push_back({e.t, e.get_str("led") + " LED", e.get_int("on") != 0, ""});
    } else if (e.type == "screen") {
      bool on = e.get_int("on") != 0;
      // A new picture is not a change of the display's state.
      if (display_on_ == on) return;
      display_on_ = on;
      changes_.push_back({e.t, "display", on, on ? "" : e.get_str("reason")});
    } else if (e.type == "input") {
      inputs_.push_back({e.t, e.get_str("control"), e.get_int("pressed") != 0});
    }
  });
}

Report::~Report() {
  h_.machine().trace().unsubscribe(sub_);
  if (trace_file_) std::fclose(static_cast<FILE*>(trace_file_));
}

ScenarioResult Report::run(ScenarioContext& ctx, const std::vector<ScenarioStep>& steps) {
  // The scenario as written, for the page: each step's own line and the
  // comment lines right above it.
  std::vector<std::string> lines;
  if (!steps.empty()) {
    scenario_ = steps.front().file;
    // Read again only when it is a file: a pipe has been read already.
    uint64_t size = 0;
    if (regular_file_problem(scenario_, MAX_TEXT_INPUT, &size).empty()) {
      try {
        // Split as the reader splits it, so that line numbers agree.
        std::string text = read_input_file(scenario_, MAX_TEXT_INPUT, "scenario");
        for (std::string_view l : scenario_lines(text)) lines.emplace_back(l);
      } catch (const InputError&) {
        // Changed since it was read: the page shows the steps as parsed.
      }
    }
  }
  records_.clear();
  // The comment block the file opens with describes the whole scenario.
  description_.clear();
  size_t head = 0;
  for (; head < lines.size(); ++head) {
    std::string t = trim(lines[head]);
    if (t.empty() || t[0] != '#') break;
    description_ += (description_.empty() ? "" : " ") + trim(t.substr(1));
  }
  for (auto& s : steps) {
    StepRecord r;
    r.line = s.line;
    r.name = s.name;
    if (s.line >= 1 && size_t(s.line) <= lines.size()) {
      auto [code, trailing] = split_comment(lines[size_t(s.line) - 1]);
      r.source = trim(code);
      std::string above;
      for (int k = s.line - 2; k >= int(head); --k) {
        std::string t = trim(lines[size_t(k)]);
        if (t.empty() || t[0] != '#') break;
        above = trim(t.substr(1)) + (above.empty() ? "" : " " + above);
      }
      r.comment = trim(trailing).empty() ? above : (above.empty() ? "" : above + " ") + trim(trailing);
    } else {
      r.source = s.name;
      for (auto& a : s.args) r.source += " " + a;
    }
    if (s.name == "screenshot" && !s.args.empty()) {
      // A relative path lands in the report's folder; an absolute one is
      // where the step put it, and the page can still show it.
      r.image = is_relative(s.args[0]) ? s.args[0] : "file://" + s.args[0];
    }
    records_.push_back(std::move(r));
  }

  ctx.screenshot_dir = dir_;
  host_start_ = std::chrono::steady_clock::now();
  started_ = true;
  result_ = ScenarioResult{};
  for (size_t i = 0; i < steps.size(); ++i) {
    StepRecord& r = records_[i];
    r.start = h_.now();
    ScenarioResult one = run_scenario(ctx, {steps[i]});
    r.end = h_.now();
    ++result_.steps_run;
    if (!one.ok) {
      r.verdict = one.stopped ? StepRecord::Verdict::Stopped : StepRecord::Verdict::Failed;
      r.message = one.message;
      result_.ok = false;
      result_.stopped = one.stopped;
      result_.message = one.message;
      break;
    }
    r.verdict = StepRecord::Verdict::Passed;
  }
  host_seconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - host_start_).count();
  return result_;
}

RunFigures Report::write() {
  RunFigures f;
  f.virtual_time = h_.now();
  f.host_seconds = started_ ? host_seconds_ : 0;
  if (FILE* t = static_cast<FILE*>(trace_file_)) std::fflush(t);

  // CR LF as sent; the log file keeps the bytes, the page shows them as text.
  write_text(dir_ + "/serial.log", h_.serial());
  write_text(dir_ + "/index.html", page(f));
  write_text(dir_ + "/figures.txt", "virtual duration " + seconds(f.virtual_time) + "\nhost time " +
                                        fixed(f.host_seconds, 2) + " s\nratio " + fixed(f.ratio(), 1) +
                                        "x real time\n");
  return f;
}

std::vector<std::string> Report::sound_files() const {
  // The sound written into the folder (the audio output's WAV), and the one
  // named explicitly, as the page links them.
  std::vector<std::string> out;
  if (!audio_.empty()) {
    std::string src = audio_;
    if (src.compare(0, dir_.size() + 1, dir_ + "/") == 0) src = src.substr(dir_.size() + 1);
    else if (src[0] == '/') src = "file://" + src;
    out.push_back(src);
  }
  std::vector<std::string> found;
  if (DIR* d = ::opendir(dir_.c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n.size() > 4 && n.compare(n.size() - 4, 4, ".wav") == 0) found.push_back(n);
    }
    ::closedir(d);
  }
  std::sort(found.begin(), found.end());
  for (auto& n : found)
    if (std::find(out.begin(), out.end(), n) == out.end()) out.push_back(n);
  return out;
}

std::string Report::timeline() const {
  const Time end = h_.now() ? h_.now() : 1;
  const int W = 960, left = 90, lane_h = 22, gap = 8;
  const std::vector<std::string> lanes = {"display", "left LED", "right LED"};
  int height = int(lanes.size() + 1) * (lane_h + gap) + 30;
  auto x_of = [&](Time t) {
    return left + int((unsigned __int128)(t) * unsigned(W - left - 10) / end);
  };
  std::ostringstream o;
  o << "<svg class=\"timeline\" viewBox=\"0 0 " << W << " " << height << "\" width=\"" << W
    << "\" height=\"" << height << "\" xmlns=\"http://www.w3.org/2000/svg\">\n";
  int y = 4;
  for (auto& lane : lanes) {
    o << "<text x=\"4\" y=\"" << y + 15 << "\">" << html(lane) << "</text>\n";
    o << "<rect x=\"" << left << "\" y=\"" << y << "\" width=\"" << W - left - 10 << "\" height=\""
      << lane_h << "\" class=\"off\"/>\n";
    bool on = false;
    Time since = 0;
    std::string note;
    auto bar = [&](Time a, Time b) {
      int xa = x_of(a), xb = x_of(b);
      o << "<rect x=\"" << xa << "\" y=\"" << y << "\" width=\"" << std::max(1, xb - xa)
        << "\" height=\"" << lane_h << "\" class=\"" << (lane == "display" ? "disp" : "on")
        << "\"><title>" << html(lane) << " on from " << seconds(a) << " to " << seconds(b)
        << "</title></rect>\n";
    };
    for (auto& c : changes_) {
      if (c.lane != lane) continue;
      if (c.on && !on) since = c.t;
      if (!c.on && on) bar(since, c.t);
      on = c.on;
    }
    if (on) bar(since, h_.now());
    y += lane_h + gap;
  }
  o << "<text x=\"4\" y=\"" << y + 15 << "\">inputs</text>\n";
  for (auto& in : inputs_) {
    if (!in.pressed) continue;
    int x = x_of(in.t);
    o << "<line x1=\"" << x << "\" y1=\"" << y << "\" x2=\"" << x << "\" y2=\"" << y + lane_h
      << "\" class=\"press\"><title>" << html(in.control) << " pressed at " << seconds(in.t)
      << "</title></line>\n";
  }
  y += lane_h + gap;
  // A scale: ten ticks across the run.
  for (int k = 0; k <= 10; ++k) {
    Time t = Time((unsigned __int128)(end) * unsigned(k) / 10);
    int x = x_of(t);
    o << "<line x1=\"" << x << "\" y1=\"" << y << "\" x2=\"" << x << "\" y2=\"" << y + 5
      << "\" class=\"tick\"/><text x=\"" << x << "\" y=\"" << y + 18
      << "\" text-anchor=\"middle\" class=\"scale\">" << fixed(to_seconds(t), 1) << "</text>\n";
  }
  o << "</svg>\n";
  return o.str();
}

std::string Report::page(const RunFigures& f) const {
  std::ostringstream o;
  std::string name = scenario_.empty() ? std::string("scenario") : scenario_.substr(scenario_.rfind('/') + 1);
  bool ok = result_.ok && started_;
  o << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>"
    << html(name) << " - Zorl run report</title>\n<style>\n"
       "body{font-family:sans-serif;margin:1.5em auto;max-width:1000px;color:#222}\n"
       "h1{font-size:1.4em}h2{font-size:1.15em;margin-top:1.6em;border-bottom:1px solid #ccc}\n"
       ".verdict{display:inline-block;padding:.2em .7em;border-radius:4px;color:#fff;font-weight:bold}\n"
       ".pass{background:#2a7d2a}.fail{background:#b02020}.notrun{background:#888}\n"
       "table{border-collapse:collapse;width:100%}td,th{padding:.25em .5em;border-bottom:1px solid #e4e4e4;"
       "text-align:left;vertical-align:top}\n"
       "td.t{white-space:nowrap;font-variant-numeric:tabular-nums}code{font-size:.95em}\n"
       ".comment{color:#666;font-size:.9em}.msg{color:#b02020}\n"
       "img.shot{border:1px solid #999;image-rendering:pixelated;width:480px;display:block;margin:.3em 0}\n"
       "pre{background:#f5f5f5;padding:.6em;max-height:24em;overflow:auto}\n"
       "svg.timeline text{font-size:12px;font-family:sans-serif}\n"
       "rect.off{fill:#eee}rect.on{fill:#e0a000}rect.disp{fill:#6a8fd0}line.press{stroke:#b02020;stroke-width:2}\n"
       "line.tick{stroke:#888}text.scale{fill:#555}\n"
       "</style>\n</head>\n<body>\n";
  o << "<h1>" << html(name) << " <span class=\"verdict "
    << (ok ? "pass\">passed" : result_.stopped ? "notrun\">stopped" : "fail\">failed")
    << "</span></h1>\n";
  if (!description_.empty()) o << "<p>" << html(description_) << "</p>\n";
  if (!result_.ok) o << "<p class=\"msg\">" << html(result_.message) << "</p>\n";

  o << "<h2>Figures</h2>\n<table>\n"
    << "<tr><th>virtual duration</th><td>" << seconds(f.virtual_time) << "</td></tr>\n"
    << "<tr><th>host time</th><td>" << fixed(f.host_seconds, 2) << " s</td></tr>\n"
    << "<tr><th>ratio</th><td>" << fixed(f.ratio(), 1) << "&times; real time</td></tr>\n"
    << "<tr><th>steps</th><td>" << result_.steps_run << " run of " << records_.size() << "</td></tr>\n"
    << "<tr><th>instructions</th><td>" << h_.machine().instructions() << "</td></tr>\n"
    << "<tr><th>events</th><td>";
  for (size_t i = 0; i < counts_.size(); ++i)
    o << (i ? ", " : "") << html(counts_[i].first) << " " << counts_[i].second;
  o << "</td></tr>\n</table>\n";

  o << "<h2>Steps</h2>\n<table>\n<tr><th>line</th><th>start</th><th>took</th><th>step</th><th>verdict</th></tr>\n";
  for (auto& r : records_) {
    const char* cls = r.verdict == StepRecord::Verdict::Passed   ? "pass"
                      : r.verdict == StepRecord::Verdict::Failed ? "fail"
                                                                 : "notrun";
    const char* word = r.verdict == StepRecord::Verdict::Passed    ? "passed"
                       : r.verdict == StepRecord::Verdict::Failed  ? "failed"
                       : r.verdict == StepRecord::Verdict::Stopped ? "stopped"
                                                                   : "not run";
    bool ran = r.verdict != StepRecord::Verdict::NotRun;
    o << "<tr><td class=\"t\">" << r.line << "</td><td class=\"t\">" << (ran ? seconds(r.start) : "")
      << "</td><td class=\"t\">" << (ran ? seconds(r.end - r.start) : "") << "</td><td>";
    if (!r.comment.empty()) o << "<div class=\"comment\">" << html(r.comment) << "</div>";
    o << "<code>" << html(r.source) << "</code>";
    if (r.verdict == StepRecord::Verdict::Failed) o << "<div class=\"msg\">" << html(r.message) << "</div>";
    if (r.verdict == StepRecord::Verdict::Passed && !r.image.empty())
      o << "<img class=\"shot\" src=\"" << html(r.image) << "\" alt=\"" << html(r.image) << "\">";
    o << "</td><td><span class=\"verdict " << cls << "\">" << word << "</span></td></tr>\n";
  }
  o << "</table>\n";

  o << "<h2>Sound</h2>\n";
  std::vector<std::string> sounds = sound_files();
  if (sounds.empty()) o << "<p>No sound was recorded for this run.</p>\n";
  for (auto& src : sounds)
    o << "<p><audio controls preload=\"metadata\" src=\"" << html(src) << "\"></audio> <a href=\""
      << html(src) << "\">" << html(src) << "</a></p>\n";

  o << "<h2>Timeline</h2>\n" << timeline();
  o << "<table>\n<tr><th>virtual time</th><th>change</th></tr>\n";
  for (auto& c : changes_)
    o << "<tr><td class=\"t\">" << seconds(c.t) << "</td><td>" << html(c.lane) << " "
      << (c.lane == "display" ? (c.on ? "shows a picture" : "blank") : (c.on ? "on" : "off"))
      << (c.note.empty() ? "" : " (" + html(c.note) + ")") << "</td></tr>\n";
  o << "</table>\n";

  std::string serial;
  for (char c : h_.serial())
    if (c != '\r') serial += c;
  o << "<h2>Serial port 0</h2>\n<pre>" << html(latin1_to_utf8(serial)) << "</pre>\n"
    << "<p><a href=\"serial.log\">serial.log</a> (the bytes as sent) &middot; "
       "<a href=\"trace.jsonl\">trace.jsonl</a> (every board event, JSON Lines)</p>\n";
  o << "</body>\n</html>\n";
  return o.str();
}

}  // namespace zorl
