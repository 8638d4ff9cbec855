// The board's processor: an ARMv4T core on the Unicorn emulator, the ARM
// exception entry that Unicorn leaves to its user, instruction counting
// (virtual time), code watches and the run of one slice. It runs on the
// Bus's memory buffers and hands the CPU's register and device accesses to
// the Bus.
//
// Nothing of the emulator shows here: its handle and hooks are in
// cpu.cpp, the one file that includes it.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "arm.h"
#include "bus.h"
#include "context.h"
#include "state.h"
#include "elf.h"
#include "fastforward.h"
#include "interrupts.h"
#include "line.h"

namespace zorl {

// What a debugger's watchpoint watches for.
enum class WatchKind { Write, Read, Access };

// What a debugger (sim/debug) hears from its breakpoints and watchpoints.
// Each is called from inside the emulator while the core runs; the
// listener ends the run where it wants the core to stop with
// Cpu::stop_before.
class DebugListener {
 public:
  virtual ~DebugListener() = default;
  // The instruction at `addr`, where a breakpoint is set, is about to run.
  virtual void breakpoint_reached(uint32_t addr) = 0;
  // The instruction at `pc`, about to run, loads or stores in a
  // watchpoint's range (`addr`: the first byte of the range it touches):
  // nothing of it is done yet, as a debugger of the ARM expects (it steps
  // over the instruction itself). Should an access be seen only as it is
  // made, `pc` is the instruction after it.
  virtual void watchpoint_reached(WatchKind kind, uint32_t addr, uint32_t pc) = 0;
};

// How the core's time is counted.
enum class CoreTiming {
  // The ARM7TDMI's cycles for each instruction and the memory bus's for
  // each access (cycles.h): each translated block costed once when it is
  // decoded, the data accesses, the branch that ends a block and the
  // multiplies' operands settled as they happen.
  Cycles,
  // cycles_per_instruction for every instruction, whatever it is.
  Flat,
  // As Cycles, but each instruction costed as it is about to run, from the
  // registers (its condition, its access's address, its multiplier): the
  // reference the fast count is held to. Slow: a hook on every instruction.
  Exact,
};

struct CpuConfig {
  CoreTiming timing = CoreTiming::Cycles;
  // With CoreTiming::Flat: cycles charged per executed instruction. 2 is
  // an estimate (loads, stores and branches cost more on the real core,
  // simple instructions with sequential fetches less).
  unsigned cycles_per_instruction = 2;
  // Jump over busy-wait spins on an unchanging register (see FastForward).
  bool fast_forward = true;
  // With the fast-forward, also jump over idle loops and counted delay
  // loops, and over register polls of the simplest shape without register
  // snapshots (off: register polls only, as the simulator did at first; the
  // benchmark compares the two).
  bool skip_loops = true;
  // Report unaligned word loads/stores in SDRAM (costs a hook on every
  // memory access, so it can be turned off for speed).
  bool check_alignment = true;
};

class Cpu final : public CoreView {
 public:
  Cpu(Context& ctx, Bus& bus, CpuConfig cfg);
  ~Cpu();
  Cpu(const Cpu&) = delete;
  Cpu& operator=(const Cpu&) = delete;

  const CpuConfig& config() const { return cfg_; }
  // MCLK cycles the core has been charged for the instructions it ran and
  // the exceptions it took (not the passes the fast-forward skipped), as the
  // block-wise count has them, and (CoreTiming::Exact only) as the
  // instruction-wise one does. Under Exact the first is counted alongside
  // without being charged, so that the two can be compared on one run.
  uint64_t fast_cycles() const { return fast_cycles_; }
  uint64_t exact_cycles() const { return exact_cycles_; }
  // (instructions(), the count executed and skipped, is CoreView's.)
  const FastForward& fast_forward() const { return ff_; }

  // --- registers ---------------------------------------------------------------
  uint32_t reg(CpuReg r) override;
  void set_reg(CpuReg r, uint32_t v);
  // (While the run loop's work is done between two blocks, the PC Unicorn
  // reports is stale: the address the core goes on from stands in. During
  // a load or store it is the block's start: the instruction that makes
  // the access is found from the block's code, so that a warning names it.)
  uint32_t pc() {
    return in_service_ ? service_pc_ : access_.active ? access_pc() : reg(CpuReg::PC);
  }
  // The block the core runs, [first, end): inside a memory access the PC
  // the emulator reports is the last one it synchronised, which after
  // chained blocks can be an earlier block's.
  std::pair<uint32_t, uint32_t> current_block() const { return {block_addr_, block_end_}; }
  uint32_t cpsr() { return reg(CpuReg::CPSR); }
  // Sets the stack pointer of one processor mode, leaving the current mode.
  void set_banked_sp(uint32_t mode, uint32_t sp);

