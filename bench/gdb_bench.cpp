// The GDB stub's cost while nothing is set (benchmark, not a test): the
// CPU-bound loop image and the firmware's boot to the end of its banner,
// each with no stub, with a debugger attached and no breakpoint, and with
// one breakpoint in code the run never reaches (for the firmware, the
// keypad's handler; for the loop, past its code). The debugger's packets
// are queued on a loopback socket before the run, so no second thread is
// needed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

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

// Sends one packet and reads up to the end of its reply, as GDB does
// (acknowledgements on); false when the stub did not answer OK.
bool ask_ok(int fd, const std::string& data) {
  std::string f = rsp::frame(data);
  if (::send(fd, f.data(), f.size(), 0) != ssize_t(f.size())) return false;
  std::string got;
  char b[256];
  while (got.size() < 3 || got[got.size() - 3] != '#') {
    ssize_t n = ::recv(fd, b, sizeof b, 0);
    if (n <= 0) return false;
    got.append(b, size_t(n));
  }
  ::send(fd, "+", 1, 0);
  return got.find("$OK#") != std::string::npos;
}

// 2,000 watchpoints on the scratch area (which the boot never touches),
// set one packet at a time as GDB sets them, then the boot to the end of
// its banner with all of them set.
void bench_watchpoints() {
  constexpr int N = 2000;
  HarnessOptions o;
  o.elf = ZORL_TEST_ELF;
  o.record_events = false;
  Harness h(o);
  GdbOptions g;
  g.port = 0;
  g.wait = true;
  g.log = nullptr;
  GdbStub stub(h.machine(), g);
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(stub.port());
  inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return;
  int one = 1;  // small packets both ways, as GDB sends them
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  const std::string end = "\r\n*******************************************\r\n";
  double run_host = 0;
  std::thread board([&] {
    h.run_for(1);  // to the stub's wait at the first instruction
    auto t0 = std::chrono::steady_clock::now();
    h.run_until(
        [&] {
          const std::string& s = h.serial();
          return s.size() > 200 && s.find(end, 50) != std::string::npos;
        },
        10 * SEC);
    run_host = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  });
  auto t0 = std::chrono::steady_clock::now();
  int ok = 0;
  for (int i = 0; i < N; ++i) {
    char z[48];
    std::snprintf(z, sizeof z, "Z2,%x,4", SCRATCH_BASE + 0x1000 + 8 * i);
    ok += ask_ok(fd, z);
  }
  double set_host = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::string c = rsp::frame("c");
  ::send(fd, c.data(), c.size(), 0);
  board.join();
  ::close(fd);
  std::printf("%d watchpoints set (%d OK)      %8.4f s host  %8.1f us each\n", N, ok, set_host,
              set_host / N * 1e6);
  std::printf("boot, %d watchpoints set     %12llu instr  %8.4f s host  %6.1f Minstr/s\n", N,
              (unsigned long long)h.machine().instructions(), run_host,
              double(h.machine().instructions()) / run_host / 1e6);
}

}  // namespace

void bench_gdb() {
  bench_watchpoints();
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
