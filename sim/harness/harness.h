// The harness: what tests, scenarios and the CLI use to drive the simulated
// board. It boots an image (with its media), runs it for a virtual duration
// or until a condition, calls firmware functions by name, reads and writes
// memory and registers, feeds serial port 0 and records everything the
// board shows (serial bytes, LEDs, the 7-segment display, warnings, the
// fatal-error stop).
#pragma once
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "../system/board.h"
#include "../system/loader.h"

namespace zorl {

struct Audio;
class Profiler;

// A harness operation could not be done (a missing symbol, a call that did
// not return in time); tests see it as a failure with this message.
struct HarnessError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct HarnessOptions {
  std::string elf;                    // empty: the build's firmware image
  std::string boot_rom;               // empty: the one built in
  std::optional<std::string> media;   // manifest; nullopt: none
  MachineConfig machine;
  // Record every trace event in memory (tests want them; long CLI runs
  // don't need to).
  bool record_events = true;
  // False: an empty board (BoardOptions::load).
  bool load = true;
  // Run an image without main or the fatal-error stop (BoardOptions::bare).
  bool bare = false;
};

class Harness {
 public:
  explicit Harness(HarnessOptions opt = {});
  ~Harness();

  Board& board() { return *board_; }
  Machine& machine() { return board_->machine(); }
  // The sound the codec played and what feeds its input (audio_io.h).
  Audio& audio() { return *audio_; }
  Time now() const { return board_->machine().now(); }

  // --- running ---------------------------------------------------------------
  RunResult run_for(Time duration);
  // Runs until cond() holds (checked after every slice, at most 1 ms of
  // virtual time apart) or `timeout` passes; true when cond() held. Every
  // run ends early once the machine is interrupted (Machine::set_interrupt).
  bool run_until(const std::function<bool()>& cond, Time timeout);
  // Runs main until it returns; true if it did within `timeout`.
  bool run_until_exit(Time timeout);
  bool wait_serial(std::string_view text, Time timeout);
  bool main_returned() const { return main_returned_; }
  bool halted() { return machine().halted(); }

  // --- calling firmware functions --------------------------------------------
  // Calls a function by name ("uart0_putint", or its full demangled form)
  // with up to 4 integer/pointer arguments in r0..r3 and further ones on the
  // stack, and returns r0. The CPU's state is saved before and restored
  // after, so a call can be made at any point of a run; interrupts that the
  // firmware has enabled keep arriving during the call. Throws HarnessError
  // when the function is unknown or does not return within `timeout`.
  uint32_t call(std::string_view fn, std::vector<uint32_t> args = {}, Time timeout = 20 * SEC);
  // CPSR at the moment the last call returned (before the state was restored).
  uint32_t last_call_cpsr() const { return last_call_cpsr_; }
  uint32_t last_call_sp() const { return last_call_sp_; }
  // Stages bytes or a zero-terminated string in scratch SDRAM; returns its address.
  uint32_t stage(const void* data, size_t n);
  uint32_t stage_string(std::string_view s);
  uint32_t stage_zeros(size_t n);

  // --- memory, registers, symbols ---------------------------------------------
  uint32_t symbol(std::string_view name) const;  // throws HarnessError if missing
  bool has_symbol(std::string_view name) const;
  uint32_t read32(uint32_t a) { return machine().peek(a, 4); }
  uint16_t read16(uint32_t a) { return uint16_t(machine().peek(a, 2)); }
  uint8_t read8(uint32_t a) { return uint8_t(machine().peek(a, 1)); }
  void write32(uint32_t a, uint32_t v) { machine().write(a, v, 4); }
  void write8(uint32_t a, uint8_t v) { machine().write(a, v, 1); }
  std::vector<uint8_t> read_bytes(uint32_t a, size_t n);
  std::string read_cstring(uint32_t a, size_t max = 4096);
  uint32_t reg(CpuReg r) { return machine().reg(r); }

  // --- serial port 0 ----------------------------------------------------------
  void uart_send(std::string_view bytes);
  // The settings the terminal on the connector reads and sends frames with.
  void set_serial_format(const SerialFormat& f) { board_->hw().serial0.set_format(f); }
  const std::string& serial() const { return serial_; }
  void clear_serial() { serial_.clear(); }

  // --- what the board showed ----------------------------------------------------
  const std::vector<TraceEvent>& events() const { return events_; }
  std::vector<TraceEvent> events_of(std::string_view type) const;

  // --- hardware-misuse warnings ------------------------------------------------
  // A test or scenario that provokes a warning on purpose says so; any other
  // warning is unexpected, and fails a strict run.
  void expect_warning(const std::string& category) { expected_.insert(category); }
  // "category (count): the first message" for each category warned of and
  // not expected, separated by ", "; empty when there is none.
  std::string unexpected_warnings() const;
  // Called with the list when a harness with unexpected warnings goes away
  // (the test suite makes that a failure of the test that made it).
  static void on_unexpected_warnings(std::function<void(const std::string&)> fn);
  bool fatal() const { return board_->fatal(); }
  const std::string& fatal_message() const { return board_->fatal_message(); }
  bool led(bool right) { return right ? board_->hw().leds.right_lit() : board_->hw().leds.left_lit(); }

  // --- snapshots (docs/snapshots.md) -------------------------------------------------
  // The whole board, with what feeds the codec's input, as a snapshot
  // file's bytes, and back; the web board's save and restore (and its
  // download) call these. What the harness recorded of the run (serial
  // output, events, played frames) stays as it is: a load goes on from the
  // snapshot's moment with the records of this run. Throw StateError with
  // a one-line reason.
  std::vector<uint8_t> save_state();
  void load_state(const uint8_t* data, size_t n);
  // The same to and from a file; InputError "FILE: reason".
  void save_state_file(const std::string& path);
  void load_state_file(const std::string& path);

 private:
  void observe(const TraceEvent& e);
  void watch_uncalibrated_delays();
  void write_coverage();
  // main has returned: the run ends once the serial ports have sent what
  // they still hold.
  void main_has_returned();

  std::unique_ptr<Board> board_;
  std::unique_ptr<Audio> audio_;
  // With ZORL_COVERAGE_DIR set (make coverage): the blocks the firmware
  // runs, written there as a tracefile when the harness goes.
  std::unique_ptr<Profiler> coverage_;
  std::string coverage_dir_;
  HarnessOptions opt_;
  std::string serial_;
  std::vector<TraceEvent> events_;
  bool main_returned_ = false;
  bool in_call_ = false;
  bool delay_warned_ = false;
  std::set<std::string> expected_;
  std::map<std::string, std::string> first_warning_;  // per category
  uint32_t scratch_next_ = SCRATCH_BASE;
  uint32_t last_call_cpsr_ = 0, last_call_sp_ = 0;
};

// Default paths of the build (set by CMake for tests and tools).
std::string default_elf();
std::string default_media_manifest();

// Scenario and screen text are compared as ISO-8859-1: converts UTF-8 to
// those bytes (nullopt when a character has no ISO-8859-1 form).
std::optional<std::string> utf8_to_latin1(std::string_view s);
std::string latin1_to_utf8(std::string_view s);

}  // namespace zorl
