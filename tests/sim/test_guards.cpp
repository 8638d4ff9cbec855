// The checks of the program's own use of the processor (sim/system/guards.h)
// on small pieces of code run from the firmware's main flow: stores outside
// the mode's own stack, into the image's code, and a stack a start-up hands
// over to another mode.
#include <gtest/gtest.h>

#include "fixture.h"

using namespace zorl;
using namespace zorl::test;

namespace {

// Runs `words` (then `b .`) from scratch SDRAM with r0 = `addr`, in the
// current mode.
void store_at(Harness& h, uint32_t addr, std::vector<uint32_t> words) {
  words.push_back(0xeafffffe);  // b .
  uint32_t a = h.stage(words.data(), words.size() * 4);
  h.machine().set_reg(CpuReg::R0, addr);
  h.machine().set_reg(CpuReg::PC, a);
  h.run_for(1 * MS);
}

std::vector<std::string> stack_warnings(Harness& h) {
  std::vector<std::string> out;
  for (auto& e : h.events_of("warning"))
    if (e.get_str("category") == "stack") out.push_back(e.get_str("message"));
  return out;
}

constexpr uint32_t STR_R0_AT_R0 = 0xe5800000;  // str r0, [r0]

}  // namespace

// From supervisor mode, on its own stack: a store into the middle of the
// IRQ stack, one into the image's code, one just below the lowest stack;
// and, as a control, one into the supervisor's own stack and one into the
// image's data.
TEST(Guards, StoresOutsideTheModesStackAndIntoTheCodeAreReported) {
  struct Case {
    const char* what;
    uint32_t addr;  // nullopt-like 0: the image's first code word
    const char* report;  // nullptr: none
  } cases[] = {
      {"the IRQ stack", STACK_IRQ - 0x1000,
       "a store from SVC mode at 0x0c7fec00 lands in the IRQ stack (0x0c7fdc00..0x0c7ffc00), "
       "another mode's stack"},
      {"the image's code", 0, "overwrites the program's code or constant data"},
      {"its own stack", STACK_SVC - 0x100, nullptr},
      {"the scratch area", SCRATCH_BASE + 0x100, nullptr},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto h = boot_image();
    uint32_t addr = c.addr ? c.addr : h->symbol("main");
    if (c.report) h->expect_warning("stack");
    store_at(*h, addr, {STR_R0_AT_R0});
    auto w = stack_warnings(*h);
    if (!c.report) {
      EXPECT_TRUE(w.empty()) << w.front();
      continue;
    }
    ASSERT_EQ(w.size(), 1u);
    EXPECT_NE(w[0].find(c.report), std::string::npos) << w[0];
  }
}

// A mode whose first stores in another mode's stack are pushes at its very
// top has been handed that stack (as sys_init does when it is entered in
// another mode): no report, and from then on its old stack is the foreign
// one. A stack that runs down from just above into the next is reported.
TEST(Guards, AStackHandedOverIsTakenAndOneRunningOverIsNot) {
  auto h = boot_image();
  // Supervisor mode's SP moved to the top of the USR/SYS stack: a push there.
  h->machine().set_reg(CpuReg::SP, STACK_USR);
  store_at(*h, 0, {0xe92d4001});  // push {r0, lr}
  EXPECT_TRUE(stack_warnings(*h).empty());
  // Now a store into the supervisor stack's old region is the foreign one.
  h->expect_warning("stack");
  store_at(*h, STACK_SVC - 0x100, {STR_R0_AT_R0});
  ASSERT_EQ(stack_warnings(*h).size(), 1u);
  EXPECT_NE(stack_warnings(*h)[0].find("lands in the SVC stack"), std::string::npos);

  // A fresh board: SVC pushes its way from its bottom into the stack below.
  auto g = boot_image();
  g->expect_warning("stack");
  g->machine().set_reg(CpuReg::SP, STACK_USR + 8);
  store_at(*g, 0, {0xe92d4001, 0xe92d4001});  // push {r0, lr} twice
  auto w = stack_warnings(*g);
  ASSERT_FALSE(w.empty());
  EXPECT_NE(w[0].find("the SVC stack has overflowed its region 0x0c7c0000..0x0c7fdc00: a store "
                      "at 0x0c7bfff8 lands in the USR/SYS stack"),
            std::string::npos) << w[0];
}
