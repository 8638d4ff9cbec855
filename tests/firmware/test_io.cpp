// Timers and delays, keypad, push buttons and LEDs: the firmware's drivers
// on the real image, with the board's controls pressed at given virtual
// times.
#include <cstdio>

#include "fixture.h"
#include "harness/inputs.h"
#include "harness/scenario.h"

using namespace zorl;
using namespace zorl::test;

namespace {

// Registers, restated from the chip's manual.
constexpr uint32_t rTCFG0 = 0x01d50000, rTCFG1 = 0x01d50004, rTCON = 0x01d50008,
                   rTCNTB3 = 0x01d50030, rTCNTO3 = 0x01d50038, rPDATG = 0x01d20044,
                   rEXTINTPND = 0x01d20054;
// Indexed by timer number, with each timer's registers 12 bytes after those of the timer before.
// There are six count buffers but only five compare buffers, because timer 5 has no compare
// register; loops over both have to stop the compare part at 4.
constexpr uint32_t rTCNTB[6] = {0x01d5000c, 0x01d50018, 0x01d50024, 0x01d50030, 0x01d5003c,
                                0x01d50048};
constexpr uint32_t rTCMPB[5] = {0x01d50010, 0x01d5001c, 0x01d50028, 0x01d50034, 0x01d50040};
// The same bit positions serve the mask, the pending and the clear register of the interrupt
// controller, except the global bit, which means something only in the mask. A set mask bit holds
// its source back, so opening a driver clears bits and closing it sets one.
constexpr uint32_t BIT_GLOBAL = 1u << 26, BIT_KEYPAD = 1u << 24, BIT_PB = 1u << 21;
// Addresses of the two handler pointers inside the table that slots() reads: offset 0x80 is slot
// 32 and offset 0x74 is slot 29.
constexpr uint32_t pISR_KEYPAD = 0x0c7fff80, pISR_PB = 0x0c7fff74;
// The last slot is at offset 0x84, so the count is 0x84 / 4 + 1 = 34.
constexpr uint32_t SLOT_COUNT = 34;  // 0x0c7fff00 .. 0x0c7fff84
// Both lie above the key codes 0x0 to 0xf, so a result can't be mistaken for a key.
constexpr uint8_t KEYPAD_FAILURE = 0xff, KEYPAD_TIMEOUT = 0xfe;
// The buttons are separate bits, so PB_LEFT | PB_RIGHT (0xc0) can ask for both at once.
constexpr uint8_t PB_LEFT = 0x40, PB_RIGHT = 0x80, PB_FAILURE = 0xff, PB_TIMEOUT = 0xfe;

// Virtual time as fractional milliseconds, for tolerances, trace labels and printed figures; the
// exact comparisons in the tests stay in Time.
double ms(Time t) { return double(t) / double(MS); }

// What a firmware call returned and how much virtual time it used, so one call can be checked for
// both.
struct Timed {
  uint32_t result;
  Time took;
};

// Runs a firmware function to its return and measures it on the virtual clock, so the figure
// doesn't depend on the speed of the host. The timeout limits how long the call may run and has to
// exceed the longest wait a caller expects.
Timed timed_call(Harness& h, const char* fn, std::vector<uint32_t> args = {},
                 Time timeout = 20 * SEC) {
  Time t0 = h.now();
  // The call is finished before the clock is read again below; folding both into one expression
  // would make the measurement depend on evaluation order.
  uint32_t r = h.call(fn, std::move(args), timeout);
  return {r, h.now() - t0};
}

// Lets virtual time pass with the processor held, as if the firmware were
// busy elsewhere for that long.
void idle(Harness& h, Time t) { h.machine().advance_to(h.now() + t); }

// sys_init, then the keypad's and the push buttons' initialisations (each
// calibrates the busy loop) and the LEDs', as start-up does them.
std::unique_ptr<Harness> io_system(HarnessOptions o = image_options()) {
  auto h = std::make_unique<Harness>(o);
  // This has to come first: it raises the clock from 8 to 64 MHz, and a busy loop calibrated
  // before that change would give delays of the wrong length.
  h->call("sys_init");
  h->call("keypad_init");
  h->call("pbs_init");
  h->call("leds_init");
  // Drops whatever the initialisations printed, so a test sees only its own serial output.
  h->clear_serial();
  return h;
}

// A snapshot of the whole handler table. Taken before and after an open or close, two of them show
// that one slot changed and that its neighbours did not.
std::vector<uint32_t> slots(Harness& h) {
  std::vector<uint32_t> v;
  for (uint32_t i = 0; i < SLOT_COUNT; ++i) v.push_back(h.read32(SLOTS + 4 * i));
  return v;
}

// An interrupt handler staged in SDRAM: it saves what it uses, calls a
// driver function with a pointer to a 16-bit slot on its stack, counts its
// run and keeps the function's result and the 16-bit value in `record`,
// then makes two acknowledging writes and returns from the interrupt.
//   record + 0: runs (32 bits), + 4: last result (8 bits), + 6: last value (16 bits)
struct StagedHandler {
  // Both are addresses in the simulated memory. The record outlives each run of the handler, so
  // runs() is a total since staging, while result() and value() show the latest run only.
  uint32_t entry = 0, record = 0;
  uint32_t runs(Harness& h) const { return h.read32(record); }
  uint8_t result(Harness& h) const { return h.read8(record + 4); }
  uint16_t value(Harness& h) const { return h.read16(record + 6); }
};

// Builds the handler as machine code followed by its six literals. The 22 instructions take 0x58
// bytes, so the literals start at offset 0x58 and the loads reach them relative to pc. For
// example, the load at 0x0c sees pc as 0x14 and adds 0x44 to arrive at 0x58. Adding or removing an
// instruction means recomputing the offset in each of those loads.
StagedHandler stage_handler(Harness& h, const char* fn, uint32_t ack1_addr, uint32_t ack1_value,
                            uint32_t ack2_addr, uint32_t ack2_value) {
  StagedHandler s;
  // Eight bytes hold the record and the word at +8 is the scratch target for an unused first
  // acknowledgement, so 16 bytes cover both. Zeros matter, since the run count is incremented in
  // place.
  s.record = h.stage_zeros(16);
  if (ack1_addr == 0) ack1_addr = s.record + 8;  // nothing to acknowledge first: a scratch word
  // The handler saves only r0-r3, ip and lr, because the called function preserves the other
  // registers under the ARM calling convention. Reading pc yields the address two instructions
  // ahead, so "mov lr, pc" makes the function return just after the bx. The acknowledgements come
  // after that return, which lets them cover edges that arrived while the function was still
  // running. The final subs also restores the interrupted program's status register.
  std::vector<uint32_t> code = {
      0xe92d500f,  // push {r0-r3, ip, lr}
      0xe24dd008,  // sub sp, sp, #8
      0xe1a0000d,  // mov r0, sp
      0xe59fc044,  // ldr ip, fn
      0xe1a0e00f,  // mov lr, pc
      0xe12fff1c,  // bx ip
      0xe59f103c,  // ldr r1, record
      0xe5912000,  // ldr r2, [r1]
      0xe2822001,  // add r2, r2, #1
      0xe5812000,  // str r2, [r1]
      0xe5c10004,  // strb r0, [r1, #4]
      0xe1dd20b0,  // ldrh r2, [sp]
      0xe1c120b6,  // strh r2, [r1, #6]
      0xe28dd008,  // add sp, sp, #8
      0xe59f0020,  // ldr r0, ack1_addr
      0xe59f1020,  // ldr r1, ack1_value
      0xe5801000,  // str r1, [r0]
      0xe59f001c,  // ldr r0, ack2_addr
      0xe59f101c,  // ldr r1, ack2_value
      0xe5801000,  // str r1, [r0]
      0xe8bd500f,  // pop {r0-r3, ip, lr}
      0xe25ef004,  // subs pc, lr, #4
      h.symbol(fn),
      s.record,
      ack1_addr,
      ack1_value,
      ack2_addr,
      ack2_value,
  };
  s.entry = h.stage(code.data(), code.size() * 4);
  return s;
}

StagedHandler keypad_handler(Harness& h) {
  // The keypad has a request of its own and no sub-pending bits, so one write to the controller is
  // enough. The first acknowledgement goes to the scratch word.
  return stage_handler(h, "keypad_getchartime", 0, 0, rI_ISPC, BIT_KEYPAD);
}
StagedHandler pb_handler(Harness& h) {
  // The sub-pending bits first, then the controller's.
  return stage_handler(h, "pb_getchartime", rEXTINTPND, 0xc, rI_ISPC, BIT_PB);
}

// The main flow idles in a loop that reads a register (so that the
// simulator can skip through it) with IRQs enabled, for `t`.
void run_main_flow(Harness& h, Time t) {
  // The branch at offset 4 sees pc as 12 and goes back three words, to the load at 0.
  std::vector<uint32_t> loop = {0xe5901000, 0xeafffffd};  // 1: ldr r1, [r0]; b 1b
  uint32_t a = h.stage(loop.data(), loop.size() * 4);
  // The loop needs a readable register address in r0 and makes no use of the value it loads.
  h.machine().set_reg(UC_ARM_REG_R0, rINTMSK);
  h.machine().set_reg(UC_ARM_REG_PC, a);
  // 0x53 is supervisor mode (0x13) with the FIQ disable bit (0x40) set and the IRQ disable bit
  // (0x80) clear. With 0x80 set as well, a staged handler could not run.
  h.machine().set_reg(UC_ARM_REG_CPSR, 0x53);  // supervisor, IRQs enabled, FIQs disabled
  h.run_for(t);
}

}  // namespace

