// The core's timing (not a test): the micro-benchmarks of
// tests/images/cycle_bench.cpp, timed from inside the board, against the
// manual's cycles for the board's bank set-up; what the timing costs the
// host on the tour (--timing cycles against --timing flat, and the exact
// reference); and the firmware's own figures under each: its start-up
// calibration (loop_s) and the busy loop's cycles a pass.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>

#include "../tests/images/cycle_bench.h"
#include "bench.h"
#include "harness/harness.h"
#include "harness/scenario.h"

using namespace zorl;

namespace {

using Clock = std::chrono::steady_clock;

void micro_benchmarks() {
  HarnessOptions o;
  o.elf = std::string(ZORL_TEST_IMAGES) + "/cycle_bench.elf";
  o.bare = true;
  o.record_events = false;
  Harness h(o);
  h.expect_warning("cache");
  h.expect_warning("not-modelled");
  if (!h.run_until_exit(5 * SEC)) {
    std::printf("  (the micro-benchmarks did not finish)\n");
    return;
  }
  uint32_t passes = h.read32(h.symbol("cycle_bench_passes"));
  uint32_t ticks = h.symbol("cycle_bench_ticks");
  std::printf("  %-40s %12s %10s\n", "micro-benchmark (cycles a pass)", "simulated", "manual");
  for (size_t i = 0; i < std::size(cycle_bench::BENCHES); ++i) {
    double cycles = 2.0 * h.read32(ticks + 4 * uint32_t(i)) / passes;  // timer 1: MCLK / 2
    std::printf("  %-40s %12.2f %10u\n", cycle_bench::BENCHES[i].name, cycles,
                cycle_bench::BENCHES[i].cycles);
  }
}

struct TourRun {
  double host = 1e9;
  Time board = 0;
  uint64_t fast = 0, exact = 0;
  bool ok = false;
};

TourRun tour(CoreTiming timing) {
  HarnessOptions o;
  o.elf = ZORL_TEST_ELF;
  o.media = ZORL_TEST_MEDIA;
  o.record_events = false;
  o.machine.timing = timing;
  Harness h(o);
  std::vector<ScenarioStep> steps;
  for (auto& s : parse_scenario(std::string(ZORL_SOURCE_DIR) + "/tests/scenarios/tour.scn"))
    if (s.name != "screenshot") steps.push_back(s);
  ScenarioContext ctx{h, "/tmp"};
  auto t0 = Clock::now();
  ScenarioResult r = run_scenario(ctx, steps);
  TourRun t;
  t.host = std::chrono::duration<double>(Clock::now() - t0).count();
  t.board = h.now();
  t.ok = r.ok;
  t.fast = h.machine().cpu().fast_cycles();
  t.exact = h.machine().cpu().exact_cycles();
  return t;
}

TourRun best_of_three(CoreTiming timing) {
  TourRun best = tour(timing);
  for (int i = 0; i < 2; ++i) {
    TourRun r = tour(timing);
    if (r.host < best.host) best.host = r.host;
  }
  return best;
}

// The firmware's start-up calibration: iterations of its busy loop a second.
uint32_t loop_s(CoreTiming timing) {
  HarnessOptions o;
  o.elf = ZORL_TEST_ELF;
  o.record_events = false;
  o.machine.timing = timing;
  Harness h(o);
  h.call("sys_init");
  h.call("timers_init");  // the calibration, as keypad_init and pbs_init call it
  return h.read32(h.symbol("loop_s"));
}

}  // namespace

void bench_cycles() {
  std::printf("The core's timing: the ARM7TDMI's cycles and the memory bus's (--timing cycles)\n");
  micro_benchmarks();
  TourRun cycles = best_of_three(CoreTiming::Cycles), flat = best_of_three(CoreTiming::Flat);
  TourRun exact = tour(CoreTiming::Exact);
  std::printf("  the tour (screenshots left out; best of three):\n");
  std::printf("    --timing flat    %8.3f s board %7.3f s host%s\n", to_seconds(flat.board), flat.host,
              flat.ok ? "" : "  (a step failed)");
  std::printf("    --timing cycles  %8.3f s board %7.3f s host, %+.1f %% against flat%s\n",
              to_seconds(cycles.board), cycles.host, 100.0 * (cycles.host / flat.host - 1),
              cycles.ok ? "" : "  (a step failed)");
  std::printf("    --timing exact   %8.3f s board %7.3f s host; cycles run %llu, the block-wise "
              "count of the same run %+.3f %%%s\n",
              to_seconds(exact.board), exact.host, (unsigned long long)exact.exact,
              100.0 * (double(exact.fast) - double(exact.exact)) / double(exact.exact),
              exact.ok ? "" : "  (a step failed)");
  uint32_t ls_cycles = loop_s(CoreTiming::Cycles), ls_flat = loop_s(CoreTiming::Flat);
  std::printf("  the start-up calibration, loop_s: %u with --timing cycles (%.1f cycles a pass of "
              "busy_loop at 64 MHz), %u with --timing flat (%.1f)\n\n",
              ls_cycles, ls_cycles ? 64e6 / ls_cycles : 0.0, ls_flat,
              ls_flat ? 64e6 / ls_flat : 0.0);
}
