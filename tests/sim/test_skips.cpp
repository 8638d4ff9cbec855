// The loop skips of the fast-forward on small guest loops: each runs once
// with the fast-forward and once without, and both runs must end with the
// same registers, memory, virtual time and instruction count. Loops that
// can be skipped must have been; loops that must not be (they compute, or
// store) must not have been.
#include <cstring>

#include "fixture.h"

using namespace zorl;
using namespace zorl::test;

namespace {

enum class Kind { COUNTED, IDLE, POLL, NONE };
// What r0 and r4 hold at the start.
enum class Arg { COUNT, FLAG, COUNTER, COUNTER_PLUS_8, SCRATCH, INTPND };
// Who sets the flag byte: nobody, an event (as a DMA unit would), or timer
// 3's interrupt handler; or timer 3's pending bit in INTPND, with the core's
// IRQs masked (r0 then points at INTPND).
enum class Flag { NONE, EVENT, INTERRUPT, PENDING };

struct LoopCase {
  const char* name;
  std::vector<uint32_t> code;  // ARM words, or Thumb half-words packed two to a word
  bool thumb;
  uint32_t count;  // the counter word's start value, and r2 (0: r2 = 2^32 - 1)
  Arg r0, r4;
  Flag flag;
  Kind skipped;  // which skip must have happened (NONE: none at all)
};

// Handler for timer 3 (staged): sets the flag byte, clears the pending bit.
//   push {r0, r1}; ldr r0, =flag; mov r1, #1; strb r1, [r0]
//   ldr r0, =I_ISPC; mov r1, #0x400; str r1, [r0]; pop {r0, r1}; subs pc, lr, #4
std::vector<uint32_t> handler(uint32_t flag) {
  return {0xe92d0003, 0xe59f0018, 0xe3a01001, 0xe5c01000, 0xe59f0010,
          0xe3a01b01, 0xe5801000, 0xe8bd0003, 0xe25ef004, flag, rI_ISPC};
}

const std::vector<LoopCase>& cases() {
  static const std::vector<LoopCase> table = {
      // The firmware's delay loop: a volatile counter on the stack, loaded,
      // lowered, stored and loaded again each pass; then a branch to itself.
      {"countdown on the stack",
       {0xe24dd008, 0xe58d0004, 0xe59d3004, 0xe3530000, 0x0a000005, 0xe59d3004, 0xe2433001,
        0xe58d3004, 0xe59d3004, 0xe3530000, 0x1afffff9, 0xe28dd008, 0xe2855001, 0xeafffffe},
       false, 100000, Arg::COUNT, Arg::COUNTER, Flag::NONE, Kind::COUNTED},
      // Counting up to a limit: 1: ldr r3,[r4]; add r3,#1; str r3,[r4]; cmp r3,#0x30000; bne 1b
      {"count up to a limit",
       {0xe5943000, 0xe2833001, 0xe5843000, 0xe3530803, 0x1afffffa, 0xe2855001, 0xeafffffe},
       false, 7, Arg::COUNT, Arg::COUNTER, Flag::NONE, Kind::COUNTED},
      // SUBS sets the flags: 1: ldr r2,[r4,#-8]; subs r2,#1; str r2,[r4,#-8]; bne 1b
      {"countdown with subs",
       {0xe5142008, 0xe2522001, 0xe5042008, 0x1afffffb, 0xe2855001, 0xeafffffe}, false, 150000,
       Arg::COUNT, Arg::COUNTER_PLUS_8, Flag::NONE, Kind::COUNTED},
      // A RAM flag: 1: ldrb r1,[r0]; cmp r1,#0; beq 1b; add r5,#1; b .
      {"flag written by an event", {0xe5d01000, 0xe3510000, 0x0afffffc, 0xe2855001, 0xeafffffe},
       false, 0, Arg::FLAG, Arg::COUNTER, Flag::EVENT, Kind::IDLE},
      {"flag written by an interrupt handler",
       {0xe5d01000, 0xe3510000, 0x0afffffc, 0xe2855001, 0xeafffffe}, false, 0, Arg::FLAG,
       Arg::COUNTER, Flag::INTERRUPT, Kind::IDLE},
      // The same poll in Thumb: 1: ldrb r1,[r0]; cmp r1,#0; beq 1b; adds r5,#1; b .
      {"thumb flag poll", {0x29007801, 0x3501d0fc, 0x46c0e7fe}, true, 0, Arg::FLAG, Arg::COUNTER,
       Flag::EVENT, Kind::IDLE},
      // Store-free but not idle: an xorshift per pass, r2 passes (never done here).
      //   1: eor r1,r1,r1,lsl #13; eor r1,r1,r1,lsr #17; subs r2,#1; bne 1b
      {"store-free loop that computes",
       {0xe0211681, 0xe02118a1, 0xe2522001, 0x1afffffb, 0xe2855001, 0xeafffffe}, false, 0,
       Arg::COUNT, Arg::COUNTER, Flag::NONE, Kind::NONE},
      // A register poll of the simplest shape, skipped without a register
      // snapshot: 1: ldr r1,[r0]; tst r1,#0x400; beq 1b
      {"register poll", {0xe5901000, 0xe3110b01, 0x0afffffc, 0xe2855001, 0xeafffffe}, false, 0,
       Arg::INTPND, Arg::COUNTER, Flag::PENDING, Kind::POLL},
      // The same poll, entered five times, each time from a block that ends
      // with its first pass (as the emulator translates a loop that
      // follows other code); each round acknowledges the timer's request
      // and stores when it saw it (timer 0's count, at 32 MHz), so a
      // round left a pass late or early shows.
      //   mov r8,#5; mov r7,#0x400
      //   2: add r6,#0; 1: ldr r1,[r0]; tst r1,#0x400; beq 1b
      //   ldr r9,[r10]; str r9,[r11],#4; str r7,[r0,#0x20]; subs r8,#1; bne 2b
      {"register poll entered again and again",
       {0xe3a08005, 0xe3a07b01, 0xe2866000, 0xe5901000, 0xe3110b01, 0x0afffffc, 0xe59a9000,
        0xe48b9004, 0xe5807020, 0xe2588001, 0x1afffff6, 0xe2855001, 0xeafffffe},
       false, 0, Arg::INTPND, Arg::COUNTER, Flag::PENDING, Kind::POLL},
      // The same with a count of its passes, on a bit that never comes: each
      // pass leaves other registers, so none may be skipped.
      //   1: ldr r1,[r0]; add r6,#1; tst r1,#0x800000; beq 1b
      {"register poll that counts",
       {0xe5901000, 0xe2866001, 0xe3110502, 0x0afffffb, 0xe2855001, 0xeafffffe}, false, 0,
       Arg::INTPND, Arg::COUNTER, Flag::PENDING, Kind::NONE},
      // Waits on a flag but stores each pass: 1: str r1,[r0]; ldrb r3,[r4]; cmp r3,#0; beq 1b
      {"loop that stores",
       {0xe5801000, 0xe5d43000, 0xe3530000, 0x0afffffb, 0xe2855001, 0xeafffffe}, false, 0,
       Arg::SCRATCH, Arg::FLAG, Flag::NONE, Kind::NONE},
  };
  return table;
}

struct LoopRun {
  std::vector<uint32_t> regs;
  std::vector<uint8_t> memory;  // the flag, the counter and the stack around it
  Time took = 0;
  uint64_t instructions = 0;
  SkipStats counted, idle, poll;
};

constexpr Time RUN = 60 * MS, FLAG_AT = 7 * MS + 123 * NS;

LoopRun run_case(const LoopCase& c, bool ff) {
  HarnessOptions o = image_options();
  o.machine.fast_forward = ff;
  Harness h(o);
  h.call("sys_init");
  Machine& m = h.machine();
  // The timer's request alone bounds the skips: the banner has gone out.
  if (c.flag == Flag::PENDING) h.run_for(80 * MS);
  uint32_t data = h.stage_zeros(64);  // flag at +0, counter at +16, scratch at +32
  uint32_t flag = data, counter = data + 16;
  m.write(counter, c.count, 4);
  uint32_t code = h.stage(c.code.data(), c.code.size() * 4);
  uint32_t cpsr = MODE_SVC | CPSR_F | CPSR_I | (c.thumb ? uint32_t(CPSR_T) : 0u);
  if (c.flag == Flag::EVENT)
    m.schedule_at(m.now() + FLAG_AT, "test-flag", [&m, flag](Time) { m.write(flag, 1, 1); });
  if (c.flag == Flag::INTERRUPT || c.flag == Flag::PENDING) {
    std::vector<uint32_t> isr = handler(flag);
    m.write(SLOTS + 0x20 + 4 * 10, h.stage(isr.data(), isr.size() * 4), 4);  // timer 3's slot
    h.write32(rCLKCON, h.read32(rCLKCON) | 0x8);
    h.write32(rTCFG0, 199u << 8);  // 64 MHz / 200 / 32: 10 kHz; timer 0 at 64 MHz / 2
    h.write32(rTCFG1, 0x4000);
    h.write32(rTCNTB3, 70);   // 7 ms
    h.write32(rTCNTB0, 0xffff);
    h.write32(rINTCON, 0x1);  // vectored IRQ: the source's own slot
    h.write32(rINTMSK, 0x07ffffff & ~((1u << 26) | (1u << 10)));
    h.write32(rTCON, (2u << 16) | 2u);
    h.write32(rTCON, (1u << 16) | (c.flag == Flag::PENDING ? 1u << 19 : 0u) | 9u);  // auto-reload
    if (c.flag == Flag::INTERRUPT) cpsr &= ~uint32_t(CPSR_I);
  }
  auto arg = [&](Arg a) {
    switch (a) {
      case Arg::COUNT: return c.count;
      case Arg::FLAG: return flag;
      case Arg::COUNTER: return counter;
      case Arg::COUNTER_PLUS_8: return counter + 8;
      case Arg::SCRATCH: return data + 32;
      case Arg::INTPND: return rINTPND;
    }
    return 0u;
  };
  m.set_reg(CpuReg::CPSR, cpsr);
  m.set_reg(CpuReg::R0, arg(c.r0));
  m.set_reg(CpuReg::R1, 0x1234567);
  m.set_reg(CpuReg::R2, c.count ? c.count : 0xffffffffu);
  m.set_reg(CpuReg::R4, arg(c.r4));
  m.set_reg(CpuReg::R5, 0);
  m.set_reg(CpuReg::R10, rTCNTO0);
  m.set_reg(CpuReg::R11, data + 32);
  m.set_reg(CpuReg::PC, code | (c.thumb ? 1u : 0u));  // bit 0: Thumb, as Unicorn takes it

  const FastForward& f = m.cpu().fast_forward();
  SkipStats counted0 = f.counted_stats(), idle0 = f.idle_stats(), poll0 = f.poll_stats();
  Time t0 = h.now();
  uint64_t i0 = m.instructions();
  h.run_for(RUN);
  LoopRun r;
  for (CpuReg reg : {CpuReg::R0, CpuReg::R1, CpuReg::R2, CpuReg::R3, CpuReg::R4, CpuReg::R5,
                     CpuReg::R6, CpuReg::R7, CpuReg::R8, CpuReg::R9, CpuReg::R10, CpuReg::R11,
                     CpuReg::R12, CpuReg::SP, CpuReg::LR, CpuReg::PC, CpuReg::CPSR})
    r.regs.push_back(m.reg(reg));
  r.memory = h.read_bytes(data, 64);
  uint32_t sp = m.reg(CpuReg::SP);
  std::vector<uint8_t> stack = h.read_bytes(sp - 16, 32);
  r.memory.insert(r.memory.end(), stack.begin(), stack.end());
  r.took = h.now() - t0;
  r.instructions = m.instructions() - i0;
  auto since = [](SkipStats now, SkipStats before) {
    return SkipStats{now.skips - before.skips, now.instructions - before.instructions};
  };
  r.counted = since(f.counted_stats(), counted0);
  r.idle = since(f.idle_stats(), idle0);
  r.poll = since(f.poll_stats(), poll0);
  return r;
}

class Skips : public ::testing::TestWithParam<size_t> {};

}  // namespace

