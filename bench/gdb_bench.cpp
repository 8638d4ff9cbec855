// The GDB stub's cost while nothing is set (benchmark, not a test): the
// CPU-bound loop image and the firmware's boot to the end of its banner,
// each with no stub, with a debugger attached and no breakpoint, and with
// one breakpoint in code the run never reaches (for the firmware, the
// keypad's handler; for the loop, past its code). The debugger's packets
// are queued on a loopback socket before the run, so no second thread is
// needed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "debug/gdb_stub.h"
#include "debug/rsp.h"
#include "harness/harness.h"

using namespace zorl;

namespace {

struct Figures {
  uint64_t instr;
  double host;
};

Figures measure(bool firmware, int mode) {
  HarnessOptions o;
  o.elf = firmware ? ZORL_TEST_ELF : std::string(ZORL_TEST_IMAGES) + "/cpu_loop.elf";
  o.bare = !firmware;  // the loop image has no fatal-error stop
  o.record_events = false;
  Harness h(o);
  std::unique_ptr<GdbStub> stub;
  int fd = -1;
  if (mode > 0) {
    GdbOptions g;
    g.port = 0;
    g.wait = true;
    g.log = nullptr;
    stub = std::make_unique<GdbStub>(h.machine(), g);
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(stub->port());
    inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return {0, 0};
    std::string packets;
    if (mode == 2) {
      char z[48];
      std::snprintf(z, sizeof z, "Z0,%x,4",
                    firmware ? h.symbol("isr_keypad") : h.symbol("_code_end") + 0x100);
      packets += rsp::frame(z);
    }
    packets += rsp::frame("c");
    ::send(fd, packets.data(), packets.size(), 0);
  }
  const std::string end = "\r\n*******************************************\r\n";
  auto t0 = std::chrono::steady_clock::now();
  if (firmware)
    h.run_until(
        [&] {
          const std::string& s = h.serial();
          return s.size() > 200 && s.find(end, 50) != std::string::npos;
        },
        10 * SEC);
  else
    h.run_until_exit(60 * SEC);
  double host = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  Figures f{h.machine().instructions(), host};
  stub.reset();
  if (fd >= 0) ::close(fd);
  return f;
}

}  // namespace

void bench_gdb() {
  static const char* const WHAT[] = {"no GDB stub", "GDB attached", "1 cold breakpoint"};
  for (bool firmware : {false, true}) {
    double base = 0;
    for (int mode = 0; mode < 3; ++mode) {
      // The best of three runs: the figure is the stub's cost, not the host's noise.
      Figures best{0, 1e9};
      for (int i = 0; i < 3; ++i) {
        Figures f = measure(firmware, mode);
        if (f.host < best.host) best = f;
      }
      if (mode == 0) base = best.host;
      std::string what = std::string(firmware ? "boot, " : "cpu loop, ") + WHAT[mode];
      std::printf("%-28s %12llu instr  %8.4f s host  %6.1f Minstr/s  %+6.1f%%\n", what.c_str(),
                  (unsigned long long)best.instr, best.host, double(best.instr) / best.host / 1e6,
                  (best.host / base - 1) * 100);
    }
  }
}
