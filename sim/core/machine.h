// The simulated board's processor and buses: an ARMv4T core (Unicorn), the
// memory map, one bus that hands register and device accesses to their
// models, the virtual clock and the event scheduler, and the ARM exception
// entry that Unicorn leaves to its user.
//
// Memory map (little-endian):
//   0x00000000  2 MB   boot ROM (read/execute; writes are reported and ignored)
//   0x01c00000  4 MB   the chip's registers, dispatched to the chip models
//   0x02000000..       external banks 1..5: board devices where wired, else open bus
//   0x0c000000  8 MB   SDRAM (bank 6)
//   0x10000000  8 KB   internal SRAM (cache off), 0x10004000 2 KB LRU window
//   everything else    open bus: reads give 0, every access is reported
// The chip has no bus-abort path for these, so nothing faults.
#pragma once
#include <unicorn/unicorn.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "device.h"
#include "elf.h"
#include "scheduler.h"
#include "time.h"
#include "trace.h"

namespace zorl {

constexpr uint32_t ROM_BASE = 0x00000000, ROM_SIZE = 0x00200000;
constexpr uint32_t SFR_BASE = 0x01c00000, SFR_SIZE = 0x00400000;
constexpr uint32_t SDRAM_BASE = 0x0c000000, SDRAM_SIZE = 0x00800000;
constexpr uint32_t ISRAM_BASE = 0x10000000, ISRAM_SIZE = 0x2000;
constexpr uint32_t LRU_BASE = 0x10004000, LRU_SIZE = 0x1000;

// ARM processor modes (CPSR bits 4:0) and flags.
enum : uint32_t {
  MODE_USR = 0x10, MODE_FIQ = 0x11, MODE_IRQ = 0x12, MODE_SVC = 0x13,
  MODE_ABT = 0x17, MODE_UND = 0x1b, MODE_SYS = 0x1f,
  CPSR_I = 0x80, CPSR_F = 0x40, CPSR_T = 0x20,
};

// What the interrupt controller offers the core.
class InterruptLines {
 public:
  virtual ~InterruptLines() = default;
  virtual bool irq_asserted() = 0;
  virtual bool fiq_asserted() = 0;
  // The core takes the IRQ: returns the address to fetch from (the source's
  // own vector in vectored mode, 0x18 otherwise) and marks the source in
  // service.
  virtual uint32_t take_irq() = 0;
  virtual void take_fiq() = 0;
  // Any unmasked request, whatever the core's I/F flags: ends IDLE mode.
  virtual bool wake_request() = 0;
};

struct MachineConfig {
  // Cycles charged per executed instruction. With the cache off every
  // instruction is fetched from SDRAM over the memory bus, so even a
  // one-cycle data-processing instruction costs more than a cycle; 2 is an
  // estimate (loads, stores and branches cost more on the real core, simple
  // instructions with sequential fetches less) and can be changed per run.
  unsigned cycles_per_instruction = 2;
  // Jump over busy-wait spins on an unchanging register (see FastForward).
  bool fast_forward = true;
  // Report unaligned word loads/stores in SDRAM (costs a hook on every
  // memory access, so it can be turned off for speed).
  bool check_alignment = true;
  // Longest stretch the core runs without the run loop looking at its stop
  // conditions.
  Time max_slice = 1 * MS;
};

enum class StopReason {
  Limit,      // the requested duration ran out
  Condition,  // the caller's condition became true
  Returned,   // the CPU reached the return trap
  Halted,     // the core cannot go on (runaway, watchdog reset, emulator error)
  Stopped,    // someone called stop()
};

struct RunResult {
  StopReason reason;
  std::string detail;
};

class Machine {
 public:
  explicit Machine(MachineConfig cfg = {});
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  const MachineConfig& config() const { return cfg_; }
  uc_engine* uc() { return uc_; }

