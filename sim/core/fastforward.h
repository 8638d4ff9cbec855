// Skipping busy-wait loops, exactly.
//
// The firmware waits a lot: on a flag in a register, on a byte in RAM that
// an interrupt handler sets, or by counting a variable down. Executing
// those loops is most of the host's work, and none of them can change
// anything before something outside the CPU does (an event: a timer, a
// DMA beat, a key press, the end of a sample slot). Three kinds are
// recognised and skipped by whole passes up to just before the next event
// or the end of the slice, whichever comes first, with the instructions and
// the time of the skipped passes charged exactly: every later instruction
// runs at the same virtual time and the same instruction count as without
// the skip, so the run is the same to the bit (tests/sim/test_determinism.cpp
// and tests/sim/test_skips.cpp compare the two).
//
// - Register polls: the same read in the same block gives the same value
//   again, with every CPU register equal at both reads, no store and no
//   other device access in between. The spin cannot change anything until
//   the register's value does, which only an event (or the time until which
//   the read said its value holds) can bring. A poll of the simplest shape
//   (insn.h, match_pure_poll: one block whose passes depend on the value
//   read alone) needs no register snapshot: a value that it has been seen
//   to spin on is skipped over at its first read, or even before it, when
//   the block is entered right after a read of its register (the loop's
//   first pass often ends the block before it) that nothing has touched
//   since.
// - Idle loops: the CPU comes back to the same block with every register
//   and flag equal, having run only blocks without side effects (no store,
//   no mode change, no trap; see insn.h) and touched no device. Its memory
//   is unchanged too, since between events the CPU is its only writer (DMA
//   units and the harness write from events or between slices), so the
//   next pass is the same as the last, and so on until an event.
// - Counted delay loops: one block that counts a word in RAM by one per
//   pass and exits when it reaches a value (insn.h, CountedLoop). Passes
//   are skipped by moving the counter, never past the pass that exits.
//
// A watched address (a breakpoint, the return trap) inside a loop keeps the
// loop from being skipped, so every watch still fires.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "arm.h"
#include "context.h"
#include "cycles.h"
#include "insn.h"
#include "state.h"

namespace zorl {

// What the fast-forward sees of the core it runs beside (the Cpu is one).
// The counts it reads at every candidate pass are plain members here, the
// rest is behind calls.
class CoreView {
 public:
  // R0..R14 and CPSR, in that order: with the block's address, the whole of
  // the state a pass of a loop without side effects depends on.
  using State = std::array<uint32_t, 16>;
  virtual State state() = 0;
  virtual uint32_t reg(CpuReg r) = 0;
  // Instructions executed, and charged without being executed.
  uint64_t instructions() const { return instructions_; }
  // Instructions run without executing them (the caller charges their time).
  void charge(uint64_t instr) { instructions_ += instr; }
  // The core leaves the emulator after the current block (it reached the
  // return trap, or takes an SWI), so no pass may be skipped.
  bool leaving() const { return returned_ || swi_pending_; }
  // The count no skip may take the instructions past (Cpu::set_count_stop).
  uint64_t count_limit() const { return count_limit_; }
  // A block is decoded for the first time: it runs from [addr, addr + size)
  // (a store there later drops its translation), and in ARM state its
  // `n` words are `words`.
  virtual void note_code(uint32_t addr, uint32_t size) = 0;
  virtual void scan_block(uint32_t addr, const uint32_t* words, uint32_t n) = 0;
  // Whether a code watch lies in [addr, addr + size).
  virtual bool watched(uint32_t addr, uint32_t size) const = 0;
  // Memory only, as the bus holds it; false outside memory.
  virtual bool read_memory(uint32_t addr, void* dst, size_t n) const = 0;
  virtual bool write_memory(uint32_t addr, const void* src, size_t n) = 0;

