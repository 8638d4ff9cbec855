// Snapshots and reverse execution (not tests): the size of a snapshot of
// the board and the time to save and restore one, in memory and as a
// file's bytes; the time one reverse-stepi takes 10 s and 60 s into the
// tour (History::step_back, as the GDB stub's bs runs it); and what the
// ring of snapshots that reverse execution keeps costs the tour's speed
// (the debugger's hook called between slices either way).
#include <algorithm>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench.h"
#include "debug/history.h"
#include "harness/scenario.h"

using namespace zorl;

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

HarnessOptions options() {
  HarnessOptions o;
  o.elf = ZORL_TEST_ELF;
  o.media = ZORL_TEST_MEDIA;
  o.record_events = false;
  return o;
}

// The tour's steps without its screenshots; `before_off`: without the
// power-off at its end either, so that the board stays on after it.
std::vector<ScenarioStep> tour(bool before_off) {
  std::vector<ScenarioStep> out;
  for (ScenarioStep& s :
       parse_scenario(std::string(ZORL_SOURCE_DIR) + "/tests/scenarios/tour.scn")) {
    if (before_off && s.name == "press" && !s.args.empty() && s.args[0] == "keyf") break;
    if (s.name != "screenshot") out.push_back(std::move(s));
  }
  return out;
}

// Runs the steps until the board is at `until` (the idle board after the
// last step), false when a step fails.
// (A step in the middle is cut short there: the machine is told to stop,
// as by a signal, between two slices.)
bool run_tour_to(Harness& h, const std::vector<ScenarioStep>& steps, Time until,
                 History* history = nullptr) {
  static volatile std::sig_atomic_t stop = 0;
  stop = 0;
  Machine& m = h.machine();
  m.set_interrupt(&stop);
  m.set_debug_hook([&] {
    if (history) history->between_slices();
    if (m.now() >= until) stop = 1;
  });
  ScenarioContext ctx{h, "/tmp"};
  bool ok = true;
  for (const ScenarioStep& s : steps) {
    if (stop || m.now() >= until) break;
    ScenarioResult r = run_scenario(ctx, {s});
    if (!r.ok && !r.stopped) {
      ok = false;
      break;
    }
  }
  if (!stop && m.now() < until) h.run_for(until - m.now());
  m.set_debug_hook({});
  m.set_interrupt(nullptr);
  return ok;
}

// Each way five times, the fastest of each: the tour takes a fifth of a
// second here, and the host's noise is a few per cent of that.
void ring_cost() {
  auto steps = tour(false);
  double host[3] = {1e9, 1e9, 1e9};
  size_t snaps = 0, bytes = 0;
  for (int round = 0; round < 5; ++round)
    for (int mode = 0; mode < 3; ++mode) {
      Harness h(options());
      std::unique_ptr<History> history;
      if (mode == 2) history = std::make_unique<History>(h.machine(), HistoryOptions{});
      auto t0 = Clock::now();
      bool ok = true;
      if (mode == 0) {
        ScenarioContext ctx{h, "/tmp"};
        ok = run_scenario(ctx, steps).ok;
      } else {
        ok = run_tour_to(h, steps, TIME_END, history.get());
      }
      host[mode] = std::min(host[mode], since(t0));
      if (!ok) std::printf("  (the tour failed)\n");
      if (history) {
        snaps = history->snapshots();
        bytes = history->bytes();
      }
    }
  HistoryOptions o;
  std::printf("  the tour: %.3f s of host time; with a debugger's hook between slices %.3f s;\n"
              "  with the ring of snapshots too (every %.0f ms, %zu MB) %.3f s: the ring costs "
              "%.1f %% (%zu snapshots, %.1f MB held at the end; the fastest of five runs each)\n",
              host[0], host[1], to_seconds(o.every) * 1e3, o.budget >> 20, host[2],
              100 * (host[2] / host[1] - 1), snaps, double(bytes) / (1 << 20));
}

void save_and_restore() {
  Harness h(options());
  run_tour_to(h, tour(false), 10 * SEC);
  Machine& m = h.machine();
  constexpr int N = 20;
  std::vector<uint8_t> file;
  auto t0 = Clock::now();
  for (int i = 0; i < N; ++i) file = h.save_state();
  double save_file = since(t0) / N;
  t0 = Clock::now();
  for (int i = 0; i < N; ++i) h.load_state(file.data(), file.size());
  double load_file = since(t0) / N;
  std::shared_ptr<Snapshot> full;
  t0 = Clock::now();
  for (int i = 0; i < N; ++i) full = m.save_state();
  double save_mem = since(t0) / N;
  t0 = Clock::now();
  for (int i = 0; i < N; ++i) m.load_state(*full);
  double load_mem = since(t0) / N;
  // A ring's snapshot: 100 ms after the one before, sharing what was not written.
  std::shared_ptr<Snapshot> base = m.save_state(full.get());
  h.run_for(100 * MS);
  t0 = Clock::now();
  std::shared_ptr<Snapshot> next = m.save_state(base.get());
  double save_next = since(t0);
  std::printf("  at %.1f s of the tour: a snapshot file of %.2f MB (the models' state %.0f KB, "
              "the rest SDRAM's pages that are not zero)\n",
              to_seconds(h.now()), double(file.size()) / (1 << 20),
              double(full->state.size()) / 1024);
  std::printf("  save %.2f ms, restore %.2f ms as a file's bytes (checksum included); in memory "
              "%.2f ms and %.2f ms\n",
              save_file * 1e3, load_file * 1e3, save_mem * 1e3, load_mem * 1e3);
  std::printf("  the next ring snapshot 100 ms later: %.0f KB of its own, taken in %.3f ms\n",
              double(next->bytes()) / 1024, save_next * 1e3);
}

void reverse_stepi(Time at, bool before_off) {
  Harness h(options());
  History history(h.machine(), HistoryOptions{});
  run_tour_to(h, tour(before_off), at, &history);
  history.note_stop();
  constexpr int N = 10;
  double worst = 0, total = 0;
  bool ok = true;
  for (int i = 0; i < N; ++i) {
    uint64_t before = h.machine().instructions();
    auto t0 = Clock::now();
    ok = history.step_back() && ok;
    double s = since(t0);
    ok = ok && h.machine().instructions() == before - 1;
    total += s;
    worst = std::max(worst, s);
  }
  std::printf("  reverse-stepi at %.1f s%s: %.1f ms on average, %.1f ms at most (%d in a row)%s\n",
              to_seconds(h.now()), before_off ? " (the tour before its power-off, then idle)" : "",
              total / N * 1e3, worst * 1e3, N,
              ok ? "" : "  (a step did not go back one instruction)");
}

}  // namespace

void bench_snapshots() {
  std::printf("Snapshots and reverse execution\n");
  save_and_restore();
  reverse_stepi(10 * SEC, false);
  reverse_stepi(60 * SEC, true);
  ring_cost();
}
