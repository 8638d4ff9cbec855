// The simulated computer as a whole: the models' context (virtual clock,
// scheduler, event stream, warnings), the system bus, and the CPU; and the
// run loop that interleaves the CPU's slices with the scheduler's events,
// IDLE mode and interrupt entry. The chip and the board are built on top
// (sim/chip/s3c44b0x.h, sim/board/s3cev40.h, sim/system/board.h).
#pragma once
#include <csignal>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bus.h"
#include "context.h"
#include "cpu.h"
#include "elf.h"
#include "snapshot.h"

namespace zorl {

struct MachineConfig : CpuConfig {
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
  Context& context() { return ctx_; }
  Bus& bus() { return bus_; }
  Cpu& cpu() { return cpu_; }

  // --- time and events -----------------------------------------------------
  Time now() const { return ctx_.now(); }
  uint64_t instructions() const { return cpu_.instructions(); }
  uint64_t mclk_hz() const { return ctx_.mclk_hz(); }
  Time cycle_time() const { return ctx_.cycle_time(); }
  Scheduler& scheduler() { return ctx_.scheduler(); }
  EventId schedule_at(Time when, const char* name, Scheduler::Callback cb) {
    return ctx_.schedule_at(when, name, std::move(cb));
  }
  EventId schedule_in(Time delay, const char* name, Scheduler::Callback cb) {
    return ctx_.schedule_in(delay, name, std::move(cb));
  }
  void cancel(EventId id) { ctx_.cancel(id); }
  // Lets time pass with the core held (see Context::advance_to).
  void advance_to(Time t) { ctx_.advance_to(t); }

  // --- memory ----------------------------------------------------------------
  uint32_t peek(uint32_t addr, unsigned size) { return bus_.peek(addr, size); }
  uint32_t read(uint32_t addr, unsigned size) { return bus_.read(addr, size); }
  void write(uint32_t addr, uint32_t value, unsigned size) { bus_.write(addr, value, size); }
  void read_bytes(uint32_t addr, void* dst, size_t n) { bus_.read_bytes(addr, dst, n); }
  void write_bytes(uint32_t addr, const void* src, size_t n) { bus_.write_bytes(addr, src, n); }
  // Loads ELF segments (ROM or SDRAM only; anything else is an InputError).
  void load_elf(const ElfImage& img);

  // --- CPU -------------------------------------------------------------------
  uint32_t reg(CpuReg r) { return cpu_.reg(r); }
  void set_reg(CpuReg r, uint32_t v) { cpu_.set_reg(r, v); }
  uint32_t pc() { return cpu_.pc(); }
  uint32_t cpsr() { return cpu_.cpsr(); }
  void set_banked_sp(uint32_t mode, uint32_t sp) { cpu_.set_banked_sp(mode, sp); }
  bool idle() const { return cpu_.idle(); }
  void watch(uint32_t addr, Cpu::Watch fn) { cpu_.watch(addr, std::move(fn)); }
  void raise_abort(bool data) { cpu_.raise_abort(data); }
  void set_return_trap(uint32_t addr) { cpu_.set_return_trap(addr); }
  uint32_t return_trap() const { return cpu_.return_trap(); }

  // Symbols used to name PCs in reports.
  void set_symbols(const ElfImage* img) { ctx_.set_symbols(img); }
  const ElfImage* symbols() const { return ctx_.symbols(); }
  std::string describe(uint32_t addr) const { return ctx_.describe(addr); }

