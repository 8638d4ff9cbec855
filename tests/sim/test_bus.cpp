// How the simulated chip treats what firmware gets wrong: accesses where
// nothing is mapped, unaligned words, coprocessor instructions, writes to the
// boot ROM, a watchdog left running. Each is reported with the place it came
// from, and the program goes on as it would on the chip.
#include "fixture.h"

using namespace zorl;
using namespace zorl::test;

namespace {

// Runs staged ARM code from the main flow until it reaches its final `b .`.
void run_code(Harness& h, std::vector<uint32_t> words, Time for_how_long = 1 * MS) {
  words.push_back(0xeafffffe);  // b .
  uint32_t a = h.stage(words.data(), words.size() * 4);
  h.machine().set_reg(CpuReg::PC, a);
  h.run_for(for_how_long);
}

std::vector<TraceEvent> warnings(Harness& h, const std::string& category) {
  std::vector<TraceEvent> out;
  for (auto& e : h.events_of("warning"))
    if (e.get_str("category") == category) out.push_back(e);
  return out;
}

}  // namespace

TEST(Bus, NothingMappedReadsZeroAndIsReported) {
  auto h = boot_image();
  h->expect_warning("open-bus");
  h->machine().set_reg(CpuReg::R1, 0x08000000);  // bank 4: nothing on this board
  h->machine().set_reg(CpuReg::R0, 0x12345678);
  run_code(*h, {
                   0xe5910000,  // ldr r0, [r1]
                   0xe5810004,  // str r0, [r1, #4]
               });
  EXPECT_EQ(h->reg(CpuReg::R0), 0u);
  auto w = warnings(*h, "open-bus");
  ASSERT_EQ(w.size(), 2u);
  EXPECT_NE(w[0].get_str("message").find("0x08000000"), std::string::npos);
  EXPECT_NE(w[1].get_str("message").find("0x08000004"), std::string::npos);
  EXPECT_FALSE(h->halted());
}

TEST(Bus, UnalignedWordAndCoprocessorAreReported) {
  auto h = boot_image();
  h->expect_warning("unaligned-half");
  h->expect_warning("unaligned-word");
  uint32_t data = h->stage_zeros(8);
  h->machine().set_reg(CpuReg::R1, data + 1);
  run_code(*h, {
                   0xe5910000,  // ldr r0, [r1]      (unaligned)
                   0xe1d100b0,  // ldrh r0, [r1]     (unaligned half-word)
               });
  EXPECT_EQ(warnings(*h, "unaligned-word").size(), 1u);
  EXPECT_EQ(warnings(*h, "unaligned-half").size(), 1u);

  auto h2 = boot_image();
  h2->expect_warning("coprocessor");
  run_code(*h2, {0xee110f10});  // mrc p15, 0, r0, c1, c0, 0
  auto cop = warnings(*h2, "coprocessor");
  ASSERT_EQ(cop.size(), 1u);
  EXPECT_NE(cop[0].get_str("message").find("0xee110f10"), std::string::npos);
}

TEST(Bus, BootRomWritesAreIgnored) {
  for (bool thumb : {false, true}) {
    SCOPED_TRACE(thumb ? "Thumb" : "ARM");
    auto h = boot_image();
    h->expect_warning("rom-write");
    uint32_t before = h->read32(0x100);
    h->machine().set_reg(CpuReg::R1, 0x100);
    h->machine().set_reg(CpuReg::R0, 0xdeadbeef);
    if (thumb) {
      const uint16_t code[] = {0x6008, 0x2207, 0xe7fe};  // str r0, [r1]; movs r2, #7; b .
      uint32_t a = h->stage(code, sizeof code);
      h->machine().set_reg(CpuReg::CPSR, h->reg(CpuReg::CPSR) | CPSR_T);
      h->machine().set_reg(CpuReg::PC, a | 1);
      h->run_for(1 * MS);
    } else {
      run_code(*h, {0xe5810000, 0xe3a02007});  // str r0, [r1]; mov r2, #7
    }
    EXPECT_EQ(h->read32(0x100), before);
    EXPECT_EQ(warnings(*h, "rom-write").size(), 1u);
    EXPECT_EQ(h->reg(CpuReg::R2), 7u) << "execution goes on after the ignored write";
  }
}

