#include "gdb_stub.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <sstream>

#include "../core/elf.h"
#include "monitor_registers.h"

namespace zorl {

namespace {

// Largest packet the stub takes (offered in qSupported as PacketSize, in
// hex); a memory read answers at most half of it in bytes.
constexpr size_t PACKET_SIZE = 0x4000;
constexpr size_t MAX_MEM_READ = PACKET_SIZE / 2 - 16;
// While the target runs, the host clock is read once per this many slices
// and the socket looked at once per POLL_PERIOD of host time: a busy board
// runs hundreds of thousands of slices a second, too many for a system
// call each, and a person's Ctrl-C needs no faster answer. (Only when the
// debugger is heard depends on the host clock, never what the board does.)
constexpr unsigned CLOCK_EVERY = 64;
constexpr auto POLL_PERIOD = std::chrono::milliseconds(5);

constexpr uint32_t SIGINT_ = 2, SIGTRAP_ = 5;

// The registers GDB sees, numbered as the target description numbers them:
// the core ones as GDB's ARM support expects (r0..r15 0..15, cpsr 25), then
// the banked copies of the other modes, read by switching the core into
// that mode for a moment (mode 0: the current mode's register).
struct RegDef {
  const char* name;
  CpuReg reg;
  uint32_t mode;
  unsigned num;
  const char* type;
};

constexpr RegDef REGS[] = {
    {"r0", CpuReg::R0, 0, 0, "uint32"},    {"r1", CpuReg::R1, 0, 1, "uint32"},
    {"r2", CpuReg::R2, 0, 2, "uint32"},    {"r3", CpuReg::R3, 0, 3, "uint32"},
    {"r4", CpuReg::R4, 0, 4, "uint32"},    {"r5", CpuReg::R5, 0, 5, "uint32"},
    {"r6", CpuReg::R6, 0, 6, "uint32"},    {"r7", CpuReg::R7, 0, 7, "uint32"},
    {"r8", CpuReg::R8, 0, 8, "uint32"},    {"r9", CpuReg::R9, 0, 9, "uint32"},
    {"r10", CpuReg::R10, 0, 10, "uint32"}, {"r11", CpuReg::R11, 0, 11, "uint32"},
    {"r12", CpuReg::R12, 0, 12, "uint32"}, {"sp", CpuReg::SP, 0, 13, "data_ptr"},
    {"lr", CpuReg::LR, 0, 14, "uint32"},   {"pc", CpuReg::PC, 0, 15, "code_ptr"},
    {"cpsr", CpuReg::CPSR, 0, 25, "uint32"},
    {"r8_fiq", CpuReg::R8, MODE_FIQ, 26, "uint32"},
    {"r9_fiq", CpuReg::R9, MODE_FIQ, 27, "uint32"},
    {"r10_fiq", CpuReg::R10, MODE_FIQ, 28, "uint32"},
    {"r11_fiq", CpuReg::R11, MODE_FIQ, 29, "uint32"},
    {"r12_fiq", CpuReg::R12, MODE_FIQ, 30, "uint32"},
    {"sp_fiq", CpuReg::SP, MODE_FIQ, 31, "data_ptr"},
    {"lr_fiq", CpuReg::LR, MODE_FIQ, 32, "uint32"},
    {"spsr_fiq", CpuReg::SPSR, MODE_FIQ, 33, "uint32"},
    {"sp_irq", CpuReg::SP, MODE_IRQ, 34, "data_ptr"},
    {"lr_irq", CpuReg::LR, MODE_IRQ, 35, "uint32"},
    {"spsr_irq", CpuReg::SPSR, MODE_IRQ, 36, "uint32"},
    {"sp_svc", CpuReg::SP, MODE_SVC, 37, "data_ptr"},
    {"lr_svc", CpuReg::LR, MODE_SVC, 38, "uint32"},
    {"spsr_svc", CpuReg::SPSR, MODE_SVC, 39, "uint32"},
    {"sp_abt", CpuReg::SP, MODE_ABT, 40, "data_ptr"},
    {"lr_abt", CpuReg::LR, MODE_ABT, 41, "uint32"},
    {"spsr_abt", CpuReg::SPSR, MODE_ABT, 42, "uint32"},
    {"sp_und", CpuReg::SP, MODE_UND, 43, "data_ptr"},
    {"lr_und", CpuReg::LR, MODE_UND, 44, "uint32"},
    {"spsr_und", CpuReg::SPSR, MODE_UND, 45, "uint32"},
    {"sp_usr", CpuReg::SP, MODE_SYS, 46, "data_ptr"},
    {"lr_usr", CpuReg::LR, MODE_SYS, 47, "uint32"},
};

const RegDef* find_reg(unsigned n) {
  for (const RegDef& r : REGS)
    if (r.num == n) return &r;
  return nullptr;
}

std::string target_xml() {
  std::ostringstream x;
  x << "<?xml version=\"1.0\"?>\n<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n"
       "<target version=\"1.0\">\n<architecture>armv4t</architecture>\n"
       "<feature name=\"org.gnu.gdb.arm.core\">\n";
  bool banked = false;
  for (const RegDef& r : REGS) {
    if (r.mode && !banked) {
      x << "</feature>\n<feature name=\"org.zorl.arm.banked\">\n";
      banked = true;
    }
    x << "<reg name=\"" << r.name << "\" bitsize=\"32\" regnum=\"" << r.num << "\" type=\""
      << r.type << "\"" << (r.mode ? " group=\"system\"" : "") << "/>\n";
  }
  x << "</feature>\n</target>\n";
  return x.str();
}

// "ADDR,LEN" with both hex.
bool parse_addr_len(std::string_view s, uint32_t& addr, uint32_t& len) {
  auto comma = s.find(',');
  if (comma == std::string_view::npos) return false;
  auto a = rsp::parse_hex(s.substr(0, comma)), l = rsp::parse_hex(s.substr(comma + 1));
  if (!a || !l) return false;
  addr = *a;
  len = *l;
  return true;
}

std::optional<uint32_t> parse_number(const std::string& s) {
  if (s.empty()) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  unsigned long long v = std::strtoull(s.c_str(), &end, 0);
  if (*end || errno || v > 0xffffffffULL) return std::nullopt;
  return uint32_t(v);
}

bool is_loopback(const std::string& a) {
  in_addr ia{};
  return inet_pton(AF_INET, a.c_str(), &ia) == 1 && (ntohl(ia.s_addr) >> 24) == 127;
}

}  // namespace

// --- options ------------------------------------------------------------------------

void parse_gdb_endpoint(const std::string& s, GdbOptions& o) {
  std::string addr = "127.0.0.1", port = s;
  auto colon = s.rfind(':');
  if (colon != std::string::npos) {
    addr = s.substr(0, colon);
    port = s.substr(colon + 1);
    if (addr == "localhost" || addr.empty()) addr = "127.0.0.1";
  }
  in_addr ia{};
  if (inet_pton(AF_INET, addr.c_str(), &ia) != 1)
    throw InputError("--gdb: '" + addr + "' is not an IPv4 address (give [ADDR:]PORT)");
  char* end = nullptr;
  long p = std::strtol(port.c_str(), &end, 10);
  if (port.empty() || *end || p < 0 || p > 65535)
    throw InputError("--gdb: '" + port + "' is not a port number from 0 to 65535");
  o.address = addr;
  o.port = int(p);
}

bool GdbOptions::parse(const std::string& opt,
                       const std::function<std::string(const char*)>& value) {
  if (opt == "--gdb") {
    parse_gdb_endpoint(value("[ADDR:]PORT"), *this);
  } else if (opt == "--gdb-wait") {
    wait = true;
  } else if (opt == "--gdb-disconnect") {
    std::string v = value("resume or end");
    if (v != "resume" && v != "end") throw InputError("--gdb-disconnect takes resume or end");
    end_on_disconnect = v == "end";
  } else if (opt == "--gdb-step-interrupts") {
    step_interrupts = true;
  } else if (opt == "--gdb-hw-units") {
    std::string v = value("a number of units");
    auto n = parse_number(v);
    if (!n || *n > 16) throw InputError("--gdb-hw-units takes a number of units from 0 to 16 (the chip has 2)");
    hw_units = int(*n);
  } else if (opt == "--gdb-history") {
    auto n = parse_number(value("a size in MB"));
    if (!n || *n > 65536) throw InputError("--gdb-history takes a size in MB from 0 to 65536");
    history.budget = size_t(*n) << 20;
  } else if (opt == "--gdb-history-every") {
    std::string why;
    auto t = parse_duration(value("a duration such as 100ms"), &why);
    if (!t || *t < 1 * MS) throw InputError("--gdb-history-every takes a duration of 1ms or more" +
                                            (why.empty() ? std::string() : ": " + why));
    history.every = *t;
  } else {
    return false;
  }
  return true;
}

// --- the connection -------------------------------------------------------------------

GdbStub::GdbStub(Machine& m, GdbOptions opt)
    : m_(nullptr), opt_(std::move(opt)), budget_(opt_.hw_units), reader_(PACKET_SIZE) {
  listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_ < 0) throw InputError(std::string("--gdb: cannot open a socket: ") + strerror(errno));
  int one = 1;
  ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(uint16_t(opt_.port));
  inet_pton(AF_INET, opt_.address.c_str(), &sa.sin_addr);
  if (::bind(listen_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(listen_, 1) != 0) {
    std::string why = strerror(errno);
    ::close(listen_);
    throw InputError("--gdb: cannot listen on " + opt_.address + ":" + std::to_string(opt_.port) +
                     ": " + why);
  }
  socklen_t len = sizeof sa;
  ::getsockname(listen_, reinterpret_cast<sockaddr*>(&sa), &len);
  port_ = ntohs(sa.sin_port);
  ::fcntl(listen_, F_SETFL, ::fcntl(listen_, F_GETFL) | O_NONBLOCK);
  if (opt_.log) {
    if (!is_loopback(opt_.address))
      std::fprintf(opt_.log,
                   "zorl-sim: warning: the GDB stub listens on %s, which is not a loopback "
                   "address: anyone who can reach this machine can read and change the board\n",
                   opt_.address.c_str());
    std::fprintf(opt_.log, "zorl-sim: GDB stub listening on %s:%u%s\n", opt_.address.c_str(),
                 unsigned(port_), opt_.wait ? " (the board waits for the debugger)" : "");
    std::fflush(opt_.log);
  }
  if (opt_.wait) {
    wait_for_client_ = true;
    stop_ = Stop::Attach;
  }
  attach_to(&m);
}

GdbStub::~GdbStub() {
  attach_to(nullptr);
  for (auto& t : turned_away_) ::close(t.fd);
  if (client_ >= 0) ::close(client_);
  if (listen_ >= 0) ::close(listen_);
}

// The stub's hooks and points leave the board it was on and go into the
// new one (if any).
void GdbStub::attach_to(Machine* m) {
  if (m_) {
    m_->set_debug_hook({});
    m_->cpu().clear_debug_stops();
    m_->cpu().set_debug_listener(nullptr);
  }
  m_ = m;
  history_.reset();
  if (!m_) return;
  start_history();
  m_->cpu().set_debug_listener(this);
  m_->set_debug_hook([this] { between_slices(); });
  for (const HwBudget::Point& p : points_) {
    Cpu& cpu = m_->cpu();
    if (p.type == '0' || p.type == '1') {
      cpu.add_breakpoint(p.addr);
    } else {
      WatchKind k = p.type == '2' ? WatchKind::Write : p.type == '3' ? WatchKind::Read : WatchKind::Access;
      cpu.add_watchpoint(k, p.addr, p.len);
    }
  }
}

void GdbStub::retarget(Machine* m) {
  attach_to(m);
  if (m && halted_) handed_back_ = true;  // still held: served as soon as the new board runs
}

void GdbStub::tell_state(bool halted) {
  State s;
  s.connected = client_ >= 0;
  s.halted = halted;
  if (halted) {
    switch (last_stop_) {
      case Stop::Attach: s.reason = s.connected ? "attached" : "waiting for the debugger"; break;
      case Stop::Interrupt: s.reason = "interrupted"; break;
      case Stop::Breakpoint: s.reason = "breakpoint"; break;
      case Stop::Watch: s.reason = "watchpoint"; break;
      case Stop::Step: s.reason = "step"; break;
      case Stop::None: s.reason = "halted"; break;
    }
    s.pc = m_ ? m_->pc() : 0;
  }
  bool same = s.connected == state_.connected && s.halted == state_.halted &&
              s.reason == state_.reason && s.pc == state_.pc;
  state_ = s;
  if (!same && on_state_) on_state_(state_);
}

// While halted with a pump, waits are cut into slices of this much host
// time, between which the pump runs.
constexpr int PUMP_MS = 20;

bool GdbStub::wait_readable(int fd, int ms) {
  pollfd pf{fd, POLLIN, 0};
  int r;
  while ((r = ::poll(&pf, 1, ms)) < 0 && errno == EINTR) {
    if (m_ && m_->interrupted()) return false;  // the run is being stopped
  }
  return r > 0;
}

bool GdbStub::accept_client(bool block) {
  if (block && !wait_readable(listen_, pump_ ? PUMP_MS : -1)) return false;
  int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return false;
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  client_ = fd;
  reader_.clear();
  ack_mode_ = true;
  last_reply_.clear();
  waiting_ = false;
  multiprocess_ = false;
  swbreak_ = false;
  return true;
}

void GdbStub::turn_away_others() {
  auto now = std::chrono::steady_clock::now();
  // A debugger that has just closed is not one attached: the newcomer
  // waits to be accepted once the close is read.
  char peek;
  ssize_t left = client_ < 0 ? 0 : ::recv(client_, &peek, 1, MSG_PEEK | MSG_DONTWAIT);
  bool attached = left > 0 || (left < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR));
  for (; attached;) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    int fd = ::accept4(listen_, reinterpret_cast<sockaddr*>(&sa), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) break;
    // Acknowledged first, as GDB waits for that before it reads a reply.
    std::string no = "+" + rsp::frame("E.the board is taken: another debugger is attached to it");
    ssize_t r = ::send(fd, no.data(), no.size(), MSG_NOSIGNAL);
    (void)r;
    ::shutdown(fd, SHUT_WR);
    turned_away_.push_back({fd, now + std::chrono::seconds(5)});
    if (opt_.log) {
      char who[INET_ADDRSTRLEN] = "?";
      inet_ntop(AF_INET, &sa.sin_addr, who, sizeof who);
      std::fprintf(opt_.log,
                   "zorl-sim: GDB stub: a second debugger (%s:%u) was turned away: the board is "
                   "taken by the one attached (it may connect once that one leaves)\n",
                   who, unsigned(ntohs(sa.sin_port)));
      std::fflush(opt_.log);
    }
  }
  // Closed once they have closed their end, or after a few seconds.
  for (size_t i = 0; i < turned_away_.size();) {
    char buf[512];
    ssize_t n;
    while ((n = ::recv(turned_away_[i].fd, buf, sizeof buf, 0)) > 0) {
    }
    bool gone = n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
    if (gone || now >= turned_away_[i].until) {
      ::close(turned_away_[i].fd);
      turned_away_.erase(turned_away_.begin() + std::ptrdiff_t(i));
    } else {
      ++i;
    }
  }
}

