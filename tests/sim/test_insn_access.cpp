// Where an instruction loads or stores, from its encoding and the registers
// before it runs (insn.h): what names the instruction behind a warning and
// stops the core before a watched access. Encodings as the assembler gives
// them.
#include <gtest/gtest.h>

#include "core/insn.h"

using namespace zorl;

namespace {

struct Want {
  bool load, store;
  uint32_t lo, bytes;
  unsigned size;
};

// r0 0x1000, r1 0x2000, r2 8, r3 3, sp 0x3000; Z set, C clear.
uint32_t* registers() {
  static uint32_t r[16] = {};
  r[0] = 0x1000;
  r[1] = 0x2000;
  r[2] = 8;
  r[3] = 3;
  r[13] = 0x3000;
  r[15] = 0x40000013;  // CPSR
  return r;
}

void expect(const std::optional<InsnAccess>& got, const std::optional<Want>& want,
            const char* text) {
  ASSERT_EQ(got.has_value(), want.has_value()) << text;
  if (!want) return;
  EXPECT_EQ(got->load, want->load) << text;
  EXPECT_EQ(got->store, want->store) << text;
  EXPECT_EQ(got->lo, want->lo) << text;
  EXPECT_EQ(got->hi - got->lo, want->bytes) << text;
  EXPECT_EQ(got->size, want->size) << text;
}

TEST(InsnAccess, ArmLoadsAndStores) {
  const uint32_t pc = 0x0c100000;
  struct Case {
    uint32_t word;
    std::optional<Want> want;
    const char* text;
  } cases[] = {
      {0xe5910004, Want{true, false, 0x2004, 4, 4}, "ldr r0, [r1, #4]"},
      {0xe5110004, Want{true, false, 0x1ffc, 4, 4}, "ldr r0, [r1, #-4]"},
      {0xe4910004, Want{true, false, 0x2000, 4, 4}, "ldr r0, [r1], #4 (post-indexed)"},
      {0xe7d10002, Want{true, false, 0x2008, 1, 1}, "ldrb r0, [r1, r2]"},
      {0xe7810102, Want{false, true, 0x2020, 4, 4}, "str r0, [r1, r2, lsl #2]"},
      {0xe59f0008, Want{true, false, pc + 16, 4, 4}, "ldr r0, [pc, #8]"},
      {0xe1c100b2, Want{false, true, 0x2002, 2, 2}, "strh r0, [r1, #2]"},
      {0xe1d100d1, Want{true, false, 0x2001, 1, 1}, "ldrsb r0, [r1, #1]"},
      {0xe19100f2, Want{true, false, 0x2008, 2, 2}, "ldrsh r0, [r1, r2]"},
      {0xe1010092, Want{true, true, 0x2000, 4, 4}, "swp r0, r2, [r1]"},
      {0xe92d4010, Want{false, true, 0x2ff8, 8, 4}, "push {r4, lr}"},
      {0xe8bd8010, Want{true, false, 0x3000, 8, 4}, "pop {r4, pc}"},
      {0xe9910006, Want{true, false, 0x2004, 8, 4}, "ldmib r1, {r1, r2}"},
      {0xe8010006, Want{false, true, 0x1ffc, 8, 4}, "stmda r1, {r1, r2}"},
      {0x05810000, Want{false, true, 0x2000, 4, 4}, "streq r0, [r1] (Z set: runs)"},
      {0x15810000, std::nullopt, "strne r0, [r1] (Z set: skipped)"},
      {0xe0810002, std::nullopt, "add r0, r1, r2"},
      {0xe0000291, std::nullopt, "mul r0, r1, r2"},
      {0xeafffffe, std::nullopt, "b ."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(arm_touches_memory(c.word) || !c.want, true) << c.text;
    expect(arm_access(c.word, pc, registers()), c.want, c.text);
  }
}

TEST(InsnAccess, ThumbLoadsAndStores) {
  const uint32_t pc = 0x0c100002;
  struct Case {
    uint16_t half;
    std::optional<Want> want;
    const char* text;
  } cases[] = {
      {0x6848, Want{true, false, 0x2004, 4, 4}, "ldr r0, [r1, #4]"},
      {0x5488, Want{false, true, 0x2008, 1, 1}, "strb r0, [r1, r2]"},
      {0x5e88, Want{true, false, 0x2008, 2, 2}, "ldrsh r0, [r1, r2]"},
      {0x8048, Want{false, true, 0x2002, 2, 2}, "strh r0, [r1, #2]"},
      {0x7848, Want{true, false, 0x2001, 1, 1}, "ldrb r0, [r1, #1]"},
      {0x9801, Want{true, false, 0x3004, 4, 4}, "ldr r0, [sp, #4]"},
      {0x4801, Want{true, false, 0x0c100008, 4, 4}, "ldr r0, [pc, #4] (from the word below)"},
      {0xb510, Want{false, true, 0x2ff8, 8, 4}, "push {r4, lr}"},
      {0xbd10, Want{true, false, 0x3000, 8, 4}, "pop {r4, pc}"},
      {0xc106, Want{false, true, 0x2000, 8, 4}, "stmia r1!, {r1, r2}"},
      {0x1888, std::nullopt, "adds r0, r1, r2"},
      {0xe7fe, std::nullopt, "b ."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(thumb_touches_memory(c.half) || !c.want, true) << c.text;
    expect(thumb_access(c.half, pc, registers()), c.want, c.text);
  }
}

}  // namespace
