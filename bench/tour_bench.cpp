// Tour and idle benchmarks (not tests): the developers' tour of the player
// (tests/scenarios/tour.scn) and ten seconds of an idle main menu, each run
// with every skip, with register polls only (how the simulator first
// skipped), and without any fast-forward. Prints board and host seconds and
// their ratio, the instructions executed and skipped by kind, and whether
// the runs are the same to the bit: the trace (screens, serial bytes, LEDs,
// every event with its time), the sound played, and the time and
// instruction count after every scenario step.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench.h"
#include "harness/audio_io.h"
#include "harness/scenario.h"

using namespace zorl;

namespace {

using Clock = std::chrono::steady_clock;

struct Mode {
  const char* name;
  bool fast_forward, loops, alignment;
};
constexpr Mode ALL_SKIPS{"every skip", true, true, true};
constexpr Mode POLLS_ONLY{"register polls only", true, false, true};
constexpr Mode NO_FF{"no fast-forward", false, true, true};
constexpr Mode NO_ALIGN{"every skip, no alignment check", true, true, false};

struct Mark {
  uint64_t instructions;
  Time t;
  bool operator==(const Mark&) const = default;
};

struct Run {
  double host = 0;
  Time virt = 0;
  uint64_t instructions = 0;
  SkipStats counted, idle, poll;
  std::string trace;
  std::vector<PlayedFrame> sound;
  std::vector<Mark> marks;
  std::string failure;
};

HarnessOptions options(const Mode& m) {
  HarnessOptions o;
  o.elf = ZORL_TEST_ELF;
  o.media = ZORL_TEST_MEDIA;
  o.record_events = false;
  o.machine.fast_forward = m.fast_forward;
  o.machine.skip_loops = m.loops;
  o.machine.check_alignment = m.alignment;
  return o;
}

void finish(Run& r, Harness& h, Time v0, uint64_t i0, Clock::time_point t0) {
  r.host = std::chrono::duration<double>(Clock::now() - t0).count();
  r.virt = h.now() - v0;
  r.instructions = h.machine().instructions() - i0;
  const FastForward& f = h.machine().cpu().fast_forward();
  r.counted = f.counted_stats();
  r.idle = f.idle_stats();
  r.poll = f.poll_stats();
  r.sound = played_frames(h);
}

// Runs steps one at a time, marking each one's end.
bool run_steps(Harness& h, const std::vector<ScenarioStep>& steps, Run& r) {
  ScenarioContext ctx{h, "/tmp"};
  for (const ScenarioStep& s : steps) {
    ScenarioResult res = run_scenario(ctx, {s});
    r.marks.push_back({h.machine().instructions(), h.now()});
    if (!res.ok) {
      r.failure = res.message;
      return false;
    }
  }
  return true;
}

std::vector<ScenarioStep> without_screenshots(std::vector<ScenarioStep> steps) {
  std::vector<ScenarioStep> out;
  for (auto& s : steps)
    if (s.name != "screenshot") out.push_back(s);
  return out;
}

Run run_tour(const Mode& m) {
  Harness h(options(m));
  audio(h).played.set_limit(SIZE_MAX);  // all of it, to compare the runs
  Run r;
  h.machine().trace().subscribe([&](const TraceEvent& e) { r.trace += e.to_json() + "\n"; });
  auto steps = without_screenshots(parse_scenario(std::string(ZORL_SOURCE_DIR) + "/tests/scenarios/tour.scn"));
  auto t0 = Clock::now();
  run_steps(h, steps, r);
  finish(r, h, 0, 0, t0);
  return r;
}

// The main menu, reached as a person would, then left alone.
Run run_idle_menu(const Mode& m, Time idle) {
  Harness h(options(m));
  audio(h).played.set_limit(SIZE_MAX);  // all of it, to compare the runs
  Run r;
  std::string dir = std::string(ZORL_SOURCE_DIR) + "/tests/scenarios";
  auto step = [&](std::string name, std::vector<std::string> args) {
    return ScenarioStep{"idle-menu", 0, std::move(name), std::move(args), dir};
  };
  std::vector<ScenarioStep> to_menu = {step("wait-serial", {"Zorl Firmware 0.01", "1s"}),
                                       step("wait", {"1s"}), step("press", {"pb-left"}),
                                       step("wait-screen", {"MENU PRINCIPAL", "at", "60,0", "x2", "8s"}),
                                       step("wait", {"200ms"})};
  if (!run_steps(h, to_menu, r)) return r;
  h.machine().trace().subscribe([&](const TraceEvent& e) { r.trace += e.to_json() + "\n"; });
  Time v0 = h.now();
  uint64_t i0 = h.machine().instructions();
  const FastForward& f = h.machine().cpu().fast_forward();
  SkipStats c0 = f.counted_stats(), d0 = f.idle_stats(), p0 = f.poll_stats();
  auto t0 = Clock::now();
  h.run_for(idle);
  r.marks.push_back({h.machine().instructions(), h.now()});
  finish(r, h, v0, i0, t0);
  auto minus = [](SkipStats a, SkipStats b) { return SkipStats{a.skips - b.skips, a.instructions - b.instructions}; };
  r.counted = minus(r.counted, c0);
  r.idle = minus(r.idle, d0);
  r.poll = minus(r.poll, p0);
  return r;
}

bool same(const Run& a, const Run& b) {
  if (a.trace != b.trace || a.marks != b.marks || a.sound.size() != b.sound.size()) return false;
  for (size_t i = 0; i < a.sound.size(); ++i)
    if (a.sound[i].t != b.sound[i].t || !(a.sound[i].out == b.sound[i].out)) return false;
  return true;
}

void print(const Mode& m, const Run& r) {
  uint64_t skipped = r.counted.instructions + r.idle.instructions + r.poll.instructions;
  std::printf("  %-32s %8.3f s board %8.3f s host  board/host %8.1f  %11llu instr, %11llu executed\n",
              m.name, to_seconds(r.virt), r.host, to_seconds(r.virt) / r.host,
              (unsigned long long)r.instructions, (unsigned long long)(r.instructions - skipped));
  if (!r.failure.empty()) std::printf("    (failed: %s)\n", r.failure.c_str());
}

// What was skipped, by kind, and what was executed: instructions and the
// board time they stand for.
void print_kinds(const Run& r) {
  uint64_t skipped = r.counted.instructions + r.idle.instructions + r.poll.instructions;
  struct Row {
    const char* what;
    uint64_t skips, instr;
  } rows[] = {{"delay loops (sw_delay_*, debounce, calibration)", r.counted.skips, r.counted.instructions},
              {"idle loops (menus waiting on RAM flags)", r.idle.skips, r.idle.instructions},
              {"register polls (sound FIFO, keys, timers)", r.poll.skips, r.poll.instructions},
              {"executed", 0, r.instructions - skipped}};
  std::printf("    %-50s %10s %14s\n", "", "skips", "instructions");
  for (auto& row : rows)
    std::printf("    %-50s %10llu %14llu\n", row.what, (unsigned long long)row.skips,
                (unsigned long long)row.instr);
}

// The fast runs are short enough to repeat: the best of three stands for
// the host's speed (other work on the machine only ever slows a run down);
// every repeat must give the same run.
template <class F>
Run best_of_three(F run) {
  Run best = run();
  for (int i = 0; i < 2; ++i) {
    Run r = run();
    if (!same(r, best)) best.failure = "a repeated run differed";
    if (r.host < best.host) best.host = r.host;
  }
  return best;
}

}  // namespace

