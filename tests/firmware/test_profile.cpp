// The profiler and the coverage on firmware calls, read back by the tools
// their formats are for: valgrind's callgrind_annotate finds each call's
// cost where the core counted it, and lcov reads which lines ran.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <regex>

#include "../fixture.h"
#include "../temp_dir.h"
#include "harness/coverage.h"
#include "harness/profiler.h"

#if defined(ZORL_CALLGRIND_ANNOTATE) && defined(ZORL_LCOV)

using namespace zorl;

namespace {

std::string run(const std::string& cmd) {
  std::string out;
  std::FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return out;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  ::pclose(p);
  return out;
}

// callgrind_annotate's inclusive instruction count per function (its
// name without the parameter list), and the program's total.
std::map<std::string, uint64_t> annotate(const std::string& file) {
  std::map<std::string, uint64_t> out;
  std::string text = run(std::string(ZORL_CALLGRIND_ANNOTATE) +
                         " --inclusive=yes --auto=no --threshold=100 " + file);
  std::regex line(R"(^\s*([0-9,]+) \([ 0-9.]+%\)\s+[0-9,]+ \([ 0-9.]+%\)\s+(.*)$)");
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) {
    std::smatch m;
    if (!std::regex_match(l, m, line)) continue;
    std::string n = m[1];
    n.erase(std::remove(n.begin(), n.end(), ','), n.end());
    std::string fn = m[2];
    if (auto colon = fn.rfind(':'); colon != std::string::npos && fn != "PROGRAM TOTALS")
      fn = fn.substr(colon + 1);
    if (fn[0] != '(') fn = fn.substr(0, fn.find('('));  // "(boot ROM)" is a name of its own
    out[fn] = std::stoull(n);
  }
  return out;
}

}  // namespace

// Four characters drawn one by one, then the same four by lcd_puts: the
// annotated inclusive cost of each call is what the core counted for it,
// and lcd_puts's four calls of lcd_putchar cost what the four alone did.
TEST(Profile, CallgrindAnnotateFindsEachCallsCostWhereTheCoreCountedIt) {
  test::TempDir dir;
  auto h = test::booted_system();
  uint32_t text = h->stage_string("MMMM");
  Machine& m = h->machine();
  // A profile of one harness call, and what the core counted for it.
  auto profile = [&](const std::string& name, const std::string& fn, std::vector<uint32_t> args) {
    Profiler p(m);
    uint64_t before = m.instructions();
    h->call(fn, args);
    uint64_t spent = m.instructions() - before;
    EXPECT_EQ(p.write(dir.path() + "/" + name, fn), "");
    auto a = annotate(dir.path() + "/" + name);
    EXPECT_EQ(a["PROGRAM TOTALS"], spent) << name;
    // The function called first covers the run, down to the return to the
    // harness's trap in the boot ROM (which the function reaches as it
    // would an exception vector).
    EXPECT_EQ(a[fn], spent) << name;
    EXPECT_LE(a["(boot ROM)"], 2u);
    return a;
  };
  uint64_t alone = 0;
  for (uint32_t i = 0; i < 4; ++i) {
    auto a = profile("char" + std::to_string(i), "lcd_putchar", {8 * i, 32, 15, 'M'});
    alone += a["lcd_putchar"] - a["(boot ROM)"];
  }
  auto a = profile("puts", "lcd_puts", {0, 32, 15, text});
  EXPECT_EQ(a["lcd_putchar"], alone);
  EXPECT_GT(a["lcd_puts"], a["lcd_putchar"]) << "lcd_puts's own loop costs too";
}

// The lines of lcd.cpp that drawing one character runs are hit, and a
// function it never calls has none: as lcov reads the tracefile.
TEST(Coverage, LcovReadsTheLinesThatRan) {
  test::TempDir dir;
  auto h = test::booted_system();
  Profiler p(h->machine());
  h->call("lcd_putchar", {0, 0, 15, 'M'});
  std::string info = lcov_tracefile(ZORL_TEST_ELF, *h->machine().symbols(), p.block_runs(), "one");
  std::ofstream(dir.path() + "/one.info") << info;
  std::string lcd = dir.path() + "/lcd.info";
  run(std::string(ZORL_LCOV) + " -q --extract " + dir.path() + "/one.info '*/src/lcd.cpp' -o " + lcd);
  std::string summary = run(std::string(ZORL_LCOV) + " --summary " + lcd);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(summary, m, std::regex(R"(lines\.+: [0-9.]+% \(([0-9]+) of ([0-9]+) lines\))")))
      << summary;
  EXPECT_GT(std::stoi(m[1]), 3) << "lcd_putchar's lines ran";
  EXPECT_LT(std::stoi(m[1]), std::stoi(m[2])) << "most of the driver did not";
  ASSERT_TRUE(std::regex_search(summary, m, std::regex(R"(functions\.+: [0-9.]+% \(([0-9]+) of)")))
      << summary;
  EXPECT_GE(std::stoi(m[1]), 1) << "lcd_putchar: " << summary;
  EXPECT_NE(info.find("FNDA:0,_Z10lcd_puthextthj"), std::string::npos) << "never called";
  EXPECT_NE(info.find("FNDA:1,_Z11lcd_putchartthc"), std::string::npos) << "called once";
}

#endif
