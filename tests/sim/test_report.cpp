// The run report: each step with its virtual times and verdict, the
// screenshots in the report's folder, the serial log and the trace, and
// the command line's --report option.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "harness/report.h"
#include "temp_dir.h"

using namespace zorl;

namespace {

std::string temp(const std::string& name) {
  return zorl::test::test_dir().file(name);
}

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

std::string write_file(const std::string& name, const std::string& content) {
  std::string path = temp(name);
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

bool exists(const std::string& path) { return std::ifstream(path).good(); }

// A scenario that passes four steps, fails the fifth and leaves the last.
const char* SCENARIO =
    "# Start, look, press, then expect what never comes.\n"
    "wait-serial \"Zorl Firmware 0.01\" 1s\n"
    "# a white screen\n"
    "wait 1s\n"
    "screenshot white.png\n"
    "press pb-left 40ms   # the greeting starts\n"
    "expect-serial \"never sent\"\n"
    "wait 1s\n";

}  // namespace

TEST(Report, RecordsEachStepsTimesAndVerdictsAndStopsAtTheFailure) {
  std::string scn = write_file("steps.scn", SCENARIO);
  std::string dir = temp("dir1") + "/nested";
  HarnessOptions o;
  o.elf = ZORL_TEST_ELF;
  o.media = ZORL_TEST_MEDIA;
  Harness h(o);
  Report rep(h, dir);
  ScenarioContext ctx{h, {}};
  ScenarioResult r = rep.run(ctx, parse_scenario(scn));
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.message.find(":7:"), std::string::npos) << r.message;
  EXPECT_EQ(r.steps_run, 5u);
  RunFigures f = rep.write();
  EXPECT_EQ(f.virtual_time, h.now());
  EXPECT_GT(f.host_seconds, 0.0);

  using V = Report::StepRecord::Verdict;
  const auto& s = rep.steps();
  ASSERT_EQ(s.size(), 6u);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(s[i].verdict, V::Passed) << i;
  EXPECT_EQ(s[4].verdict, V::Failed);
  EXPECT_EQ(s[5].verdict, V::NotRun);
  // Virtual times: each step starts where the one before ended, and a wait
  // takes its duration (the run stops at the first instruction boundary
  // past it).
  for (size_t i = 1; i < 5; ++i) EXPECT_EQ(s[i].start, s[i - 1].end) << i;
  EXPECT_GE(s[1].end - s[1].start, 1 * SEC);
  EXPECT_LT(s[1].end - s[1].start, 1 * SEC + 1 * MS);
  EXPECT_GE(s[3].end - s[3].start, 40 * MS);
  EXPECT_LT(s[3].end - s[3].start, 41 * MS);
  EXPECT_EQ(s[4].end, s[4].start) << "an expect step takes no time";
  EXPECT_EQ(s[1].comment, "a white screen");
  EXPECT_EQ(s[3].comment, "the greeting starts");
  EXPECT_EQ(s[3].source, "press pb-left 40ms");
  EXPECT_EQ(s[0].comment, "") << "the opening comment describes the scenario, not its first step";

  // The screenshot landed in the folder and the page shows it.
  EXPECT_TRUE(exists(dir + "/white.png"));
  std::string page = slurp(dir + "/index.html");
  EXPECT_NE(page.find("<img class=\"shot\" src=\"white.png\""), std::string::npos);
  EXPECT_NE(page.find("Start, look, press, then expect what never comes."), std::string::npos);
  EXPECT_NE(page.find("never sent"), std::string::npos);
  EXPECT_NE(page.find("not run"), std::string::npos);
  EXPECT_NE(page.find("verdict fail\">failed"), std::string::npos);
  // The serial log holds the bytes as sent, CR LF and all.
  EXPECT_EQ(slurp(dir + "/serial.log"), h.serial());
  EXPECT_NE(h.serial().find("\r\n"), std::string::npos);
  // The trace: one JSON object per line, with the button press in it.
  std::string trace = slurp(dir + "/trace.jsonl");
  ASSERT_FALSE(trace.empty());
  EXPECT_EQ(trace.compare(0, 5, "{\"t\":"), 0);
  EXPECT_EQ(trace.back(), '\n');
  EXPECT_NE(trace.find("\"ev\":\"input\",\"control\":\"pb-left\",\"pressed\":true"), std::string::npos);
}

