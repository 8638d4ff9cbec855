// Simulator speed benchmark (not a test): prints, for two CPU-bound loops in
// test images (one in registers, one through memory) and for the
// firmware's boot up to the end of its banner, the instructions executed,
// virtual and host seconds and their ratio, and the same loops on bare
// Unicorn without any of the board's models and, as a yardstick, on QEMU's
// system emulator when it is installed; then the start-up, display, sound,
// tour, idle, memory and idle web board sections, and a closing table of
// before and after.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "bench.h"
#include "core/cpu.h"
#include "core/elf.h"
#include "harness/harness.h"

using namespace zorl;
using Clock = std::chrono::steady_clock;

namespace {
struct Figure {
  const char* what;
  double before, after;
};
std::vector<Figure>& figures() {
  static std::vector<Figure> f;
  return f;
}
}  // namespace

void bench_figure(const char* what, double before, double after) {
  figures().push_back({what, before, after});
}

namespace {

double secs(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void report(const char* what, uint64_t instr, Time virt, double host) {
  std::printf("%-34s %12llu instr  %9.4f s virtual  %8.4f s host  virtual/host %7.2f  %6.1f Minstr/s\n",
              what, (unsigned long long)instr, to_seconds(virt), host, to_seconds(virt) / host,
              double(instr) / host / 1e6);
}

// The same image on the emulator alone: no block hook, no devices, no time.
double bare_emulator(const std::string& elf, uint32_t* result) {
  ElfImage img = ElfImage::load(elf);
  BareEmulator bare(img);
  auto t0 = Clock::now();
  bare.call(*img.address_of("main"));
  double host = secs(Clock::now() - t0);
  *result = bare.read32(*img.address_of("cpu_loop_result"));
  return host;
}

// One loop image on the full board (with and without the alignment
// check) and on bare Unicorn.
void bench_loop(const char* name, const char* count_symbol) {
  std::string elf = std::string(ZORL_TEST_IMAGES) + "/" + name + ".elf";
  double host[2] = {0, 0};
  uint64_t instr = 0;
  uint32_t full_result = 0;
  Time virt = 0;
  for (int align = 1; align >= 0; --align) {
    HarnessOptions o;
    o.elf = elf;
    o.record_events = false;
    o.machine.check_alignment = align;
    o.bare = true;  // a test program: no fatal-error stop
    // The best of three: other work on the machine only slows a run down.
    std::unique_ptr<Harness> hp;
    host[align] = 1e9;
    for (int i = 0; i < 3; ++i) {
      hp = std::make_unique<Harness>(o);
      auto t0 = Clock::now();
      bool done = hp->run_until_exit(60 * SEC);
      host[align] = std::min(host[align], secs(Clock::now() - t0));
      if (!done) std::printf("  (%s did not finish)\n", name);
    }
    Harness& h = *hp;
    instr = h.machine().instructions();
    virt = h.now();
    full_result = h.read32(h.symbol("cpu_loop_result"));
    std::string what = std::string(name) + (align ? " (full board)" : " (no alignment check)");
    report(what.c_str(), instr, virt, host[align]);
  }
  uint32_t bare_result = 0;
  double bare = 1e9;
  for (int i = 0; i < 3; ++i) bare = std::min(bare, bare_emulator(elf, &bare_result));
  if (bare_result != full_result)
    std::printf("  (results differ: %08x on the board, %08x on bare Unicorn)\n", full_result,
                bare_result);
  std::string what = std::string(name) + " (bare Unicorn)";
  std::printf("%-34s %12llu instr  %28s %8.4f s host  %26s %6.1f Minstr/s\n", what.c_str(),
              (unsigned long long)instr, "", bare, "", double(instr) / bare / 1e6);
  std::printf("  the full board runs it at %.0f %% of bare Unicorn's speed (%.0f %% without the "
              "alignment check)\n"
              "  (bare Unicorn has its memory writable, and then each store to RAM takes this "
              "Unicorn's slow path for RAM that may hold code; the board's stores to SDRAM are "
              "made by a hook)\n",
              100.0 * bare / host[1], 100.0 * bare / host[0]);
  bench_qemu_loop(name, count_symbol, instr, host[1], bare);
}

}  // namespace

int main(int argc, char** argv) {
  // With names given (loops, boot, startup, display, audio, gdb, tour, web,
  // snapshots, memory, idle-web, cycles), only those
  // sections run.
  auto wanted = [&](const char* section) {
    if (argc < 2) return true;
    for (int i = 1; i < argc; ++i)
      if (std::string(argv[i]) == section) return true;
    return false;
  };
  for (int i = 1; i < argc; ++i) {
    static const char* known[] = {"loops", "boot", "startup",   "display", "audio",    "gdb",
                                  "tour",  "web",  "snapshots", "memory",  "idle-web", "cycles"};
    if (std::none_of(std::begin(known), std::end(known),
                     [&](const char* k) { return std::string(argv[i]) == k; })) {
      std::fprintf(stderr,
                   "zorl-bench: unknown section '%s' (loops, boot, startup, display, audio, gdb, "
                   "tour, web, snapshots, memory, idle-web, cycles)\n",
                   argv[i]);
      return 2;
    }
  }
  std::printf("Simulator speed (--timing cycles; host figures vary with the machine)\n\n");
  if (wanted("loops")) {
    bench_loop("cpu_loop", "cpu_loop_iterations");
    bench_loop("mem_loop", "mem_loop_passes");
  }
  if (wanted("boot")) {
    HarnessOptions o;
    o.elf = ZORL_TEST_ELF;
    o.record_events = false;
    Harness h(o);
    const std::string end = "\r\n*******************************************\r\n";
    auto t0 = Clock::now();
    bool ok = h.run_until(
        [&] {
          const std::string& s = h.serial();
          return s.size() > 200 && s.find(end, 50) != std::string::npos;
        },
        10 * SEC);
    double host = secs(Clock::now() - t0);
    report("boot to end of banner", h.machine().instructions(), h.now(), host);
    if (!ok) std::printf("  (the banner did not complete)\n");
    std::printf("  fast-forward skipped %llu cycles\n",
                (unsigned long long)h.machine().skipped_cycles());
  }
  std::printf("\n");
  if (wanted("startup")) bench_startup();
  if (wanted("display")) {
    bench_display();
    std::printf("\n");
  }
  if (wanted("audio")) {
    bench_audio();
    std::printf("\n");
  }
  if (wanted("gdb")) {
    bench_gdb();
    std::printf("\n");
  }
  if (wanted("tour")) bench_tour();
  if (wanted("cycles")) bench_cycles();
  if (wanted("web")) {
    bench_web();
    std::printf("\n");
  }
  if (wanted("snapshots")) {
    bench_snapshots();
    std::printf("\n");
  }
  if (wanted("memory")) bench_memory();
  if (wanted("idle-web")) bench_idle_web();

  std::printf("Before (register polls only, as the fast-forward first was) and after (every skip),\n"
              "measured in this run on this machine\n");
  for (const Figure& f : figures())
    std::printf("  %-40s %9.1f  ->  %9.1f   (%.1fx)\n", f.what, f.before, f.after,
                f.after / f.before);
  return 0;
}
