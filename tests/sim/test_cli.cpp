// The zorl-sim command as a user meets it: exit statuses and one-line
// reasons for bad input, headless serial output, scenario verdicts.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include "temp_dir.h"

namespace {

struct Result {
  int status;
  std::string out, err;
};

// CTest runs test cases in parallel processes, each with its own directory.
std::string temp(const std::string& name) { return zorl::test::test_dir().file(name); }

// `before`: shell commands that set up the run's process (limits, signals).
Result run(const std::string& args, const std::string& before = "") {
  std::string errfile = temp("stderr.txt");
  std::string cmd = (before.empty() ? "" : before + "; ") + ZORL_TEST_SIM + " " + args + " 2>" +
                    errfile + " </dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  int st = pclose(p);
  std::ifstream e(errfile);
  std::string err((std::istreambuf_iterator<char>(e)), std::istreambuf_iterator<char>());
  return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, out, err};
}

std::string write_file(const std::string& name, const std::string& content) {
  std::string path = temp(name);
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

int lines(const std::string& s) {
  int n = 0;
  for (char c : s) n += c == '\n';
  return n;
}

}  // namespace

TEST(Cli, BadInputEndsWithStatusTwoAndOneLine) {
  std::ifstream elf(ZORL_TEST_ELF, std::ios::binary);
  std::string image((std::istreambuf_iterator<char>(elf)), std::istreambuf_iterator<char>());
  ASSERT_GT(image.size(), 1000u);
  std::string x86 = image;
  x86[18] = 0x3e;  // e_machine: x86-64
  struct Case {
    std::string args, reason;
  } cases[] = {
      {"--headless /nonexistent/zorl.elf", "cannot open"},
      {"--headless " + write_file("trunc.elf", image.substr(0, 600)), "truncated"},
      {"--headless " + write_file("short.elf", image.substr(0, 20)), "truncated"},
      {"--headless " + write_file("x86.elf", x86), "not an ARM"},
      {"--headless " + write_file("text.elf", "hello\n"), "not an ELF"},
      {"--frobnicate", "unknown option"},
      {"--until soon", "--until"},
      {"--scenario /nonexistent.scn", "cannot open"},
      {"--media " + write_file("bad.manifest", "0x0c7ff000 never-written.raw\n"), "missing"},
  };
  for (auto& c : cases) {
    Result r = run(c.args + " --boot-rom " + ZORL_TEST_IMAGES + "/boot.elf");
    EXPECT_EQ(r.status, 2) << c.args << ": " << r.err;
    EXPECT_EQ(lines(r.err), 1) << c.args << ": " << r.err;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << c.args << ": " << r.err;
  }
}

TEST(Cli, ScenarioVerdictAndHeadlessSerial) {
  std::string ok = write_file("ok.scn", "wait-serial \"Zorl Firmware 0.01\" 1s\n");
  Result r = run("--headless --no-media --scenario " + ok + " " + ZORL_TEST_ELF);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("*\r\n\r\nZorl Firmware 0.01"), std::string::npos) << r.out;

  std::string bad = write_file("bad.scn", "# comment\n\nwait-serial \"no such text\" 200ms\n");
  r = run("--headless --no-media --scenario " + bad + " " + ZORL_TEST_ELF);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("bad.scn:3: expected serial output \"no such text\""), std::string::npos)
      << r.err;

  std::string unknown = write_file("unknown.scn", "jump 3\n");
  r = run("--headless --scenario " + unknown + " " + ZORL_TEST_ELF);
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("unknown.scn:1: unknown step 'jump'"), std::string::npos) << r.err;
}

TEST(Cli, TraceIsJsonLinesWithVirtualTime) {
  std::string trace = temp("trace.jsonl");
  Result r = run("--headless --no-media --until 200ms --trace " + trace + " " + ZORL_TEST_ELF);
  EXPECT_EQ(r.status, 0) << r.err;
  std::ifstream t(trace);
  std::string line;
  int n = 0, serial = 0;
  while (std::getline(t, line)) {
    ++n;
    EXPECT_EQ(line.rfind("{\"t\":", 0), 0u) << line;
    EXPECT_EQ(line.back(), '}') << line;
    serial += line.find("\"ev\":\"serial\"") != std::string::npos;
  }
  EXPECT_GT(serial, 600);
  EXPECT_GT(n, serial);
}

namespace {

std::string image_bytes() {
  std::ifstream elf(ZORL_TEST_ELF, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(elf)), std::istreambuf_iterator<char>());
}

uint32_t le32_at(const std::string& b, size_t at) {
  return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 |
         uint32_t(uint8_t(b[at + 2])) << 16 | uint32_t(uint8_t(b[at + 3])) << 24;
}

const std::string IMAGES = ZORL_TEST_IMAGES;

}  // namespace

