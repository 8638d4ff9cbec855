// Whole-process benchmarks (not tests): zorl-sim started as a user starts
// it, for what only a process shows: the start-up of one run (the dynamic
// loader, the board's set-up and tear-down), the memory of a long run, and
// the host's core used by an idle web board at real time. And the
// yardstick: the loop images on QEMU's system emulator, when installed. With
// ZORL_BENCH_BEFORE=DIR (a folder holding another build's zorl-sim, say
// the main branch's), the same figures for that build come beside these,
// measured in this run on this machine.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench.h"
#include "core/elf.h"

extern char** environ;

using namespace zorl;

namespace {

using Clock = std::chrono::steady_clock;

struct Usage {
  bool ok = false;
  double wall = 0, cpu = 0;  // seconds
  long max_rss_kib = 0;  // with run_watched() only
  long switches = 0;  // voluntary and involuntary context switches
};

double secs(const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; }

// What /proc tells of a running process: its CPU time (all threads) and
// its threads' context switches.
struct Sample {
  double cpu = 0;
  long switches = 0;
};
Sample sample(pid_t pid) {
  Sample s;
  // Each thread's schedstat starts with its time on a CPU in nanoseconds
  // (the process's stat counts in ticks of 10 ms, too coarse for an idle one).
  std::string dir = "/proc/" + std::to_string(pid) + "/task";
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      if (e->d_name[0] == '.') continue;
      std::string task = dir + "/" + e->d_name;
      unsigned long long ns = 0;
      if (std::ifstream(task + "/schedstat") >> ns) s.cpu += double(ns) / 1e9;
      std::ifstream st(task + "/status");
      std::string line;
      while (std::getline(st, line))
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
            line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
          s.switches += std::stol(line.substr(line.find(':') + 1));
    }
    ::closedir(d);
  }
  return s;
}

// Starts `args` (args[0] a path) with its input and output on /dev/null;
// -1 when it cannot.
pid_t spawn_quiet(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  int e = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  return e == 0 ? pid : -1;
}

// Runs `args` (args[0] a path) with its output thrown away. With a window,
// the process is left alone for `settle`, its CPU time and context switches
// are taken over the `window` after that (Usage::cpu, Usage::switches), and
// then it gets SIGINT, as a user's Ctrl-C.
Usage run(const std::vector<std::string>& args, std::chrono::milliseconds settle = {},
          std::chrono::milliseconds window = {}) {
  Usage u;
  auto t0 = Clock::now();
  pid_t pid = spawn_quiet(args);
  if (pid < 0) return u;
  Sample a, b;
  double wall = 0;
  if (window.count()) {
    std::this_thread::sleep_for(settle);
    a = sample(pid);
    auto w0 = Clock::now();
    std::this_thread::sleep_for(window);
    b = sample(pid);
    wall = std::chrono::duration<double>(Clock::now() - w0).count();
    ::kill(pid, SIGINT);
  }
  int status = 0;
  rusage ru{};
  if (::wait4(pid, &status, 0, &ru) != pid) return u;
  u.wall = std::chrono::duration<double>(Clock::now() - t0).count();
  u.cpu = secs(ru.ru_utime) + secs(ru.ru_stime);
  u.switches = ru.ru_nvcsw + ru.ru_nivcsw;
  u.ok = WIFEXITED(status) || (window.count() && WIFSIGNALED(status));
  if (window.count()) {
    u.wall = wall;
    u.cpu = b.cpu - a.cpu;
    u.switches = b.switches - a.switches;
  }
  return u;
}