// However the debugger goes (detached, killed, the connection lost), it
// leaves no breakpoint or watchpoint behind: one in a loop the board runs
// would otherwise stop it again at once, with nobody to serve it and no new
// connection taken.
void GdbStub::drop_client() {
  if (client_ >= 0) ::close(client_);
  client_ = -1;
  reader_.clear();
  waiting_ = false;
  forget_points();
  tell_state(halted_);
}

// Reads what has arrived (waiting for something when `block`); false when
// the connection closed.
bool GdbStub::read_some(bool block) {
  if (client_ < 0) return false;
  // The listening socket too: a second debugger is answered while this one
  // is quiet.
  pollfd pf[2] = {{client_, POLLIN, 0}, {listen_, POLLIN, 0}};
  int r;
  while ((r = ::poll(pf, 2, block ? -1 : 0)) < 0 && errno == EINTR) {
    if (m_ && m_->interrupted()) return true;  // nothing read; the caller looks
  }
  // This debugger's own bytes first: one that closed and was followed at
  // once by the next (a restarted GDB) leaves the board to that one.
  if (pf[0].revents & (POLLIN | POLLHUP | POLLERR)) {
    char buf[4096];
    ssize_t n = ::recv(client_, buf, sizeof buf, 0);
    if (n <= 0) {
      drop_client();  // a packet cut off by the close is dropped with it
      return false;
    }
    reader_.feed(buf, size_t(n));
  }
  if ((pf[1].revents & POLLIN) || !turned_away_.empty()) turn_away_others();
  return true;
}

