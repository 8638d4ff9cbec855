// Small programs of a developer's own (tests/images), each run to main's
// return with and without the fast-forward, checked against what the
// ARM7TDMI and the chip do: a store to the boot ROM between two increments,
// word loads at every offset within a word, a word store to an unaligned
// address, stores to read-only registers, and the last serial line before
// main returns. Warnings name the instruction that made the access, by the
// labels the programs put there.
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
       std::vector<uint32_t> pcs = warning_pcs(h, "rom-write");
       ASSERT_EQ(pcs.size(), 1u);
       // The store itself: STR of a word.
       EXPECT_EQ(h.read32(pcs[0]) & 0x0c500000u, 0x04000000u) << std::hex << pcs[0];
       EXPECT_EQ(h.machine().context().warning_counts().at("rom-write"), 1u);
     }},
    {"unaligned_load", true, {"unaligned-word"},
     [](Harness& h) {
       // The aligned word 0x04030201, rotated right by 8 bits per byte of
       // offset.
       const uint32_t want[4] = {0x04030201u, 0x01040302u, 0x02010403u, 0x03020104u};
       uint32_t results = h.symbol("unaligned_results");
       for (int k = 0; k < 4; ++k)
         EXPECT_EQ(h.read32(results + 4 * k), want[k]) << "offset " << k;
       // The store to words + 10 lands on the aligned word at + 8; the words
       // around it are as they were.
       uint32_t words = h.symbol("unaligned_words");
       EXPECT_EQ(h.read32(words), 0x04030201u);
       EXPECT_EQ(h.read32(words + 4), 0x08070605u);
       EXPECT_EQ(h.read32(words + 8), 0xaabbccddu);
       EXPECT_EQ(h.read32(words + 12), 0x100f0e0du);
       // One warning for each unaligned access, at its own instruction.
       std::vector<uint32_t> want_pcs = {h.symbol("unaligned_ldr_1"), h.symbol("unaligned_ldr_2"),
                                         h.symbol("unaligned_ldr_3"), h.symbol("unaligned_str")};
       EXPECT_EQ(warning_pcs(h, "unaligned-word"), want_pcs);
     }},
    {"readonly_stores", true, {"uart"},
     [](Harness& h) {
       std::vector<uint32_t> want = {h.symbol("readonly_store_0"), h.symbol("readonly_store_1"),
                                     h.symbol("readonly_store_2")};
       EXPECT_EQ(warning_pcs(h, "uart"), want);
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
