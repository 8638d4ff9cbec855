// The GDB remote stub: Debian's gdb-multiarch attaches to the simulated
// board over TCP as it would to a JTAG probe (OpenOCD) on the real one.
//
// The stub lives on the simulator's own thread. The run loop calls it
// between slices (Machine::set_debug_hook); while the target is halted it
// does not return, serving packets instead, so virtual time stands still.
// While the target runs it looks at the socket every few milliseconds of
// host time for the debugger's interrupt byte (Ctrl-C) or a new connection.
//
// Breakpoints and watchpoints are the Cpu's (Cpu::add_breakpoint,
// Cpu::add_watchpoint), which cost nothing while none is set; the stub
// hears them as the Cpu's DebugListener and stops the core before the
// breakpoint's instruction, or at the instruction after a watched access.
//
// Memory reads through the debugger are peeks (Bus::peek): reading a FIFO
// or a status register from GDB changes nothing. Writes go through the bus
// like the CPU's own, side effects included, since the user asked for them.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "../core/machine.h"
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
  // Where the stub says what it listens on and warns (nullptr: silent).
  FILE* log = stderr;

  bool enabled() const { return port >= 0; }
  // Takes one of the CLI's --gdb options (value() fetches its argument);
  // false when `opt` is not one of them. Throws InputError for a bad value.
  bool parse(const std::string& opt, const std::function<std::string(const char*)>& value);
};

// "[ADDR:]PORT" (ADDR: an IPv4 address or "localhost"); throws InputError.
void parse_gdb_endpoint(const std::string& s, GdbOptions& o);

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

 private:
  enum class Stop { None, Attach, Interrupt, Breakpoint, Watch, Step };

  // What the Cpu's breakpoints and watchpoints report.
  void breakpoint_reached(uint32_t addr) override;
  void watchpoint_hit(WatchKind kind, uint32_t addr) override;
  void instruction_reached(uint32_t addr) override;

  void between_slices();
  void poll_socket();
  bool accept_client(bool block);
  void drop_client();
  bool read_some(bool block);
  void serve_halted();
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
  std::string cmd_monitor(const std::string& text);
  std::string cmd_vcont(std::string_view args);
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

  Machine& m_;
  GdbOptions opt_;
  int listen_ = -1, client_ = -1;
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
  // A watched access happened, and the core has not stopped for it yet.
  bool watch_hit_ = false;
  uint32_t hit_addr_ = 0;
  WatchKind hit_kind_ = WatchKind::Write;
};

}  // namespace zorl