void GdbStub::send_raw(const std::string& bytes) {
  if (client_ < 0) return;
  size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = ::send(client_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      drop_client();
      return;
    }
    off += size_t(n);
  }
}

void GdbStub::send_packet(const std::string& data) {
  last_reply_ = rsp::frame(data);
  send_raw(last_reply_);
}

// --- running and halting ---------------------------------------------------------------

void GdbStub::between_slices() {
  if (ended_) return;
  if (history_) history_->between_slices();
  if (handed_back_) {
    // Halted when the run loop was given the board last: serve on.
    handed_back_ = false;
    serve_halted();
    return;
  }
  if (stop_ == Stop::None) {
    if (++polls_ < CLOCK_EVERY) return;
    polls_ = 0;
    auto now = std::chrono::steady_clock::now();
    if (now - last_poll_ < POLL_PERIOD) return;
    last_poll_ = now;
    poll_socket();
    if (stop_ == Stop::None) return;
  }
  halted_ = true;
  last_stop_ = stop_;
  stop_ = Stop::None;
  if (history_) history_->note_stop();
  if (waiting_) {
    waiting_ = false;
    send_packet(stop_reply());
  }
  tell_state(true);
  serve_halted();
}

void GdbStub::poll_socket() {
  if (client_ < 0) {
    if (accept_client(false)) stop_ = Stop::Attach;  // attaching stops the target
    return;
  }
  if (!read_some(false)) {
    if (opt_.end_on_disconnect) end_run("the debugger disconnected");
    return;
  }
  if (reader_.interrupt_queued()) stop_ = Stop::Interrupt;
}

