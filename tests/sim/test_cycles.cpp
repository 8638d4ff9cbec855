// The core's timing: what each instruction class costs by the ARM7TDMI's
// cycle counts, guest micro-benchmarks timed with the chip's own timer
// against the figures the manual and the banks' set-up give, and the
// block-wise count against the instruction-wise one.
#include <cmath>

#include "fixture.h"
#include "harness/scenario.h"
#include "images/cycle_bench.h"
#include "temp_dir.h"

using namespace zorl;

namespace {

struct Measured {
  std::vector<unsigned> per_pass;
  uint64_t fast = 0, exact = 0;
};

Measured run_benches(CoreTiming timing) {
  HarnessOptions o;
  o.elf = std::string(ZORL_TEST_IMAGES) + "/cycle_bench.elf";
  o.bare = true;
  o.machine.timing = timing;
  Harness h(o);
  h.expect_warning("cache");         // it turns the cache on
  h.expect_warning("not-modelled");  // and writes BWSCON
  EXPECT_TRUE(h.run_until_exit(5 * SEC));
  Measured m;
  uint32_t passes = h.read32(h.symbol("cycle_bench_passes"));
  uint32_t ticks = h.symbol("cycle_bench_ticks");
  for (size_t i = 0; i < std::size(cycle_bench::BENCHES); ++i) {
    // Timer 1 counts at MCLK / 2; the timer reads and the call around the
    // loop come to less than half a cycle a pass.
    double cycles = 2.0 * h.read32(ticks + 4 * uint32_t(i)) / passes;
    m.per_pass.push_back(unsigned(std::lround(cycles)));
  }
  m.fast = h.machine().cpu().fast_cycles();
  m.exact = h.machine().cpu().exact_cycles();
  return m;
}

TEST(Cycles, MicroBenchmarksTakeTheManualsCycles) {
  Measured fast = run_benches(CoreTiming::Cycles), exact = run_benches(CoreTiming::Exact);
  ASSERT_EQ(fast.per_pass.size(), std::size(cycle_bench::BENCHES));
  for (size_t i = 0; i < std::size(cycle_bench::BENCHES); ++i) {
    SCOPED_TRACE(cycle_bench::BENCHES[i].name);
    EXPECT_EQ(fast.per_pass[i], cycle_bench::BENCHES[i].cycles) << "block by block";
    EXPECT_EQ(exact.per_pass[i], cycle_bench::BENCHES[i].cycles) << "instruction by instruction";
  }
  // The whole program, the C around the loops included, counted both ways
  // on the same run.
  EXPECT_GT(exact.exact, 0u);
  EXPECT_NEAR(double(exact.fast), double(exact.exact), double(exact.exact) * 0.01);
}

// Instruction classes as the manual counts them: fetches, data, internal.
TEST(Cycles, InstructionClasses) {
  struct Case {
    const char* what;
    bool thumb;
    uint32_t code;
    unsigned cs, cn, rn, rs, wn, ws, i;
    int mul_rs;
    bool writes_pc;
  } cases[] = {
      {"add r0, r1, r2", false, 0xe0810002, 1, 0, 0, 0, 0, 0, 0, -1, false},
      {"add r0, r1, r2, lsl r3", false, 0xe0810312, 1, 0, 0, 0, 0, 0, 1, -1, false},
      {"mov pc, lr", false, 0xe1a0f00e, 2, 1, 0, 0, 0, 0, 0, -1, true},
      {"ldr r0, [r1]", false, 0xe5910000, 1, 0, 1, 0, 0, 0, 1, -1, false},
      {"ldr pc, [sp], #4", false, 0xe49df004, 2, 1, 1, 0, 0, 0, 1, -1, true},
      {"strb r0, [r1]", false, 0xe5c10000, 0, 1, 0, 0, 1, 0, 0, -1, false},
      {"ldmia r0, {r1-r4}", false, 0xe890001e, 1, 0, 1, 3, 0, 0, 1, -1, false},
      {"ldmia sp!, {r4, pc}", false, 0xe8bd8010, 2, 1, 1, 1, 0, 0, 1, -1, true},
      {"stmdb sp!, {r4-r6, lr}", false, 0xe92d4070, 0, 1, 0, 0, 1, 3, 0, -1, false},
      {"swp r0, r1, [r2]", false, 0xe1020091, 1, 0, 1, 0, 1, 0, 1, -1, false},
      {"mla r0, r1, r2, r3", false, 0xe0203291, 1, 0, 0, 0, 0, 0, 1, 2, false},
      {"b", false, 0xea000000, 2, 1, 0, 0, 0, 0, 0, -1, true},
      {"swi 0", false, 0xef000000, 2, 1, 0, 0, 0, 0, 0, -1, true},
      {"mrc p15 (no coprocessor: undefined)", false, 0xee110f10, 2, 1, 0, 0, 0, 0, 1, -1, true},
      {"thumb lsl r0, r1", true, 0x4088, 1, 0, 0, 0, 0, 0, 1, -1, false},
      {"thumb mul r0, r1", true, 0x4348, 1, 0, 0, 0, 0, 0, 0, 0, false},
      {"thumb push {r4, lr}", true, 0xb510, 0, 1, 0, 0, 1, 1, 0, -1, false},
      {"thumb pop {r4, pc}", true, 0xbd10, 2, 1, 1, 1, 0, 0, 1, -1, true},
      {"thumb beq", true, 0xd0fe, 2, 1, 0, 0, 0, 0, 0, -1, true},
      {"thumb bl, second half", true, 0xf800, 2, 1, 0, 0, 0, 0, 0, -1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InsnCycles ic = c.thumb ? thumb_cycles(uint16_t(c.code)) : arm_cycles(c.code);
    EXPECT_EQ(ic.cs, c.cs);
    EXPECT_EQ(ic.cn, c.cn);
    EXPECT_EQ(ic.rn, c.rn);
    EXPECT_EQ(ic.rs, c.rs);
    EXPECT_EQ(ic.wn, c.wn);
    EXPECT_EQ(ic.ws, c.ws);
    EXPECT_EQ(ic.i, c.i);
    EXPECT_EQ(ic.mul_rs, c.mul_rs);
    EXPECT_EQ(ic.writes_pc, c.writes_pc);
  }
  // Early termination: the operand's significant bytes (all ones too, but
  // for the unsigned long multiplies).
  struct Mul {
    uint32_t rs;
    bool is_signed;
    unsigned m;
  } muls[] = {{0, true, 1},          {0xff, true, 1},        {0x100, true, 2},
              {0xffffff80, true, 1}, {0xffffff80, false, 4}, {0x00ffffff, true, 3},
              {0x01000000, true, 4}, {0xffff0000, true, 2}};
  for (const Mul& m : muls)
    EXPECT_EQ(multiply_cycles(m.rs, m.is_signed), m.m) << std::hex << m.rs << " " << m.is_signed;
}

// The player's tour, counted block by block and instruction by instruction
// on the same run: within 1 %.
TEST(Cycles, BlockWiseCountKeepsToTheExactOneOnTheTour) {
  HarnessOptions o = test::image_options();
  o.media = ZORL_TEST_MEDIA;
  o.machine.timing = CoreTiming::Exact;
  o.record_events = false;
  Harness h(o);
  ScenarioContext ctx{h, test::test_dir().path()};
  ScenarioResult r =
      run_scenario(ctx, parse_scenario(std::string(ZORL_SOURCE_DIR) + "/tests/scenarios/tour.scn"));
  ASSERT_TRUE(r.ok) << r.message;
  const Cpu& cpu = h.machine().cpu();
  ASSERT_GT(cpu.exact_cycles(), 10000000u);  // what ran (the skipped spins are not counted)
  double error = (double(cpu.fast_cycles()) - double(cpu.exact_cycles())) / double(cpu.exact_cycles());
  std::printf("  tour: %llu cycles instruction by instruction, block by block %+.4f %%\n",
              (unsigned long long)cpu.exact_cycles(), 100 * error);
  EXPECT_LT(std::fabs(error), 0.01);
}

}  // namespace