// --- timers and delays ------------------------------------------------------------

TEST(Timers, StopwatchTicksAt10kHzWhateverTheClock) {
  // The stopwatch rate is clock / (prescaler + 1) / 32, and each row has to come out at 10 kHz: 8
  // MHz / 25 / 32, 64 MHz / 200 / 32 and 40 MHz / 125 / 32. The PLL value of the last row gives
  // (12 + 8) * 8 MHz / (2 + 2) = 40 MHz.
  struct Case {
    const char* what;
    uint32_t pllcon;  // 0: leave the clock as it is
    bool sys_init;
    uint32_t mclk;
    uint32_t prescaler;
  } cases[] = {
      {"8 MHz, as loaded", 0, false, 8000000, 24},
      {"64 MHz, after sys_init", 0, true, 64000000, 199},
      {"40 MHz", (12u << 12) | (2u << 4) | 0, true, 40000000, 124},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto h = boot_image();
    if (c.sys_init) h->call("sys_init");
    if (c.pllcon) {
      h->write32(rPLLCON, c.pllcon);
      idle(*h, 10 * MS);  // the PLL locks
      // Writing the PLL register changes the real clock but not the firmware's own note of it. The
      // drivers work from that variable, so it has to be set to match before timers_init and
      // timer3_start use it.
      h->write32(h->symbol("mclk"), c.mclk);
    }
    // sys_init leaves the timer clock off; timers_init turns it on.
    if (c.sys_init) h->call("timers_init");
    ASSERT_EQ(h->board().machine().mclk_hz(), c.mclk);
    // In the first row nothing has been initialised, so this call alone has to set the prescaler,
    // divider and count that are checked next.
    h->call("timer3_start");
    EXPECT_EQ((h->read32(rTCFG0) >> 8) & 0xff, c.prescaler);
    EXPECT_EQ((h->read32(rTCFG1) >> 12) & 0xf, 4u) << "1/32";
    EXPECT_EQ(h->read32(rTCNTB3), 0xffffu);
    EXPECT_EQ((h->read32(rTCON) >> 16) & 0xf, 1u) << "started, one-shot, update withdrawn";
    // 250 ms at 10 kHz is 2500 ticks. The tolerance of one tick allows for the time spent in the
    // calls themselves.
    idle(*h, 250 * MS);
    uint32_t ticks = h->call("timer3_stop");
    EXPECT_NEAR(double(ticks), 2500.0, 1.0);
    EXPECT_EQ((h->read32(rTCON) >> 16) & 1, 0u) << "stopped";
  }
}

TEST(Timers, StopwatchReadsSmallAtOnceAndSaturatesAt65535) {
  auto h = booted_system();
  h->call("timer3_start");
  // Start and stop straight after each other take less than a tick, but a tick boundary may fall
  // between them, so 0 and 1 are both right.
  EXPECT_LE(h->call("timer3_stop"), 1u);
  // The count runs down from 65535 once, at 100 us a tick. 6553 ms is 65530 ticks and leaves 5,
  // 6553.5 ms is the full range and leaves 0, and longer intervals must stay at 0 instead of
  // wrapping to a small reading.
  struct Case {
    Time interval;
    uint32_t ticks;
  } cases[] = {{6553 * MS, 65530}, {6553500 * US, 65535}, {7 * SEC, 65535}, {60 * SEC, 65535}};
  for (auto& c : cases) {
    SCOPED_TRACE(ms(c.interval));
    h->call("timer3_start");
    idle(*h, c.interval);
    EXPECT_EQ(h->read32(rTCNTO3), 65535 - c.ticks);
    EXPECT_EQ(h->call("timer3_stop"), c.ticks);
  }
}