std::string GdbStub::stop_reply() const {
  char buf[64];
  switch (last_stop_) {
    case Stop::Interrupt:
      std::snprintf(buf, sizeof buf, "T%02x", SIGINT_);
      return buf;
    case Stop::Breakpoint:
      std::snprintf(buf, sizeof buf, "T%02x%s", SIGTRAP_, swbreak_ ? "swbreak:;" : "");
      return buf;
    case Stop::Watch: {
      const char* kind = stop_watch_ == WatchKind::Write  ? "watch"
                         : stop_watch_ == WatchKind::Read ? "rwatch"
                                                          : "awatch";
      std::snprintf(buf, sizeof buf, "T%02x%s:%08x;", SIGTRAP_, kind, stop_addr_);
      return buf;
    }
    default:
      std::snprintf(buf, sizeof buf, "S%02x", SIGTRAP_);
      return buf;
  }
}

// The target is halted: serve the debugger until it lets the target run,
// or until the pump wants the board back.
void GdbStub::serve_halted() {
  while (halted_ && !ended_) {
    // The run is being stopped from outside (a signal): the board goes on
    // only to the run loop, which ends the run.
    if (m_ && m_->interrupted()) break;
    if (client_ < 0) {
      if (wait_for_client_) {
        if (accept_client(true)) {
          tell_state(true);
        } else if (pump_ && pump_()) {
          handed_back_ = true;
          m_->stop("handed back to the front end");
          return;
        }
        continue;
      }
      // The debugger went away while the target was halted.
      halted_ = false;
      break;
    }
    if (auto in = reader_.pop()) {
      handle(*in);
      continue;
    }
    if (pump_ && !wait_readable(client_, PUMP_MS)) {
      turn_away_others();
      if (pump_()) {
        handed_back_ = true;
        m_->stop("handed back to the front end");
        return;
      }
      continue;
    }
    if (!read_some(true)) {
      // The connection dropped: the run ends, or waits for the next
      // debugger if it was waiting for one, or goes on.
      if (opt_.end_on_disconnect) end_run("the debugger disconnected");
      continue;
    }
  }
  halted_ = false;
  tell_state(false);
}

void GdbStub::handle(const rsp::Input& in) {
  using K = rsp::Input::Kind;
  switch (in.kind) {
    case K::Ack:
    case K::Interrupt:  // already halted
      return;
    case K::Nak:
      if (!last_reply_.empty()) send_raw(last_reply_);
      return;
    case K::BadChecksum:
      if (ack_mode_) send_raw("-");
      return;
    case K::TooLong:
      if (ack_mode_) send_raw("+");
      send_packet("E01");
      return;
    case K::Packet:
      break;
  }
  if (ack_mode_) send_raw("+");
  const std::string& p = in.data;
  no_reply_ = false;
  std::string reply = dispatch(p);
  // Resumed, killed, detached, or answered already (a step's stop).
  if (!halted_ || ended_ || no_reply_) return;
  send_packet(reply);
}

void GdbStub::resume(bool step) {
  if (history_ && history_stale_) {
    history_stale_ = false;
    history_->restart();
  }
  if (step) {
    do_step();
    if (history_) history_->note_stop(true, opt_.step_interrupts && stop_ != Stop::Watch);
    // A breakpoint at the next instruction is just where the step ends; a
    // watchpoint that the instruction would have touched stopped it first.
    last_stop_ = stop_ == Stop::Watch ? Stop::Watch : Stop::Step;
    stop_ = Stop::None;
    send_packet(stop_reply());
    tell_state(true);
    no_reply_ = true;
    return;
  }
  waiting_ = true;
  wait_for_client_ = false;
  halted_ = false;
}

void GdbStub::do_step() {
  Cpu& cpu = m_->cpu();
  if (cpu.halted()) return;
  if (cpu.idle()) {
    // The core is clocked off: a step lets time pass to the next event,
    // which may wake it.
    Time next = m_->scheduler().next_deadline();
    if (next != TIME_MAX) {
      m_->context().set_now(std::max(m_->now(), next));
      m_->scheduler().run_due(m_->now());
    }
    InterruptLines* lines = cpu.interrupt_lines();
    if (lines && lines->wake_request()) cpu.set_idle(false);
    return;
  }
  stepping_ = true;
  step_from_ = cpu.pc();
  cpu.step();
  stepping_ = false;
  m_->scheduler().run_due(m_->now());
  if (opt_.step_interrupts && stop_ != Stop::Watch) cpu.take_interrupts();
}

void GdbStub::end_run(const std::string& why) {
  ended_ = true;
  halted_ = false;
  drop_client();
  m_->halt(why);
}

int GdbStub::finish(int status, bool fatal) {
  if (ended_ && status == 3 && !fatal) status = 0;
  if (client_ >= 0 && waiting_) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "W%02x", status & 0xff);
    send_packet(buf);
  }
  drop_client();
  return status;
}

// --- hooks ------------------------------------------------------------------------------

void GdbStub::breakpoint_reached(uint32_t addr) {
  if (stepping_ && addr == step_from_) return;  // the step executes it
  stop_ = Stop::Breakpoint;
  stop_addr_ = addr;
  m_->cpu().stop_before(addr);
}