 protected:
  ~CoreView() = default;
  uint64_t instructions_ = 0;
  bool returned_ = false;     // the return trap was reached
  bool swi_pending_ = false;  // an SWI is to be taken once out of the emulator
  uint64_t count_limit_ = ~uint64_t(0);
};

// What a block costs in the core's cycles (cycles.h), worked out when it is
// decoded, for the bus timing of the time (and again when that changes).
// Conditions are taken as passing, but for a last instruction that writes
// PC: it is counted as failed, and what it costs beyond that when it runs
// is settled once the next block shows whether it did; its fetches (the
// target's) are charged then too, at the target's bank.
struct BlockCost {
  uint32_t gen = ~0u;        // BusTiming::generation it was worked out for
  uint32_t cycles = 0;       // MCLK cycles of the block as it runs
  // Its last instruction, when it writes PC.
  struct Last {
    bool pc = false;       // it writes PC
    bool cond = false;     // and may fail its condition (1S of it in `cycles` then)
    int16_t run = 0;       // what it costs when it runs, but its fetches, beyond `cycles`
    uint16_t own = 0;      // its fetches at a target in the block's own bank
    uint8_t n = 0, s = 0;  // its fetches at the target
    uint8_t width = 4, region = 0;  // of each fetch; the block's bank
    void state(StateArchive& a) { a(pc, cond, run, own, n, s, width, region); }
  } last;
  // Multiplies whose operand's value is read at the block's start (not
  // written before them in it), or at its end (not written after them).
  int8_t start_rs[2] = {-1, -1};
  bool start_signed[2] = {true, true};
  int8_t end_rs = -1;
  bool end_signed = true;
  // The block's data accesses in order: bit k set when the k-th follows on
  // from the one before (within one LDM or STM); from the 64th on, none.
  uint64_t seq = 0;
  // A counted loop's pass: its cycles but its accesses to the counter, and
  // how many of those it makes (each a word, non-sequential).
  uint32_t loop_code = 0;
  uint8_t loop_reads = 0, loop_writes = 0;
};

// What the skips did, by kind.
struct SkipStats {
  uint64_t skips = 0;         // times a run of passes was skipped
  uint64_t instructions = 0;  // instructions charged without executing them
};

class FastForward {
 public:
  // `cycles_per_instruction`: the flat timing's rate, 0 with the core's
  // cycles (set_cycle_costs).
  FastForward(Context& ctx, CoreView& core, unsigned cycles_per_instruction, bool enabled,
              bool loops = true);

  bool enabled() const { return enabled_ && !paused_; }
  // While a debugger has breakpoints or watchpoints set (hooks of its own,
  // which a skipped pass would pass unseen), nothing is skipped.
  void pause(bool paused) {
    paused_ = paused;
    reset();
  }
  // Forget every candidate (a store the CPU did not make, a device access).
  void reset() {
    poll_state_ = 0;
    anchor_ = NO_BLOCK;
    last_read_.valid = false;
  }
  // A slice starts, in Thumb state or not.
  void start_slice(bool thumb) {
    reset();
    thumb_ = thumb;
    thumb_known_ = true;
  }
  // An instruction block is about to run: whether it runs in Thumb state.
  // (The state is followed from the slice's start through the blocks, and
  // the CPSR read only after a block that may have changed it.)
  inline bool enter_block(uint32_t addr, uint32_t size);
  // Whether the block entered last may have changed the CPSR's mode, state
  // or mask bits (MSR, an exception return, BX, a trap).
  bool cpsr_may_have_changed() const { return !thumb_known_; }
  // The block entered last has been counted and charged: `n` instructions,
  // taking `cost` of time.
  void on_block(uint32_t n, Time cost) {
    cur_cost_ = cost;
    cur_n_ = n;
    poll_reads_ = 0;
    // Most blocks are in no loop that can be skipped and follow no poll:
    // they only end the idle loop, here, without a call.
    if (poll_state_ == 0) [[likely]] {
      const BlockInfo& b = *cur_info_;
      if (b.plain || !loops_) [[likely]] {
        if (loops_) anchor_ = NO_BLOCK;
        return;
      }
      // A loop without side effects that turned out not idle: its anchor
      // waits before it is tried again.
      if (b.idle_only && anchor_ == NO_BLOCK) {
        Site& s = site(cur_block_);
        if (s.addr == cur_block_ && s.wait > 0) {
          --s.wait;
          return;
        }
      }
    }
    on_loop_block(n);
  }
  // The CPU read a register (`size` bytes): `v` is what the read gave and
  // how long it holds.
  void on_read(uint32_t addr, unsigned size, uint32_t value, Time valid_until);
  // Instruction memory changed, or a watch was added: forget what is known
  // about the code.
  void forget_code();