// The board halting in the middle of a scenario (a watchdog reset) ends the
// run with status 3 and the reason, with and without a report: the reason
// comes from the machine, not from an event list the CLI does not keep.
TEST(Cli, BoardHaltingDuringAScenarioEndsWithStatusThree) {
  std::string scn = write_file("halt.scn", "wait 1s\nexpect-serial \"never\"\n");
  for (std::string extra : {std::string(), " --report " + temp("halt-report")}) {
    Result r = run("--headless --bare --no-media --scenario " + scn + extra + " " + IMAGES +
                   "/watchdog_spin.elf");
    EXPECT_EQ(r.status, 3) << extra << ": " << r.err;
    EXPECT_NE(r.err.find("halt.scn:1: the simulation halted: watchdog time-out"), std::string::npos)
        << r.err;
  }
}

// What is not a file where a file is expected is refused by name, before
// anything runs; so are inputs that would never end (/dev/zero).
TEST(Cli, DirectoriesAndDevicesAreRefusedByName) {
  std::string dir = temp("");
  std::string sound_dir = write_file("sound-dir.scn", "wait-sound " + dir + "\n");
  std::string sound_dev = write_file("sound-dev.scn", "wait 1s\nwait-sound /dev/zero\n");
  std::string ok = write_file("fine.scn", "wait 10ms\n");
  struct Case {
    std::string args, reason;
  } cases[] = {
      {"--audio-in " + dir, "is a directory"},
      {"--audio-in /dev/zero", "is a device"},
      {"--scenario " + dir, "is a directory"},
      {"--scenario /dev/zero", "is a device"},
      {"--media " + dir, "is a directory"},
      {"--media /dev/zero", "is a device"},
      {"--scenario " + ok + " --boot-rom " + dir, "is a directory"},
      {"--scenario " + sound_dir, "sound-dir.scn:1: clip " + dir},
      {"--scenario " + sound_dev, "sound-dev.scn:2: clip /dev/zero is a device"},
      {dir, "is a directory"},
  };
  for (auto& c : cases) {
    Result r = run("--headless --no-media " + c.args + (c.args == dir ? "" : " " ZORL_TEST_ELF));
    if (c.args.find("--media") != std::string::npos)
      r = run("--headless " + c.args + " " ZORL_TEST_ELF);
    EXPECT_EQ(r.status, 2) << c.args << ": " << r.err;
    EXPECT_EQ(lines(r.err), 1) << c.args << ": " << r.err;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << c.args << ": " << r.err;
    EXPECT_TRUE(r.out.empty()) << c.args << ": nothing may run";
  }
}

// A file cut short before its section headers has lost its symbols: it is
// refused, and an image without main and the fatal-error stop runs only
// when asked for (--bare).
TEST(Cli, TruncatedAndStrippedImagesAreRefused) {
  std::string image = image_bytes();
  uint32_t shoff = le32_at(image, 32);
  ASSERT_GT(shoff, 0x1000u);
  std::string cut = write_file("cut.elf", image.substr(0, shoff - 16));
  Result r = run("--headless --no-media --until 10ms " + cut);
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find("truncated (the section header table"), std::string::npos) << r.err;

  std::string stripped = image;
  for (int i = 32; i < 36; ++i) stripped[i] = 0;  // e_shoff
  for (int i = 46; i < 52; ++i) stripped[i] = 0;  // e_shentsize, e_shnum, e_shstrndx
  std::string path = write_file("stripped.elf", stripped);
  std::string boot = " --boot-rom " + IMAGES + "/boot.elf ";
  r = run("--headless --no-media --until 10ms" + boot + path);
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find("no 'main' symbol"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("--bare"), std::string::npos) << r.err;
  r = run("--headless --no-media --bare --until 50ms" + boot + path);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Zorl Firmware"), std::string::npos) << "it runs from its entry point";
}

// An output that cannot be written ends the run with a non-zero status and
// one line saying which.
TEST(Cli, FailedWritesEndTheRunWithAReason) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full here";
  struct Case {
    std::string args, reason;
  } cases[] = {
      {"--trace /dev/full", "writing the trace /dev/full failed"},
      {"--audio-out /dev/full", "--audio-out"},
  };
  for (auto& c : cases) {
    Result r = run("--headless --no-media --until 300ms " + c.args + " " ZORL_TEST_ELF);
    EXPECT_NE(r.status, 0) << c.args << ": " << r.err;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << c.args << ": " << r.err;
  }
  // Standard output too (the serial port's bytes).
  std::string cmd = std::string(ZORL_TEST_SIM) + " --headless --no-media --until 100ms " +
                    ZORL_TEST_ELF + " >/dev/full 2>" + temp("full-err.txt");
  int st = std::system(cmd.c_str());
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) != 0);
  std::ifstream e(temp("full-err.txt"));
  std::string err((std::istreambuf_iterator<char>(e)), std::istreambuf_iterator<char>());
  EXPECT_NE(err.find("standard output failed"), std::string::npos) << err;
}

