// Skipping busy-wait spins.
//
// The firmware waits on flags by reading one register in a tight loop. When
// the same instruction reads the same register twice and gets the same value,
// with every CPU register equal at both reads, no store and no other device
// access in between, the loop is a pure spin: nothing it does can change
// anything until the register's value changes, which only an event (or the
// time until which the read said its value holds) can bring. Such a spin is
// skipped by whole iterations up to just before that moment, with the
// skipped instructions and time charged exactly, so that every later
// instruction runs at the same virtual time and instruction count as without
// the skip.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "context.h"

namespace zorl {

class Cpu;

class FastForward {
 public:
  FastForward(Context& ctx, Cpu& cpu, unsigned cycles_per_instruction, bool enabled)
      : ctx_(ctx), cpu_(cpu), cpi_(cycles_per_instruction), enabled_(enabled) {}

  bool enabled() const { return enabled_; }
  // Forget the candidate (any store, any other access, a new slice).
  void reset() { state_ = 0; }
  // An instruction block ran (counted) while a candidate is watched.
  void on_block(uint32_t addr, uint32_t size) {
    if (state_ == 0) return;
    if (blocks_.size() < 32) blocks_.emplace_back(addr, size);
    else reset();
  }
  // The CPU read a register: `v` is what the read gave and how long it holds.
  void on_read(uint32_t addr, uint32_t value, Time valid_until);
  // Instruction memory changed: forget what is known about its stores.
  void forget_code() { store_cache_.clear(); }

  uint64_t skipped_cycles() const { return skipped_cycles_; }

 private:
  bool block_has_stores(uint32_t addr, uint32_t size);

  Context& ctx_;
  Cpu& cpu_;
  unsigned cpi_;
  bool enabled_;
  int state_ = 0;  // 0 idle, 1 saw a poll, 2 saw it again and holds the registers
  uint32_t addr_ = 0, value_ = 0, pc_ = 0;
  uint64_t instr_ = 0;
  Time time_ = 0;
  std::array<uint32_t, 17> regs_{};
  std::vector<std::pair<uint32_t, uint32_t>> blocks_;
  std::map<std::pair<uint32_t, uint32_t>, bool> store_cache_;
  uint64_t skipped_cycles_ = 0;
};

}  // namespace zorl
