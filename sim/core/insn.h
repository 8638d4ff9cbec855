// What the fast-forward needs to know about ARMv4T instructions, read from
// their encodings: whether an instruction block can change anything
// outside the CPU's own registers and flags, and whether a block is a
// counted delay loop.
//
// "Side effects" here are everything that an unchanged register file at a
// loop's head does not capture: memory stores, writes of the SPSR or of the
// CPSR's mode and interrupt bits (a mode change swaps in banked registers
// that a register snapshot does not see), LDM with the S bit (user-bank
// registers, or CPSR from SPSR), data processing with S into PC (CPSR from
// SPSR), BX (a change of instruction set, after which the words would be
// read another way), SWI, coprocessor and undefined encodings (they trap).
#pragma once
#include <cstdint>
#include <optional>
#include <utility>

namespace zorl {

// What an instruction may do beyond its registers and flags: store to
// memory, or leave the instruction set, the mode or the normal flow
// (everything else in the list above).
enum : unsigned { INSN_STORE = 1, INSN_SWITCH = 2 };
// One ARM instruction word.
unsigned arm_effects(uint32_t w);
// One Thumb half-word (the two halves of BL are each harmless).
unsigned thumb_effects(uint16_t h);

// A counted delay loop: straight-line code from a head to a BNE back to the
// head, whose only store writes a word counter at [base + offset] back
// after adding `step` (+1 or -1) to it, and whose branch is taken while the
// counter plus `test_bias` differs from `limit`. Every register the loop
// reads other than the base register is written by it first, and every
// instruction but the branch is unconditional, so a pass is a function of
// the counter alone: passes can be skipped by changing the counter.
//
// The emulator may run the loop as several translated blocks; passes are
// counted from the start of one of them (the entry), and that block must
// itself write every register and the flags that the loop writes, so that
// at every later block start the registers hold what the skipped passes
// would have left in them.
struct CountedLoop {
  int base = 0;           // register holding the counter's base address
  int32_t offset = 0;     // byte offset of the counter from the base
  int32_t step = 0;       // the counter changes by this per pass (+1 or -1)
  int32_t test_bias = 0;  // a pass from the entry compares counter + test_bias ...
  uint32_t limit = 0;     // ... with this: the loop goes on while they differ
  uint32_t length = 0;    // instructions in one pass
};

// `words` are the loop's `n` ARM words from its head (the last one the
// branch); the entry is word `entry`, and the block starting there runs
// `block_len` instructions.
std::optional<CountedLoop> match_counted_loop(const uint32_t* words, uint32_t n, uint32_t entry,
                                              uint32_t block_len);
// Where a branch back to a loop's head lies, for a block starting at
// `addr` whose next words are `ahead` (`n` of them): the index of the BNE
// among them and the head's address, if the words up to it could belong
// to a counted loop.
std::optional<std::pair<uint32_t, uint32_t>> find_loop_branch(const uint32_t* ahead, uint32_t n,
                                                              uint32_t addr);

// A register poll whose passes are all alike: one ARM block that loads
// once (LDR, LDRB, LDRH, LDRSB or LDRSH with an immediate offset, no
// write-back), computes from what it loaded with data-processing
// instructions, and ends in a branch back to its own start. Every register
// and flag it reads, apart from the load's base, it has written earlier in
// the same pass, and nothing but the branch writes PC: what a pass leaves
// in the registers, and whether it branches back, depends on the address
// loaded from (the base) and the value loaded alone. A pass seen to branch
// back with a value therefore branches back with it every time.
// `words` are the block's `n` words, `addr` its address; the result says
// where the load reads: [base + offset], `size` bytes.
struct PurePoll {
  int base = 0;
  int32_t offset = 0;
  unsigned size = 4;
};
std::optional<PurePoll> match_pure_poll(const uint32_t* words, uint32_t n, uint32_t addr);

// The memory an instruction reads or writes, from its encoding and the
// registers just before it runs: where the Cpu finds which instruction of a
// block made an access (the emulator reports the block, not the
// instruction) and whether the next one touches a debugger's watchpoint.
struct InsnAccess {
  bool load = false, store = false;  // both for SWP
  uint32_t lo = 0, hi = 0;           // the bytes [lo, hi) it touches (hi may wrap to 0)
  unsigned size = 0;                 // of each access: 1, 2 or 4
};
// `regs` are R0..R14 and CPSR (CoreView::State's order); `pc` is the
// instruction's own address. Nothing for an instruction that touches no
// memory, whose condition fails, or that traps (coprocessor, undefined).
std::optional<InsnAccess> arm_access(uint32_t w, uint32_t pc, const uint32_t* regs);
std::optional<InsnAccess> thumb_access(uint16_t h, uint32_t pc, const uint32_t* regs);
// Whether an encoding is of a kind that can touch memory at all (a cheap
// look before the registers are read for arm_access/thumb_access).
bool arm_touches_memory(uint32_t w);
bool thumb_touches_memory(uint16_t h);
// Whether an ARM condition field passes with the CPSR's flags.
bool condition_passes(uint32_t cond, uint32_t cpsr);

// Passes of a counted loop that branch back, starting from counter value
// `counter` at its entry (2^32 - 1 at most: the pass that exits is not
// among them).
uint32_t counted_loop_backs(const CountedLoop& l, uint32_t counter);

}  // namespace zorl