TEST(Timers, TimeoutRunsOutAfterItsTicks) {
  auto h = booted_system();
  for (uint32_t n : {2u, 20u, 1000u}) {
    SCOPED_TRACE(n);
    h->call("timer3_start_timeout", {n});
    // The timer was started inside the call just made, slightly before this moment, so it is
    // certain to have run out n ticks after t0.
    Time t0 = h->now();
    EXPECT_EQ(h->call("timer3_timeout"), 0u);
    idle(*h, n * 100 * US - 100 * US);
    EXPECT_EQ(h->call("timer3_timeout"), 0u) << "one tick before the end";
    // An absolute target is needed here. The polls above use virtual time too, and another
    // relative wait would add that time to the interval.
    h->machine().advance_to(t0 + n * 100 * US);
    EXPECT_EQ(h->call("timer3_timeout"), 1u);
    idle(*h, 1 * SEC);
    EXPECT_EQ(h->call("timer3_timeout"), 1u) << "and stays run out";
  }
}

TEST(Timers, DelaysLastTheirTime) {
  auto h = io_system();
  struct Case {
    const char* fn;
    uint32_t n;
    Time expect;
  } cases[] = {
      {"sw_delay_ms", 0, 0},          {"sw_delay_ms", 1, 1 * MS},
      {"sw_delay_ms", 100, 100 * MS}, {"sw_delay_s", 0, 0},
      {"sw_delay_s", 1, 1 * SEC},     {"sw_delay_s", 2, 2 * SEC},
      {"timer3_delay_ms", 0, 0},      {"timer3_delay_ms", 7, 7 * MS},
      {"timer3_delay_s", 0, 0},       {"timer3_delay_s", 1, 1 * SEC},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.fn << "(" << c.n << ")");
    Timed t = timed_call(*h, c.fn, {c.n});
    // A tolerance of one percent of zero would be zero, so a delay of no length gets a fixed upper
    // limit instead.
    if (c.expect == 0) {
      EXPECT_LT(t.took, 20 * US) << "returns at once";
    } else {
      EXPECT_NEAR(ms(t.took), ms(c.expect), ms(c.expect) * 0.01);
    }
    std::printf("  %s(%u): %.4f ms\n", c.fn, c.n, ms(t.took));
  }
}

TEST(Timers, CalibrationMatchesTheLoopsRealRate) {
  // Only the loaded image is used here, because io_system() would already have calibrated the loop
  // and the zero state could not be seen.
  auto h = boot_image();
  uint32_t loop_s = h->symbol("loop_s"), loop_ms = h->symbol("loop_ms");
  EXPECT_EQ(h->read32(loop_s), 0u) << "zero until the first calibration";
  EXPECT_LT(timed_call(*h, "sw_delay_ms", {100}).took, 20 * US) << "uncalibrated: at once";
  EXPECT_LT(timed_call(*h, "sw_delay_s", {2}).took, 20 * US);

  h->call("sys_init");
  h->call("timers_init");
  // Kept for the second calibration below, which has to arrive at nearly the same figure.
  uint32_t per_s = h->read32(loop_s);
  EXPECT_EQ(h->read32(loop_ms), per_s / 1000);
  // The loop's rate in virtual time: sw_delay_s(1) runs loop_s iterations.
  Timed one = timed_call(*h, "sw_delay_s", {1});
  // Iterations divided by the seconds they really took. If the delay ran 1 percent long, this rate
  // would be about 1 percent below loop_s, which is the limit the next check sets.
  double real_rate = double(per_s) / (double(one.took) / double(SEC));
  EXPECT_NEAR(double(per_s), real_rate, real_rate * 0.01);
  std::printf("  loop_s %u, loop_ms %u; sw_delay_s(1) took %.4f ms: %.0f iterations/s\n", per_s,
              h->read32(loop_ms), ms(one.took), real_rate);

  // A second calibration overwrites the first.
  h->write32(loop_s, 12345);
  // Values far from a real calibration, so the checks below fail if timers_init keeps them or adds
  // to them.
  h->write32(loop_ms, 12);
  h->call("timers_init");
  EXPECT_NEAR(double(h->read32(loop_s)), double(per_s), per_s * 0.001);
  EXPECT_EQ(h->read32(loop_ms), h->read32(loop_s) / 1000);
}

TEST(Timers, InitTwiceLeavesTimer3AsTheStopwatchLeftItAndTheOthersReset) {
  auto h = booted_system();
  // Leave something behind in every timer.
  for (int n = 0; n < 6; ++n) h->write32(rTCNTB[n], 0x1234);
  // The loop ends at 4 because timer 5 has no compare buffer.
  for (int n = 0; n < 5; ++n) h->write32(rTCMPB[n], 0x4321);
  // Each 0xd nibble sets start, inverter and auto-reload but not manual update. Timer 0 uses bits
  // 0 to 3, timer 1 bits 8 to 11 and timer 3 bits 16 to 19.
  h->write32(rTCON, 0x00d0d0d);  // timers 0, 1 and 3 running, inverted, auto-reload
  h->call("timers_init");
  h->call("timers_init");
  for (int n = 0; n < 6; ++n) {
    SCOPED_TRACE(n);
    // Timer 3 serves as the stopwatch during calibration, so its buffer keeps the full 0xffff
    // count while the others are cleared.
    EXPECT_EQ(h->read32(rTCNTB[n]), n == 3 ? 0xffffu : 0u);
    if (n < 5) {
      EXPECT_EQ(h->read32(rTCMPB[n]), 0u);
    }
    EXPECT_FALSE(h->board().io->timers.counting(n));
  }
  EXPECT_EQ(h->read32(rTCON), 0u) << "every timer stopped, no auto-reload or inverter";
  EXPECT_EQ(h->read32(rTCFG0), 199u << 8) << "the stopwatch's 10 kHz prescaler";
  // Only the divider field of timer 3, bits 12 to 15, is set; its value 4 selects 1/32.
  EXPECT_EQ(h->read32(rTCFG1), 0x4000u);
  EXPECT_EQ(h->read32(rCLKCON) & 0x488, 0x488u);
  EXPECT_EQ((h->read32(rPCONE) >> 6) & 3, 2u) << "PE3 as TOUT0";
}