  // --- time and events -----------------------------------------------------
  Time now() const { return now_; }
  uint64_t instructions() const { return instructions_; }
  uint64_t mclk_hz() const { return mclk_hz_; }
  Time cycle_time() const { return cycle_fs_; }
  // Called by the clock model when MCLK changes; listeners (timers, UART)
  // re-derive their deadlines.
  void set_mclk(uint64_t hz);
  void on_clock_change(std::function<void()> fn) { clock_listeners_.push_back(std::move(fn)); }
  Scheduler& scheduler() { return sched_; }
  EventId schedule_at(Time when, const char* name, Scheduler::Callback cb);
  EventId schedule_in(Time delay, const char* name, Scheduler::Callback cb) {
    return schedule_at(now_ + delay, name, std::move(cb));
  }
  EventId schedule_cycles(uint64_t cycles, const char* name, Scheduler::Callback cb) {
    return schedule_at(now_ + cycles * cycle_fs_, name, std::move(cb));
  }
  void cancel(EventId id) { sched_.cancel(id); }
  // Lets time pass to `t` with the core held, running the events that fall
  // due on the way (model tests that need no CPU).
  void advance_to(Time t);

  // --- bus -------------------------------------------------------------------
  // Hands [base, base + size) to `dev` (16 KB granularity; size rounded up).
  void map_device(uint32_t base, uint32_t size, Device* dev);
  // Adds a device the machine owns; returns it for wiring.
  template <class T, class... A>
  T& add(A&&... args) {
    auto p = std::make_unique<T>(*this, std::forward<A>(args)...);
    T& ref = *p;
    owned_.push_back(std::move(p));
    return ref;
  }
  // Side-effect-free read of any address (RAM, ROM or a device's peek).
  uint32_t peek(uint32_t addr, unsigned size);
  // Memory as the CPU sees it (device accesses have their side effects).
  uint32_t read(uint32_t addr, unsigned size);
  void write(uint32_t addr, uint32_t value, unsigned size);
  void read_bytes(uint32_t addr, void* dst, size_t n);
  void write_bytes(uint32_t addr, const void* src, size_t n);
  // Loads ELF segments (ROM or SDRAM only; anything else is an InputError).
  void load_elf(const ElfImage& img);

  // --- CPU -------------------------------------------------------------------
  uint32_t reg(int uc_reg);
  void set_reg(int uc_reg, uint32_t v);
  uint32_t pc() { return reg(UC_ARM_REG_PC); }
  uint32_t cpsr() { return reg(UC_ARM_REG_CPSR); }
  // Sets the stack pointer of one processor mode, leaving the current mode.
  void set_banked_sp(uint32_t mode, uint32_t sp);
  void set_interrupt_lines(InterruptLines* l) { lines_ = l; }
  // The interrupt state changed: let the core look at it after the
  // current instruction block instead of at the end of the slice.
  void interrupt_changed() { request_stop(); }
  // IDLE mode (CLKCON bit 2): the core stops until an interrupt request.
  void set_idle(bool idle);
  bool idle() const { return idle_; }
  // Code hooks on single addresses (return trap, watched functions).
  using Watch = std::function<void(uint32_t addr)>;
  void watch(uint32_t addr, Watch fn);

  // Takes a prefetch or data abort now. Nothing on this chip signals an
  // abort (no MMU, no bus error), so only tests and debuggers that want to
  // exercise the abort path use this.
  void raise_abort(bool data);

  // Symbols used to name PCs in reports.
  void set_symbols(const ElfImage* img) { symbols_ = img; }
  const ElfImage* symbols() const { return symbols_; }
  std::string describe(uint32_t addr) const;

  // --- running ---------------------------------------------------------------
  // Runs until `limit` (absolute virtual time), until `until` returns true
  // (checked between slices), or until the CPU stops.
  RunResult run_until(Time limit, const std::function<bool()>& until = {});
  void stop(std::string why = {});  // from a callback: end the run soon
  void request_stop();              // end the current slice only
  void halt(std::string why);       // the core can't go on: end the run
  bool halted() const { return halted_; }
  // The return trap was reached (the loader's or the harness's LR).
  void set_return_trap(uint32_t addr);
  uint32_t return_trap() const { return return_trap_; }
  // Chip reset (watchdog): every device resets, the core restarts at 0.
  void reset_chip(const std::string& why);
  void add_reset_device(Device* d) { reset_devices_.push_back(d); }
  void reset_devices();