  // --- interrupts and exceptions --------------------------------------------------
  // The interrupt controller, and its IRQ and FIQ outputs: a change of
  // either ends the slice, so that the request is seen after the current
  // instruction block.
  void connect_interrupts(InterruptLines& l, Line& irq, Line& fiq) {
    lines_ = &l;
    irq.on_change([this](bool) { ctx_.request_stop(); });
    fiq.on_change([this](bool) { ctx_.request_stop(); });
  }
  InterruptLines* interrupt_lines() { return lines_; }
  // Takes FIQ and IRQ if requested and not masked.
  void take_interrupts();
  // Takes a prefetch or data abort now. Nothing on this chip signals an
  // abort (no MMU, no bus error), so only tests and debuggers that want to
  // exercise the abort path use this.
  void raise_abort(bool data);
  // Chip reset: the core restarts at 0 in supervisor mode, interrupts off.
  void reset();

  // IDLE mode (CLKCON bit 2): the core stops until an interrupt request.
  void set_idle(bool idle);
  bool idle() const { return idle_; }
  // The core's clock is masked (the PLL locks): it stands still, interrupts
  // included, until the clock comes back.
  void set_held(bool held) {
    held_ = held;
    if (held) ctx_.request_stop();
  }
  bool held() const { return held_; }

  // Code hooks on single addresses (return trap, watched functions).
  using Watch = std::function<void(uint32_t addr)>;
  void watch(uint32_t addr, Watch fn);
  // The return trap: reaching it ends the run (main or a harness call returned).
  void set_return_trap(uint32_t addr);
  uint32_t return_trap() const { return return_trap_; }
  bool take_returned() {
    bool r = returned_;
    returned_ = false;
    return r;
  }
  bool returned() const { return returned_; }
  bool swi_pending() const { return swi_pending_; }

  // The core cannot go on (runaway, emulator error, watchdog reset).
  void halt(std::string why);
  bool halted() const { return halted_; }
  const std::string& halt_reason() const { return halt_why_; }

  // Runs the core until the slice's end (Context::slice_end), a stop
  // request, or an exception the simulator takes itself.
  void run_slice();
  // What the run loop does at a slice's end when it need not touch the
  // core (events falling due, its stop conditions): done between two blocks
  // without leaving the emulator, which costs far more than most events.
  // `fn` runs with the core outside its slice (Context::running() false),
  // sets the next slice end and says whether the core may go on; the core
  // goes on only if nothing then needs it stopped (an interrupt to take,
  // IDLE, the clock held, a memory map to change, a reset).
  void set_service(std::function<bool()> fn) { service_ = std::move(fn); }
  // Hears each block the core runs (its address and size in bytes), once
  // its instructions, and any passes the fast-forward skipped, are counted
  // (a profiler, coverage). Unset, it costs a test per block.
  void set_block_listener(std::function<void(uint32_t addr, uint32_t size)> fn) {
    block_listener_ = std::move(fn);
  }

  // Every store the core makes to SDRAM in [lo, hi) is told to `fn` once it
  // is made (the address and size), from inside the instruction: the mode
  // is the store's, but a push is told before its SP moves. One watch at a
  // time; an empty `fn` ends it.
  using StoreWatch = std::function<void(uint32_t addr, unsigned size)>;
  void watch_stores(uint32_t lo, uint32_t hi, StoreWatch fn) {
    store_lo_ = lo;
    store_span_ = fn ? hi - lo : 0;
    store_watch_ = std::move(fn);
  }