TEST(Timers, SpinsOnTheCountGiveTheSameRunWithAndWithoutFastForward) {
  struct Run {
    Time took;
    uint64_t instructions;
    uint32_t loop_s;
  };
  // Performs the same calls on a fresh system with fast-forward on or off. Elapsed time,
  // instruction count and calibration result must all be identical, since skipping a spin may save
  // host time but must not show in the simulation.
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
    // Each turn is a complete firmware call that polls once, so this wait spins across calls
    // rather than inside one.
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
  // Runs the staged loop on a fresh system and returns how many changes it saw, when it finished
  // and after how many instructions.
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
    // Offset 0x18 is the closing branch to itself, the seventh instruction. It is reached again
    // and again until the run ends, so only the first arrival is recorded; a zero time means it
    // has not happened yet.
    m.watch(a + 0x18, [&](uint32_t) {
      if (!out.done) {
        out.done = m.now();
        out.instructions = m.instructions();
      }
    });
    h->write32(rTCFG0, 199u << 8);  // 64 MHz / 200 / 32: 10 kHz
    h->write32(rTCFG1, 0x4000);
    h->write32(rTCNTB3, 50);
    // Manual update copies the buffer into the counter. The next write withdraws it and sets the
    // start bit without auto-reload, so the count runs from 50 to 0 once.
    h->write32(rTCON, 2u << 16);
    h->write32(rTCON, 1u << 16);
    m.set_reg(UC_ARM_REG_R0, rTCNTO3);
    // The loop compares each reading with the one before in r2. Starting it at 50 keeps the
    // initial count from being taken for a change.
    m.set_reg(UC_ARM_REG_R2, 50);
    m.set_reg(UC_ARM_REG_R3, 0);
    m.set_reg(UC_ARM_REG_PC, a);
    Time t0 = h->now();
    // Twice the 5 ms that 50 ticks need, so the loop has reached its end before the result is
    // read.
    h->run_for(10 * MS);
    out.changes = m.reg(UC_ARM_REG_R3);
    // Turns the finishing moment into a duration, which can then be compared between the two runs.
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

// --- keypad ---------------------------------------------------------------------------

TEST(Keypad, ScanReturnsTheUpperRowAndThenTheHigherBit) {
  auto h = io_system();
  // The pairs cover both rules. 0x9 with 0x2 are in different rows and the upper one wins; 0x7
  // with 0x4 share a row and 0x4 wins, being on the higher bit. The last row checks that key 0 is
  // returned as a key and not taken for no key.
  struct Case {
    std::vector<int> keys;
    uint8_t code;
  } cases[] = {
      {{}, KEYPAD_FAILURE}, {{0x5}, 0x5},       {{0x9, 0x2}, 0x2}, {{0x7, 0x4}, 0x4},
      {{0xf, 0xc}, 0xc},    {{0x3, 0x8}, 0x3},  {{0xe, 0xb, 0x6}, 0x6},
      {{0xf}, 0xf},         {{0x0, 0xf}, 0x0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.keys));
    for (int k : c.keys) press(*h, Control::key(k));
    EXPECT_EQ(h->call("keypad_scan"), c.code);
    // The keys stay down until released, and one left over would decide the next case.
    for (int k : c.keys) release(*h, Control::key(k));
  }
}

TEST(Keypad, PolledReadsReturnWhenTheirKeyActionIsDone) {
  // Each case: presses (key, at, for how long) from the call, and when the
  // call should return. The debounces are 30 ms down and 100 ms up.
  struct Tap {
    int key;
    Time at, hold;
  };
  // The return times add up from the taps. For 0xb, the press at 5 ms plus a 200 ms hold plus the
  // 100 ms up debounce is 305 ms. The 10 ms tap of 0x3 is already over when the scan comes at 35
  // ms, so it fails, and the up debounce ends at 135 ms. The waits for one particular key have to
  // pass over the earlier taps of other keys.
  struct Case {
    const char* fn;
    std::vector<uint32_t> args;
    std::vector<Tap> taps;
    uint32_t result;  // checked when not ~0u
    Time returns;
  } cases[] = {
      {"keypad_getchar", {}, {{0xb, 5 * MS, 200 * MS}}, 0xb, 305 * MS},
      {"keypad_getchar", {}, {{0x3, 5 * MS, 10 * MS}}, KEYPAD_FAILURE, 135 * MS},
      {"keypad_wait_any_keydown", {}, {{0x2, 10 * MS, 500 * MS}}, ~0u, 40 * MS},
      {"keypad_wait_any_keyup", {}, {{0x2, 10 * MS, 200 * MS}}, ~0u, 310 * MS},
      {"keypad_wait_keyup",
       {0x6},
       {{0x1, 10 * MS, 100 * MS}, {0x6, 400 * MS, 100 * MS}},
       ~0u,
       600 * MS},
      {"keypad_wait_keydown",
       {0x5},
       {{0x3, 10 * MS, 100 * MS}, {0x9, 300 * MS, 50 * MS}, {0x5, 600 * MS, 2 * SEC}},
       ~0u,
       630 * MS},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.fn << " at " << ms(c.returns) << " ms");
    // A fresh system for each case, so that no timer state or scheduled key action carries over.
    auto h = io_system();
    Time t0 = h->now();
    for (auto& t : c.taps) tap_at(*h, Control::key(t.key), t0 + t.at, t.hold);
    Timed r = timed_call(*h, c.fn, c.args);
    // Real results fit in 8 bits, so ~0u can stand for "no result to check".
    if (c.result != ~0u) {
      EXPECT_EQ(r.result & 0xff, c.result);
    }
    EXPECT_NEAR(ms(r.took), ms(c.returns), 2.0);
  }
}

TEST(Keypad, WaitKeydownReturnsWithTheKeyStillHeld) {
  auto h = io_system();
  Time t0 = h->now();
  tap_at(*h, Control::key(0x3), t0 + 10 * MS, 100 * MS);
  // The call should return near 630 ms, long before this hold ends at 2600 ms, so the key is
  // certain to be down when it is checked.
  tap_at(*h, Control::key(0x5), t0 + 600 * MS, 2 * SEC);
  h->call("keypad_wait_keydown", {0x5});
  EXPECT_TRUE(is_pressed(*h, Control::key(0x5)));
  EXPECT_EQ(h->read32(rPDATG) & 2, 0u) << "the any-key line is still low";
}

