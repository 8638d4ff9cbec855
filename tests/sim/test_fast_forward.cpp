// The busy-wait fast-forward on the real image: skipping the firmware's
// spins on a timer's count or on the sound interface changes nothing the
// run shows, only how fast it runs.
#include "fixture.h"
#include "firmware/audio_helpers.h"
#include "harness/audio_io.h"

using namespace zorl;
using namespace zorl::test;

TEST(Timers, SpinsOnTheCountGiveTheSameRunWithAndWithoutFastForward) {
  struct Run {
    Time took;
    uint64_t instructions;
    uint32_t loop_s;
  };
  auto run = [](bool ff) {
    HarnessOptions o = image_options();
    o.machine.fast_forward = ff;
    auto h = std::make_unique<Harness>(o);
    h->call("sys_init");
    h->call("timers_init");
    Time t0 = h->now();
    uint64_t i0 = h->machine().instructions();
    h->call("timer3_delay_ms", {3});
    h->call("timer3_delay_s", {1});
    h->call("timer3_start_timeout", {40});
    while (h->call("timer3_timeout") == 0) {
    }
    return Run{h->now() - t0, h->machine().instructions() - i0, h->read32(h->symbol("loop_s"))};
  };
  Run fast = run(true), slow = run(false);
  EXPECT_EQ(fast.took, slow.took);
  EXPECT_EQ(fast.instructions, slow.instructions);
  EXPECT_EQ(fast.loop_s, slow.loop_s);
}

TEST(Timers, CountReadsStayExactWhenSpinsAreSkipped) {
  // Staged code counts how often TCNTO3 changes until it reads 0:
  //   1: ldr r1, [r0]; cmp r1, r2; addne r3, r3, #1; movne r2, r1; cmp r1, #0; bne 1b; b .
  // A skipped spin may not jump over a tick, or changes go uncounted.
  struct Run {
    uint32_t changes;
    Time done;
    uint64_t instructions;
  };
  auto run = [](bool ff) {
    HarnessOptions o = image_options();
    o.machine.fast_forward = ff;
    auto h = std::make_unique<Harness>(o);
    h->call("sys_init");
    h->write32(rCLKCON, h->read32(rCLKCON) | 0x8);  // the timer clock
    std::vector<uint32_t> code = {0xe5901000, 0xe1510002, 0x12833001, 0x11a02001,
                                  0xe3510000, 0x1afffff9, 0xeafffffe};
    uint32_t a = h->stage(code.data(), code.size() * 4);
    Run out{0, 0, 0};
    Machine& m = h->machine();
    m.watch(a + 0x18, [&](uint32_t) {
      if (!out.done) {
        out.done = m.now();
        out.instructions = m.instructions();
      }
    });
    h->write32(rTCFG0, 199u << 8);  // 64 MHz / 200 / 32: 10 kHz
    h->write32(rTCFG1, 0x4000);
    h->write32(rTCNTB3, 50);
    h->write32(rTCON, 2u << 16);
    h->write32(rTCON, 1u << 16);
    m.set_reg(CpuReg::R0, rTCNTO3);
    m.set_reg(CpuReg::R2, 50);
    m.set_reg(CpuReg::R3, 0);
    m.set_reg(CpuReg::PC, a);
    Time t0 = h->now();
    h->run_for(10 * MS);
    out.changes = m.reg(CpuReg::R3);
    out.done -= t0;
    return out;
  };
  Run fast = run(true), slow = run(false);
  EXPECT_EQ(slow.changes, 50u) << "50, 49, ... 0";
  EXPECT_EQ(fast.changes, slow.changes);
  EXPECT_EQ(fast.done, slow.done);
  EXPECT_EQ(fast.instructions, slow.instructions);
  EXPECT_NEAR(ms(slow.done), 5.0, 0.01);
}

TEST(AudioFastForward, SameFramesWithAndWithout) {
  struct Run {
    std::vector<PlayedFrame> frames;
    std::vector<uint8_t> recorded;
    uint64_t instructions, skipped;
    Time end;
  };
  auto run = [](bool ff) {
    auto h = audio_board(ff);
    h->call("iis_init", {IIS_POLLING});
    std::vector<int16_t> s = pattern(1001, 5);
    uint32_t buf = stage_samples(*h, s);
    h->call("iis_playwav", {buf, 2002, 0});
    uint32_t rec = h->stage_zeros(800);
    h->call("iis_recwav", {rec, 800});
    idle(*h, 2 * MS);
    return Run{played_frames(*h), h->read_bytes(rec, 800), h->machine().instructions(),
               h->machine().skipped_cycles(), h->now()};
  };
  Run on = run(true), off = run(false);
  EXPECT_GT(on.skipped, 0u) << "the spins were skipped";
  EXPECT_EQ(off.skipped, 0u);
  ASSERT_EQ(on.frames.size(), off.frames.size());
  ASSERT_GE(on.frames.size(), 501u);
  for (size_t i = 0; i < on.frames.size(); ++i) {
    ASSERT_EQ(on.frames[i].t, off.frames[i].t) << i;
    ASSERT_EQ(on.frames[i].in, off.frames[i].in) << i;
    ASSERT_EQ(on.frames[i].out, off.frames[i].out) << i;
  }
  EXPECT_EQ(on.recorded, off.recorded);
  EXPECT_EQ(on.instructions, off.instructions);
  EXPECT_EQ(on.end, off.end);
}