  // Blocks are costed in cycles (cycles.h) for the core's timing;
  // `data_in_block`: with their data accesses, taken as reaching SDRAM (the
  // core has no hook on every access to charge them as they are made).
  // Off (the flat timing's instructions times a rate): nothing is costed.
  void set_cycle_costs(bool on, bool data_in_block) {
    cycle_costs_ = on;
    data_in_block_ = data_in_block;
    forget_code();
  }
  // The cost of the block entered last (with set_cycle_costs).
  const BlockCost& block_cost() const { return cur_info_->cost; }
  // Time charged to the current block after on_block: an access costing
  // more than the block's own figure says, settled as it is made.
  void add_cost(Time d) { cur_cost_ += d; }
  // Of the time on_block is told of, `before` settled the block that ran
  // before (its last instruction); this block's own last instruction, if it
  // runs, costs `own` more when the next block settles it. A pass of a loop
  // of this one block costs the block's time without the first, with the
  // second.
  void block_settled(Time before, Time own) {
    cur_before_ = before;
    cur_own_ = own;
  }

  uint64_t skipped_cycles() const { return skipped_cycles_; }
  const SkipStats& poll_stats() const { return poll_; }
  const SkipStats& idle_stats() const { return idle_; }
  const SkipStats& counted_stats() const { return counted_; }
  // What it skipped so far (the candidates it follows are found again after
  // a load, which forgets them).
  void state(StateArchive& a) {
    a(poll_.skips, poll_.instructions, idle_.skips, idle_.instructions, counted_.skips,
      counted_.instructions, skipped_cycles_);
    if (a.loading()) {
      forget_code();
      reset();
    }
  }

 private:
  static constexpr uint32_t NO_BLOCK = 0xffffffffu;
  static constexpr size_t MAX_LOOP_BLOCKS = 32;

  // What is known about one block of code, decoded once.
  struct BlockInfo {
    uint32_t addr = NO_BLOCK;
    uint32_t size = 0;
    bool thumb = false;
    bool side_effects = true;
    bool may_switch = true;  // may leave the instruction set (or the mode) it runs in
    bool counted = false;
    bool pure_poll = false;
    bool plain = true;  // side effects, neither counted nor a pure poll: in no skippable loop
    bool idle_only = false;  // no side effects, neither counted nor a pure poll
    PurePoll poll;  // where a pure poll reads
    CountedLoop loop;
    uint32_t loop_head = 0;
    BlockCost cost;
  };
  // Every block looks its information up on entry: the lookup stays small
  // (no stack frame), and the decoding of a block seen for the first time is
  // out of its way.
  static constexpr size_t INFO_SLOTS = 4096;
  const BlockInfo& info(uint32_t addr, uint32_t size, bool thumb) {
    BlockInfo& b = infos_[((addr >> 1) ^ (thumb ? 0x9e5u : 0u)) & (INFO_SLOTS - 1)];
    if (b.addr == addr && b.size == size && b.thumb == thumb) [[likely]] {
      if (cycle_costs_ && b.cost.gen != ctx_.bus_timing().generation) [[unlikely]]
        work_out_cost(b);
      return b;
    }
    return decode(b, addr, size, thumb);
  }
  // The rest of on_block: the register poll's and the loops' detectors.
  void on_loop_block(uint32_t n);
  // A block seen for the first time (or again after its slot held another).
  const BlockInfo& decode(BlockInfo& slot, uint32_t addr, uint32_t size, bool thumb);
  void classify(BlockInfo& b);
  void work_out_cost(BlockInfo& b);
  // How many passes of `period` the run may jump over, the current one
  // having started at `head`: no skipped pass may start at or past the
  // slice's end or the next event, and none may read a register at or past
  // `valid_until` (the time until which the read being repeated holds).
  uint64_t passes_before_limit(Time period, Time head, Time valid_until = TIME_MAX) const;
  void skip(SkipStats& kind, uint64_t passes, uint64_t instr_per_pass, Time period);
  void try_counted(const BlockInfo& b, uint32_t n);
  void on_idle_block(const BlockInfo& b);
  // Anchors that did not turn out idle wait a while before they are tried
  // again (twice as long each time), so that a loop without side effects
  // that does real work costs a register snapshot only now and then.
  // An anchor already seen idle takes its snapshot at once.
  struct Site {
    uint32_t addr = NO_BLOCK;
    uint16_t fails = 0;
    uint16_t wait = 0;
    bool idle = false;
  };
  // Direct-mapped tables of sizes known here, so that a lookup is a mask.
  static constexpr size_t SITE_SLOTS = 1024, POLL_SITE_SLOTS = 256;
  Site& site(uint32_t addr) { return sites_[(addr >> 2) & (SITE_SLOTS - 1)]; }
  // The idle loop's slow paths: an anchor is chosen (at `s`'s block), and
  // the anchor is visited again.
  void anchor_at(const BlockInfo& b, const Site& s);
  void anchor_visit(const BlockInfo& b);
  // Register polls already seen spinning: the block, which read in it, and
  // the register; for a pure poll, the last two values it spun on (a status
  // register's other bits may toggle while the one polled holds, as the
  // sound interface's channel index does every slot).
  struct PollSite {
    uint32_t block = NO_BLOCK, index = 0, addr = 0;
    bool pure = false;
    uint32_t values[2] = {0, 0};
    uint8_t known = 0, next = 0;  // values held, and the one to replace next
    bool spins_on(uint32_t v) const {
      return (known > 0 && values[0] == v) || (known > 1 && values[1] == v);
    }
    void add(uint32_t v) {
      values[next] = v;
      next ^= 1;
      if (known < 2) ++known;
    }
  };
  void pure_poll_read(uint32_t addr, uint32_t value, Time valid_until);
  void pure_poll_entry(const BlockInfo& b);
  CpuReg reg_of(int r) const;
  // The last register read, as long as no other device access or event
  // came after it.
  struct LastRead {
    bool valid = false;
    uint32_t addr = 0, value = 0;
    unsigned size = 0;
    Time until = 0;
  } last_read_;
  PollSite& poll_site(uint32_t block) { return poll_sites_[(block >> 2) & (POLL_SITE_SLOTS - 1)]; }

