// The GDB stub's reverse execution and snapshots (history.h): the "bs" and
// "bc" packets, and the monitor's snapshot and time commands.
#include <cstdio>

#include "gdb_stub.h"
#include "rsp.h"

namespace zorl {

namespace {

// The stop reply at the history's oldest point: GDB says there is no more
// history to go back through.
constexpr const char* HISTORY_BEGINS = "T05replaylog:begin;";

}  // namespace

void GdbStub::start_history() {
  history_ = std::make_unique<History>(*m_, opt_.history);
  // A run again goes without the points (the fast-forward skips then what
  // it skipped the first time) and gets them back after.
  history_->set_points([this] { m_->cpu().clear_debug_stops(); },
                       [this] {
                         std::vector<HwBudget::Point> held = points_;
                         points_.clear();
                         for (const HwBudget::Point& p : held) add_point(p);
                       });
}

std::string GdbStub::cmd_reverse(const std::string& p) {
  if (!history_ || !history_->enabled() || (p != "bs" && p != "bc")) return "";
  if (history_stale_) {
    history_stale_ = false;
    history_->restart();
  }
  std::string reply;
  if (p == "bs") {
    if (history_->step_back()) {
      last_stop_ = Stop::Step;
      reply = stop_reply();
    } else {
      reply = HISTORY_BEGINS;
    }
  } else if (auto hit = history_->continue_back()) {
    last_stop_ = hit->watch ? Stop::Watch : Stop::Breakpoint;
    stop_addr_ = hit->addr;
    stop_watch_ = hit->kind;
    reply = stop_reply();
  } else {
    reply = HISTORY_BEGINS;
  }
  tell_state(true);
  return reply;
}

std::optional<std::string> GdbStub::monitor_history(const std::vector<std::string>& w) {
  if (w.empty() || (w[0] != "snapshot" && w[0] != "time")) return std::nullopt;
  auto say = [&](const std::string& s) { send_packet("O" + rsp::hex(s + "\n")); };
  if (w[0] == "time") {
    if (w.size() != 1) return "E.usage: monitor time";
    // To the nanosecond: one instruction takes a few tens of them.
    Time t = m_->now();
    char at[40];
    std::snprintf(at, sizeof at, "%llu.%09llus", (unsigned long long)(t / SEC),
                  (unsigned long long)((t % SEC) / NS));
    say(std::string("virtual time ") + at + ", " + std::to_string(m_->instructions()) +
        " instructions");
    return "OK";
  }
  std::string usage = "E.usage: monitor snapshot save NAME, snapshot load NAME or snapshot list";
  if (!history_) return usage;
  if (w.size() == 2 && w[1] == "list") {
    for (const std::string& line : history_->list()) say(line);
    char buf[160];
    auto first = history_->oldest();
    std::snprintf(buf, sizeof buf, "reverse execution: %zu snapshots, %.1f MB%s%s",
                  history_->snapshots(), double(history_->bytes()) / (1 << 20),
                  first ? ", back to " : " (off)", first ? format_time(first->t).c_str() : "");
    say(buf);
    return "OK";
  }
  if (w.size() != 3 || (w[1] != "save" && w[1] != "load")) return usage;
  if (w[1] == "save") {
    try {
      history_->save_named(w[2]);
    } catch (const StateError& e) {
      say(std::string("cannot save the board: ") + e.what());
      return "E01";
    }
    say("saved " + w[2] + " at " + format_time(m_->now()));
    return "OK";
  }
  if (!history_->load_named(w[2])) {
    say("no snapshot named " + w[2] + " (monitor snapshot list)");
    return "E01";
  }
  say("loaded " + w[2] + ": the board is at " + format_time(m_->now()));
  return "OK";
}

}  // namespace zorl