// Bad options and bad steps are refused before anything runs, with status
// 2 and one line: durations the clock cannot hold, a bad argument on a
// later line, contradictory or empty options, an option given twice.
TEST(Cli, BadOptionsAndStepsAreRefusedBeforeTheRun) {
  std::string late = write_file("late.scn", "wait 30s\nwait abc\n");
  std::string wraps = write_file("wraps.scn", "wait 18446s\n");
  std::string bom = write_file("bom.scn", "\xef\xbb\xbfwait 10ms\n");
  std::string latin = write_file("latin.scn", "wait 10ms\nexpect-serial \"Se\xf1or\"\n");
  std::string cut = write_file("cut.scn", "expect-serial \"\xc3" "A\"\n");
  std::string huge = write_file("huge.scn", "jump" + std::string(1 << 20, 'x') + "\n");
  std::string late_at = write_file("late-at.scn", "wait 30s\nat 31s hold keyz\n");
  std::string late_hash = write_file("late-hash.scn", "wait 30s\nexpect-screen-hash xyz\n");
  std::string shot_dir = temp("shots");
  ASSERT_EQ(std::system(("mkdir -p " + shot_dir + "/taken.png").c_str()), 0);
  std::string shots = write_file("shots.scn", "wait 30s\nscreenshot a.png\nscreenshot nowhere/b.png\n");
  std::string on_dir = write_file("on-dir.scn", "wait 30s\nscreenshot taken.png\n");
  std::string on_dev = write_file("on-dev.scn", "wait 30s\nscreenshot /dev/null\n");
  std::string empty = write_file("empty.scn", "");
  std::string cr = write_file("cr.scn", "# written with CR line ends\rwait 10ms\rwait abc\r");
  std::string manifest = ZORL_TEST_MEDIA;
  struct Case {
    std::string args, reason;
  } cases[] = {
      {"--scenario " + late, "late.scn:2: bad duration 'abc'"},
      {"--scenario " + wraps, "wraps.scn:1: bad duration '18446s': longer than"},
      {"--scenario " + latin, "latin.scn:2: invalid UTF-8"},
      {"--scenario " + cut, "cut.scn:1: invalid UTF-8"},
      {"--scenario " + huge, "huge.scn:1: unknown step 'jumpxxx"},
      {"--scenario " + late_at, "late-at.scn:2: unknown control 'keyz'"},
      {"--scenario " + late_hash, "late-hash.scn:2: expect-screen-hash: bad hash 'xyz'"},
      {"--scenario " + shots + " --output " + shot_dir,
       "shots.scn:3: screenshot " + shot_dir + "/nowhere/b.png: the folder " + shot_dir +
           "/nowhere is missing"},
      {"--scenario " + on_dir + " --output " + shot_dir,
       "on-dir.scn:2: screenshot " + shot_dir + "/taken.png: is a directory"},
      {"--scenario " + on_dev, "on-dev.scn:2: screenshot /dev/null: is a device"},
      {"--scenario " + shots + " --report " + shot_dir + "/report", "shots.scn:3: screenshot " +
       shot_dir + "/report/nowhere/b.png: the folder"},
      {"--scenario " + empty, "empty.scn: no step to run (the file is empty)"},
      {"--scenario " + cr, "cr.scn:3: bad duration 'abc'"},
      {"--until 18446.74s", "--until takes"},
      {"--media " + manifest + " --no-media", "contradict"},
      {"--scenario " + bom + " --scenario " + bom, "--scenario given twice"},
      {"--scenario \"\"", "--scenario needs a file, not an empty string"},
      {"\"\"", "an empty image name"},
      {"--output " + temp("out") + " --until 1s", "--output needs a --scenario"},
      {"--scenario " + bom + " --until exit", "--until has no say in a --scenario run"},
      {"--timing fast", "--timing takes cycles, flat or exact"},
      {"--timing cycles --cpi 3", "--cpi goes with --timing flat"},
  };
  for (auto& c : cases) {
    Result r = run("--headless " + c.args + (c.args == "\"\"" ? "" : " " ZORL_TEST_ELF));
    EXPECT_EQ(r.status, 2) << c.args << ": " << r.err;
    EXPECT_EQ(lines(r.err), 1) << c.args << ": " << r.err.substr(0, 500);
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << c.args << ": " << r.err.substr(0, 500);
    EXPECT_LT(r.err.size(), 400u) << c.args << ": a message cuts what it quotes";
    EXPECT_TRUE(r.out.empty()) << c.args << ": nothing may run";
  }
  // The byte-order mark is skipped.
  Result r = run("--headless --no-media --scenario " + bom + " " ZORL_TEST_ELF);
  EXPECT_EQ(r.status, 0) << r.err;
}

// A scenario's screenshots go to the output folder (the current one unless
// --output says otherwise), never beside the scenario.
TEST(Cli, ScenarioOutputsGoToTheOutputFolder) {
  std::string scenario_dir = temp("sources");
  std::string out_dir = temp("outputs");
  std::string here = temp("here");
  ASSERT_EQ(std::system(("mkdir -p " + scenario_dir + " " + here).c_str()), 0);
  std::string scn = scenario_dir + "/shot.scn";
  std::ofstream(scn) << "wait 100ms\nscreenshot shot.png\n";
  Result r = run("--headless --no-media --scenario " + scn + " --output " + out_dir + " " ZORL_TEST_ELF);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(access((out_dir + "/shot.png").c_str(), F_OK), 0) << "in the output folder";
  EXPECT_NE(access((scenario_dir + "/shot.png").c_str(), F_OK), 0) << "not beside the scenario";

  std::string cmd = "cd " + here + " && " + ZORL_TEST_SIM + " --headless --no-media --scenario " +
                    scn + " " + ZORL_TEST_ELF + " >/dev/null 2>&1";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_EQ(access((here + "/shot.png").c_str(), F_OK), 0) << "in the current folder";
  EXPECT_NE(access((scenario_dir + "/shot.png").c_str(), F_OK), 0) << "not beside the scenario";
}