  // --- observability ---------------------------------------------------------
  Trace& trace() { return trace_; }
  void emit(std::string type, std::vector<TraceField> fields) {
    trace_.emit(now_, std::move(type), std::move(fields));
  }
  // A warning about the firmware's use of the hardware, with the PC and the
  // function it lies in; the same warning from the same place is reported a
  // few times and then only counted.
  void warn(const std::string& category, const std::string& message);
  std::map<std::string, uint64_t> warning_counts() const { return warn_counts_; }

  // Fast-forward statistics.
  uint64_t skipped_cycles() const { return ff_skipped_cycles_; }

  // Internal: entry points for Unicorn's callbacks.
  void on_block(uint64_t addr, uint32_t size);
  void on_code(uint64_t addr);
  void on_intr(uint32_t intno);
  uint64_t mmio_read(uint32_t addr, unsigned size);
  void mmio_write(uint32_t addr, unsigned size, uint64_t value);
  bool on_bad_access(int type, uint64_t addr, int size, int64_t value);
  void on_ram_access(int type, uint64_t addr, int size);

  // Called by a device during a read whose value changes with time alone
  // (a running counter): the value may differ from time `t` on, so a spin on
  // it may only be skipped up to then.
  void value_valid_until(Time t) {
    if (t < ff_valid_until_) ff_valid_until_ = t;
  }

 private:
  void enter_exception(uint32_t mode, uint32_t vector, uint32_t lr, bool mask_fiq);
  void take_interrupts();
  void scan_block(uint32_t addr, uint32_t size);
  void ff_poll(uint32_t addr, uint32_t value);
  void ff_reset() { ff_state_ = 0; }
  bool block_has_stores(uint32_t addr, uint32_t size);

  MachineConfig cfg_;
  uc_engine* uc_ = nullptr;
  std::vector<uc_hook> hooks_;
  Scheduler sched_;
  Trace trace_;
  Time now_ = 0;
  Time slice_end_ = 0;
  uint64_t instructions_ = 0;
  uint64_t mclk_hz_ = 8000000;
  Time cycle_fs_ = period_of(8000000);
  Time instr_fs_ = 0;
  std::vector<std::function<void()>> clock_listeners_;

  struct Page {
    Device* dev = nullptr;
    uint32_t base = 0;  // the device's window base
  };
  std::vector<Page> pages_;  // one entry per 16 KB page of the 4 GB space
  std::vector<std::unique_ptr<std::pair<Machine*, uint32_t>>> mmio_ctx_;
  std::vector<std::unique_ptr<Device>> owned_;
  std::vector<Device*> reset_devices_;
  InterruptLines* lines_ = nullptr;
  const ElfImage* symbols_ = nullptr;

  bool running_ = false;
  bool stop_pending_ = false;  // end the slice at the next block boundary
  uint32_t irq_waiting_ = 0;   // CPSR_I / CPSR_F: a request the core has masked
  bool stopped_at_block_ = false;
  uint32_t stop_block_pc_ = 0;
  bool stop_ = false;
  std::string stop_why_;
  bool halted_ = false;
  std::string halt_why_;
  bool idle_ = false;
  bool swi_pending_ = false;
  bool returned_ = false;
  bool skip_insn_ = false;  // a ROM write to step over
  uint32_t return_trap_ = 0xffffffff;
  std::map<uint32_t, std::vector<Watch>> watches_;

  std::map<std::string, uint64_t> warn_counts_;  // per category
  std::map<std::pair<std::string, uint32_t>, uint64_t> warn_sites_;
  std::set<uint32_t> cop_reported_;
  std::vector<uint32_t> scanned_;  // direct-mapped cache of scanned blocks

  // Fast-forward detector state (see ff_poll).
  int ff_state_ = 0;  // 0 idle, 1 saw a poll, 2 saw it again and holds the registers
  uint32_t ff_addr_ = 0, ff_value_ = 0, ff_pc_ = 0;
  uint64_t ff_instr_ = 0;
  Time ff_time_ = 0;
  Time ff_valid_until_ = TIME_MAX;
  std::array<uint32_t, 17> ff_regs_{};
  std::vector<std::pair<uint32_t, uint32_t>> ff_blocks_;
  std::map<std::pair<uint32_t, uint32_t>, bool> store_cache_;
  uint64_t ff_skipped_cycles_ = 0;
};

}  // namespace zorl