void bench_tour() {
  std::printf("The developers' tour (tests/scenarios/tour.scn, screenshots left out; the runs with\n"
              "skips are the best of three)\n");
  Run all = best_of_three([] { return run_tour(ALL_SKIPS); }), polls = run_tour(POLLS_ONLY),
      none = run_tour(NO_FF), noalign = best_of_three([] { return run_tour(NO_ALIGN); });
  for (auto [m, r] : {std::pair{&ALL_SKIPS, &all}, {&POLLS_ONLY, &polls}, {&NO_FF, &none},
                      {&NO_ALIGN, &noalign}})
    print(*m, *r);
  std::printf("  with every skip, by kind:\n");
  print_kinds(all);
  std::printf("  same trace, sound and per-step time and instructions as without fast-forward: %s\n",
              same(all, none) && same(polls, none) ? "yes" : "NO");
  // Without the alignment check the blocks take their loads as made to
  // SDRAM (docs/fidelity.md, "Time"): the boot ROM's are cheaper then, and
  // the run is another one.
  std::printf("  without the alignment check (loads timed as SDRAM's): %.3f s board, %s the run with it\n",
              to_seconds(noalign.virt), same(noalign, none) ? "the same as" : "not the same as");
  std::printf("  alignment check's cost on the tour: %.2fx\n\n", all.host / noalign.host);
  bench_figure("tour, board/host", to_seconds(polls.virt) / polls.host, to_seconds(all.virt) / all.host);

  std::printf("An idle main menu, 10 s of board time\n");
  Run idle_all = best_of_three([] { return run_idle_menu(ALL_SKIPS, 10 * SEC); }), idle_polls = run_idle_menu(POLLS_ONLY, 10 * SEC),
      idle_none = run_idle_menu(NO_FF, 10 * SEC);
  for (auto [m, r] : {std::pair{&ALL_SKIPS, &idle_all}, {&POLLS_ONLY, &idle_polls}, {&NO_FF, &idle_none}})
    print(*m, *r);
  print_kinds(idle_all);
  std::printf("  same trace and instructions as without fast-forward: %s\n",
              same(idle_all, idle_none) && same(idle_polls, idle_none) ? "yes" : "NO");
  std::printf("  host core used while idle at real time: %.3f %%\n\n",
              100.0 * idle_all.host / to_seconds(idle_all.virt));
  bench_figure("idle menu, board/host", to_seconds(idle_polls.virt) / idle_polls.host,
               to_seconds(idle_all.virt) / idle_all.host);
}
