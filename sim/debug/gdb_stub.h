// The GDB remote stub: Debian's gdb-multiarch attaches to the simulated
// board over TCP as it would to a JTAG probe (OpenOCD) on the real one.
//
// The stub lives on the simulator's own thread. The run loop calls it
// between slices (Machine::set_debug_hook); while the target is halted it
// does not return, serving packets instead, so virtual time stands still
// (a front end that must go on answering, the web board, is called back
// meanwhile: set_halted_pump). While the target runs it looks at the
// socket every few milliseconds of host time for the debugger's interrupt
// byte (Ctrl-C) or a new connection.
//
// Breakpoints and watchpoints are the Cpu's (Cpu::add_breakpoint,
// Cpu::add_watchpoint), which cost nothing while none is set; the stub
// keeps its own list of them, so that a debugger that goes away leaves
// none behind and a board that is replaced (a reset from the web page)
// gets them back. It hears them as the Cpu's DebugListener and stops the
// core before the breakpoint's instruction, or before the instruction
// whose load or store touches a watchpoint (GDB steps over it itself).
// They are unlimited unless the session asks for the chip's budget
// (--gdb-hw-units, monitor hw-units): the ARM7TDMI's EmbeddedICE has two
// watchpoint units, which hardware breakpoints, watchpoints and (all
// together) software breakpoints share.
//
// Memory reads through the debugger are peeks (Bus::peek): reading a FIFO
// or a status register from GDB changes nothing. Writes go through the bus
// like the CPU's own, side effects included, since the user asked for them.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../core/machine.h"
#include "history.h"
#include "rsp.h"

namespace zorl {

struct GdbOptions {
  std::string address = "127.0.0.1";
  int port = -1;  // -1: no stub; 0: any free port (the stub prints it)
  // Start halted (at main's entry, or at the reset vector on an empty
  // board) until a debugger attaches and lets it go.
  bool wait = false;
  // When the debugger detaches or the connection drops: end the run
  // instead of letting the board run on.
  bool end_on_disconnect = false;
  // A single step takes an interrupt that is due, as continue does.
  bool step_interrupts = false;
  // EmbeddedICE units the breakpoints and watchpoints may take, as on the
  // chip (two); -1: as many as wanted.
  int hw_units = -1;
  // Reverse execution's snapshots (history.h): their memory and how often.
  HistoryOptions history;
  // Where the stub says what it listens on and warns (nullptr: silent).
  FILE* log = stderr;

  bool enabled() const { return port >= 0; }
  // Takes one of the CLI's --gdb options (value() fetches its argument);
  // false when `opt` is not one of them. Throws InputError for a bad value.
  bool parse(const std::string& opt, const std::function<std::string(const char*)>& value);
};

// "[ADDR:]PORT" (ADDR: an IPv4 address or "localhost"); throws InputError.
void parse_gdb_endpoint(const std::string& s, GdbOptions& o);

// What the EmbeddedICE's two watchpoint units (or `units` of them) can
// hold: each hardware breakpoint and each watchpoint takes one (a
// watchpoint of 1, 2 or 4 bytes aligned to its size: an address and a
// mask), and software breakpoints all together take one (it matches the
// breakpoint instruction's pattern as it is fetched); a software
// breakpoint cannot go into the boot ROM. With units < 0 everything fits.
class HwBudget {
 public:
  explicit HwBudget(int units = -1) : units_(units) {}
  int units() const { return units_; }
  void set_units(int units) { units_ = units; }
  // Why the point (a Z packet's type 0..4, address and length) cannot be
  // added to `held` on the chip; empty when it can.
  struct Point {
    char type;
    uint32_t addr, len;
    bool operator==(const Point&) const = default;
  };
  std::string refuse(const Point& p, const std::vector<Point>& held) const;
  // The units `held` take.
  int used(const std::vector<Point>& held) const;

 private:
  int units_;
};

class GdbStub : private DebugListener {
 public:
  // Listens on the options' address and port; throws InputError when it cannot.
  GdbStub(Machine& m, GdbOptions opt);
  ~GdbStub();
  GdbStub(const GdbStub&) = delete;
  GdbStub& operator=(const GdbStub&) = delete;

  uint16_t port() const { return port_; }
  // The run is over (the CLI is about to exit with `status`): an attached
  // debugger waiting for the target hears that it exited. Returns the
  // status to exit with (0 when the debugger itself ended the run).
  int finish(int status, bool fatal);
  // The debugger killed the run, or detached with end_on_disconnect.
  bool ended_run() const { return ended_; }
  bool halted() const { return halted_; }
  bool connected() const { return client_ >= 0; }

