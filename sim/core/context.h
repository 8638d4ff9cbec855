// What every model sees of the simulator: the virtual clock (now, MCLK and
// its cycle time), the event scheduler, the event stream and the warnings.
// Nothing here knows about the CPU emulator, so a model, the chip and the
// board compile without it and model tests run without a CPU.
//
// The CPU side (Cpu) fills in the few things only it knows: the PC that a
// warning is charged to, and whether it is in the middle of a slice (a
// model that changes the interrupt state or the clock asks it to end the
// slice, so that the change is seen after the current instruction block).
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "cycles.h"
#include "elf.h"
#include "scheduler.h"
#include "time.h"
#include "trace.h"

namespace zorl {

class StateArchive;

class Context {
 public:
  Context() = default;
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // --- time ------------------------------------------------------------------
  Time now() const { return now_; }
  uint64_t mclk_hz() const { return mclk_hz_; }
  Time cycle_time() const { return cycle_fs_; }
  // The clock model sets MCLK; listeners (timers, UART, ...) re-derive
  // their deadlines, in the order they were added.
  void set_mclk(uint64_t hz);
  void on_clock_change(std::function<void()> fn) { clock_listeners_.push_back(std::move(fn)); }
  // What an access costs on each region of the memory bus, kept by the
  // memory controller and the system configuration as their registers
  // change, read by the core's timing.
  BusTiming& bus_timing() { return bus_timing_; }
  const BusTiming& bus_timing() const { return bus_timing_; }

  // --- events ----------------------------------------------------------------
  Scheduler& scheduler() { return sched_; }
  // A deadline in the past runs at once (now).
  EventId schedule_at(Time when, const char* name, Scheduler::Callback cb);
  EventId schedule_in(Time delay, const char* name, Scheduler::Callback cb) {
    return schedule_at(time_add(now_, delay), name, std::move(cb));
  }
  void cancel(EventId id) { sched_.cancel(id); }
  // Lets time pass to `t` with the core held, running the events that fall
  // due on the way (model tests that need no CPU).
  void advance_to(Time t);

  // --- observability -----------------------------------------------------------
  Trace& trace() { return trace_; }
  void emit(std::string type, std::vector<TraceField> fields) {
    trace_.emit(now_, std::move(type), std::move(fields));
  }
  // A warning about the firmware's use of the hardware, with the PC and the
  // function it lies in; the same warning from the same place is reported a
  // few times and then only counted, and each category reports from at
  // most WARNING_SITES places: a runaway program warns from everywhere, and
  // the rest is a count (warning_summary).
  void warn(const std::string& category, const std::string& message) {
    warn_at(category, message, pc(), 3);
  }
  // The same for a place other than the current PC, reported at most
  // `per_site` times from there.
  void warn_at(const std::string& category, const std::string& message, uint32_t pc,
               unsigned per_site);
  std::map<std::string, uint64_t> warning_counts() const { return warn_counts_; }
  // Warnings counted but not reported, per category.
  std::map<std::string, uint64_t> unreported_warnings() const;
  // One line per category with unreported warnings: "open-bus: and 1,144,711 more".
  std::vector<std::string> warning_summary() const;
  static constexpr size_t WARNING_SITES = 64;

  // Symbols used to name PCs in reports.
  void set_symbols(const ElfImage* img) { symbols_ = img; }
  const ElfImage* symbols() const { return symbols_; }
  std::string describe(uint32_t addr) const;
  uint32_t pc() const { return pc_source_ ? pc_source_() : 0; }

  // --- the CPU's slice ------------------------------------------------------------
  // The interrupt state or the clock changed: the core looks at it after the
  // current instruction block instead of at the end of the slice.
  void request_stop() {
    if (running_) stop_pending_ = true;
  }

  // Internal, for the Cpu and the run loop.
  void set_pc_source(std::function<uint32_t()> fn) { pc_source_ = std::move(fn); }
  void set_now(Time t) { now_ = t; }
  void add_time(Time d) { now_ += d; }
  bool running() const { return running_; }
  void set_running(bool r) { running_ = r; }
  Time slice_end() const { return slice_end_; }
  void set_slice_end(Time t) { slice_end_ = t; }
  bool stop_pending() const { return stop_pending_; }
  void clear_stop_pending() { stop_pending_ = false; }

  // The clock, the scheduler's order and the warnings' counts (state.h). A
  // load drops every pending event first: the models' Events that were
  // pending are armed again as their models load.
  void state(StateArchive& a);

 private:
  Scheduler sched_;
  Trace trace_;
  Time now_ = 0;
  uint64_t mclk_hz_ = 8000000;
  Time cycle_fs_ = period_of(8000000);
  std::vector<std::function<void()>> clock_listeners_;
  BusTiming bus_timing_;

  bool running_ = false;
  bool stop_pending_ = false;
  Time slice_end_ = 0;
  std::function<uint32_t()> pc_source_;
  const ElfImage* symbols_ = nullptr;

  std::map<std::string, uint64_t> warn_counts_;     // per category
  std::map<std::string, uint64_t> warn_reported_;   // per category
  std::map<std::string, size_t> warn_site_count_;   // places per category
  std::map<std::pair<std::string, uint32_t>, uint64_t> warn_sites_;
};

// A timed event that belongs to one model: at most one occurrence pending,
// which a new schedule replaces. The callback is told how late it runs.
class Event {
 public:
  using Fn = std::function<void(Time late)>;
  Event(Context& ctx, std::string name, Fn fn)
      : ctx_(ctx), name_(std::move(name)), fn_(std::move(fn)) {}
  ~Event() { cancel(); }
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void schedule_at(Time when) {
    cancel();
    id_ = ctx_.schedule_at(when, name_.c_str(), [this](Time late) {
      id_ = NO_EVENT;
      fn_(late);
    });
    ctx_.scheduler().mark_restorable(id_);
  }
  void schedule_in(Time delay) { schedule_at(time_add(ctx_.now(), delay)); }
  void schedule_cycles(uint64_t cycles) {
    Time d = cycles > TIME_MAX / ctx_.cycle_time() ? TIME_MAX : cycles * ctx_.cycle_time();
    schedule_at(time_add(ctx_.now(), d));
  }
  void cancel() {
    if (id_ != NO_EVENT) ctx_.cancel(id_);
    id_ = NO_EVENT;
  }
  bool pending() const { return id_ != NO_EVENT; }
  // TIME_MAX when not pending.
  Time deadline() const { return pending() ? ctx_.scheduler().deadline(id_) : TIME_MAX; }
  const std::string& name() const { return name_; }
  // Its deadline and order (state.h); a load arms it again from them.
  void state(StateArchive& a);

 private:
  Context& ctx_;
  std::string name_;
  Fn fn_;
  EventId id_ = NO_EVENT;
};

}  // namespace zorl