  // --- debugger support (sim/debug) ---------------------------------------------
  // Executes exactly one instruction, charged as running charges it (taking
  // no interrupt: the caller decides that).
  void step();
  // From a code hook: ends the run before the instruction at `addr`, taking
  // back what the block hook charged for it and the rest of its block, so a
  // run stopped there and resumed costs what an unbroken run costs.
  void stop_before(uint32_t addr);
  // Breakpoints and watchpoints are hooks of the emulator's own, added when
  // one is set and deleted when it is cleared, so they cost nothing while
  // none is set. They report to the listener. While any is set the
  // fast-forward stands aside (a skipped pass would go by it unseen).
  void set_debug_listener(DebugListener* l) { debug_ = l; }
  DebugListener* debug_listener() const { return debug_; }
  // False when the emulator cannot add the hook; setting one that is set
  // already does nothing.
  bool add_breakpoint(uint32_t addr);
  void remove_breakpoint(uint32_t addr);
  // A watchpoint on [addr, addr + len); the same kind, address and length
  // again is the same watchpoint.
  bool add_watchpoint(WatchKind kind, uint32_t addr, uint32_t len);
  void remove_watchpoint(WatchKind kind, uint32_t addr, uint32_t len);
  bool has_watchpoints() const;
  // Every breakpoint and watchpoint goes (the debugger goes away).
  void clear_debug_stops();
  // Ends the run before the instruction that would make the count reach
  // past `count` (a count the core had reached, run again after a
  // snapshot's load: reverse execution), as a breakpoint there would: the
  // core stops at the block that holds it, and runs that block again one
  // instruction at a time to it. `NO_COUNT`: none.
  static constexpr uint64_t NO_COUNT = ~uint64_t(0);
  void set_count_stop(uint64_t count) {
    count_stop_ = count_limit_ = count;
    count_precise_ = false;
  }
  uint64_t count_stop() const { return count_stop_; }

  // Drops translated code in [addr, addr + n) (after the loader wrote there).
  void code_changed(uint32_t addr, size_t n);
  // Only the first `bytes` of the internal SRAM window stay RAM (the rest
  // becomes cache and answers like nothing mapped); takes effect before
  // the next slice, and what the window held is lost.
  void set_sram_bytes(uint32_t bytes);
  void apply_memory_changes();

  // --- snapshots -----------------------------------------------------------------
  // The registers of every mode (the banked ones and each SPSR), the
  // instruction count and the core's own state (state.h); taken and given
  // between slices. A load drops every translation.
  void state(StateArchive& a);
  // [addr, addr + n) of memory was replaced behind the core's back (a
  // snapshot's load): translations of code there, and what is known of
  // it, go.
  void memory_replaced(uint32_t addr, size_t n);

 private:
  struct Engine;  // the emulator's handle and hooks (cpu.cpp)

  // What the emulator's callbacks hand on (`type`: the emulator's kind of
  // access).
  void on_block(uint64_t addr, uint32_t size);
  void on_block_full(uint64_t addr, uint32_t size);
  void on_code(uint64_t addr);
  void on_exact_instruction(uint32_t addr);
  void on_breakpoint(uint32_t addr);
  void on_watched_access(bool write, uint32_t addr, int size);
  void on_instruction(uint32_t addr);
  void on_step_instruction(uint32_t addr);
  void on_count_instruction(uint32_t addr);
  bool stop_for_count(uint32_t addr, uint32_t size);
  bool block_stops(uint32_t addr, uint32_t size);
  unsigned settle_multiply();
  unsigned start_multiplies(const BlockCost& bc);
  void check_unmasked();
  void end_stepping();
  void on_intr(uint32_t intno);
  uint64_t mmio_read(uint32_t addr, unsigned size);
  void mmio_write(uint32_t addr, unsigned size, uint64_t value);
  void on_register_read(uint32_t addr, unsigned size);
  bool on_bad_access(int type, uint64_t addr, int size, int64_t value);
  void on_ram_access(int type, uint64_t addr, int size);
  void on_ram_read(int type, uint64_t addr, int size) {
    if (timed_data_) charge_data(uint32_t(addr), unsigned(size), false);
    on_ram_access(type, addr, size);
  }
  void on_timed_access(bool write, uint64_t addr, int size) {
    charge_data(uint32_t(addr), unsigned(size), write);
  }
  [[gnu::cold, gnu::noinline]] void on_unaligned(bool write, uint64_t addr, int size);
  void on_ram_write(uint64_t addr, int size, int64_t value);

  // What the fast-forward sees (CoreView).
  State state() override;
  // A block that runs from [addr, addr + size): a store there later drops
  // its translation.
  void note_code(uint32_t addr, uint32_t size) override;
  // Reports coprocessor instructions in a block of ARM code.
  void scan_block(uint32_t addr, const uint32_t* words, uint32_t n) override;
  bool watched(uint32_t addr, uint32_t size) const override;
  bool read_memory(uint32_t addr, void* dst, size_t n) const override {
    put_back_load_bytes();
    return bus_.read_memory(addr, dst, n);
  }
  bool write_memory(uint32_t addr, const void* src, size_t n) override {
    put_back_load_bytes();
    return bus_.write_memory(addr, src, n);
  }

