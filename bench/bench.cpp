// Simulator speed benchmark (not a test): prints, for a CPU-bound loop in a
// test image and for the firmware's boot up to the end of its banner, the
// instructions executed, virtual and host seconds and their ratio, and the
// same loop on bare Unicorn without any of the board's models.
#include <unicorn/unicorn.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "core/elf.h"
#include "harness/harness.h"

using namespace zorl;
using Clock = std::chrono::steady_clock;

void bench_display();
void bench_audio();

namespace {

double secs(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void report(const char* what, uint64_t instr, Time virt, double host) {
  std::printf("%-28s %12llu instr  %9.4f s virtual  %8.4f s host  virtual/host %7.2f  %6.1f Minstr/s\n",
              what, (unsigned long long)instr, to_seconds(virt), host, to_seconds(virt) / host,
              double(instr) / host / 1e6);
}

// The same image on Unicorn alone: no block hook, no devices, no time.
double bare_unicorn(const std::string& elf, uint32_t* result) {
  ElfImage img = ElfImage::load(elf);
  uc_engine* uc;
  uc_open(UC_ARCH_ARM, UC_MODE_ARM, &uc);
  uc_ctl_set_cpu_model(uc, UC_CPU_ARM_TI925T);
  uc_mem_map(uc, 0x0c000000, 0x00800000, UC_PROT_ALL);
  uc_mem_map(uc, 0x01c00000, 0x00400000, UC_PROT_ALL);  // plain RAM standing in for registers
  uc_mem_map(uc, 0, 0x1000, UC_PROT_ALL);
  for (auto& s : img.segments) uc_mem_write(uc, s.vaddr, s.data.data(), s.data.size());
  uint32_t trap = 0x100, trap_insn = 0xeafffffe, sp = 0x0c7fdc00;
  uc_mem_write(uc, trap, &trap_insn, 4);
  uc_reg_write(uc, UC_ARM_REG_LR, &trap);
  uc_reg_write(uc, UC_ARM_REG_SP, &sp);
  auto t0 = Clock::now();
  uc_emu_start(uc, *img.address_of("main"), trap, 0, 0);
  double host = secs(Clock::now() - t0);
  uc_mem_read(uc, *img.address_of("cpu_loop_result"), result, 4);
  uc_close(uc);
  return host;
}

}  // namespace

int main() {
  std::string loop = std::string(ZORL_TEST_IMAGES) + "/cpu_loop.elf";
  std::printf("Simulator speed (cycles per instruction 2; host figures vary with the machine)\n\n");

  {
    HarnessOptions o;
    o.elf = loop;
    o.record_events = false;
    o.bare = true;  // a test program: no fatal-error stop
    Harness h(o);
    auto t0 = Clock::now();
    bool done = h.run_until_exit(60 * SEC);
    double host = secs(Clock::now() - t0);
    report("cpu loop (full board)", h.machine().instructions(), h.now(), host);
    if (!done) std::printf("  (the loop did not finish)\n");
    uint64_t instr = h.machine().instructions();
    uint32_t full_result = h.read32(h.symbol("cpu_loop_result")), bare_result = 0;
    double bare = bare_unicorn(loop, &bare_result);
    if (bare_result != full_result)
      std::printf("  (results differ: %08x on the board, %08x on bare Unicorn)\n", full_result,
                  bare_result);
    std::printf("%-28s %12llu instr  %28s %8.4f s host  %26s %6.1f Minstr/s\n", "cpu loop (bare Unicorn)",
                (unsigned long long)instr, "", bare, "", double(instr) / bare / 1e6);
    std::printf("%-28s %.2fx\n\n", "overhead of the models", host / bare);
  }
  {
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
  bench_display();
  std::printf("\n");
  bench_audio();
  return 0;
}