// Stores to SDRAM of each width land as the core makes them, and one over
// code that has already run takes effect the next time that code runs, even
// when the block that stores is the one overwritten. Both with the
// alignment check (a hook on every access) and without.
TEST(Bus, StoresToSdramAndOverCodeThatHasRun) {
  for (bool align : {true, false}) {
    SCOPED_TRACE(align ? "alignment checked" : "alignment not checked");
    HarnessOptions o = image_options();
    o.machine.check_alignment = align;
    Harness h(o);
    uint32_t buf = h.stage_zeros(20);
    h.machine().set_reg(CpuReg::R0, 0x44332211);
    h.machine().set_reg(CpuReg::R1, buf);
    h.machine().set_reg(CpuReg::R6, 0x88776655);
    h.machine().set_reg(CpuReg::R7, 0xccbbaa99);
    run_code(h, {
                    0xe5c10000,  // strb r0, [r1]
                    0xe1c100b2,  // strh r0, [r1, #2]
                    0xe5810004,  // str r0, [r1, #4]
                    0xe2812008,  // add r2, r1, #8
                    0xe88200c1,  // stmia r2, {r0, r6, r7}
                });
    EXPECT_EQ(h.read_bytes(buf, 20),
              (std::vector<uint8_t>{0x11, 0, 0x11, 0x22, 0x11, 0x22, 0x33, 0x44, 0x11, 0x22,
                                    0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc}));

    // Twice round a loop whose first instruction the loop itself rewrites
    // (mov r2, #1 becomes mov r2, #2); each pass logs r2.
    uint32_t log = h.stage_zeros(8);
    std::vector<uint32_t> code = {
        0xe3a03000,  //    mov r3, #0
        0xeaffffff,  //    b 1f  (both passes run the block that starts at 1)
        0xe3a02001,  // 1: mov r2, #1
        0xe2833001,  //    add r3, r3, #1
        0xe4852004,  //    str r2, [r5], #4
        0xe59f000c,  //    ldr r0, [pc, #12]  (the new instruction)
        0xe5840000,  //    str r0, [r4]
        0xe3530002,  //    cmp r3, #2
        0x1afffff8,  //    bne 1b
        0xeafffffe,  //    b .
        0xe3a02002,  //    mov r2, #2
    };
    uint32_t at = h.stage(code.data(), code.size() * 4);
    h.machine().set_reg(CpuReg::R4, at + 8);
    h.machine().set_reg(CpuReg::R5, log);
    h.machine().set_reg(CpuReg::PC, at);
    h.run_for(1 * MS);
    EXPECT_EQ(h.read32(log), 1u);
    EXPECT_EQ(h.read32(log + 4), 2u) << "the rewritten instruction ran";
  }
}

TEST(Bus, WatchdogLeftRunningResetsTheChip) {
  // Out of reset the watchdog runs with its reset enabled: 0x8000 ticks of
  // 129 x 16 cycles of the 8 MHz reset clock, about 8.46 s.
  auto h = boot_image();
  h->expect_warning("watchdog");
  run_code(*h, {}, 10 * SEC);
  auto resets = h->events_of("reset");
  ASSERT_EQ(resets.size(), 1u);
  double t = to_seconds(resets[0].t);
  EXPECT_NEAR(t, 0x8000 * 129.0 * 16 / 8e6, 0.001);
  EXPECT_TRUE(h->halted());
  auto warned = h->events_of("warning");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_NE(warned[0].get_str("message").find("ran out with WTCON.RESET_ENABLE set"),
            std::string::npos) << warned[0].get_str("message");

  // sys_init stops it first thing.
  auto h2 = booted_system();
  run_code(*h2, {}, 10 * SEC);
  EXPECT_TRUE(h2->events_of("reset").empty());
}