// Also when the step starts at the instruction: GDB, told the watchpoint
// triggered, steps over it with its watchpoints taken out.
void GdbStub::watchpoint_reached(WatchKind kind, uint32_t addr, uint32_t pc) {
  stop_ = Stop::Watch;
  stop_addr_ = addr;
  stop_watch_ = kind;
  m_->cpu().stop_before(pc);
}

// --- registers ------------------------------------------------------------------------

std::optional<uint32_t> GdbStub::read_reg(unsigned n) {
  const RegDef* r = find_reg(n);
  if (!r) return std::nullopt;
  Cpu& cpu = m_->cpu();
  if (!r->mode) return cpu.reg(r->reg);
  uint32_t cpsr = cpu.cpsr();
  cpu.set_reg(CpuReg::CPSR, (cpsr & ~0x1fu) | r->mode);
  uint32_t v = cpu.reg(r->reg);
  cpu.set_reg(CpuReg::CPSR, cpsr);
  return v;
}

namespace {

// The modes the ARM7TDMI has: a CPSR with any other in its mode bits is
// one the core cannot be put in.
bool core_mode(uint32_t cpsr) {
  switch (cpsr & 0x1fu) {
    case MODE_USR: case MODE_FIQ: case MODE_IRQ: case MODE_SVC:
    case MODE_ABT: case MODE_UND: case MODE_SYS: return true;
  }
  return false;
}

std::string mode_refused(uint32_t cpsr) {
  char buf[200];
  std::snprintf(buf, sizeof buf,
                "E.cpsr %08x: mode bits %02x are no mode of the ARM7TDMI (user 10, FIQ 11, IRQ 12, "
                "supervisor 13, abort 17, undefined 1b, system 1f)",
                cpsr, cpsr & 0x1fu);
  return buf;
}

}  // namespace

bool GdbStub::write_reg(unsigned n, uint32_t v) {
  const RegDef* r = find_reg(n);
  if (!r) return false;
  Cpu& cpu = m_->cpu();
  if (!r->mode) {
    if (r->reg == CpuReg::CPSR) {
      if (!core_mode(v)) return false;
      // What the core did not take is refused, not answered OK.
      uint32_t old = cpu.cpsr();
      cpu.set_reg(r->reg, v);
      if ((cpu.cpsr() & 0x1fu) != (v & 0x1fu)) {
        cpu.set_reg(r->reg, old);
        return false;
      }
      return true;
    }
    cpu.set_reg(r->reg, v);
    return true;
  }
  uint32_t cpsr = cpu.cpsr();
  cpu.set_reg(CpuReg::CPSR, (cpsr & ~0x1fu) | r->mode);
  cpu.set_reg(r->reg, v);
  cpu.set_reg(CpuReg::CPSR, cpsr);
  return true;
}

std::string GdbStub::cmd_read_regs() {
  std::string out;
  for (const RegDef& r : REGS) out += rsp::hex32le(*read_reg(r.num));
  return out;
}

std::string GdbStub::cmd_write_regs(std::string_view h) {
  constexpr size_t N = sizeof REGS / sizeof REGS[0];
  // The core registers at least, whole; nothing is written unless all of
  // it parses.
  if (h.size() % 8 || h.size() < 17 * 8 || h.size() > N * 8) return "E01";
  auto bytes = rsp::unhex(h);
  if (!bytes) return "E01";
  std::vector<uint32_t> v(bytes->size() / 4);
  for (size_t i = 0; i < v.size(); ++i) std::memcpy(&v[i], bytes->data() + 4 * i, 4);
  // CPSR first: it chooses the bank that r8..r14 are written into.
  if (!core_mode(v[16])) return mode_refused(v[16]);
  write_reg(25, v[16]);
  for (unsigned i = 0; i < 16; ++i) write_reg(i, v[i]);
  for (size_t i = 17; i < v.size(); ++i) write_reg(REGS[i].num, v[i]);
  return "OK";
}

std::string GdbStub::cmd_read_reg(std::string_view args) {
  auto n = rsp::parse_hex(args);
  if (!n) return "E01";
  auto v = read_reg(*n);
  if (!v) return "E00";
  return rsp::hex32le(*v);
}

std::string GdbStub::cmd_write_reg(std::string_view args) {
  auto eq = args.find('=');
  if (eq == std::string_view::npos) return "E01";
  auto n = rsp::parse_hex(args.substr(0, eq));
  auto bytes = rsp::unhex(args.substr(eq + 1));
  if (!n || !bytes || bytes->size() != 4) return "E01";
  uint32_t v;
  std::memcpy(&v, bytes->data(), 4);
  if (*n == 25 && !core_mode(v)) return mode_refused(v);
  return write_reg(*n, v) ? "OK" : "E00";
}

// --- memory ------------------------------------------------------------------------------

size_t GdbStub::accessible(uint32_t addr, size_t n, bool write) {
  Bus& bus = m_->bus();
  size_t done = 0;
  while (done < n) {
    uint64_t a = uint64_t(addr) + done;
    if (a > 0xffffffffULL) break;
    uint32_t at = uint32_t(a);
    // Whole regions at a time: memory, or one device's 16 KB bus page.
    uint64_t region_end;
    if (at < ROM_SIZE) {
      if (write) break;  // the boot ROM cannot be written, as on the board
      region_end = ROM_SIZE;
    } else if (at >= SDRAM_BASE && at - SDRAM_BASE < SDRAM_SIZE) {
      region_end = uint64_t(SDRAM_BASE) + SDRAM_SIZE;
    } else if (at >= ISRAM_BASE && at - ISRAM_BASE < bus.sram_bytes()) {
      region_end = uint64_t(ISRAM_BASE) + bus.sram_bytes();  // the part not used as cache
    } else if (at >= LRU_BASE && at - LRU_BASE < LRU_SIZE) {
      region_end = uint64_t(LRU_BASE) + LRU_SIZE;
    } else if (bus.device_at(at)) {
      region_end = (uint64_t(at) | 0x3fff) + 1;
    } else {
      break;  // open bus: GDB is told the memory cannot be accessed
    }
    done += size_t(std::min<uint64_t>(region_end - at, n - done));
  }
  return std::min(done, n);
}