  Context& ctx_;
  CoreView& core_;
  unsigned cpi_;
  bool cycle_costs_ = false, data_in_block_ = false;
  bool enabled_;
  bool loops_;  // idle and counted loops too, not only register polls
  bool paused_ = false;
  std::vector<BlockInfo> infos_;  // direct-mapped, by address
  std::vector<Site> sites_;
  std::vector<PollSite> poll_sites_;
  // The instruction set the current block runs in: known from the slice's
  // start onwards as long as no block may have switched it.
  bool thumb_ = false, thumb_known_ = false;

  // The register poll: 0 idle, 1 saw a read, 2 saw it again and holds the
  // registers.
  int poll_state_ = 0;
  uint32_t poll_block_ = 0, poll_reads_ = 0, poll_index_ = 0;
  uint32_t poll_addr_ = 0, poll_value_ = 0;
  uint64_t poll_instr_ = 0;
  Time poll_time_ = 0;
  CoreView::State poll_regs_{};
  uint32_t poll_blocks_ = 0;
  bool poll_clean_ = false;

  // The idle loop: the block it is anchored at, the blocks run since the
  // last visit, and the registers at the last visit.
  uint32_t anchor_ = NO_BLOCK;
  int anchor_visits_ = 0;
  uint64_t anchor_instr_ = 0;
  Time anchor_time_ = 0;
  CoreView::State anchor_regs_{};
  uint32_t idle_blocks_ = 0;
  uint32_t cur_block_ = NO_BLOCK;
  Time cur_cost_ = 0;  // the time charged for the current block
  Time cur_before_ = 0, cur_own_ = 0;  // see block_settled
  Time pass_cost() const { return cur_cost_ - cur_before_ + cur_own_; }
  uint32_t cur_n_ = 0;  // and its instructions
  uint32_t poll_last_block_ = NO_BLOCK;
  const BlockInfo* cur_info_ = nullptr;

  SkipStats poll_, idle_, counted_;
  uint64_t skipped_cycles_ = 0;
};

inline bool FastForward::enter_block(uint32_t addr, uint32_t size) {
  if (!thumb_known_) [[unlikely]] {
    thumb_ = (core_.reg(CpuReg::CPSR) & 0x20) != 0;
    thumb_known_ = true;
  }
  const BlockInfo& b = info(addr, size, thumb_);
  cur_info_ = &b;
  cur_block_ = addr;
  bool thumb = thumb_;
  // After a block that may switch, the next one reads the CPSR again.
  if (b.may_switch) thumb_known_ = false;
  return thumb;
}

}  // namespace zorl