TEST(Bus, ClockFollowsThePllAndSlowMode) {
  auto h = boot_image_flat();
  EXPECT_EQ(h->machine().mclk_hz(), 8000000u);
  h->call("sys_init");
  EXPECT_EQ(h->machine().mclk_hz(), 64000000u);
  // 2 cycles per instruction at 64 MHz: a million instructions take 31.25 ms.
  uint64_t i0 = h->machine().instructions();
  Time t0 = h->now();
  run_code(*h, {}, 31250 * US);
  EXPECT_NEAR(double(h->machine().instructions() - i0), 1e6, 10);
  EXPECT_EQ(h->now() - t0, 31250 * US);
  // Slow mode: Fin / (2 x SLOW_VAL).
  h->write32(0x01d80008, 0x10 | 8);
  EXPECT_EQ(h->machine().mclk_hz(), 500000u);
  h->write32(0x01d80008, 0x10);
  EXPECT_EQ(h->machine().mclk_hz(), 8000000u);
}

TEST(Bus, InterruptIsTakenAsSoonAsTheCoreUnmasksIt) {
  auto h = booted_system();  // the core is back at the loader's state: IRQs masked
  h->write32(rINTMSK, ~((1u << 26) | (1u << 13)) & 0x07ffffff);
  h->board().hw().chip.intc.pulse(13);  // TIMER0 requests while the core has IRQs off
  Time t0 = h->now();
  run_code(*h, {
                   0xe3a01053,  // mov r1, #0x53 (supervisor, FIQ off, IRQ on)
                   0xe121f001,  // msr cpsr_c, r1
               });
  auto irqs = h->events_of("irq");
  ASSERT_EQ(irqs.size(), 1u);
  EXPECT_EQ(irqs[0].get_str("source"), "TIMER0");
  // Within a few instructions, not at the end of a scheduling slice.
  EXPECT_LT(irqs[0].t - t0, 1 * US);
}

// After a PLLCON write the clock control logic masks the core's clock until
// the PLL has locked: LOCKTIME cycles of the 8 MHz input, nothing runs.
TEST(Clock, TheCoreStandsStillWhileThePllLocks) {
  constexpr uint32_t rLOCKTIME = 0x01d8000c;
  auto h = boot_image();
  h->run_for(10 * US);
  h->write32(rLOCKTIME, 800);  // 100 us at 8 MHz
  h->write32(rPLLCON, 0x38021);
  uint64_t before = h->machine().instructions();
  h->run_for(99 * US);
  EXPECT_EQ(h->machine().instructions(), before) << "no instruction while locking";
  EXPECT_EQ(h->machine().mclk_hz(), 8000000u);
  h->run_for(2 * US);
  EXPECT_EQ(h->machine().mclk_hz(), 64000000u);
  h->run_for(10 * US);
  EXPECT_GT(h->machine().instructions(), before) << "running again once locked";
}

// The 8 KB inside the chip are SRAM, half SRAM and half cache, or all cache,
// as SYSCFG's cache mode says: what turns into cache no longer answers as RAM.
TEST(Bus, TheInternalSramWindowShrinksAsTheCacheTakesIt) {
  constexpr uint32_t rSYSCFG = 0x01c00000, SRAM = 0x10000000;
  struct Case {
    uint32_t syscfg;
    bool low, high;  // the window's first and second 4 KB are RAM
    uint64_t cache_warnings;
  } cases[] = {{0x0, true, true, 0}, {0x2, true, false, 1}, {0x6, false, false, 1}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.syscfg);
    auto h = boot_image();
    h->expect_warning("cache");
    h->expect_warning("open-bus");
    h->write32(rSYSCFG, c.syscfg);
    h->run_for(10 * US);  // takes effect before the next slice
    for (uint32_t off : {0x0u, 0x1ffcu}) {
      bool ram = off < 0x1000 ? c.low : c.high;
      h->write32(SRAM + off, 0x5a5a1234);
      EXPECT_EQ(h->machine().read(SRAM + off, 4), ram ? 0x5a5a1234u : 0u) << std::hex << off;
    }
    EXPECT_EQ(h->machine().warning_counts()["cache"], c.cache_warnings);
  }
}
