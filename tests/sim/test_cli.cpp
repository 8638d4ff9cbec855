// The zorl-sim command as a user meets it: exit statuses and one-line
// reasons for bad input, headless serial output, scenario verdicts.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <string>

namespace {

struct Result {
  int status;
  std::string out, err;
};

// CTest runs test cases in parallel processes: every file gets the pid.
std::string temp(const std::string& name) {
  return ::testing::TempDir() + "zorl-cli-" + std::to_string(getpid()) + "-" + name;
}

Result run(const std::string& args) {
  std::string errfile = temp("stderr.txt");
  std::string cmd = std::string(ZORL_TEST_SIM) + " " + args + " 2>" + errfile + " </dev/null";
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
      {"--headless " + write_file("short.elf", image.substr(0, 20)), "not an ELF"},
      {"--headless " + write_file("x86.elf", x86), "not an ARM"},
      {"--headless " + write_file("text.elf", "hello\n"), "not an ELF"},
      {"--frobnicate", "unknown option"},
      {"--until soon", "--until"},
      {"--scenario /nonexistent.scn", "cannot open"},
      {"--media " + write_file("bad.manifest", "0x0c7ff000 hola.raw\n"), "missing"},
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
