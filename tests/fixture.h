// Shared helpers for tests that run the real firmware image.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "harness/harness.h"

namespace zorl::test {

inline HarnessOptions image_options() {
  HarnessOptions o;
  o.elf = ZORL_TEST_ELF;
  return o;
}

// A board with the firmware image loaded and the CPU at main, not started.
inline std::unique_ptr<Harness> boot_image() {
  return std::make_unique<Harness>(image_options());
}

// The same with the flat timing (every instruction --cpi cycles): for
// tests whose figures are counted in instructions.
inline std::unique_ptr<Harness> boot_image_flat() {
  HarnessOptions o = image_options();
  o.machine.timing = CoreTiming::Flat;
  return std::make_unique<Harness>(o);
}

// A board that has run sys_init (the 64 MHz clock, serial port 0, dummy
// handlers) and nothing else; serial output so far is discarded.
inline std::unique_ptr<Harness> booted_system() {
  auto h = boot_image();
  h->call("sys_init");
  // The end of the banner is still in the transmit FIFO.
  h->run_until([&] { return h->board().hw().chip.uart0.tx_idle(); }, 100 * MS);
  h->clear_serial();
  return h;
}

// A virtual time in milliseconds, for messages and near-comparisons.
inline double ms(Time t) { return double(t) / double(MS); }

// Registers of the chip, restated here rather than taken from a model.
constexpr uint32_t rINTCON = 0x01e00000, rINTPND = 0x01e00004, rINTMOD = 0x01e00008,
                   rINTMSK = 0x01e0000c, rI_ISPC = 0x01e00024, rCLKCON = 0x01d80004,
                   rUBRDIV0 = 0x01d00028, rPCONB = 0x01d20008, rPDATB = 0x01d2000c,
                   rPCONE = 0x01d20028, rWTCON = 0x01d30000, rPLLCON = 0x01d80000;
constexpr uint32_t rTCFG0 = 0x01d50000, rTCFG1 = 0x01d50004, rTCON = 0x01d50008,
                   rTCNTB0 = 0x01d5000c, rTCNTO0 = 0x01d50014, rTCNTB3 = 0x01d50030,
                   rTCNTO3 = 0x01d50038;
constexpr uint32_t SLOTS = 0x0c7fff00;

}  // namespace zorl::test
