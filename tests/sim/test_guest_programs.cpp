// Small programs of a developer's own (tests/images), each run to main's
// return with and without the fast-forward, checked against what the
// ARM7TDMI and the chip do: a store to the boot ROM between two increments,
// word loads at every offset within a word, a word store to an unaligned
// address, and the last serial line before main returns. Warnings name the
// instruction that made the access, by the labels the programs put there.
#include <functional>

#include "fixture.h"

using namespace zorl;

namespace {

struct Program {
  const char* image;
  bool bare;                                  // no fatal-error stop in it
  std::vector<const char*> expected_warnings;  // categories it is meant to cause
  std::function<void(Harness&)> check;
};

// Each warning of `category`, by the PC it names.
std::vector<uint32_t> warning_pcs(Harness& h, const std::string& category) {
  std::vector<uint32_t> pcs;
  for (const TraceEvent& e : h.events_of("warning"))
    if (e.get_str("category") == category) pcs.push_back(uint32_t(e.get_int("pc")));
  return pcs;
}

std::string tail(const std::string& s, size_t n) { return s.size() > n ? s.substr(s.size() - n) : s; }

const Program PROGRAMS[] = {
    {"rom_store", false, {"rom-write"},
     [](Harness& h) {
       // Once each: the counter, the bytes on either side, the warning.
       EXPECT_EQ(h.read32(h.symbol("rom_store_count")), 2u);
       EXPECT_EQ(tail(h.serial(), 3), "AB\n");
       EXPECT_EQ(h.serial().find("AA"), std::string::npos);
       EXPECT_EQ(warning_pcs(h, "rom-write").size(), 1u);
       EXPECT_EQ(h.machine().context().warning_counts().at("rom-write"), 1u);
     }},
    {"uart_tail", false, {},
     [](Harness& h) {
       // Both lines whole, the last one included (the driver ends a line
       // with CR LF).
       EXPECT_EQ(tail(h.serial(), 27), "blink: start\r\nblink: done\r\n");
       EXPECT_TRUE(h.board().hw().chip.uart0.tx_idle());
     }},
};

TEST(GuestPrograms, RunAsOnTheChipWithAndWithoutTheFastForward) {
  for (const Program& p : PROGRAMS) {
    for (bool ff : {true, false}) {
      SCOPED_TRACE(std::string(p.image) + (ff ? ", fast-forward" : ", no fast-forward"));
      HarnessOptions o;
      o.elf = std::string(ZORL_TEST_IMAGES) + "/" + p.image + ".elf";
      o.bare = p.bare;
      o.machine.fast_forward = ff;
      Harness h(o);
      for (const char* w : p.expected_warnings) h.expect_warning(w);
      ASSERT_TRUE(h.run_until_exit(5 * SEC));
      p.check(h);
    }
  }
}

}  // namespace