// The boot ROM is built in: an image runs wherever it lies, with no boot.elf
// beside it; --boot-rom puts another file in its place, and that file is
// what the board then boots (one that is no boot ROM is refused by name).
TEST(Cli, TheBootRomIsBuiltInAndBootRomReplacesIt) {
  std::string elf = image_bytes();
  std::string alone = write_file("alone.elf", elf);
  Result r = run("--headless --no-media --until 50ms " + alone);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Zorl Firmware 0.01"), std::string::npos) << "it runs: " << r.err;

  r = run("--headless --no-media --until 50ms --boot-rom " + IMAGES + "/boot.elf " + alone);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Zorl Firmware 0.01"), std::string::npos) << "the same ROM from its file";

  r = run("--headless --no-media --until 50ms --boot-rom " + IMAGES + "/cpu_loop.elf " + alone);
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_EQ(lines(r.err), 1) << r.err;
  EXPECT_NE(r.err.find("cpu_loop.elf: boot ROM segment at 0x0c100000 lies outside the 2 MB ROM"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(r.out.empty());
}

// The usual first mistakes of a program built outside the tree end with
// their reason: waiting before timers_init is one warning (a failure of a
// strict run); an image linked for another address, or built for another
// processor or for Thumb state, is refused with status 2 and one line,
// before anything runs.
TEST(Cli, FirstMistakesEndWithTheirReason) {
  const std::string delay = "sw_delay_ms before timers_init: the delay loop is not measured yet";
  struct Case {
    std::string image, args;
    int status;
    std::string reason;
  } cases[] = {
      {"mistake_delay_first", "", 0, delay},
      {"mistake_delay_first", "--strict", 1, "--strict: hardware-misuse warnings: delay-uncalibrated (1): " + delay},
      {"mistake_link_address", "", 2,
       "mistake_link_address.elf: linked to run at 0x00008000, but programs run at 0x0c100000: "
       "link it with firmware/link.ld"},
      {"mistake_too_big", "", 2,
       ", into the loader's area from 0x0c200000 (media, stacks, handler slots): "},
      {"mistake_armv5", "", 2,
       "mistake_armv5.elf: built for ARMv5TEJ, whose instructions the board's ARM7TDMI (ARMv4T) "
       "does not all have: build it with -mcpu=arm7tdmi -marm"},
      {"mistake_thumb2", "", 2, "mistake_thumb2.elf: built for a microcontroller core (M profile"},
      {"mistake_thumb_main", "", 2,
       "mistake_thumb_main.elf: main is Thumb code, but the loader enters main in ARM state"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.image + " " + c.args);
    Result r = run("--headless --no-media --until exit " + c.args + " " + IMAGES + "/" + c.image +
                   ".elf");
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    if (c.status == 2) {
      EXPECT_EQ(lines(r.err), 1) << r.err;
      EXPECT_TRUE(r.out.empty()) << "nothing may run";
    } else {
      // Said once, though the program waits twice; and the program ran on.
      size_t first = r.err.find("warning: sw_delay_ms before timers_init");
      EXPECT_NE(first, std::string::npos) << r.err;
      EXPECT_EQ(r.err.find("warning: sw_delay", first + 1), std::string::npos) << r.err;
      EXPECT_NE(r.out.find("mistake: done"), std::string::npos) << r.out;
    }
  }
}

// A screenshot that cannot be written whole (a full disk; here the file
// size limit of `ulimit -f`, with SIGXFSZ ignored so that write() fails with
// EFBIG) fails its step with one line, and leaves the old picture as it was
// and nothing beside it.
TEST(Cli, AScreenshotThatCannotBeWrittenLeavesNoPartOfIt) {
  std::string dir = temp("full");
  ASSERT_EQ(std::system(("mkdir -p " + dir).c_str()), 0);
  std::string scn = write_file("full.scn", "wait 1500ms\nscreenshot shot.png x16\n");
  std::ofstream(dir + "/shot.png") << "the old picture";
  Result r = run("--headless --no-media --scenario " + scn + " --output " + dir + " " ZORL_TEST_ELF,
                 "trap '' XFSZ; ulimit -f 8");
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.err, scn + ":2: cannot write " + dir + "/shot.png: " + std::strerror(EFBIG) + "\n")
      << "a single line, libpng's own messages kept to itself";
  std::ifstream f(dir + "/shot.png");
  std::string old((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(old == "the old picture") << "it holds " << old.size() << " other bytes";
  int entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) entries += e.exists();
  EXPECT_EQ(entries, 1) << "nothing left beside it";
}

// A font symbol that points outside the image is refused by the screen
// steps (which would otherwise read open bus as a blank screen, or read
// past the end of the address space and abort).
TEST(Cli, FontOutsideTheImageIsRefusedByTheScreenSteps) {
  std::string scn = write_file("font.scn", "wait 10ms\nexpect-screen \"MENU\"\n");
  Result r = run("--headless --bare --no-media --scenario " + scn + " " + IMAGES + "/stray_font.elf");
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("font.scn:2: the firmware image's 'font' symbol (0xfffff800) does not lie in "
                       "the image"),
            std::string::npos)
      << r.err;
}

// --- the terminal front end on a pseudo-terminal --------------------------------

namespace {

struct PtyRun {
  int master = -1;
  pid_t pid = -1;
  std::string seen;  // everything the front end wrote

  // Reads what is there within `ms` milliseconds; false at the end of output.
  bool drain(int ms) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return true;
    char buf[4096];
    ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) return false;
    seen.append(buf, size_t(n));
    return true;
  }
  // Waits for the front end's legend (its terminal is raw by then).
  bool wait_for(const std::string& text) {
    for (int i = 0; i < 3000 && seen.find(text) == std::string::npos; ++i)
      if (!drain(10)) return false;
    return seen.find(text) != std::string::npos;
  }
  // The exit status, or -1 if the process is still running after a long
  // while (a hang: it is killed).
  int wait_exit(bool keep_draining) {
    for (int i = 0; i < 6000; ++i) {
      int st = 0;
      if (waitpid(pid, &st, WNOHANG) == pid)
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      if (keep_draining) drain(10);
      else usleep(10000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
  }
};

// zorl-sim's terminal front end on a new pseudo-terminal, with SIGHUP
// ignored when asked (as under nohup).
PtyRun start_on_pty(bool ignore_hangup) {
  PtyRun r;
  r.master = posix_openpt(O_RDWR | O_NOCTTY);
  if (r.master < 0 || grantpt(r.master) != 0 || unlockpt(r.master) != 0) return r;
  std::string slave = ptsname(r.master);
  std::string err = temp("pty-stderr.txt");
  r.pid = fork();
  if (r.pid == 0) {
    close(r.master);  // or the terminal never goes away
    setsid();
    int s = open(slave.c_str(), O_RDWR);
    int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (s < 0 || e < 0) _exit(126);
    dup2(s, 0);
    dup2(s, 1);
    dup2(e, 2);
    if (ignore_hangup) signal(SIGHUP, SIG_IGN);
    execl(ZORL_TEST_SIM, ZORL_TEST_SIM, "--speed", "max", "--no-media", ZORL_TEST_ELF,
          static_cast<char*>(nullptr));
    _exit(127);
  }
  return r;
}

}  // namespace

// The terminal goes away while hangups are ignored: the front end sees the
// end of its input and ends the run instead of running for ever.
TEST(Cli, TerminalFrontEndEndsWhenItsTerminalGoesAway) {
  PtyRun r = start_on_pty(true);
  ASSERT_GT(r.pid, 0);
  ASSERT_TRUE(r.wait_for("Ctrl-Q")) << r.seen;
  ASSERT_TRUE(r.wait_for("Zorl Firmware")) << "the firmware runs";
  close(r.master);
  int st = r.wait_exit(false);
  std::ifstream e(temp("pty-stderr.txt"));
  std::string err((std::istreambuf_iterator<char>(e)), std::istreambuf_iterator<char>());
  EXPECT_EQ(st, 0) << "-1: still running after the terminal went away; " << err;
  EXPECT_NE(err.find("the terminal went away"), std::string::npos) << err;
}

// SIGTERM ends the run (status 128 + 15) and gives the terminal its echo
// and line editing back.
TEST(Cli, TerminalFrontEndRestoresTheTerminalOnSigterm) {
  PtyRun r = start_on_pty(false);
  ASSERT_GT(r.pid, 0);
  ASSERT_TRUE(r.wait_for("Ctrl-Q")) << r.seen;
  termios t{};
  ASSERT_EQ(tcgetattr(r.master, &t), 0);
  EXPECT_EQ(t.c_lflag & (ECHO | ICANON), 0u) << "raw while it runs";
  kill(r.pid, SIGTERM);
  EXPECT_EQ(r.wait_exit(true), 128 + SIGTERM);
  ASSERT_EQ(tcgetattr(r.master, &t), 0);
  EXPECT_EQ(t.c_lflag & (ECHO | ICANON), tcflag_t(ECHO | ICANON)) << "restored";
  close(r.master);
}

TEST(Cli, TheSerialTerminalHasSettingsOfItsOwn) {
  std::string elf = ZORL_TEST_ELF;
  Result ok = run("--headless --no-media --until 40ms " + elf);
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_NE(ok.out.find("Zorl Firmware 0.01"), std::string::npos);
  EXPECT_EQ(ok.err.find("serial-format"), std::string::npos) << ok.err;

  Result off = run("--headless --no-media --serial 9600-7E1 --until 40ms " + elf);
  EXPECT_EQ(off.status, 0) << off.err;
  EXPECT_EQ(off.out.find("Zorl Firmware"), std::string::npos) << "a terminal at 9600 7E1 shows no text";
  EXPECT_NE(off.err.find("the terminal is set to 7E1 at 9600"), std::string::npos) << off.err;

  Result bad = run("--headless --serial fast " + elf);
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("--serial takes"), std::string::npos) << bad.err;
}