  // The board is being replaced (nullptr: let go of the old one first,
  // before it goes away; then the new one). The breakpoints and watchpoints
  // go into the new board's core; a debugger that waits for a stop goes on
  // waiting, and one that holds the board halted holds the new one.
  void retarget(Machine* m);
  // While the target is halted, `fn` is called every few milliseconds of
  // host time between the debugger's packets (a front end answering its
  // pages). It returns true when the board must be handed back to the run
  // loop without resuming (it is about to be replaced); the stub then
  // returns, having stopped the run (Machine::stop), and goes on serving,
  // still halted, the next time the run loop calls it.
  void set_halted_pump(std::function<bool()> fn) { pump_ = std::move(fn); }
  // What a front end shows of the debugger, told each time it changes.
  struct State {
    bool connected = false;
    bool halted = false;   // the debugger holds the board
    std::string reason;    // why it stopped: "breakpoint", "watchpoint", ...
    uint32_t pc = 0;
  };
  const State& state() const { return state_; }
  void set_state_listener(std::function<void(const State&)> fn) { on_state_ = std::move(fn); }

 private:
  enum class Stop { None, Attach, Interrupt, Breakpoint, Watch, Step };

  // What the Cpu's breakpoints and watchpoints report.
  void breakpoint_reached(uint32_t addr) override;
  void watchpoint_reached(WatchKind kind, uint32_t addr, uint32_t pc) override;

  void attach_to(Machine* m);
  void between_slices();
  void poll_socket();
  bool accept_client(bool block);
  // Another debugger that connects while one is attached is told that the
  // board is taken (an error packet) and closed, with a line in the log;
  // what it sent is read and dropped until it closes, so that the packet
  // reaches it before the connection ends.
  void turn_away_others();
  void drop_client();
  bool read_some(bool block);
  bool wait_readable(int fd, int ms);
  void serve_halted();
  void tell_state(bool halted);
  std::string thread_id() const { return multiprocess_ ? "p1.1" : "1"; }
  void handle(const rsp::Input& in);
  void send_packet(const std::string& data);
  void send_raw(const std::string& bytes);
  std::string stop_reply() const;

  // Commands; each returns the reply (empty: not supported).
  std::string dispatch(const std::string& p);
  std::string cmd_query(const std::string& p);
  std::string cmd_read_regs();
  std::string cmd_write_regs(std::string_view hexregs);
  std::string cmd_read_reg(std::string_view args);
  std::string cmd_write_reg(std::string_view args);
  std::string cmd_read_mem(std::string_view args);
  std::string cmd_write_mem(std::string_view args, bool binary);
  std::string cmd_point(bool insert, std::string_view args);
  bool add_point(const HwBudget::Point& p);
  void remove_point(const HwBudget::Point& p);
  // Every breakpoint and watchpoint goes (the debugger went away).
  void forget_points();
  std::string cmd_monitor(const std::string& text);
  std::string cmd_vcont(std::string_view args);
  // Reverse execution (gdb_reverse.cpp): "bs", "bc", and the monitor's
  // snapshot and time commands (nullopt: not one of them).
  std::string cmd_reverse(const std::string& p);
  std::optional<std::string> monitor_history(const std::vector<std::string>& w);
  void start_history();
  void resume(bool step);
  void do_step();
  void end_run(const std::string& why);

  // Registers, by the numbers of the target description.
  std::optional<uint32_t> read_reg(unsigned n);
  bool write_reg(unsigned n, uint32_t v);
  // Memory as the debugger sees it: how many bytes from `addr` can be
  // read (peeked) or written, up to n.
  size_t accessible(uint32_t addr, size_t n, bool write);
  void read_target(uint32_t addr, uint8_t* dst, size_t n);
  void write_target(uint32_t addr, const uint8_t* src, size_t n);

  Machine* m_;
  GdbOptions opt_;
  HwBudget budget_;
  std::vector<HwBudget::Point> points_;  // set by the debugger, as it set them
  std::string refused_;                  // why the last point was refused
  std::function<bool()> pump_;
  std::function<void(const State&)> on_state_;
  State state_;
  bool handed_back_ = false;  // halted, the board handed back to the run loop
  bool multiprocess_ = false;  // thread ids as "pPID.TID" (GDB offered it)
  int listen_ = -1, client_ = -1;
  struct TurnedAway {
    int fd;
    std::chrono::steady_clock::time_point until;
  };
  std::vector<TurnedAway> turned_away_;
  uint16_t port_ = 0;
  rsp::Reader reader_;
  std::string last_reply_;  // framed, for a resend
  bool ack_mode_ = true;
  bool swbreak_ = false;    // the debugger understands the swbreak stop reason
  bool halted_ = false;
  bool waiting_ = false;    // the debugger waits for a stop reply
  bool ended_ = false;
  bool wait_for_client_ = false;
  bool no_reply_ = false;  // the command has sent its own reply
  unsigned polls_ = 0;
  std::chrono::steady_clock::time_point last_poll_{};

  Stop stop_ = Stop::None;       // why the target stopped (or is to stop)
  Stop last_stop_ = Stop::None;  // for '?'
  uint32_t stop_addr_ = 0;
  WatchKind stop_watch_ = WatchKind::Write;

  bool stepping_ = false;
  uint32_t step_from_ = 0;
  std::unique_ptr<History> history_;
  bool history_stale_ = false;  // the debugger changed the board: the history starts anew
};

}  // namespace zorl