TEST(Keypad, GetchartimeMeasuresTheHoldIncludingTheDownDebounce) {
  // The stopwatch covers the hold from the press on and is given in whole milliseconds. A 10 ms
  // tap still reads about 30, because the release is looked for only after the down debounce. At
  // 6553.6 ms the interval is 65536 ticks, one more than the counter holds, so the reading stays
  // at 65535 / 10 = 6553.
  struct Case {
    Time hold;
    uint32_t min_ms, max_ms;
  } cases[] = {
      {10 * MS, 29, 31},      // a tap: the debounce's length
      {250 * MS, 249, 251},   // press seen to release seen
      {2 * SEC, 1999, 2001},
      {6553600 * US, 6553, 6553},
      {7 * SEC, 6553, 6553},  // the stopwatch saturates
  };
  for (auto& c : cases) {
    SCOPED_TRACE(ms(c.hold));
    auto h = io_system();
    uint32_t out = h->stage_zeros(4);
    tap_at(*h, Control::key(0xa), h->now() + 3 * MS, c.hold);
    uint32_t code = h->call("keypad_getchartime", {out});
    uint16_t held = h->read16(out);
    EXPECT_GE(held, c.min_ms);
    EXPECT_LE(held, c.max_ms);
    // With a hold shorter than the down debounce the key is up again when the scan happens, so the
    // length is still measured but no key is found.
    EXPECT_EQ(code, c.hold < 30 * MS ? KEYPAD_FAILURE : 0xa);
  }
}

TEST(Keypad, TimeoutGetcharGivesUpPerPhase) {
  {
    SCOPED_TRACE("n = 0: at once, key down or not");
    auto h = io_system();
    Timed r = timed_call(*h, "keypad_timeout_getchar", {0});
    EXPECT_EQ(r.result, KEYPAD_TIMEOUT);
    EXPECT_LT(r.took, 20 * US);
    press(*h, Control::key(0x4));
    r = timed_call(*h, "keypad_timeout_getchar", {0});
    EXPECT_EQ(r.result, KEYPAD_TIMEOUT);
    EXPECT_LT(r.took, 20 * US);
  }
  {
    SCOPED_TRACE("a press and release inside the budgets");
    auto h = io_system();
    // Press at 100 ms, release at 250 ms and the up debounce of 100 ms make 350 ms.
    tap_at(*h, Control::key(0xd), h->now() + 100 * MS, 150 * MS);
    Timed r = timed_call(*h, "keypad_timeout_getchar", {1});
    EXPECT_EQ(r.result, 0xdu);
    EXPECT_NEAR(ms(r.took), 350.0, 2.0);
  }
  {
    SCOPED_TRACE("held past the release budget: gives up with the key still down");
    auto h = io_system();
    Time t0 = h->now();
    // The hold is far longer than the 10 s allowed below, so a return in that time can only come
    // from the release budget running out.
    tap_at(*h, Control::key(0xd), t0 + 10 * MS, 20 * SEC);
    Timed r = timed_call(*h, "keypad_timeout_getchar", {1});
    EXPECT_EQ(r.result, KEYPAD_TIMEOUT);
    EXPECT_TRUE(is_pressed(*h, Control::key(0xd)));
    EXPECT_LT(r.took, 10 * SEC);
    std::printf("  keypad_timeout_getchar(1) with the key held: gave up after %.1f ms\n",
                ms(r.took));
  }
  {
    SCOPED_TRACE("no press at all");
    auto h = io_system();
    Timed r = timed_call(*h, "keypad_timeout_getchar", {1});
    EXPECT_EQ(r.result, KEYPAD_TIMEOUT);
    // The budget counts polls, so its length in time follows from the speed of the loop. The
    // limits are therefore wide and only rule out giving up at once or hanging.
    EXPECT_GT(r.took, 50 * MS) << "a budget of polls, not nothing";
    EXPECT_LT(r.took, 2 * SEC);
    std::printf("  keypad_timeout_getchar(1) with no press: %.1f ms\n", ms(r.took));
  }
}

TEST(Keypad, OpenAndCloseTouchOnlyTheirSlotAndMaskBit) {
  auto h = io_system();
  uint32_t handler = keypad_handler(*h).entry;
  // A mask with other sources open and the global bit set.
  uint32_t mask = 0x07ffffff & ~(1u << 17) & ~(1u << 3);
  // Bits 17 and 3 are clear, so those two sources are open and must remain so. The global bit
  // starts set to show that opening the driver clears it.
  h->write32(rINTMSK, mask);
  auto before = slots(*h);

  h->call("keypad_open", {handler});
  EXPECT_EQ(h->read32(rINTMSK), mask & ~(BIT_GLOBAL | BIT_KEYPAD));
  auto opened = slots(*h);
  // One expectation covers the whole table: the keypad's slot holds the new handler and each other
  // slot still equals the earlier snapshot.
  for (uint32_t i = 0; i < SLOT_COUNT; ++i)
    EXPECT_EQ(opened[i], SLOTS + 4 * i == pISR_KEYPAD ? handler : before[i]) << "slot " << i;

  h->call("keypad_close");
  EXPECT_EQ(h->read32(rINTMSK), (mask & ~(BIT_GLOBAL | BIT_KEYPAD)) | BIT_KEYPAD)
      << "the global bit stays clear";
  auto closed = slots(*h);
  for (uint32_t i = 0; i < SLOT_COUNT; ++i)
    EXPECT_EQ(closed[i], SLOTS + 4 * i == pISR_KEYPAD ? h->symbol("isr_KEYPAD_dummy") : before[i])
        << "slot " << i;

  // Reopening with the same handler.
  h->call("keypad_open", {handler});
  EXPECT_EQ(h->read32(pISR_KEYPAD), handler);
}

TEST(Keypad, PressWhileClosedDoesNotReachTheHandlerOpenedLater) {
  auto h = io_system();
  StagedHandler hd = keypad_handler(*h);
  Time t0 = h->now();
  tap_at(*h, Control::key(0x1), t0 + 1 * MS, 50 * MS);
  idle(*h, 100 * MS);
  // Masking a source stops its delivery but not the latching of its request. Without a clear
  // inside keypad_open, this old request would start the handler as soon as the mask opens.
  EXPECT_EQ(h->read32(rINTPND) & BIT_KEYPAD, BIT_KEYPAD) << "the request latched while closed";
  h->call("keypad_open", {hd.entry});
  run_main_flow(*h, 500 * MS);
  EXPECT_EQ(hd.runs(*h), 0u);
  EXPECT_TRUE(h->events_of("fatal").empty());

  // A press now runs it.
  tap_at(*h, Control::key(0x8), h->now() + 10 * MS, 200 * MS);
  // The same handler is still installed, so a run here also shows that clearing the old request
  // did not stop new ones from arriving.
  run_main_flow(*h, 500 * MS);
  EXPECT_EQ(hd.runs(*h), 1u);
  EXPECT_EQ(hd.result(*h), 0x8);
  EXPECT_NEAR(double(hd.value(*h)), 200.0, 1.0);
}

