// The profiler: the run's cost per firmware function, in board
// instructions and cycles, self and inclusive, with the calls between
// functions, written in the callgrind format (callgrind_annotate and
// KCachegrind read it).
//
// It hears every block the core runs (Cpu::set_block_listener) and charges
// the block's function with the instructions and the virtual time since
// the block before: the block's own instructions, the passes of a delay or
// idle loop the fast-forward skipped (what the board would have spent in
// them), and an interrupt's entry. The time the core sleeps in IDLE goes to
// "(idle)", called from the function that went idle. Boot ROM code (the
// exception vectors) is "(boot ROM)".
//
// Calls are followed on a shadow stack: a block entered by the BL (or the
// `mov lr, pc` and jump) that ends the block before it is a call, which
// returns when a block starts at its return address; a block in the boot
// ROM entered from the firmware is an interrupt, which returns after an
// exception return (`subs pc, lr, #4`, an LDM with ^); a jump into another
// function (a tail call, the vector's jump to the handler) is a call that
// returns with its caller. Each call's inclusive cost is what the run
// spent while it was on the stack.
//
// The same blocks give the line coverage (coverage.h): how many times each
// block ran.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "../core/machine.h"

namespace zorl {

class Profiler {
 public:
  // Starts listening to the machine's core; the image's symbols name the
  // functions (Context::symbols).
  explicit Profiler(Machine& m);
  ~Profiler();
  Profiler(const Profiler&) = delete;
  Profiler& operator=(const Profiler&) = delete;

  // The profile so far in the callgrind format; `command` names the run.
  std::string callgrind(const std::string& command) const;
  // Writes it; "" or why it could not be written.
  std::string write(const std::string& path, const std::string& command) const;

  uint64_t instructions() const { return total_instr_; }
  uint64_t cycles() const { return total_cycles_; }

  // Every block that ran: its address, its end, and how many times.
  struct BlockRuns {
    uint32_t end;
    uint64_t runs;
  };
  std::map<uint32_t, BlockRuns> block_runs() const;

 private:
  enum class Exit : uint8_t { Plain, Call, ExceptionReturn };
  struct Block {
    uint32_t end = 0;
    uint32_t fn = 0;
    Exit exit = Exit::Plain;
    uint32_t target = 0;  // a direct call's (0: the call is indirect)
    uint64_t runs = 0;
  };
  enum class FrameKind : uint8_t { Root, Call, Jump, Interrupt };
  struct Frame {
    uint32_t fn;
    uint32_t ret;  // where a call returns to
    FrameKind kind;
    uint64_t instr0, cycles0;  // the totals when it started
  };
  struct Cost {
    uint64_t instr = 0, cycles = 0;
  };
  struct Edge {
    uint64_t calls = 0;
    Cost inclusive;
  };

  void on_block(uint32_t addr, uint32_t size);
  Block& block_at(uint32_t addr, uint32_t size);
  uint32_t function_of(uint32_t addr);
  void push(uint32_t fn, uint32_t ret, FrameKind kind);
  void pop();  // the top frame ends

  Machine& m_;
  std::unordered_map<uint32_t, Block> blocks_;
  std::vector<std::string> fn_names_;
  std::vector<uint32_t> fn_addr_;  // a function's first instruction (0: none)
  std::map<const void*, uint32_t> fn_of_symbol_;
  std::map<uint32_t, uint32_t> fn_of_address_;  // code without a symbol
  uint32_t boot_rom_fn_, idle_fn_;
  std::vector<Cost> self_;
  std::map<std::pair<uint32_t, uint32_t>, Edge> edges_;
  std::vector<Frame> stack_;
  const Block* prev_ = nullptr;
  uint64_t last_instr_ = 0;
  Time last_time_ = 0;
  uint64_t total_instr_ = 0, total_cycles_ = 0;
  Time idle_since_ = TIME_MAX, idle_time_ = 0;  // IDLE since, and slept since the last block
  int trace_handle_ = 0;
};

}  // namespace zorl