  // --- running ---------------------------------------------------------------
  // Runs until `limit` (absolute virtual time), until `until` returns true
  // (checked between slices), or until the CPU stops.
  RunResult run_until(Time limit, const std::function<bool()>& until = {});
  void stop(std::string why = {});  // from a callback: end the run soon
  void request_stop() { ctx_.request_stop(); }  // end the current slice only
  // A request from outside the simulation to end the run (a signal to the
  // process, whose handler only sets *flag): once *flag is non-zero,
  // run_until returns Stopped at the next slice boundary, and keeps doing
  // so. nullptr: none.
  void set_interrupt(const volatile std::sig_atomic_t* flag) { interrupt_ = flag; }
  bool interrupted() const { return interrupt_ && *interrupt_; }
  void halt(std::string why) { cpu_.halt(std::move(why)); }  // the core can't go on
  bool halted() const { return cpu_.halted(); }
  // Called by the run loop between slices, before interrupts are taken: a
  // debugger stops the board there (and holds time still) by not returning.
  void set_debug_hook(std::function<void()> fn) { debug_hook_ = std::move(fn); }
  // While a debugger runs the board again from inside its hook (reverse
  // execution), the hook is not called and serves no one.
  void suspend_debug_hook(bool suspended) { hook_suspended_ = suspended; }
  // Runs until the instruction count is `count` and the time at least `at`
  // (where the board stood once before: run again after a load, it stops
  // where it stopped then), or the core can go on no longer. (Run from
  // inside the debug hook, the run in progress goes on afterwards.)
  RunResult run_to_count(uint64_t count, Time at);
  // Calls of run_until so far: between two, whoever drives the board may
  // have changed it (a key pressed, memory written).
  uint64_t runs() const { return runs_; }
  // Chip reset (the watchdog's reset output): every device resets, the core
  // restarts at 0.
  void reset_chip(const std::string& why);
  void reset_devices() { bus_.reset_devices(); }

  // --- observability ---------------------------------------------------------
  Trace& trace() { return ctx_.trace(); }
  void emit(std::string type, std::vector<TraceField> fields) {
    ctx_.emit(std::move(type), std::move(fields));
  }
  void warn(const std::string& category, const std::string& message) {
    ctx_.warn(category, message);
  }
  std::map<std::string, uint64_t> warning_counts() const { return ctx_.warning_counts(); }

  // Fast-forward statistics.
  uint64_t skipped_cycles() const { return cpu_.fast_forward().skipped_cycles(); }

  // --- snapshots (snapshot.h) -------------------------------------------------------
  // What the machine holds beyond the core and memory (the board's models,
  // the harness's sound input): each part is a section of every snapshot,
  // in the order they were added.
  void add_state_part(std::string name, std::function<void(StateArchive&)> fn) {
    parts_.push_back({std::move(name), std::move(fn)});
  }
  // The whole board now, between slices. With `base`, the snapshot taken
  // last (or loaded last), the SDRAM pages written since are copied and the
  // others shared with it. Throws StateError when an event is pending that
  // no model can arm again (a front end's input in flight).
  std::shared_ptr<Snapshot> save_state(const Snapshot* base = nullptr);
  // Puts the board back as `s` holds it; throws StateError when the
  // snapshot's state is not this board's (the board is then as it was
  // half way through: load another snapshot or start again).
  void load_state(const Snapshot& s);

 private:
  MachineConfig cfg_;
  Context ctx_;
  Bus bus_;
  Cpu cpu_;
  // The run loop's work between slices that needs no change to the core
  // (Cpu::set_service); false when the core must leave the emulator first.
  bool serve();
  Time next_slice_end(Time limit);

  struct Part {
    std::string name;
    std::function<void(StateArchive&)> fn;
  };
  std::vector<Part> parts_;
  void state(StateArchive& a);

  bool stop_ = false;
  std::string stop_why_;
  std::function<void()> debug_hook_;
  bool hook_suspended_ = false;
  uint64_t runs_ = 0;
  bool hooked() const { return debug_hook_ && !hook_suspended_; }
  const volatile std::sig_atomic_t* interrupt_ = nullptr;
  // The run in progress: its limit and condition, and whether the
  // condition was found true between two blocks.
  Time limit_ = 0;
  const std::function<bool()>* until_ = nullptr;
  bool condition_met_ = false;
};

}  // namespace zorl