  void enter_exception(uint32_t mode, uint32_t vector, uint32_t lr, bool mask_fiq);
  // The load or store the emulator is making (a hook is running for it),
  // and the instruction in the current block that makes it.
  struct alignas(8) Access {  // one word: set and cleared by one store each
    uint32_t addr = 0;
    uint16_t size = 0;
    bool write = false, active = false;
  };
  class AccessScope;
  uint32_t access_pc();
  // An unaligned word load from SDRAM takes what the ARM7TDMI's would: a
  // few bytes of the buffer are changed for the emulator's load alone and
  // put back before anything else reads them.
  void shape_unaligned_load(uint32_t off);
  void put_back_load_bytes() const {
    if (patch_.len) [[unlikely]] undo_load_bytes();
  }
  void undo_load_bytes() const;
  bool serve_between_blocks(uint32_t addr);
  // The core's timing (CoreTiming::Cycles and Exact).
  Time charge_block(uint32_t addr, uint32_t end);
  uint32_t count_block(uint32_t addr, uint32_t size, Time& cost);
  unsigned settle(uint32_t next);
  unsigned refill_cycles(unsigned region, unsigned n, unsigned s, unsigned width);
  void charge_fast(unsigned cycles) {
    fast_cycles_ += cycles;
    if (charge_time_) ctx_.add_time(Time(cycles) * ctx_.cycle_time());
  }
  // A data access as it is made, at its bank's timing (one the block's own
  // figure leaves out): the first of an instruction's accesses as
  // non-sequential, the rest (LDM, STM) as sequential. (The table is
  // brought up to date at each block and after each register write, the
  // only ways the timing changes.)
  void charge_data(uint32_t addr, unsigned size, bool write) {
    if (!timed_data_) return charge_beyond_sdram(addr, size, write);
    unsigned k = accesses_++;
    bool seq = k < 64 && ((seq_mask_ >> k) & 1);
    const AccessCost& a = access_costs_[bus_region(addr)][seq][write][size >> 1];
    fast_cycles_ += a.cycles;
    if (charge_time_) {
      ctx_.add_time(a.time);
      ff_.add_cost(a.time);
    }
  }
  void charge_beyond_sdram(uint32_t addr, unsigned size, bool write);
  void access_costs_up_to_date() {
    if (access_costs_gen_ != ctx_.bus_timing().generation ||
        access_costs_cycle_ != ctx_.cycle_time()) [[unlikely]]
      work_out_access_costs();
  }
  void work_out_access_costs();
  // The MCLK cycles of the instruction at `addr`, about to run with `st`;
  // given `later`, those of the fetches after it writes PC are left there
  // (to be charged at the target's bank).
  struct Refill {
    bool pending = false;
    uint8_t n = 0, s = 0, width = 4;
    void state(StateArchive& a) { a(pending, n, s, width); }
  };
  unsigned exact_cost(uint32_t addr, bool thumb, const State& st, Refill* later = nullptr);
  void charge_exact_refill(uint32_t at);
  // The block-wise cycles of the instructions in [addr, end) of the block.
  unsigned block_cycles_from(uint32_t addr, uint32_t end, bool thumb);
  void charge_exception(uint32_t vector);
  // The watchpoints' spans and hooks after a change; false when the
  // emulator would not take a hook.
  bool update_access_stops();
  void note_masked_requests(uint32_t cpsr);

  Context& ctx_;
  Bus& bus_;
  CpuConfig cfg_;
  std::unique_ptr<Engine> emu_;
  std::unique_ptr<uint8_t[]> registers_;  // the register window, when hooks serve it
  uint8_t* sdram_ = nullptr;               // the bus's SDRAM, which the store hook writes
  std::vector<bool> code_words_;           // SDRAM words in blocks that have run
  FastForward ff_;
  InterruptLines* lines_ = nullptr;