void GdbStub::read_target(uint32_t addr, uint8_t* dst, size_t n) {
  Bus& bus = m_->bus();
  size_t i = 0;
  while (i < n) {
    uint32_t a = addr + uint32_t(i);
    if (bus.is_memory(a)) {
      dst[i++] = uint8_t(bus.peek(a, 1));
      continue;
    }
    // A register: peek it at the width it has, so a 32-bit register reads
    // whole, without side effects.
    if ((a & 3) == 0 && n - i >= 4) {
      uint32_t v = bus.peek(a, 4);
      std::memcpy(dst + i, &v, 4);
      i += 4;
    } else if ((a & 1) == 0 && n - i >= 2) {
      uint16_t v = uint16_t(bus.peek(a, 2));
      std::memcpy(dst + i, &v, 2);
      i += 2;
    } else {
      dst[i++] = uint8_t(bus.peek(a, 1));
    }
  }
}

void GdbStub::write_target(uint32_t addr, const uint8_t* src, size_t n) {
  Bus& bus = m_->bus();
  size_t i = 0;
  while (i < n) {
    uint32_t a = addr + uint32_t(i);
    if (bus.is_memory(a)) {
      size_t run = 1;
      while (i + run < n && bus.is_memory(a + uint32_t(run))) ++run;
      bus.write_bytes(a, src + i, run);
      m_->cpu().code_changed(a, run);  // the debugger may be loading code
      i += run;
      continue;
    }
    if ((a & 3) == 0 && n - i >= 4) {
      uint32_t v;
      std::memcpy(&v, src + i, 4);
      bus.write(a, v, 4);
      i += 4;
    } else if ((a & 1) == 0 && n - i >= 2) {
      uint16_t v;
      std::memcpy(&v, src + i, 2);
      bus.write(a, v, 2);
      i += 2;
    } else {
      bus.write(a, src[i++], 1);
    }
  }
}

std::string GdbStub::cmd_read_mem(std::string_view args) {
  uint32_t addr, len;
  if (!parse_addr_len(args, addr, len)) return "E01";
  size_t n = accessible(addr, std::min<size_t>(len, MAX_MEM_READ), false);
  if (n == 0 && len > 0) return "E02";
  std::vector<uint8_t> buf(n);
  read_target(addr, buf.data(), n);
  return rsp::hex(buf.data(), n);
}

std::string GdbStub::cmd_write_mem(std::string_view args, bool binary) {
  auto colon = args.find(':');
  if (colon == std::string_view::npos) return "E01";
  uint32_t addr, len;
  if (!parse_addr_len(args.substr(0, colon), addr, len)) return "E01";
  auto data = binary ? rsp::unescape(args.substr(colon + 1)) : rsp::unhex(args.substr(colon + 1));
  if (!data || data->size() != len) return "E01";
  // All of it or nothing.
  if (accessible(addr, len, true) != len) return "E02";
  write_target(addr, reinterpret_cast<const uint8_t*>(data->data()), len);
  return "OK";
}

// --- breakpoints and watchpoints ------------------------------------------------------

std::string GdbStub::cmd_point(bool insert, std::string_view args) {
  // "TYPE,ADDR,KIND" (a breakpoint's kind is its instruction size; a
  // watchpoint's the length watched); conditions after ';' are not offered.
  if (args.size() < 2 || args[1] != ',') return "E01";
  char type = args[0];
  uint32_t addr, kind;
  std::string_view rest = args.substr(2);
  if (auto semi = rest.find(';'); semi != std::string_view::npos) rest = rest.substr(0, semi);
  if (!parse_addr_len(rest, addr, kind)) return "E01";
  switch (type) {
    case '0':
    case '1':
      if (kind != 2 && kind != 3 && kind != 4) return "E01";
      addr &= ~1u;
      break;
    case '2':
    case '3':
    case '4':
      if (kind == 0 || uint64_t(addr) + kind > 0x100000000ULL) return "E01";
      break;
    default:
      return "";
  }
  // A breakpoint's kind says only how the debugger would patch the code.
  HwBudget::Point p{type, addr, type <= '1' ? 0u : kind};
  if (!insert) {
    remove_point(p);
    return "OK";
  }
  if (std::string why = budget_.refuse(p, points_); !why.empty()) {
    refused_ = why;
    if (opt_.log) {
      std::fprintf(opt_.log, "zorl-sim: GDB stub: %s\n", why.c_str());
      std::fflush(opt_.log);
    }
    return "E.on the chip: " + why;
  }
  return add_point(p) ? "OK" : "E03";
}

bool GdbStub::add_point(const HwBudget::Point& p) {
  if (std::find(points_.begin(), points_.end(), p) != points_.end()) return true;
  Cpu& cpu = m_->cpu();
  bool ok;
  if (p.type <= '1') {
    // A software and a hardware breakpoint at one address are one hook.
    ok = cpu.add_breakpoint(p.addr);
  } else {
    WatchKind k = p.type == '2' ? WatchKind::Write : p.type == '3' ? WatchKind::Read : WatchKind::Access;
    ok = cpu.add_watchpoint(k, p.addr, p.len);
  }
  if (ok) points_.push_back(p);
  return ok;
}

void GdbStub::remove_point(const HwBudget::Point& p) {
  auto it = std::find(points_.begin(), points_.end(), p);
  if (it == points_.end()) return;
  points_.erase(it);
  Cpu& cpu = m_->cpu();
  if (p.type <= '1') {
    bool other = std::any_of(points_.begin(), points_.end(), [&](const HwBudget::Point& q) {
      return q.type <= '1' && q.addr == p.addr;
    });
    if (!other) cpu.remove_breakpoint(p.addr);
  } else {
    WatchKind k = p.type == '2' ? WatchKind::Write : p.type == '3' ? WatchKind::Read : WatchKind::Access;
    cpu.remove_watchpoint(k, p.addr, p.len);
  }
}