// The page quotes each step from its own line, whatever ends the lines.
TEST(Report, QuotesEachStepFromItsLineWithAnyLineEnds) {
  for (std::string eol : {"\n", "\r\n", "\r"}) {
    SCOPED_TRACE(eol == "\r" ? "CR" : eol == "\n" ? "LF" : "CRLF");
    std::string text = "# about" + eol + "wait 10ms" + eol + "# before" + eol + "wait 20ms # after" + eol;
    std::string scn = write_file("eol.scn", text);
    HarnessOptions o;
    o.elf = ZORL_TEST_ELF;
    Harness h(o);
    Report rep(h, temp("eol-report"));
    ScenarioContext ctx{h, {}};
    ASSERT_TRUE(rep.run(ctx, parse_scenario(scn)).ok);
    const auto& s = rep.steps();
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].source, "wait 10ms");
    EXPECT_EQ(s[1].line, 4);
    EXPECT_EQ(s[1].source, "wait 20ms");
    EXPECT_EQ(s[1].comment, "before after");
  }
}

TEST(Report, TimelineShowsTheRightLedWhileRecording) {
  std::string scn = write_file("led.scn",
                               "wait-serial \"Zorl Firmware 0.01\" 1s\nwait 1s\npress pb-left\n"
                               "wait-screen \"MENU PRINCIPAL\" 10s\nwait 200ms\npress key4\nwait 300ms\n"
                               "press key2\nwait 500ms\npress pb-left 40ms\nwait 1s\n");
  std::string dir = temp("dir2");
  HarnessOptions o;
  o.elf = ZORL_TEST_ELF;
  o.media = ZORL_TEST_MEDIA;
  Harness h(o);
  Report rep(h, dir);
  ScenarioContext ctx{h, {}};
  ASSERT_TRUE(rep.run(ctx, parse_scenario(scn)).ok);
  rep.write();
  std::string page = slurp(dir + "/index.html");
  // The LED is still on at the end: its bar runs to the end of the run,
  // and the table lists the change.
  EXPECT_NE(page.find("right LED on from "), std::string::npos);
  EXPECT_NE(page.find("right LED on</td>"), std::string::npos);
  EXPECT_EQ(page.find("left LED on"), std::string::npos);
}

TEST(Report, CommandLineWritesTheFolderAndPrintsTheFigures) {
  std::string scn = write_file("cli.scn", "wait-serial \"Zorl Firmware 0.01\" 1s\nwait 250ms\n");
  std::string dir = temp("dir3");
  std::string err = temp("cli-stderr.txt");
  std::string cmd = std::string(ZORL_TEST_SIM) + " --headless --scenario " + scn +
                    " --media " + ZORL_TEST_MEDIA + " --report " + dir + " " + ZORL_TEST_ELF +
                    " >/dev/null 2>" + err;
  int st = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0) << slurp(err);
  std::string text = slurp(err);
  EXPECT_NE(text.find("report: " + dir + "/index.html"), std::string::npos) << text;
  EXPECT_NE(text.find("virtual "), std::string::npos) << text;
  EXPECT_NE(text.find("x real time"), std::string::npos) << text;
  EXPECT_TRUE(exists(dir + "/index.html"));
  EXPECT_TRUE(exists(dir + "/serial.log"));
  std::string figures = slurp(dir + "/figures.txt");
  EXPECT_EQ(figures.compare(0, 17, "virtual duration "), 0) << figures;
  EXPECT_NE(figures.find("\nhost time "), std::string::npos) << figures;
  EXPECT_NE(figures.find("x real time\n"), std::string::npos) << figures;

  // Without a scenario there is nothing to report on: bad usage.
  st = std::system((std::string(ZORL_TEST_SIM) + " --headless --report " + dir + " " +
                    ZORL_TEST_ELF + " >/dev/null 2>" + err).c_str());
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 2);
  EXPECT_NE(slurp(err).find("--report"), std::string::npos);
}

TEST(RunFigures, RatioIsVirtualOverHostTime) {
  RunFigures f;
  f.virtual_time = 30 * SEC;
  f.host_seconds = 4.0;
  EXPECT_DOUBLE_EQ(f.ratio(), 7.5);
  EXPECT_EQ(f.describe(), "virtual " + format_time(30 * SEC) + ", host 4.00s, 7.5x real time");
  f.host_seconds = 0;
  EXPECT_EQ(f.ratio(), 0.0);
}