TEST(Cli, TheDebuggerServesTheWebBoardToo) {
  // Both listen; with no debugger attached the board runs to the end asked for.
  Result r = run("--gdb 0 --ui web --listen 127.0.0.1:0 --no-open --speed max --until 200ms " +
                 std::string(ZORL_TEST_ELF));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("GDB stub listening on 127.0.0.1:"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("The board is at http://127.0.0.1:"), std::string::npos) << r.out;
}

TEST(Cli, StrictRunsFailOnWarningsTheScenarioDoesNotExpect) {
  std::string elf = " " + std::string(ZORL_TEST_ELF);
  struct Case {
    const char* steps;
    int status;
    const char* says;  // in standard error
  } cases[] = {
      {"wait 50ms\n", 1, "saw serial-format (1)"},
      {"wait 50ms\nexpect-warning serial-format\n", 0, ""},
      {"wait 50ms\nexpect-warning serial-format\nexpect-warning lcd-rate\n", 1,
       "expected a 'lcd-rate' warning by now"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.steps);
    std::string scn = write_file("strict.scn", c.steps);
    Result r = run("--headless --strict --no-media --serial 9600 --scenario " + scn + elf);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
  std::string scn = write_file("lenient.scn", "wait 50ms\n");
  EXPECT_EQ(run("--headless --no-media --serial 9600 --scenario " + scn + elf).status, 0)
      << "without --strict a warning is only reported";
}

// The RTC's start time and the ADC's inputs are checked before anything
// runs, and so are a scenario's set-adc steps; each wrong one gets its
// one-line reason and status 2.
TEST(Cli, ChipInputsAreCheckedBeforeAnythingRuns) {
  std::string bad_channel = write_file("adc-channel.scn", "wait 10ms\nset-adc 8 100\n");
  std::string bad_code = write_file("adc-code.scn", "set-adc 1 1024\n");
  std::string ok = write_file("adc-ok.scn", "set-adc 7 1023\nwait 10ms\n");
  struct Case {
    std::string args, reason;
    int status;
  } cases[] = {
      {"--rtc 2024-02-30 --until 1ms", "--rtc: no day 30 in that month", 2},
      {"--rtc 1999-12-31 --until 1ms", "--rtc: the clock counts years 2000 to 2099 only", 2},
      {"--rtc 2024-05-17T25:00 --until 1ms", "--rtc: no such time of day", 2},
      {"--rtc 2024-05-17 --rtc 2024-05-18 --until 1ms", "--rtc given twice", 2},
      {"--adc 3 --until 1ms", "--adc takes CHANNEL=CODE", 2},
      {"--adc 8=1 --until 1ms", "an ADC channel is 0 to 7", 2},
      {"--adc 2=2000 --until 1ms", "an ADC input is a code from 0 to 1023", 2},
      {"--scenario " + bad_channel, "adc-channel.scn:2: an ADC channel is 0 to 7", 2},
      {"--scenario " + bad_code, "adc-code.scn:1: an ADC input is a code from 0 to 1023", 2},
      {"--rtc 2024-05-17T13:45 --adc 0=1 --adc 1=1023 --until 1ms", "", 0},
      {"--scenario " + ok, "", 0},
  };
  for (auto& c : cases) {
    Result r = run("--headless --no-media " + c.args + " " ZORL_TEST_ELF);
    EXPECT_EQ(r.status, c.status) << c.args << ": " << r.err;
    if (c.status == 0) continue;
    EXPECT_EQ(lines(r.err), 1) << c.args << ": " << r.err;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << c.args << ": " << r.err;
    EXPECT_TRUE(r.out.empty()) << c.args << ": nothing may run";
  }
}

// Mistakes people make in their own programs, each a few lines in
// tests/images: every one must end a strict run with its warning, which
// names what is wrong (a register and its field, or the stack and its SP).
TEST(Cli, MistakenProgramsEndAStrictRunWithTheirWarning) {
  struct Case {
    const char* image;
    const char* warning;
  } cases[] = {
      {"misuse_wrong_ack", "I_ISPC.TIMER1 written while I_ISPR.TIMER0 is in service"},
      {"misuse_no_ack", "interrupt storm: TIMER0 taken 1000 times in a row"},
      {"misuse_no_ack", "(I_ISPC.TIMER0 is not written)"},
      {"misuse_plain_handler",
       "in IRQ mode (CPSR 0x000000d2) with nothing in service (I_ISPR = 0)"},
      {"misuse_svc_overflow", "the SVC stack has overflowed its region 0x0c7c0000..0x0c7fdc00"},
      {"misuse_irq_overflow", "the IRQ stack has overflowed its region 0x0c7fdc00..0x0c7ffc00"},
      {"misuse_floating_input",
       "PDATG read while PG6 floats: an input with its pull-up off (PUPG.PG6"},
      {"misuse_iisfif_words", "32-bit write of IISFIF, a 16-bit FIFO port, with 0x012c00c8"},
      {"misuse_bridge_off",
       "UTXH = 0x00000041 written while the peripheral bridge's clock (CLKCON.BDMA, bit 7) is off"},
      {"misuse_watchdog", "the watchdog ran out with WTCON.RESET_ENABLE set"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.image);
    Result r = run("--headless --strict --bare --no-media --until 2s " + IMAGES + "/" + c.image +
                   ".elf");
    EXPECT_NE(r.status, 0) << r.err;
    // A warning line: "[time] warning: message [function]".
    size_t at = r.err.find(c.warning);
    ASSERT_NE(at, std::string::npos) << r.err;
    size_t line = r.err.rfind('\n', at);
    line = line == std::string::npos ? 0 : line + 1;
    EXPECT_NE(r.err.substr(line, at - line).find("] warning: "), std::string::npos) << r.err;
  }
}

// A correct scroll (tests/images/correct_scroll.cpp: the frame's start moved
// a line each frame, LCDSADDR1 then LCDSADDR2) runs to its end with no
// warning under --strict.
TEST(Cli, ACorrectScrollRunsCleanUnderStrict) {
  Result r = run("--headless --strict --bare --no-media --until exit " + IMAGES +
                 "/correct_scroll.elf");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("main returned"), std::string::npos) << r.err;
}