// The most resident memory of a process, as its own memory map counts it
// (VmHWM; the rusage of a spawned child also counts the parent's pages
// that it held until its exec).
long high_water_kib(pid_t pid) {
  std::ifstream st("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(st, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// Runs `args` to its end with its output thrown away, looking at its
// memory every 20 ms.
Usage run_watched(const std::vector<std::string>& args) {
  Usage u;
  auto t0 = Clock::now();
  pid_t pid = spawn_quiet(args);
  if (pid < 0) return u;
  int status = 0;
  rusage ru{};
  for (;;) {
    long hwm = high_water_kib(pid);
    pid_t r = ::wait4(pid, &status, WNOHANG, &ru);
    if (r == pid) break;
    if (r < 0) return u;
    u.max_rss_kib = std::max(u.max_rss_kib, hwm);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  u.wall = std::chrono::duration<double>(Clock::now() - t0).count();
  u.cpu = secs(ru.ru_utime) + secs(ru.ru_stime);
  u.ok = WIFEXITED(status);
  return u;
}

std::string here() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string p(buf, size_t(n));
  return p.substr(0, p.rfind('/'));
}

struct Build {
  std::string name, sim;
};

std::vector<Build> builds() {
  std::vector<Build> b;
  if (const char* before = std::getenv("ZORL_BENCH_BEFORE"))
    if (::access((std::string(before) + "/zorl-sim").c_str(), X_OK) == 0)
      b.push_back({"before (" + std::string(before) + ")", std::string(before) + "/zorl-sim"});
  b.push_back({"this build", here() + "/zorl-sim"});
  return b;
}

// The scenario of a listener: the player started, then a track accepted in
// the track menu every 20 s for `minutes` of board time.
std::string listening_scenario(int minutes) {
  std::string path = "/tmp/zorl-bench-listen-" + std::to_string(::getpid()) + "-" +
                     std::to_string(minutes) + ".scn";
  std::ofstream f(path);
  f << "wait 1s\npress pb-left\nwait 9s\npress key2\nwait 1s\n";
  for (int i = 0; i < minutes * 3; ++i) f << "press key2\nwait 20s\n";
  return path;
}

// The first of `names` found on PATH, or "".
std::string on_path(const char* name) {
  const char* path = std::getenv("PATH");
  std::string all = path ? path : "/usr/bin:/bin";
  for (size_t i = 0; i <= all.size();) {
    size_t j = all.find(':', i);
    if (j == std::string::npos) j = all.size();
    std::string p = all.substr(i, j - i) + "/" + name;
    if (::access(p.c_str(), X_OK) == 0) return p;
    i = j + 1;
  }
  return "";
}

void put32(std::string& b, uint32_t at, uint32_t v) {
  if (b.size() < at + 4) b.resize(at + 4, '\0');
  for (int i = 0; i < 4; ++i) b[at + i] = char(v >> (8 * i));
}

// A start for a loop image on QEMU's versatilepb (RAM from 0, where the CPU
// starts): the stack, the loop's count stored at `count_at`, a call of
// main, then the semihosting call that ends the emulator.
std::string qemu_start(uint32_t main, uint32_t count_at, uint32_t count) {
  auto ldr = [](uint32_t rd, uint32_t at, uint32_t lit) { return 0xe59f0000u | rd << 12 | (lit - (at + 8)); };
  std::string b;
  put32(b, 0x00, ldr(13, 0x00, 0x40));  // ldr sp, =stack
  put32(b, 0x04, ldr(0, 0x04, 0x44));   // ldr r0, =count_at
  put32(b, 0x08, ldr(1, 0x08, 0x48));   // ldr r1, =count
  put32(b, 0x0c, 0xe5801000);           // str r1, [r0]
  put32(b, 0x10, ldr(12, 0x10, 0x4c));  // ldr r12, =main
  put32(b, 0x14, 0xe1a0e00f);           // mov lr, pc
  put32(b, 0x18, 0xe12fff1c);           // bx r12
  put32(b, 0x1c, 0xe3a00018);           // mov r0, #0x18 (exit)
  put32(b, 0x20, ldr(1, 0x20, 0x50));   // ldr r1, =ADP_Stopped_ApplicationExit
  put32(b, 0x24, 0xef123456);           // svc 0x123456
  put32(b, 0x28, 0xeafffffe);           // b .
  put32(b, 0x40, 0x0c7ffff0);
  put32(b, 0x44, count_at);
  put32(b, 0x48, count);
  put32(b, 0x4c, main);
  put32(b, 0x50, 0x20026);
  return b;
}

}  // namespace

void bench_qemu_loop(const char* name, const char* count_symbol, unsigned long long instr, double board_host,
                     double bare_host) {
  std::string qemu = on_path("qemu-system-arm");
  if (qemu.empty()) {
    std::printf("  QEMU: qemu-system-arm is not installed, no yardstick (apt-get install "
                "qemu-system-arm)\n\n");
    return;
  }
  std::string elf = std::string(ZORL_TEST_IMAGES) + "/" + name + ".elf";
  ElfImage img = ElfImage::load(elf);
  auto main = img.address_of("main"), count_at = img.address_of(count_symbol);
  if (!main || !count_at) {
    std::printf("  QEMU: %s has no main or %s\n\n", elf.c_str(), count_symbol);
    return;
  }
  uint32_t count = 0;
  for (const ElfSegment& seg : img.segments)
    if (*count_at >= seg.vaddr && *count_at + 4 <= seg.vaddr + seg.data.size())
      for (int i = 0; i < 4; ++i) count |= uint32_t(seg.data[*count_at - seg.vaddr + i]) << (8 * i);
  // QEMU starts in tens of milliseconds and runs the image's loop in about
  // as long: runs of K and of 1 times the count, the difference timed, take
  // its start-up out. The instructions are the board's, times K - 1.
  constexpr uint32_t K = 41;
  std::printf("  on QEMU %s (versatilepb, its default ARM926; %u times the loop, less once):\n",
              qemu.c_str(), K);
  for (bool icount : {false, true}) {
    double t[2] = {1e9, 1e9};
    bool ok = true;
    for (int k = 0; k < 2 && ok; ++k) {
      std::string start = "/tmp/zorl-bench-qemu-" + std::to_string(::getpid()) + ".bin";
      std::ofstream(start, std::ios::binary) << qemu_start(*main, *count_at, k ? count * K : count);
      std::vector<std::string> args = {qemu, "-M", "versatilepb", "-m", "256", "-display", "none",
                                       "-serial", "null", "-monitor", "none", "-audiodev", "none,id=a",
                                       "-semihosting", "-device", "loader,file=" + start + ",addr=0,force-raw=on",
                                       "-device", "loader,file=" + elf};
      if (icount) args.insert(args.end(), {"-icount", "shift=0"});
      for (int i = 0; i < 3; ++i) {
        Usage u = run(args);
        if (!u.ok) ok = false;
        t[k] = std::min(t[k], u.wall);
      }
      ::unlink(start.c_str());
    }
    double host = t[1] - t[0];
    if (!ok || host <= 0) {
      std::printf("    %-30s did not run\n", icount ? "with -icount shift=0" : "TCG");
      continue;
    }
    double qemu_rate = double(instr) * (K - 1) / host;
    double board_rate = double(instr) / board_host, bare_rate = double(instr) / bare_host;
    std::printf("    %-30s %8.1f Minstr/s: the full board at %.2fx QEMU's speed (bare Unicorn %.2fx)\n",
                icount ? "with -icount shift=0" : "TCG", qemu_rate / 1e6, board_rate / qemu_rate,
                bare_rate / qemu_rate);
  }
  std::printf("\n");
}

void bench_startup() {
  std::printf("Start-up of one run (zorl-sim --headless --until 1ms; the best of 20 runs)\n");
  for (const Build& b : builds()) {
    double best = 1e9, cpu = 1e9;
    for (int i = 0; i < 20; ++i) {
      Usage u = run({b.sim, "--headless", "--until", "1ms", ZORL_TEST_ELF});
      if (!u.ok) {
        std::printf("  %s: did not run\n", b.name.c_str());
        best = 0;
        break;
      }
      best = std::min(best, u.wall);
      cpu = std::min(cpu, u.cpu);
    }
    if (best > 0)
      std::printf("  %-44s %7.1f ms wall %7.1f ms CPU\n", b.name.c_str(), best * 1e3, cpu * 1e3);
  }
  std::printf("\n");
}

void bench_memory() {
  std::printf("Memory of a long headless run (zorl-sim --headless --scenario: a track accepted\n"
              "every 20 s; the most resident memory of the whole run)\n");
  std::string s10 = listening_scenario(10), s60 = listening_scenario(60);
  for (const Build& b : builds()) {
    Usage u10 = run_watched({b.sim, "--headless", "--scenario", s10, "--media", ZORL_TEST_MEDIA, ZORL_TEST_ELF});
    Usage u60 = run_watched({b.sim, "--headless", "--scenario", s60, "--media", ZORL_TEST_MEDIA, ZORL_TEST_ELF});
    Usage idle = run_watched({b.sim, "--headless", "--until", "3600s", "--media", ZORL_TEST_MEDIA, ZORL_TEST_ELF});
    std::printf("  %s\n", b.name.c_str());
    std::printf("    waiting   60 min: %8ld KiB  (no input: the board waits for its button)\n",
                idle.max_rss_kib);
    std::printf("    listening 10 min: %8ld KiB  (%5.1f s host): %+ld KiB above the waiting board\n",
                u10.max_rss_kib, u10.wall, u10.max_rss_kib - idle.max_rss_kib);
    std::printf("    listening 60 min: %8ld KiB  (%5.1f s host): %+ld KiB above it, %+ld KiB over the "
                "last 50 minutes\n",
                u60.max_rss_kib, u60.wall, u60.max_rss_kib - idle.max_rss_kib,
                u60.max_rss_kib - u10.max_rss_kib);
  }
  ::unlink(s10.c_str());
  ::unlink(s60.c_str());
  std::printf("\n");
}

void bench_idle_web() {
  constexpr int SECONDS = 20;
  std::printf("An idle web board at real time, no page (zorl-sim --ui web; the board waits for\n"
              "its button; CPU time and context switches over %d s of wall time, from 2 s after\n"
              "its start)\n", SECONDS);
  for (const Build& b : builds()) {
    Usage u = run({b.sim, "--ui", "web", "--listen", "127.0.0.1:0", "--no-open", "--media",
                   ZORL_TEST_MEDIA, ZORL_TEST_ELF},
                  std::chrono::seconds(2), std::chrono::seconds(SECONDS));
    if (!u.ok) {
      std::printf("  %s: did not run\n", b.name.c_str());
      continue;
    }
    std::printf("  %-44s %6.3f %% of a core  %7.1f context switches a second\n", b.name.c_str(),
                100.0 * u.cpu / u.wall, double(u.switches) / u.wall);
  }
  std::printf("\n");
}