TEST(Keypad, BouncedPressRunsTheHandlerOnce) {
  // The long chatter stays inside the debounces: its last press edge is at 20 ms of 30 and its
  // last release edge at 60 ms of 100. The driver function is therefore still waiting when the
  // last edge arrives, and the handler's acknowledgement after it clears all of them.
  struct Case {
    const char* what;
    Bounce press, release;
  } cases[] = {
      {"clean contact", {}, {}},
      {"standard bounce", Bounce::standard(), Bounce::standard()},
      {"long chatter", Bounce{{1 * MS, 3 * MS, 5 * MS, 8 * MS, 12 * MS, 20 * MS}},
       Bounce{{2 * MS, 4 * MS, 30 * MS, 60 * MS}}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto h = io_system();
    StagedHandler hd = keypad_handler(*h);
    h->call("keypad_open", {hd.entry});
    Time t0 = h->now();
    press_at(*h, Control::key(0xe), t0 + 20 * MS, c.press);
    release_at(*h, Control::key(0xe), t0 + 320 * MS, c.release);
    // One second leaves room for the release at 320 ms, its chatter and the up debounce, and then
    // for a wrong second run to show itself.
    run_main_flow(*h, 1 * SEC);
    EXPECT_EQ(hd.runs(*h), 1u);
    EXPECT_EQ(hd.result(*h), 0xe);
    EXPECT_NEAR(double(hd.value(*h)), 300.0, 2.0);
    EXPECT_EQ(h->read32(rINTPND) & BIT_KEYPAD, 0u) << "acknowledged after the release bounce";
    EXPECT_TRUE(h->events_of("fatal").empty());
  }
}

TEST(Keypad, ReadWithPb8NotOnTheBusIsReported) {
  auto h = io_system();
  press(*h, Control::key(0xf));
  h->write32(rPCONB, h->read32(rPCONB) & ~0x100u);
  EXPECT_NE(h->call("keypad_scan"), 0xfu) << "the keypad is not selected";
  // Other warnings may be present as well, so the search accepts any one with the right category
  // whose function name begins with keypad_scan.
  bool reported = false;
  for (auto& e : h->events_of("warning"))
    if (e.get_str("category") == "keypad" && e.get_str("func").find("keypad_scan") == 0)
      reported = true;
  EXPECT_TRUE(reported);
  h->write32(rPCONB, h->read32(rPCONB) | 0x100u);
  // The key was held throughout, so reading it now shows that the pin setting alone had hidden it.
  EXPECT_EQ(h->call("keypad_scan"), 0xfu);
}

// --- push buttons ---------------------------------------------------------------------------

TEST(PushButtons, GetcharScansWhatIsDownAfterThePressDelay) {
  // The timing is that of the keypad: 5 + 200 + 100 = 305 ms for a full press. A 10 ms tap is gone
  // at the scan at 35 ms and the up debounce then ends at 135 ms.
  struct Case {
    const char* what;
    bool left, right;
    Time hold;
    uint8_t code;
    Time returns;
  } cases[] = {
      {"left", true, false, 200 * MS, PB_LEFT, 305 * MS},
      {"right", false, true, 200 * MS, PB_RIGHT, 305 * MS},
      {"both: left wins", true, true, 200 * MS, PB_LEFT, 305 * MS},
      {"tap shorter than 30 ms", true, false, 10 * MS, PB_FAILURE, 135 * MS},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto h = io_system();
    Time t0 = h->now();
    if (c.left) tap_at(*h, Control::pb_left(), t0 + 5 * MS, c.hold);
    if (c.right) tap_at(*h, Control::pb_right(), t0 + 5 * MS, c.hold);
    Timed r = timed_call(*h, "pb_getchar");
    EXPECT_EQ(r.result, c.code);
    EXPECT_NEAR(ms(r.took), ms(c.returns), 2.0);
  }
}

TEST(PushButtons, WaitKeydownReturnsWhileHeld) {
  auto h = io_system();
  Time t0 = h->now();
  tap_at(*h, Control::pb_left(), t0 + 10 * MS, 1 * SEC);
  Timed first = timed_call(*h, "pb_wait_keydown", {PB_LEFT});
  EXPECT_NEAR(ms(first.took), 40.0, 1.0);
  EXPECT_TRUE(is_pressed(*h, Control::pb_left()));
  // No new edge is needed: the button is found down at once, so what remains is the 30 ms delay.
  Timed again = timed_call(*h, "pb_wait_keydown", {PB_LEFT});
  EXPECT_NEAR(ms(again.took), 30.0, 1.0) << "still held: only the press delay";
}

TEST(PushButtons, WaitKeydownOfBothNeedsBothDownTogether) {
  auto h = io_system();
  Time t0 = h->now();
  // Left is down from 10 to 110 ms and right from 200 to 300 ms, so neither press may satisfy the
  // call. From 400 ms left is down again and right joins it at 500 ms; the overlap plus the 30 ms
  // press delay gives 530 ms.
  tap_at(*h, Control::pb_left(), t0 + 10 * MS, 100 * MS);
  tap_at(*h, Control::pb_right(), t0 + 200 * MS, 100 * MS);
  tap_at(*h, Control::pb_left(), t0 + 400 * MS, 300 * MS);
  tap_at(*h, Control::pb_right(), t0 + 500 * MS, 300 * MS);
  Timed r = timed_call(*h, "pb_wait_keydown", {PB_LEFT | PB_RIGHT});
  EXPECT_NEAR(ms(r.took), 530.0, 1.0);
}

TEST(PushButtons, StatusReadsTheButtonAtOnce) {
  auto h = io_system();
  Timed up = timed_call(*h, "pb_status", {PB_RIGHT});
  EXPECT_EQ(up.result, 0u);
  EXPECT_LT(up.took, 20 * US);
  press(*h, Control::pb_right());
  EXPECT_EQ(h->call("pb_status", {PB_RIGHT}), 1u);
  EXPECT_EQ(h->call("pb_status", {PB_LEFT}), 0u);
  // Only right is down here, so a test for any of the given bits would wrongly return 1.
  EXPECT_EQ(h->call("pb_status", {PB_LEFT | PB_RIGHT}), 0u) << "both means both";
  press(*h, Control::pb_left());
  EXPECT_EQ(h->call("pb_status", {PB_LEFT | PB_RIGHT}), 1u);
  release(*h, Control::pb_right());
  EXPECT_EQ(h->call("pb_status", {PB_RIGHT}), 0u);
}

TEST(PushButtons, GetchartimeAndTimeout) {
  // The same three ranges as on the keypad: shorter than the debounce, ordinary, and beyond the
  // 6553 ms the stopwatch can count.
  struct Case {
    Time hold;
    uint32_t min_ms, max_ms;
  } cases[] = {{10 * MS, 29, 31}, {250 * MS, 249, 251}, {7 * SEC, 6553, 6553}};
  for (auto& c : cases) {
    SCOPED_TRACE(ms(c.hold));
    auto h = io_system();
    uint32_t out = h->stage_zeros(4);
    tap_at(*h, Control::pb_right(), h->now() + 3 * MS, c.hold);
    uint32_t code = h->call("pb_getchartime", {out});
    EXPECT_GE(h->read16(out), c.min_ms);
    EXPECT_LE(h->read16(out), c.max_ms);
    EXPECT_EQ(code, c.hold < 30 * MS ? PB_FAILURE : PB_RIGHT);
  }

  auto h = io_system();
  // This press lasts through both timeout calls, so the first shows that n = 0 doesn't look at the
  // button and the second that the release phase has its own limit.
  press(*h, Control::pb_left());
  Timed r = timed_call(*h, "pb_timeout_getchar", {0});
  EXPECT_EQ(r.result, PB_TIMEOUT) << "n = 0, even with a button held";
  EXPECT_LT(r.took, 20 * US);
  r = timed_call(*h, "pb_timeout_getchar", {1});
  EXPECT_EQ(r.result, PB_TIMEOUT) << "held past the release budget";
  EXPECT_TRUE(is_pressed(*h, Control::pb_left()));
  release(*h, Control::pb_left());
  tap_at(*h, Control::pb_left(), h->now() + 50 * MS, 100 * MS);
  r = timed_call(*h, "pb_timeout_getchar", {1});
  EXPECT_EQ(r.result, PB_LEFT);
  // Counted from this call: 50 ms to the press, 100 ms of hold and 100 ms of up debounce.
  EXPECT_NEAR(ms(r.took), 250.0, 2.0);
}

TEST(PushButtons, OpenClearsStaleRequestsAndCloseRestoresTheDummy) {
  auto h = io_system();
  StagedHandler hd = pb_handler(*h);
  uint32_t mask = 0x07ffffff & ~(1u << 17);  // BDMA0 open, nothing pending there
  h->write32(rINTMSK, mask);
  auto before = slots(*h);
  // A press while closed leaves its sub-pending bit and the shared request.
  h->write32(rEXTINTPND, 0xc);
  // Writing ones clears pending bits, here and in the sub-pending register. Both start empty, so
  // what is found after the tap can only come from the tap.
  h->write32(rI_ISPC, BIT_PB);
  tap_at(*h, Control::pb_right(), h->now() + 1 * MS, 50 * MS);
  idle(*h, 100 * MS);
  // The buttons share one controller request, and the sub-pending bits tell them apart: 0x4 for
  // left and 0x8 for right. Only right was pressed.
  EXPECT_EQ(h->read32(rEXTINTPND) & 0xc, 0x8u);
  EXPECT_EQ(h->read32(rINTPND) & BIT_PB, BIT_PB);

  h->call("pbs_open", {hd.entry});
  EXPECT_EQ(h->read32(rEXTINTPND) & 0xc, 0u);
  EXPECT_EQ(h->read32(rINTPND) & BIT_PB, 0u);
  EXPECT_EQ(h->read32(rINTMSK), mask & ~(BIT_GLOBAL | BIT_PB));
  run_main_flow(*h, 200 * MS);
  EXPECT_EQ(hd.runs(*h), 0u) << "the stale request is gone";

  h->call("pbs_close");
  // Closing masks the buttons again but leaves the global bit clear, as sources opened by others
  // still depend on it.
  EXPECT_EQ(h->read32(rINTMSK), (mask & ~(BIT_GLOBAL | BIT_PB)) | BIT_PB);
  auto closed = slots(*h);
  for (uint32_t i = 0; i < SLOT_COUNT; ++i)
    EXPECT_EQ(closed[i], SLOTS + 4 * i == pISR_PB ? h->symbol("isr_PB_dummy") : before[i])
        << "slot " << i;
}

TEST(PushButtons, BouncedPressRunsTheHandlerOnce) {
  auto h = io_system();
  StagedHandler hd = pb_handler(*h);
  h->call("pbs_open", {hd.entry});
  Time t0 = h->now();
  press_at(*h, Control::pb_left(), t0 + 20 * MS, Bounce::standard());
  // The press and release are 200 ms apart, which is the value the handler has to record.
  release_at(*h, Control::pb_left(), t0 + 220 * MS, Bounce::standard());
  run_main_flow(*h, 1 * SEC);
  EXPECT_EQ(hd.runs(*h), 1u);
  EXPECT_EQ(hd.result(*h), PB_LEFT);
  EXPECT_NEAR(double(hd.value(*h)), 200.0, 2.0);
  EXPECT_EQ(h->read32(rEXTINTPND) & 0xc, 0u);
  EXPECT_EQ(h->read32(rINTPND) & BIT_PB, 0u);
  // The same press again, from the same state, runs it a second time.
  press_at(*h, Control::pb_right(), h->now() + 20 * MS, Bounce::standard());
  release_at(*h, Control::pb_right(), h->now() + 120 * MS, Bounce::standard());
  run_main_flow(*h, 1 * SEC);
  // The record was not reset, so two is the total for both presses. A request left behind by the
  // first release would make it more.
  EXPECT_EQ(hd.runs(*h), 2u);
  EXPECT_EQ(hd.result(*h), PB_RIGHT);
}

// --- LEDs ----------------------------------------------------------------------------------

TEST(Leds, StateAndPinsAfterEachOperation) {
  // The LED driver has not been initialised here, so that leds_init can be the first step under
  // test.
  auto h = booted_system();
  // The L3 lines (PB4, PB5) and the other pins keep their levels throughout.
  h->write32(rPDATB, 0x7ff & ~(1u << 4));
  // 0x600 covers PB9 and PB10, the two LED pins. The remaining bits are kept as a reference, with
  // PB4 low and PB5 high so that a driver forcing either level would be noticed.
  const uint32_t others = h->read32(rPDATB) & ~0x600u;
  ASSERT_EQ(others & 0x30, 0x20u);
  // In the argument, bit 0 is the left LED and bit 1 the right one, so 3 addresses both. Each step
  // builds on the state left by the one before: led_toggle(3) with only the right LED lit leaves
  // only the left one lit.
  struct Step {
    const char* fn;
    uint32_t arg;
    bool left, right;  // lit afterwards
  } steps[] = {
      {"leds_init", 0, false, false}, {"led_on", 2, false, true},
      {"led_toggle", 1, true, true},  {"led_toggle", 1, false, true},
      {"led_off", 2, false, false},   {"led_on", 3, true, true},
      {"led_off", 1, false, true},    {"led_toggle", 3, true, false},
      {"led_off", 3, false, false},   {"led_toggle", 2, false, true},
  };
  // Counts how many times an LED should change, starting from both off. A step may add 0, 1 or 2;
  // the whole list comes to 11.
  size_t changes = 0;
  bool was_left = false, was_right = false;
  for (auto& s : steps) {
    SCOPED_TRACE(testing::Message() << s.fn << "(" << s.arg << ")");
    h->call(s.fn, {s.arg});
    uint32_t pdatb = h->read32(rPDATB);
    EXPECT_EQ((pdatb >> 9) & 1, s.left ? 0u : 1u) << "PB9, lit when low";
    EXPECT_EQ((pdatb >> 10) & 1, s.right ? 0u : 1u) << "PB10";
    EXPECT_EQ(pdatb & ~0x600u, others) << "no other pin changed";
    EXPECT_EQ(h->call("led_status", {1}), s.left ? 1u : 0u);
    EXPECT_EQ(h->call("led_status", {2}), s.right ? 1u : 0u);
    // The status has the same layout as the argument, so with only the right LED lit a query for
    // both returns 2.
    EXPECT_EQ(h->call("led_status", {3}), (s.left ? 1u : 0u) | (s.right ? 2u : 0u));
    EXPECT_EQ(led_lit(*h, false), s.left);
    EXPECT_EQ(led_lit(*h, true), s.right);
    changes += (s.left != was_left) + (s.right != was_right);
    was_left = s.left;
    was_right = s.right;
  }
  auto history = led_history(*h);
  EXPECT_EQ(history.size(), changes) << "one event per change, none for no change";
  ASSERT_FALSE(history.empty());
  EXPECT_TRUE(history.back().right);
  EXPECT_TRUE(history.back().on);
}

// --- main and scenarios --------------------------------------------------------------------

TEST(Main, WaitsForTheLeftButtonBeforeTheWelcome) {
  auto h = boot_image();
  std::vector<Time> welcome;
  // The first drawing of the welcome screen marks the moment main gets past its wait. Times are
  // collected instead of a flag, so that the delay can be measured and a repeat would show.
  h->machine().watch(h->symbol("lcd_putWallpaper"), [&](uint32_t) { welcome.push_back(h->now()); });
  h->run_for(2 * SEC);
  ASSERT_NE(h->serial().find("Datos globales"), std::string::npos) << "the banner is out";
  EXPECT_TRUE(welcome.empty());
  // The search is tied to position 0, so this is a prefix test that still matches when an offset
  // follows the function's name.
  EXPECT_EQ(h->machine().describe(h->machine().pc()).rfind("pb_wait_keydown", 0), 0u)
      << h->machine().describe(h->machine().pc());
  // Neither a keypad key nor the right button lets it go on.
  press_for(*h, Control::key(0x0), 200 * MS);
  press_for(*h, Control::pb_right(), 200 * MS);
  // Extra time after both wrong presses, so that a late reaction to either of them would still be
  // caught.
  h->run_for(500 * MS);
  EXPECT_TRUE(welcome.empty());
  Time pressed = h->now();
  press_for(*h, Control::pb_left(), 150 * MS, Bounce::standard(), Bounce::standard());
  h->run_for(100 * MS);
  ASSERT_EQ(welcome.size(), 1u);
  EXPECT_NEAR(ms(welcome[0] - pressed), 30.0, 1.0) << "after the 30 ms press delay";
}

TEST(Scenario, ControlStepsAndLedExpectations) {
  // Writes the text to a temporary file, because scenarios are parsed from a path, and runs it on
  // a fresh system. The file name is fixed, since the expected messages quote it together with the
  // line number.
  auto run = [](const std::string& text) {
    std::string path = testing::TempDir() + "io_steps.scn";
    FILE* f = std::fopen(path.c_str(), "w");
    std::fputs(text.c_str(), f);
    std::fclose(f);
    auto h = io_system();
    ScenarioContext ctx{*h, {}};
    ScenarioResult r = run_scenario(ctx, parse_scenario(path));
    return std::make_pair(r, h->events_of("input"));
  };
  auto [ok, inputs] = run("press key5 20ms\nhold pb-left bounce\nrelease pb-left\n"
                          "expect-led left off\nexpect-led right off\n");
  EXPECT_TRUE(ok.ok) << ok.message;
  // The timed press gives two events, down and up; the hold and the release give one each. The
  // bounce is part of the hold's single event and adds none.
  ASSERT_EQ(inputs.size(), 4u);
  EXPECT_EQ(inputs[0].get_str("control"), "key5");
  // Released when the run stops, at the first instruction block from 20 ms on.
  EXPECT_GE(inputs[1].t - inputs[0].t, 20 * MS);
  EXPECT_LT(inputs[1].t - inputs[0].t, 20 * MS + 5 * US);
  EXPECT_EQ(inputs[2].get_int("bounce_edges"), 4);
  EXPECT_EQ(inputs[3].get_int("pressed"), 0);

  auto [bad, unused] = run("expect-led right on\n");
  // The right LED is off after leds_init, so this step is well formed and fails on its expectation
  // alone.
  EXPECT_FALSE(bad.ok);
  EXPECT_NE(bad.message.find("io_steps.scn:1: expected the right LED on, saw it off"),
            std::string::npos)
      << bad.message;
  // An unknown key, an unknown LED and a duration that isn't one. Each has to be rejected with its
  // file and line before any control is touched.
  for (const char* text : {"press keyg\n", "expect-led middle on\n", "press key1 soon\n"}) {
    auto [wrong, none] = run(text);
    EXPECT_FALSE(wrong.ok) << text;
    EXPECT_NE(wrong.message.find("io_steps.scn:1: "), std::string::npos) << wrong.message;
    EXPECT_TRUE(none.empty()) << "nothing pressed";
  }
}