// --- a run stopped by a signal --------------------------------------------------------

namespace {

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

uint32_t le32(const std::string& b, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | uint8_t(b[at + size_t(i)]);
  return v;
}

// zorl-sim started in the background with `args`, standard output on a
// pipe (whose reading end is closed from the start when `reader_gone`)
// and standard error in `err`; the stop signals as a shell leaves them.
struct Background {
  pid_t pid = -1;
  int out = -1;             // the pipe's reading end
  bool signalled = false;   // it ended of a signal, rather than by itself
  std::string seen;         // what it wrote on standard output

  Background(const std::vector<std::string>& args, const std::string& err, bool reader_gone) {
    int p[2];
    if (pipe(p) != 0) return;
    pid = fork();
    if (pid == 0) {
      close(p[0]);
      int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int in = open("/dev/null", O_RDONLY);
      if (e < 0 || in < 0) _exit(126);
      dup2(in, 0);
      dup2(p[1], 1);
      dup2(e, 2);
      for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGPIPE}) signal(sig, SIG_DFL);
      std::vector<char*> argv{const_cast<char*>(ZORL_TEST_SIM)};
      for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(ZORL_TEST_SIM, argv.data());
      _exit(127);
    }
    close(p[1]);
    out = p[0];
    if (reader_gone) {
      close(out);
      out = -1;
    }
  }
  // A test that gives up on it leaves no process behind.
  ~Background() {
    if (out >= 0) close(out);
    if (pid > 0 && !reaped) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  // Waits for the first bytes on standard output; false at its end (or
  // when nothing comes for a long while).
  bool first_output() {
    pollfd p{out, POLLIN, 0};
    char c;
    if (poll(&p, 1, 60000) <= 0 || read(out, &c, 1) != 1) return false;
    seen += c;
    return true;
  }
  // The exit status as a shell gives it (128 + the signal that ended the
  // process), reading standard output meanwhile; -1 if it is still running
  // after a long while (it is killed).
  int wait_exit() {
    char buf[4096];
    for (int i = 0; i < 6000; ++i) {
      int st = 0;
      if (waitpid(pid, &st, WNOHANG) == pid) {
        for (ssize_t n; out >= 0 && (n = read(out, buf, sizeof buf)) > 0;) seen.append(buf, size_t(n));
        if (out >= 0) close(out);
        out = -1;
        reaped = true;
        signalled = WIFSIGNALED(st);
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      }
      pollfd p{out, POLLIN, 0};
      if (out >= 0 && poll(&p, 1, 10) > 0) {
        ssize_t n = read(out, buf, sizeof buf);
        if (n > 0) seen.append(buf, size_t(n));
        if (n <= 0) {
          close(out);
          out = -1;
        }
      } else if (out < 0) {
        usleep(10000);
      }
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    reaped = true;
    return -1;
  }

 private:
  bool reaped = false;
};

}  // namespace