void GdbStub::forget_points() {
  points_.clear();
  if (m_) m_->cpu().clear_debug_stops();
}

// --- the chip's budget ------------------------------------------------------------------

namespace {

const char* point_name(char type) {
  switch (type) {
    case '0': return "software breakpoint";
    case '1': return "hardware breakpoint";
    case '2': return "watchpoint";
    case '3': return "read watchpoint";
    default: return "access watchpoint";
  }
}

std::string describe_point(const HwBudget::Point& p) {
  std::string s = std::string(point_name(p.type)) + " at " + hex32(p.addr);
  if (p.type >= '2') s += " (" + std::to_string(p.len) + (p.len == 1 ? " byte)" : " bytes)");
  return s;
}

}  // namespace

int HwBudget::used(const std::vector<Point>& held) const {
  int n = 0;
  bool software = false;
  for (const Point& p : held) {
    if (p.type == '0') software = true;
    else ++n;
  }
  return n + (software ? 1 : 0);
}

std::string HwBudget::refuse(const Point& p, const std::vector<Point>& held) const {
  if (units_ < 0) return {};
  if (std::find(held.begin(), held.end(), p) != held.end()) return {};
  if (p.type == '0' && p.addr < ROM_SIZE)
    return "a software breakpoint cannot be written into the boot ROM at " + hex32(p.addr) +
           "; a hardware breakpoint (hbreak) can stop there";
  if (p.type >= '2' && ((p.len != 1 && p.len != 2 && p.len != 4) || p.addr % p.len))
    return "a watchpoint unit watches 1, 2 or 4 bytes aligned to their size (an address under "
           "a mask), not " + std::to_string(p.len) + " bytes at " + hex32(p.addr);
  bool shares = p.type == '0' && std::any_of(held.begin(), held.end(),
                                             [](const Point& q) { return q.type == '0'; });
  if (shares || used(held) < units_) return {};
  std::string why = "the " + describe_point(p) + " needs a watchpoint unit, and the chip's " +
                    std::to_string(units_) + (units_ == 1 ? " is" : " are") + " taken";
  std::string by;
  bool software = false;
  for (const Point& q : held) {
    if (q.type == '0') {
      if (software) continue;
      software = true;
      by += std::string(by.empty() ? "" : ", ") + "the software breakpoints";
      continue;
    }
    by += std::string(by.empty() ? "" : ", ") + "the " + describe_point(q);
  }
  if (!by.empty()) why += " (by " + by + ")";
  return why;
}

// --- monitor commands (what a JTAG server offers, as far as the loader needs) ------

std::string GdbStub::cmd_monitor(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> w;
  for (std::string s; in >> s;) w.push_back(s);
  auto say = [&](const std::string& s) {
    send_packet("O" + rsp::hex(s));
  };
  if (auto r = monitor_history(w)) return *r;
  if (!w.empty() && (w[0] == "reset" || w[0] == "mww")) history_stale_ = true;
  if (w.empty() || w[0] == "help") {
    say("monitor commands of the simulated board:\n"
        "  reset [halt|init]          reset the chip and hold the core at the reset vector\n"
        "  halt                       (the core is halted while GDB has control)\n"
        "  mww ADDR VALUE [COUNT]     write the word VALUE at ADDR, COUNT times\n"
        "  step-interrupts on|off     whether a step takes an interrupt that is due\n"
        "  hw-units [N|off]           refuse breakpoints and watchpoints that would not fit\n"
        "                             in N EmbeddedICE units (the chip has 2); off: no limit\n"
        "  snapshot save|load NAME    keep the whole board under NAME, or go back to it\n"
        "  snapshot list              the snapshots kept, and reverse execution's history\n"
        "  time                       the virtual time and the instruction count now\n");
    say(MONITOR_REGISTERS_HELP);
    return "OK";
  }
  if (w[0] == "hw-units" && w.size() <= 2) {
    if (w.size() == 2) {
      auto n = parse_number(w[1]);
      if (w[1] == "off") {
        budget_.set_units(-1);
      } else if (n && *n <= 16) {
        budget_.set_units(int(*n));
      } else {
        say("hw-units: give a number of units (the chip has 2), or off\n");
        return "E01";
      }
      refused_.clear();
    }
    std::string s;
    if (budget_.units() < 0) {
      s = "breakpoints and watchpoints are not limited (the chip has 2 watchpoint units)\n";
    } else {
      s = std::to_string(budget_.units()) + " watchpoint units, " +
          std::to_string(budget_.used(points_)) + " taken\n";
      if (budget_.used(points_) > budget_.units())
        s += "(more than the units: the ones set before the limit stay)\n";
    }
    for (const HwBudget::Point& p : points_) s += "  " + describe_point(p) + "\n";
    if (!refused_.empty()) s += "last refused: " + refused_ + "\n";
    say(s);
    return "OK";
  }
  if (w[0] == "reset" && (w.size() == 1 || (w.size() == 2 && (w[1] == "halt" || w[1] == "init" ||
                                                              w[1] == "run")))) {
    // The debugger holds the core however it was asked: on the real board
    // too, 'reset run' is followed by a halt before anything is loaded.
    m_->reset_devices();
    m_->cpu().reset();
    m_->emit("reset", {{"reason", std::string("reset by the debugger")}});
    say("the board is reset; the core is held at the reset vector\n");
    return "OK";
  }
  if (w[0] == "halt" && w.size() == 1) return "OK";
  if (w[0] == "mww" && (w.size() == 3 || w.size() == 4)) {
    auto addr = parse_number(w[1]), value = parse_number(w[2]);
    auto count = w.size() == 4 ? parse_number(w[3]) : std::optional<uint32_t>(1);
    if (!addr || !value || !count || (*addr & 3) || *count > SDRAM_SIZE / 4) {
      say("mww: give a word-aligned ADDR, a VALUE and a COUNT of at most 2097152\n");
      return "E01";
    }
    size_t n = size_t(*count) * 4;
    if (accessible(*addr, n, true) != n) {
      say("mww: the range cannot be written\n");
      return "E02";
    }
    std::vector<uint8_t> words(n);
    for (size_t i = 0; i < n; i += 4) std::memcpy(&words[i], &*value, 4);
    write_target(*addr, words.data(), n);
    return "OK";
  }
  if (w[0] == "step-interrupts" && w.size() == 2 && (w[1] == "on" || w[1] == "off")) {
    opt_.step_interrupts = w[1] == "on";
    return "OK";
  }
  if (auto r = monitor_registers(m_->bus(), w)) {
    for (const std::string& line : r->lines) say(line + "\n");
    return r->ok ? "OK" : "E01";
  }
  say("unknown monitor command '" + text + "' (try 'monitor help')\n");
  return "E01";
}

