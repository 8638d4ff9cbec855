// Shared by the tests of the timer, keypad and push-button drivers: calls
// timed in virtual time, idle time with the processor held, the drivers'
// start-up, the handler slots, and an interrupt handler staged in SDRAM.
// Like any test file's own helpers these have internal linkage (an unnamed
// namespace), so another helper header may reuse a name: the audio tests'
// idle spins the core where this one holds it.
#pragma once
#include <memory>
#include <vector>

#include "fixture.h"

namespace zorl::test {
namespace {

constexpr uint32_t BIT_GLOBAL = 1u << 26;
constexpr uint32_t SLOT_COUNT = 34;  // 0x0c7fff00 .. 0x0c7fff84

struct Timed {
  uint32_t result;
  Time took;
};

inline Timed timed_call(Harness& h, const char* fn, std::vector<uint32_t> args = {},
                        Time timeout = 20 * SEC) {
  Time t0 = h.now();
  uint32_t r = h.call(fn, std::move(args), timeout);
  return {r, h.now() - t0};
}

// Lets virtual time pass with the processor held, as if the firmware were
// busy elsewhere for that long.
inline void idle(Harness& h, Time t) { h.machine().advance_to(h.now() + t); }

// sys_init, then the keypad's and the push buttons' initialisations (each
// calibrates the busy loop) and the LEDs', as start-up does them.
inline std::unique_ptr<Harness> io_system(HarnessOptions o = image_options()) {
  auto h = std::make_unique<Harness>(o);
  h->call("sys_init");
  h->call("keypad_init");
  h->call("pbs_init");
  h->call("leds_init");
  h->clear_serial();
  return h;
}

inline std::vector<uint32_t> slots(Harness& h) {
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
  uint32_t entry = 0, record = 0;
  uint32_t runs(Harness& h) const { return h.read32(record); }
  uint8_t result(Harness& h) const { return h.read8(record + 4); }
  uint16_t value(Harness& h) const { return h.read16(record + 6); }
};

inline StagedHandler stage_handler(Harness& h, const char* fn, uint32_t ack1_addr,
                                   uint32_t ack1_value, uint32_t ack2_addr, uint32_t ack2_value) {
  StagedHandler s;
  s.record = h.stage_zeros(16);
  if (ack1_addr == 0) ack1_addr = s.record + 8;  // nothing to acknowledge first: a scratch word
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

// The main flow idles in a loop that reads a register (so that the
// simulator can skip through it) with IRQs enabled, for `t`.
inline void run_main_flow(Harness& h, Time t) {
  std::vector<uint32_t> loop = {0xe5901000, 0xeafffffd};  // 1: ldr r1, [r0]; b 1b
  uint32_t a = h.stage(loop.data(), loop.size() * 4);
  h.machine().set_reg(CpuReg::R0, rINTMSK);
  h.machine().set_reg(CpuReg::PC, a);
  h.machine().set_reg(CpuReg::CPSR, 0x53);  // supervisor, IRQs enabled, FIQs disabled
  h.run_for(t);
}

}  // namespace
}  // namespace zorl::test