TEST_P(Skips, SameEndWithAndWithoutFastForward) {
  const LoopCase& c = cases()[GetParam()];
  LoopRun on = run_case(c, true), off = run_case(c, false);
  EXPECT_EQ(on.regs, off.regs);
  EXPECT_EQ(on.memory, off.memory);
  EXPECT_EQ(on.took, off.took);
  EXPECT_EQ(on.instructions, off.instructions);
  EXPECT_EQ(off.counted.skips + off.idle.skips + off.poll.skips, 0u);
  // Skippable loops: the skip took most of the run (the branch to itself
  // that follows the loop is an idle loop too).
  uint64_t skipped = on.counted.instructions + on.idle.instructions + on.poll.instructions;
  switch (c.skipped) {
    case Kind::COUNTED:
      EXPECT_GT(on.counted.instructions, 0u);
      EXPECT_GT(skipped, on.instructions * 9 / 10);
      EXPECT_EQ(on.regs[5], 1u) << "the loop ended";
      break;
    case Kind::IDLE:
      EXPECT_GT(on.idle.instructions, 0u);
      EXPECT_GT(skipped, on.instructions * 9 / 10);
      EXPECT_EQ(on.regs[5], 1u) << "the flag ended the wait";
      break;
    case Kind::POLL:
      EXPECT_GT(on.poll.instructions, 0u);
      EXPECT_GT(skipped, on.instructions * 9 / 10);
      EXPECT_EQ(on.regs[5], 1u) << "the pending bit ended the wait";
      break;
    case Kind::NONE:
      EXPECT_EQ(on.counted.skips + on.idle.skips + on.poll.skips, 0u);
      EXPECT_EQ(on.regs[5], 0u) << "still in the loop";
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Loops, Skips, ::testing::Range(size_t(0), cases().size()),
                         [](const ::testing::TestParamInfo<size_t>& i) {
                           std::string n = cases()[i.param].name;
                           for (char& ch : n)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

// What the skips take for a side effect, instruction by instruction.
TEST(SkipDecode, ArmAndThumbEffects) {
  constexpr unsigned S = INSN_STORE, X = INSN_SWITCH;
  struct Arm {
    uint32_t word;
    unsigned effects;
    const char* text;
  } arm[] = {
      {0xe58d3004, S, "str r3, [sp, #4]"},      {0xe1c010b0, S, "strh r1, [r0]"},
      {0xe1d010b0, 0, "ldrh r1, [r0]"},         {0xe1001092, S, "swp r1, r2, [r0]"},
      {0xe92d4010, S, "push {r4, lr}"},         {0xe8bd8010, 0, "pop {r4, pc}"},
      {0xe8dd7fff, S | X, "ldm sp, {r0-lr}^"},  {0xe128f000, 0, "msr cpsr_f, r0"},
      {0xe121f000, X, "msr cpsr_c, r0"},        {0xe169f000, X, "msr spsr_fc, r0"},
      {0xe10f0000, 0, "mrs r0, cpsr"},          {0xe1b0f00e, X, "movs pc, lr"},
      {0xe25ef004, X, "subs pc, lr, #4"},       {0xe12fff1e, X, "bx lr"},
      {0xef000000, X, "swi 0"},                 {0xee010f10, X, "mcr p15, ..."},
      {0xe0000291, 0, "mul r0, r1, r2"},        {0xe5910004, 0, "ldr r0, [r1, #4]"},
      {0xe0810182, 0, "add r0, r1, r2, lsl #3"}, {0xe3500005, 0, "cmp r0, #5"},
      {0xeafffffe, 0, "b ."},                   {0xf57ff01f, X, "unconditional space"},
  };
  for (const Arm& a : arm) EXPECT_EQ(arm_effects(a.word), a.effects) << a.text;
  struct Thumb {
    uint16_t half;
    unsigned effects;
    const char* text;
  } thumb[] = {
      {0xb510, S, "push {r4, lr}"}, {0xbd10, 0, "pop {r4, pc}"},  {0x6048, S, "str r0, [r1, #4]"},
      {0x5488, S, "strb r0, [r1, r2]"}, {0x5888, 0, "ldr r0, [r1, r2]"}, {0xc002, S, "stmia r0!, {r1}"},
      {0x4770, X, "bx lr"},         {0xdf01, X, "swi 1"},         {0x4801, 0, "ldr r0, [pc, #4]"},
      {0x468f, 0, "mov pc, r1"},    {0xe7fe, 0, "b ."},           {0x8008, S, "strh r0, [r1]"},
  };
  for (const Thumb& t : thumb) EXPECT_EQ(thumb_effects(t.half), t.effects) << t.text;
}

// Which straight-line loops count, and from which of their blocks.
TEST(SkipDecode, CountedLoopShapes) {
  // The firmware's delay loop, as one block and as the emulator splits it
  // after the store: only a block that writes r3 and the flags itself can
  // be the entry.
  //   ldr r3,[sp,#4]; sub r3,r3,#1; str r3,[sp,#4]; ldr r3,[sp,#4]; cmp r3,#0; bne head
  const uint32_t delay[] = {0xe59d3004, 0xe2433001, 0xe58d3004, 0xe59d3004, 0xe3530000, 0x1afffff9};
  auto whole = match_counted_loop(delay, 6, 0, 6);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->base, 13);
  EXPECT_EQ(whole->offset, 4);
  EXPECT_EQ(whole->step, -1);
  EXPECT_EQ(whole->length, 6u);
  EXPECT_EQ(counted_loop_backs(*whole, 5), 4u) << "5, 4, 3, 2 go round; 1 leaves";
  EXPECT_FALSE(match_counted_loop(delay, 6, 0, 3)) << "the flags are set after this block";
  auto tail = match_counted_loop(delay, 6, 3, 3);
  ASSERT_TRUE(tail);
  EXPECT_EQ(counted_loop_backs(*tail, 5), 5u) << "from the test: 5 .. 1 go round; 0 leaves";
  EXPECT_EQ(counted_loop_backs(*tail, 0), 0u);

  struct Bad {
    std::vector<uint32_t> words;
    const char* why;
  } bad[] = {
      {{0xe59d3004, 0x12433001, 0xe58d3004, 0xe3530000, 0x1afffffa}, "a conditional sub"},
      {{0xe59d3004, 0xe2433001, 0xe58d3008, 0xe3530000, 0x1afffffa}, "stores another word"},
      {{0xe59d3004, 0xe2433002, 0xe58d3004, 0xe3530000, 0x1afffffa}, "steps by two"},
      {{0xe59d3004, 0xe2433001, 0xe58d3004, 0xe3540000, 0x1afffffa}, "tests a register it never wrote"},
      {{0xe59d3004, 0xe2433001, 0xe58d3004, 0xe28dd004, 0xe3530000, 0x1afffff9}, "moves its base"},
      {{0xe59d3004, 0xe2433001, 0xe58d3004, 0xe3530000, 0x0afffffa}, "leaves on not-equal"},
  };
  for (const Bad& b : bad)
    EXPECT_FALSE(match_counted_loop(b.words.data(), uint32_t(b.words.size()), 0, uint32_t(b.words.size())))
        << b.why;
}

// Which blocks are register polls whose passes depend on the value read
// alone (the block at 0x100, its last word the branch).
TEST(SkipDecode, PurePollShapes) {
  struct Shape {
    std::vector<uint32_t> words;
    bool pure;
    const char* text;
  } shapes[] = {
      {{0xe5932000, 0xe3120080, 0x1afffffc}, true, "ldr r2,[r3]; tst r2,#0x80; bne self"},
      {{0xe5dc3001, 0xe21330ff, 0x1afffffc}, true, "ldrb r3,[ip,#1]; ands r3,r3,#0xff; bne self"},
      {{0xe1d310b2, 0xe2011003, 0xe3510001, 0x0afffffb}, true, "ldrh; and; cmp; beq self"},
      {{0xe5932000, 0xe3120080, 0x1a000000}, false, "branches elsewhere"},
      {{0xe5932000, 0xe2866001, 0xe3120080, 0x1afffffb}, false, "counts its passes in r6"},
      {{0xe5932000, 0xe1120005, 0x1afffffc}, false, "tests against r5, an input"},
      {{0xe5932000, 0x13a06001, 0xe3120080, 0x1afffffb}, false, "a conditional write reads the flags"},
      {{0xe5b32004, 0xe3120080, 0x1afffffc}, false, "moves its base (write-back)"},
      {{0xe5932000, 0xe5934004, 0xe3120080, 0x1afffffb}, false, "two loads"},
      {{0xe5932000, 0xe5832000, 0x1afffffc}, false, "stores"},
      {{0xe3120080, 0x1afffffd}, false, "loads nothing"},
      {{0xe5932000, 0xe2a22000, 0xe3120080, 0x1afffffb}, false, "adc reads the carry it finds"},
      {{0x15932000, 0xe3120080, 0x1afffffc}, false, "a conditional load"},
  };
  for (const Shape& sh : shapes)
    EXPECT_EQ(match_pure_poll(sh.words.data(), uint32_t(sh.words.size()), 0x100).has_value(), sh.pure)
        << sh.text;
  // Where the load reads.
  const uint32_t ldrb[] = {0xe5dc3001, 0xe21330ff, 0x1afffffc};
  auto p = match_pure_poll(ldrb, 3, 0x100);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->base, 12);
  EXPECT_EQ(p->offset, 1);
  EXPECT_EQ(p->size, 1u);
  const uint32_t ldrh[] = {0xe15310b6, 0xe3510000, 0x1afffffc};  // ldrh r1,[r3,#-6]
  p = match_pure_poll(ldrh, 3, 0x100);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->offset, -6);
  EXPECT_EQ(p->size, 2u);
}
