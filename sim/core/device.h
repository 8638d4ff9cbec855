// A memory-mapped device: one chip block (interrupt controller, UART, ...)
// or one board device (keypad, 7-segment latch). The bus hands it every
// access that falls in its window, with the offset from the window's base
// and the access size in bytes (1, 2 or 4).
#pragma once
#include <cstdint>
#include <string>

#include "context.h"

namespace zorl {

class StateArchive;

// What a read gives, and until when that value holds by itself. A register
// that only an event or an access can change holds for ever (`stable`); a
// running counter holds until its next tick; a read with a side effect (a
// FIFO pop, a clear-on-read) holds not even until the next read (`now`).
// The fast-forward may skip a spin on a register only up to that time, so
// every read handler has to say it: there is no constructor without it.
class BusValue {
 public:
  constexpr BusValue(uint32_t value, Time valid_until) : value(value), valid_until(valid_until) {}
  operator uint32_t() const { return value; }
  uint32_t value;
  Time valid_until;
};
inline constexpr BusValue stable(uint32_t v) { return {v, TIME_MAX}; }

class Device {
 public:
  Device(Context& ctx, std::string name) : ctx_(ctx), name_(std::move(name)) {}
  virtual ~Device() = default;
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  const std::string& name() const { return name_; }

  virtual BusValue read(uint32_t offset, unsigned size) = 0;
  virtual void write(uint32_t offset, uint32_t value, unsigned size) = 0;
  // A read without side effects (no FIFO pop, no clear-on-read), for
  // debuggers, the harness and the UI. Defaults to 0 for write-only blocks.
  virtual uint32_t peek(uint32_t /*offset*/) { return 0; }
  // Power-on state. Called for every device first, before any line is driven.
  virtual void reset() {}
  // Second reset phase: drive output lines from the reset state.
  virtual void reset_lines() {}
  // What the device holds, saved or loaded (state.h): its members, one list.
  virtual void state(StateArchive&) {}

 protected:
  Context& ctx_;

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