// --- dispatch --------------------------------------------------------------------------

std::string GdbStub::cmd_vcont(std::string_view args) {
  // "vCont;ACTION[:THREAD];...": one thread, so the first action rules.
  if (args.empty() || args[0] != ';') return "E01";
  char a = args.size() > 1 ? args[1] : 0;
  if (a == 'c' || a == 'C') {
    resume(false);
    return "";
  }
  if (a == 's' || a == 'S') {
    resume(true);  // replies with the stop
    return std::string();
  }
  if (a == 't') return "OK";
  return "E01";
}

std::string GdbStub::cmd_query(const std::string& p) {
  if (p.rfind("qSupported", 0) == 0) {
    swbreak_ = p.find("swbreak+") != std::string::npos;
    // Thread ids with a process (as GDB's own server and other stubs give
    // them when offered): without them GDB 13's process record trips over
    // the thread it steps.
    multiprocess_ = p.find("multiprocess+") != std::string::npos;
    char buf[200];
    std::snprintf(buf, sizeof buf,
                  "PacketSize=%zx;qXfer:features:read+;swbreak+;hwbreak+;QStartNoAckMode+;"
                  "vContSupported+%s%s",
                  PACKET_SIZE, multiprocess_ ? ";multiprocess+" : "",
                  history_ && history_->enabled() ? ";ReverseStep+;ReverseContinue+" : "");
    return buf;
  }
  if (p.rfind("qXfer:features:read:", 0) == 0) {
    std::string_view rest = std::string_view(p).substr(20);
    auto colon = rest.find(':');
    if (colon == std::string_view::npos) return "E01";
    if (rest.substr(0, colon) != "target.xml") return "E00";
    uint32_t off, len;
    if (!parse_addr_len(rest.substr(colon + 1), off, len)) return "E01";
    static const std::string xml = target_xml();
    if (off >= xml.size()) return "l";
    size_t n = std::min<size_t>(len, MAX_MEM_READ);
    std::string part = xml.substr(off, n);
    return (off + part.size() >= xml.size() ? "l" : "m") + part;
  }
  if (p.rfind("qAttached", 0) == 0) return "1";
  if (p == "qC") return "QC" + thread_id();
  if (p == "qfThreadInfo") return "m" + thread_id();
  if (p == "qsThreadInfo") return "l";
  if (p.rfind("qSymbol", 0) == 0) return "OK";
  if (p.rfind("qRcmd,", 0) == 0) {
    auto text = rsp::unhex(std::string_view(p).substr(6));
    if (!text) return "E01";
    return cmd_monitor(*text);
  }
  return "";
}

std::string GdbStub::dispatch(const std::string& p) {
  if (p.empty()) return "";
  std::string_view args = std::string_view(p).substr(1);
  // Registers and memory the debugger writes: no run again reaches them.
  if (p[0] == 'G' || p[0] == 'P' || p[0] == 'M' || p[0] == 'X') history_stale_ = true;
  switch (p[0]) {
    case 'b':
      return cmd_reverse(p);
    case '?':
      return stop_reply();
    case 'q':
      return cmd_query(p);
    case 'Q':
      if (p == "QStartNoAckMode") {
        send_packet("OK");  // acknowledged in the old mode, then no more acks
        ack_mode_ = false;
        no_reply_ = true;
        return "";
      }
      return "";
    case '!':
      return "OK";  // extended mode: nothing changes for one board
    case 'H':
      return "OK";  // one thread
    case 'T':
      return "OK";
    case 'g':
      return cmd_read_regs();
    case 'G':
      return cmd_write_regs(args);
    case 'p':
      return cmd_read_reg(args);
    case 'P':
      return cmd_write_reg(args);
    case 'm':
      return cmd_read_mem(args);
    case 'M':
      return cmd_write_mem(args, false);
    case 'X':
      return cmd_write_mem(args, true);
    case 'Z':
      return cmd_point(true, args);
    case 'z':
      return cmd_point(false, args);
    case 'c':
    case 's':
    case 'C':
    case 'S': {
      // An optional resume address (after the signal for C/S, which the
      // board has no use for).
      std::string_view a = args;
      if (p[0] == 'C' || p[0] == 'S') {
        auto semi = a.find(';');
        a = semi == std::string_view::npos ? std::string_view() : a.substr(semi + 1);
      }
      if (!a.empty()) {
        auto addr = rsp::parse_hex(a);
        if (!addr) return "E01";
        m_->set_reg(CpuReg::PC, *addr);
        history_stale_ = true;
      }
      resume(p[0] == 's' || p[0] == 'S');
      return std::string();
    }
    case 'D':
      send_packet("OK");
      drop_client();
      if (opt_.end_on_disconnect) end_run("the debugger detached");
      wait_for_client_ = false;
      halted_ = false;
      return "";
    case 'k':
      end_run("the debugger killed the run");
      return "";
    case 'v':
      if (p == "vCont?") return "vCont;c;C;s;S;t";
      if (p.rfind("vCont", 0) == 0) return cmd_vcont(std::string_view(p).substr(5));
      if (p.rfind("vKill", 0) == 0) {
        send_packet("OK");
        end_run("the debugger killed the run");
        return "";
      }
      return "";
    default:
      return "";
  }
}

}  // namespace zorl