  uint32_t irq_waiting_ = 0;   // CPSR_I / CPSR_F: a request the core has masked
  bool stopped_at_block_ = false;
  uint32_t stop_block_pc_ = 0;
  bool halted_ = false;
  std::string halt_why_;
  bool idle_ = false;
  bool held_ = false;
  uint32_t sram_mapped_ = ISRAM_SIZE, sram_wanted_ = ISRAM_SIZE;
  bool step_ = false;       // run_slice executes one instruction only
  std::function<bool()> service_;
  std::function<void(uint32_t, uint32_t)> block_listener_;
  uint32_t store_lo_ = 0, store_span_ = 0;  // the stores watch_stores hands on
  StoreWatch store_watch_;
  bool in_service_ = false;
  uint32_t service_pc_ = 0;
  bool reset_pending_ = false;  // a reset during the service, done once out of the emulator
  uint32_t block_addr_ = 0, block_end_ = 0;  // the block last charged
  bool block_thumb_ = false;                 // and whether it was Thumb code
  // The core's timing: the counts, and what the block that ran last leaves
  // to settle at the next one (its last instruction ran if the next block
  // is not at its end; a multiply's operand as the block left it).
  bool timed_data_ = false;  // data accesses charged as they are made
  uint64_t fast_cycles_ = 0, exact_cycles_ = 0;
  struct Settle {
    bool pending = false;
    uint32_t end = 0;
    BlockCost::Last last;  // the block's last instruction
    int8_t rs = -1;
    bool rs_signed = true;
    unsigned owed = 0;  // settled, to be charged with the next block
    unsigned charged = 0;  // what the current block was charged of it
    void state(StateArchive& a) { a(pending, end, last, rs, rs_signed, owed, charged); }
  } settle_;
  uint64_t seq_mask_ = 0;  // BlockCost::seq of the current block
  struct AccessCost {
    unsigned cycles;
    Time time;  // charged, with CoreTiming::Cycles
  };
  AccessCost access_costs_[REGIONS][2][2][3] = {};  // by region, sequential, write, size 1/2/4
  uint32_t access_costs_gen_ = ~0u;
  Time access_costs_cycle_ = 0;
  bool charge_time_ = false;  // CoreTiming::Cycles: the fast count is the board's time
  uint32_t accesses_ = 0;  // its data accesses so far
  uint32_t exact_pc_ = 0;  // the instruction Exact charged last, and for how much
  unsigned exact_last_ = 0;
  Refill exact_refill_;    // the fetches after the last one, if it wrote PC
  Access access_;
  mutable struct {
    uint32_t off = 0, len = 0;  // SDRAM bytes [off, off + len) hold other bytes
    uint8_t saved[4] = {};
  } patch_;
  uint32_t return_trap_ = 0xffffffff;
  std::map<uint32_t, std::vector<Watch>> watches_;
  DebugListener* debug_ = nullptr;  // hears the breakpoints and watchpoints (Engine's)
  // (What only a warning or a debugger needs comes last, away from what
  // every block and access touches.)
  struct {
    uint64_t instructions = ~uint64_t(0);  // the block run it was found in
    uint32_t pc = 0;                       // the instruction found last
  } access_memo_;
  unsigned step_insns_ = 0;  // instructions the step has reached
  uint32_t step_first_ = 0;  // the first of them
  uint32_t insn_pc_ = 0;     // the instruction the per-instruction hook saw last
  uint64_t count_stop_ = NO_COUNT;
  bool count_precise_ = false;  // the block holding the count stop runs one instruction at a time
  uint32_t count_block_ = 0, count_block_end_ = 0;  // that block
  bool foreseen_ = false;    // its access to a watched range was reported before it ran
  struct {
    bool pending = false;  // an access to a watched range that was not foreseen
    WatchKind kind = WatchKind::Write;
    uint32_t addr = 0;
  } late_;
};

// The emulator alone, with plain RAM and none of the Cpu's hooks, devices
// or time: the benchmark (bench/bench.cpp) runs its loop images on it to
// compare the board's speed with.
class BareEmulator {
 public:
  // SDRAM, the register window (as plain RAM) and the first 4 KB mapped,
  // and the image loaded.
  explicit BareEmulator(const ElfImage& img);
  ~BareEmulator();
  BareEmulator(const BareEmulator&) = delete;
  BareEmulator& operator=(const BareEmulator&) = delete;

  // Calls the function at `addr` (a stack near SDRAM's top) until it returns.
  void call(uint32_t addr);
  uint32_t read32(uint32_t addr);

 private:
  struct Engine;
  std::unique_ptr<Engine> emu_;
};

}  // namespace zorl
