// A memory-mapped device: one chip block (interrupt controller, UART, ...)
// or one board device (keypad, 7-segment latch). The bus hands it every
// access that falls in its window, with the offset from the window's base
// and the access size in bytes (1, 2 or 4).
#pragma once
#include <cstdint>
#include <string>

namespace zorl {

class Machine;

class Device {
 public:
  Device(Machine& m, std::string name) : m_(m), name_(std::move(name)) {}
  virtual ~Device() = default;
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  const std::string& name() const { return name_; }

  virtual uint32_t read(uint32_t offset, unsigned size) = 0;
  virtual void write(uint32_t offset, uint32_t value, unsigned size) = 0;
  // A read without side effects (no FIFO pop, no clear-on-read), for
  // debuggers, the harness and the UI. Defaults to 0 for write-only blocks.
  virtual uint32_t peek(uint32_t /*offset*/) { return 0; }
  // Power-on state. Called for every device first, before any line is driven.
  virtual void reset() {}
  // Second reset phase: drive output lines from the reset state.
  virtual void reset_lines() {}

 protected:
  Machine& m_;

 private:
  std::string name_;
};

// Byte-lane helpers for 32-bit registers reached with narrower accesses on a
// little-endian bus: bits 7:0 of a register are at its address + 0.
inline uint32_t lane_read(uint32_t reg, uint32_t offset, unsigned size) {
  unsigned shift = (offset & 3) * 8;
  uint32_t mask = size >= 4 ? 0xffffffffu : ((1u << (size * 8)) - 1);
  return (reg >> shift) & mask;
}
inline uint32_t lane_merge(uint32_t reg, uint32_t offset, uint32_t value, unsigned size) {
  if (size >= 4) return value;
  unsigned shift = (offset & 3) * 8;
  uint32_t mask = ((1u << (size * 8)) - 1) << shift;
  return (reg & ~mask) | ((value << shift) & mask);
}

}  // namespace zorl