// A headless run stopped by SIGTERM, SIGINT, SIGHUP or SIGPIPE (standard
// output's reader gone) finishes its outputs (the WAV file's header counts
// what it holds, the trace ends with a whole line, the report is written as
// far as the run went), says so in one line and exits with 128 + the
// signal. Each run is signalled once the player has written to the serial
// port, and would otherwise go on for hours of virtual time.
TEST(Cli, ASignalEndsAHeadlessRunWithItsOutputsComplete) {
  std::string elf = ZORL_TEST_ELF;
  std::string never = write_file("never.scn", "wait-serial \"never sent\" 18000s\n");
  struct Case {
    int sig;
    const char* name;
    bool scenario;  // a scenario run (else a plain one, --until)
    bool report;    // its outputs in a --report folder
  } cases[] = {
      {SIGTERM, "SIGTERM", false, false},
      {SIGINT, "SIGINT", true, true},
      {SIGHUP, "SIGHUP", true, false},
      {SIGPIPE, "SIGPIPE", false, false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string dir = temp("signal-" + std::to_string(c.sig));
    ASSERT_EQ(std::system(("rm -rf " + dir + " && mkdir -p " + dir).c_str()), 0);
    std::string wav = dir + "/sound.wav", trace = dir + "/trace.jsonl", err = dir + "/stderr.txt";
    std::vector<std::string> args = {"--headless", "--no-media", "--audio-out", wav};
    if (c.scenario) args.insert(args.end(), {"--scenario", never});
    else args.insert(args.end(), {"--until", "18000s"});
    if (c.report) args.insert(args.end(), {"--report", dir});
    else args.insert(args.end(), {"--trace", trace});
    args.push_back(elf);

    Background sim(args, err, c.sig == SIGPIPE);
    ASSERT_GT(sim.pid, 0);
    if (c.sig != SIGPIPE) {
      ASSERT_TRUE(sim.first_output()) << slurp(err);
      kill(sim.pid, c.sig);
    }
    EXPECT_EQ(sim.wait_exit(), 128 + c.sig) << slurp(err);
    EXPECT_FALSE(sim.signalled) << "it ended by itself, its outputs finished";

    // One line of its own says so (and no failure of standard output).
    std::string text = slurp(err);
    std::vector<std::string> own;
    for (size_t p = 0; p < text.size();) {
      size_t e = text.find('\n', p);
      if (text.compare(p, 10, "zorl-sim: ") == 0) own.push_back(text.substr(p, e - p));
      p = e == std::string::npos ? text.size() : e + 1;
    }
    ASSERT_EQ(own.size(), 1u) << text;
    EXPECT_EQ(own[0].rfind(std::string("zorl-sim: stopped by ") + c.name + " at ", 0), 0u) << own[0];
    if (c.scenario) {
      EXPECT_NE(own[0].find(", during " + never + ":1;"), std::string::npos) << own[0];
    }

    std::string w = slurp(wav);
    ASSERT_GE(w.size(), 44u);
    EXPECT_EQ(w.compare(0, 4, "RIFF"), 0);
    EXPECT_EQ(le32(w, 4), w.size() - 8) << "the RIFF size counts the file";
    EXPECT_EQ(le32(w, 40), w.size() - 44) << "the data size counts the samples";

    std::string t = slurp(trace);
    ASSERT_FALSE(t.empty());
    EXPECT_EQ(t.back(), '\n') << "the last line is whole";
    EXPECT_EQ(t.rfind("}\n"), t.size() - 2);
    if (c.report) {
      for (const char* f : {"/index.html", "/serial.log", "/figures.txt"})
        EXPECT_EQ(access((dir + f).c_str(), F_OK), 0) << f;
      EXPECT_NE(slurp(dir + "/index.html").find("verdict notrun\">stopped"), std::string::npos);
      EXPECT_EQ(slurp(dir + "/serial.log"), sim.seen) << "the serial log as far as the run went";
    }
  }
}

// The web board ends on a hangup as it does on Ctrl-C, instead of dying
// of it.
TEST(Cli, TheWebBoardEndsOnAHangup) {
  std::string err = temp("web-stderr.txt");
  Background sim({"--ui", "web", "--no-open", "--listen", "127.0.0.1:0", "--no-media", ZORL_TEST_ELF},
                 err, false);
  ASSERT_GT(sim.pid, 0);
  ASSERT_TRUE(sim.first_output()) << slurp(err);  // "The board is at ..."
  kill(sim.pid, SIGHUP);
  EXPECT_NE(sim.wait_exit(), -1) << "still running after the hangup";
  EXPECT_FALSE(sim.signalled) << "killed by the hangup; " << slurp(err);
}

// A run waiting for its debugger ends on SIGTERM as any other headless run
// does (the stub's wait gives way to the signal).
TEST(Cli, ASignalEndsARunWaitingForItsDebugger) {
  std::string dir = temp("gdb-signal");
  ASSERT_EQ(std::system(("mkdir -p " + dir).c_str()), 0);
  std::string err = dir + "/stderr.txt", wav = dir + "/sound.wav";
  Background sim({"--headless", "--no-media", "--gdb", "127.0.0.1:0", "--gdb-wait", "--until", "18000s",
                  "--audio-out", wav, ZORL_TEST_ELF},
                 err, false);
  ASSERT_GT(sim.pid, 0);
  // The stub says where it listens before the board waits for a client.
  for (int i = 0; i < 6000 && slurp(err).find("GDB stub listening") == std::string::npos; ++i)
    usleep(10000);
  ASSERT_NE(slurp(err).find("GDB stub listening"), std::string::npos) << slurp(err);
  kill(sim.pid, SIGTERM);
  EXPECT_EQ(sim.wait_exit(), 128 + SIGTERM) << "-1: still waiting; " << slurp(err);
  EXPECT_FALSE(sim.signalled);
  EXPECT_NE(slurp(err).find("zorl-sim: stopped by SIGTERM at "), std::string::npos) << slurp(err);
  EXPECT_EQ(slurp(wav).size(), 44u) << "a complete header, and nothing played";
}
