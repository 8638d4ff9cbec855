// The GDB stub, spoken to over a loopback socket as GDB speaks to it: the
// framing on its own (checksums, acknowledgements, the interrupt byte, bad
// and oversized packets), then sessions against the real image, with the
// board running on a thread of its own while the test plays the debugger.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <thread>
#include <tuple>

#include "debug/gdb_stub.h"
#include "debug/rsp.h"
#include "fixture.h"

using namespace zorl;
using zorl::rsp::Input;

namespace {

// --- framing ---------------------------------------------------------------------

TEST(RspFraming, ChecksumAndEscapes) {
  EXPECT_EQ(rsp::frame("OK"), "$OK#9a");
  EXPECT_EQ(rsp::frame(""), "$#00");
  // '$', '#', '}' and '*' never appear raw inside a reply.
  EXPECT_EQ(rsp::frame("a#b"), "$a}\x03" "b#" + rsp::hex(std::string(1, char(rsp::checksum("a}\x03" "b")))));
  EXPECT_EQ(rsp::unescape("a}\x03" "b"), std::optional<std::string>("a#b"));
  EXPECT_EQ(rsp::unescape("ab}"), std::nullopt);  // cut in the middle of an escape
}

TEST(RspFraming, ReaderSortsWhatArrives) {
  struct Case {
    const char* bytes;
    std::vector<Input::Kind> kinds;
    std::string first_data;
  };
  using K = Input::Kind;
  const Case cases[] = {
      {"$OK#9a", {K::Packet}, "OK"},
      {"$OK#9b", {K::BadChecksum}, ""},
      {"$OK#zz", {K::BadChecksum}, ""},
      {"+-\x03", {K::Ack, K::Nak, K::Interrupt}, ""},
      {"noise$OK#9a", {K::Packet}, "OK"},
      // A '$' inside a packet starts it again: the lost one is dropped.
      {"$m0,4$OK#9a", {K::Packet}, "OK"},
      // A bad checksum digit that is a new packet's start.
      {"$OK#9$g#67", {K::BadChecksum, K::Packet}, ""},
      // Longer than offered (here 4 bytes): refused as a whole.
      {"$abcdef#55$OK#9a", {K::TooLong, K::Packet}, ""},
  };
  for (const Case& c : cases) {
    rsp::Reader r(4);
    r.feed(c.bytes, std::strlen(c.bytes));
    std::vector<Input::Kind> got;
    std::string first;
    while (auto in = r.pop()) {
      if (got.empty()) first = in->data;
      got.push_back(in->kind);
    }
    EXPECT_EQ(got, c.kinds) << c.bytes;
    EXPECT_EQ(first, c.first_data) << c.bytes;
  }
  // Split anywhere, a packet still comes out whole.
  rsp::Reader r(64);
  for (char c : std::string("$qC#b4")) r.feed(&c, 1);
  auto in = r.pop();
  ASSERT_TRUE(in);
  EXPECT_EQ(in->kind, K::Packet);
  EXPECT_EQ(in->data, "qC");
}

TEST(RspFraming, EndpointParsing) {
  GdbOptions o;
  parse_gdb_endpoint("1234", o);
  EXPECT_EQ(o.address, "127.0.0.1");
  EXPECT_EQ(o.port, 1234);
  parse_gdb_endpoint("localhost:0", o);
  EXPECT_EQ(o.port, 0);
  parse_gdb_endpoint("0.0.0.0:99", o);
  EXPECT_EQ(o.address, "0.0.0.0");
  for (const char* bad : {"", "x", "70000", "-1", "host:12", "1.2.3:4", "12ab"})
    EXPECT_THROW(parse_gdb_endpoint(bad, o), InputError) << bad;
}

// --- sessions ------------------------------------------------------------------------

// The debugger's end of the connection.
class Client {
 public:
  explicit Client(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) ADD_FAILURE() << "connect";
    int one = 1;  // small packets both ways, as GDB sends them
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  ~Client() { ::close(fd_); }
  // Reads give up after `ms` (then the connection counts as closed).
  void give_up_after(int ms) {
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }

  void raw(const std::string& s) { ::send(fd_, s.data(), s.size(), MSG_NOSIGNAL); }
  // A packet whose data is already escaped, as GDB sends binary data.
  std::string ask_escaped(const std::string& body) {
    raw("$" + body + "#" + rsp::hex(std::string(1, char(rsp::checksum(body)))));
    EXPECT_EQ(next_byte(), '+') << body;
    return reply();
  }
  // Sends a packet and returns the reply's data, checking the stub's
  // acknowledgement and the reply's checksum.
  std::string ask(const std::string& data) {
    raw(rsp::frame(data));
    EXPECT_EQ(next_byte(), '+') << data;
    // Console output ("O" and hex, as a monitor command prints) comes first.
    for (;;) {
      std::string r = reply();
      if (r.size() % 2 == 0 || r[0] != 'O') return r;
      console += *rsp::unhex(r.substr(1));
    }
  }
  std::string console;
  // The next packet the stub sends (acknowledged).
  std::string reply() {
    char c;
    while ((c = next_byte()) != '$') {
      if (c == 0) return "<closed>";
    }
    std::string body;
    while ((c = next_byte()) != '#') {
      if (c == 0) return "<closed>";
      body += c;
    }
    std::string sum{next_byte(), next_byte()};
    EXPECT_EQ(sum, rsp::hex(std::string(1, char(rsp::checksum(body))))) << body;
    raw("+");
    return *rsp::unescape(body);
  }
  char next_byte() {
    if (pos_ == buf_.size()) {
      buf_.resize(4096);
      ssize_t n = ::recv(fd_, buf_.data(), buf_.size(), 0);
      if (n <= 0) {
        buf_.clear();
        pos_ = 0;
        return 0;
      }
      buf_.resize(size_t(n));
      pos_ = 0;
    }
    return buf_[pos_++];
  }

 private:
  int fd_ = -1;
  std::string buf_;
  size_t pos_ = 0;
};

uint32_t le32(const std::string& hex8) {
  auto b = rsp::unhex(hex8);
  if (!b || b->size() != 4) return 0xdeadbeef;
  uint32_t v;
  std::memcpy(&v, b->data(), 4);
  return v;
}

std::string addr_hex(uint32_t a) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%x", a);
  return buf;
}

// A board whose run (on its own thread) waits for the debugger at main's
// entry; the test is the debugger.
class GdbSession : public ::testing::Test {
 protected:
  void start(std::unique_ptr<Harness> harness = nullptr, Time run = 600 * SEC,
             bool end_on_disconnect = false) {
    h_ = harness ? std::move(harness) : test::boot_image();
    GdbOptions o;
    o.end_on_disconnect = end_on_disconnect;
    o.port = 0;
    o.wait = true;
    o.log = log_;
    stub_ = std::make_unique<GdbStub>(h_->machine(), o);
    runner_ = std::thread([this, run] { result_ = h_->run_for(run); });
    client_ = std::make_unique<Client>(stub_->port());
  }
  void TearDown() override {
    if (client_ && runner_.joinable()) client_->raw(rsp::frame("k"));
    if (runner_.joinable()) runner_.join();
    if (log_) std::fclose(log_);
  }
  // What the stub logged (with log_ set before start()).
  std::string logged() {
    std::fflush(log_);
    std::rewind(log_);
    std::string all;
    char b[512];
    while (size_t n = std::fread(b, 1, sizeof b, log_)) all.append(b, n);
    return all;
  }
  uint32_t reg(unsigned n) { return le32(client_->ask("p" + addr_hex(n))); }
  uint32_t word(uint32_t a) { return le32(client_->ask("m" + addr_hex(a) + ",4")); }
  uint32_t sym(const char* s) { return h_->symbol(s); }

  std::unique_ptr<Harness> h_;
  std::unique_ptr<GdbStub> stub_;
  std::unique_ptr<Client> client_;
  std::thread runner_;
  RunResult result_{StopReason::Limit, {}};
  std::FILE* log_ = nullptr;  // the stub's log; none unless a test sets it
};

// The chip's registers, restated.
constexpr uint32_t rWTCON = 0x01d30000, rUTRSTAT0 = 0x01d00010, rURXH0 = 0x01d00024;
constexpr unsigned PC = 15, CPSR = 25, SP_IRQ = 34, SP_SVC = 37;

TEST_F(GdbSession, HandshakeTargetDescriptionAndStopReason) {
  start();
  std::string sup = client_->ask("qSupported:multiprocess+;swbreak+;hwbreak+");
  EXPECT_NE(sup.find("PacketSize=4000"), std::string::npos) << sup;
  EXPECT_NE(sup.find("qXfer:features:read+"), std::string::npos) << sup;
  std::string xml;
  for (uint32_t off = 0;;) {
    std::string part = client_->ask("qXfer:features:read:target.xml:" + addr_hex(off) + ",200");
    ASSERT_FALSE(part.empty());
    xml += part.substr(1);
    off += uint32_t(part.size() - 1);
    if (part[0] == 'l') break;
    ASSERT_EQ(part[0], 'm');
  }
  EXPECT_NE(xml.find("<feature name=\"org.gnu.gdb.arm.core\">"), std::string::npos);
  EXPECT_NE(xml.find("name=\"cpsr\" bitsize=\"32\" regnum=\"25\""), std::string::npos);
  EXPECT_NE(xml.find("name=\"sp_irq\""), std::string::npos);
  EXPECT_EQ(xml.substr(xml.size() - 10), "</target>\n");
  EXPECT_EQ(client_->ask("qXfer:features:read:other.xml:0,10"), "E00");
  EXPECT_EQ(client_->ask("?"), "S05");
  EXPECT_EQ(client_->ask("qAttached"), "1");
  EXPECT_EQ(client_->ask("Jnot-a-command"), "");  // unknown: the empty reply
}

TEST_F(GdbSession, BadChecksumsAreRefusedAndRepliesResent) {
  start();
  client_->raw("$g#00");  // wrong sum: the stub asks again, executes nothing
  EXPECT_EQ(client_->next_byte(), '-');
  EXPECT_EQ(client_->ask("qAttached"), "1");
  client_->raw("-");  // the debugger asks for the last reply again
  EXPECT_EQ(client_->reply(), "1");
  // Oversized: refused, the connection goes on.
  std::string big = "M" + addr_hex(SDRAM_BASE + 0x100000) + ",2000:" + std::string(0x4000, '0');
  client_->raw(rsp::frame(big));
  EXPECT_EQ(client_->next_byte(), '+');
  EXPECT_EQ(client_->reply(), "E01");
  EXPECT_EQ(client_->ask("?"), "S05");
  // Malformed or out-of-range commands: an error or the empty reply, never
  // a write, never the end of the session.
  uint32_t before = h_->read32(SCRATCH_BASE);
  const std::string scratch = addr_hex(SCRATCH_BASE);
  for (const std::string& bad :
       {std::string("mffffffff,ffffffff"), std::string("Mfffffffe,4:00000000"),
        "M" + scratch + ",ffffffff:00", "X" + scratch + ",2:", std::string("Z2,2,ffffffff"),
        std::string("Z0,zz,4"), std::string("Z0,100,7"), std::string("vCont"), std::string("vCont;x"),
        std::string("qRcmd,zz"), "qRcmd," + rsp::hex("mww 0x" + scratch + " 1 99999999"),
        "qRcmd," + rsp::hex("mww 0x" + scratch + " nope"), std::string("czz"), std::string("")}) {
    std::string r = client_->ask(bad);
    EXPECT_TRUE(r.empty() || r[0] == 'E') << bad << " -> " << r;
  }
  EXPECT_EQ(h_->read32(SCRATCH_BASE), before);
  EXPECT_EQ(client_->ask("?"), "S05");
}

TEST_F(GdbSession, RegistersIncludingBankedOnes) {
  start();
  EXPECT_EQ(reg(PC), sym("main"));
  EXPECT_EQ(reg(CPSR), 0xd3u);
  EXPECT_EQ(reg(SP_IRQ), 0x0c7ffc00u);  // the loader's IRQ stack
  EXPECT_EQ(reg(SP_SVC), 0x0c7fdc00u);
  std::string g = client_->ask("g");
  ASSERT_EQ(g.size(), 39u * 8);
  EXPECT_EQ(le32(g.substr(15 * 8, 8)), sym("main"));
  EXPECT_EQ(le32(g.substr(16 * 8, 8)), 0xd3u);  // cpsr follows pc in the packet

  EXPECT_EQ(client_->ask("P0=78563412"), "OK");
  EXPECT_EQ(reg(0), 0x12345678u);
  // A banked register written through its own number leaves the current
  // mode's alone, and the other way round.
  EXPECT_EQ(client_->ask("P" + addr_hex(SP_IRQ) + "=00f07f0c"), "OK");
  EXPECT_EQ(reg(SP_IRQ), 0x0c7ff000u);
  EXPECT_EQ(reg(13), 0x0c7fdc00u);
  EXPECT_EQ(reg(CPSR), 0xd3u);
  // G writes everything it is given, CPSR first so r13 lands in its bank.
  std::string g2 = g;
  g2.replace(13 * 8, 8, rsp::hex32le(0x0c7f0000));
  EXPECT_EQ(client_->ask("G" + g2.substr(0, 17 * 8)), "OK");
  EXPECT_EQ(reg(13), 0x0c7f0000u);
  for (const char* bad : {"p", "pzz", "P0=1234", "P0=zz000000", "G00", "p999"})
    EXPECT_EQ(client_->ask(bad)[0], 'E') << bad;
}

// A CPSR whose mode bits name no mode of the core is refused, by P and by
// G, and nothing is written; a mode the core has is taken.
TEST_F(GdbSession, ProcessorModesTheCoreCannotTakeAreRefused) {
  start();
  std::string g = client_->ask("g");
  ASSERT_EQ(g.size(), 39u * 8);
  for (uint32_t bad : {0xc0u, 0xd6u, 0xdau, 0xd4u, 0xdeu}) {
    SCOPED_TRACE(addr_hex(bad));
    std::string r = client_->ask("P19=" + rsp::hex32le(bad));
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(r.substr(0, 2), "E.") << r;
    EXPECT_NE(r.find("no mode of the ARM7TDMI"), std::string::npos) << r;
    std::string g2 = g;
    g2.replace(0, 8, rsp::hex32le(0x12345678));
    g2.replace(16 * 8, 8, rsp::hex32le(bad));
    EXPECT_EQ(client_->ask("G" + g2).substr(0, 2), "E.");
    EXPECT_EQ(client_->ask("g"), g) << "nothing was written";
  }
  EXPECT_EQ(client_->ask("P19=" + rsp::hex32le(0xdf)), "OK");
  EXPECT_EQ(reg(CPSR), 0xdfu);
  EXPECT_EQ(client_->ask("P19=" + rsp::hex32le(0xd3)), "OK");
  EXPECT_EQ(reg(CPSR), 0xd3u);
}

// A second debugger is told the board is taken, halted or running, and
// the log says so; the first one is served on.
TEST_F(GdbSession, ASecondDebuggerIsToldTheBoardIsTaken) {
  log_ = std::tmpfile();
  ASSERT_NE(log_, nullptr);
  start();
  EXPECT_EQ(client_->ask("?"), "S05");
  auto turned_away = [&] {
    Client other(stub_->port());
    other.give_up_after(10000);  // a stub that keeps it waiting fails the test
    other.raw("+" + rsp::frame("qSupported:multiprocess+;swbreak+"));
    std::string r = other.reply();
    EXPECT_EQ(r.substr(0, 2), "E.") << r;
    EXPECT_NE(r.find("the board is taken"), std::string::npos) << r;
    EXPECT_EQ(other.reply(), "<closed>");
  };
  turned_away();  // while the board is halted
  EXPECT_EQ(client_->ask("?"), "S05");
  client_->raw(rsp::frame("c"));
  EXPECT_EQ(client_->next_byte(), '+');
  turned_away();  // while it runs
  client_->raw("\x03");
  EXPECT_EQ(client_->reply(), "T02");
  std::string log = logged();
  size_t first = log.find("a second debugger");
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_NE(log.find("a second debugger", first + 1), std::string::npos) << log;
  EXPECT_NE(log.find("turned away: the board is taken"), std::string::npos) << log;
}

TEST_F(GdbSession, MemoryOverSdramRomAndTheRegisterWindow) {
  start();
  uint32_t main_addr = sym("main");
  EXPECT_EQ(word(main_addr), h_->read32(main_addr));
  uint32_t scratch = SCRATCH_BASE;
  EXPECT_EQ(client_->ask("M" + addr_hex(scratch) + ",4:efbeadde"), "OK");
  EXPECT_EQ(h_->read32(scratch), 0xdeadbeefu);
  // X: binary, with the escaped bytes '#' (0x23) and '}' (0x7d).
  EXPECT_EQ(client_->ask_escaped("X" + addr_hex(scratch) + ",4:}\x03}]\x01\x02"), "OK");
  EXPECT_EQ(h_->read32(scratch), 0x02017d23u);
  EXPECT_EQ(client_->ask("X" + addr_hex(scratch) + ",0:"), "OK");  // GDB's probe
  // Nothing is written by a malformed or mismatched write.
  for (std::string bad : {"M" + addr_hex(scratch) + ",4:0102", "M" + addr_hex(scratch) + ",4:zz000000",
                          "M" + addr_hex(scratch) + "4:00000000", "X" + addr_hex(scratch) + ",4:ab}"})
    EXPECT_EQ(client_->ask_escaped(bad), "E01") << bad;
  EXPECT_EQ(h_->read32(scratch), 0x02017d23u);
  // The boot ROM reads, and cannot be written; open bus cannot be reached.
  EXPECT_EQ(word(0x100), h_->read32(0x100));
  EXPECT_EQ(client_->ask("M100,4:00000000"), "E02");
  EXPECT_EQ(client_->ask("m08000000,4"), "E02");
  // A read that runs off the end of SDRAM gets what there is.
  EXPECT_EQ(client_->ask("m0c7ffffe,8").size(), 4u);
  // A write that runs off the end is refused whole.
  uint16_t last = h_->read16(0x0c7ffffe);
  EXPECT_EQ(client_->ask("M0c7ffffe,4:11223344"), "E02");
  EXPECT_EQ(h_->read16(0x0c7ffffe), last);
  EXPECT_NE(last, 0x2211);
  // The register window: the watchdog's reset value, then a write.
  EXPECT_EQ(word(rWTCON), 0x8021u);
  EXPECT_EQ(client_->ask("M" + addr_hex(rWTCON) + ",4:00000000"), "OK");
  EXPECT_EQ(h_->read32(rWTCON), 0u);
  // monitor mww, as OpenOCD has it.
  EXPECT_EQ(client_->ask("qRcmd," + rsp::hex("mww 0x" + addr_hex(scratch) + " 0x11 2")), "OK");
  EXPECT_EQ(h_->read32(scratch), 0x11u);
  EXPECT_EQ(h_->read32(scratch + 4), 0x11u);
}

TEST_F(GdbSession, RegisterReadsArePeeks) {
  // The firmware has set up serial port 0; a byte waits in its receiver.
  auto h = test::booted_system();
  h->uart_send("Z");
  h->run_for(10 * MS);
  ASSERT_EQ(h->read32(rUTRSTAT0) & 1, 1u);
  start(std::move(h));
  EXPECT_EQ(word(rUTRSTAT0) & 1, 1u);
  EXPECT_EQ(client_->ask("m" + addr_hex(rURXH0) + ",1"), rsp::hex("Z"));
  EXPECT_EQ(client_->ask("m" + addr_hex(rURXH0) + ",1"), rsp::hex("Z"));
  EXPECT_EQ(word(rUTRSTAT0) & 1, 1u);  // still there
  client_->raw(rsp::frame("k"));
  runner_.join();
  EXPECT_EQ(h_->machine().read(rURXH0, 1), uint32_t('Z'));  // a real read takes it
  EXPECT_EQ(h_->read32(rUTRSTAT0) & 1, 0u);
}

TEST_F(GdbSession, BreakpointAndStepOverABranch) {
  start(test::boot_image_flat());  // its times are in instructions
  client_->ask("qSupported:swbreak+");
  uint32_t sys_init = sym("sys_init");
  EXPECT_EQ(client_->ask("Z0," + addr_hex(sys_init) + ",4"), "OK");
  client_->raw(rsp::frame("c"));
  EXPECT_EQ(client_->next_byte(), '+');
  EXPECT_EQ(client_->reply(), "T05swbreak:;");
  EXPECT_EQ(reg(PC), sys_init);
  uint32_t lr = reg(14);
  uint32_t bl_addr = lr - 4;  // main's call
  EXPECT_EQ(h_->read32(bl_addr) & 0x0f000000u, 0x0b000000u);
  EXPECT_EQ(client_->ask("z0," + addr_hex(sys_init) + ",4"), "OK");

  // Back before the call and step it: one instruction, charged as running
  // charges it, into sys_init with the return address set.
  Time cycle = h_->machine().cycle_time();
  EXPECT_EQ(client_->ask("P" + addr_hex(PC) + "=" + rsp::hex32le(bl_addr)), "OK");
  uint64_t instr = h_->machine().instructions();
  Time t = h_->now();
  EXPECT_EQ(client_->ask("s"), "S05");
  EXPECT_EQ(reg(PC), sys_init);
  EXPECT_EQ(reg(14), lr);
  EXPECT_EQ(h_->machine().instructions(), instr + 1);
  EXPECT_EQ(h_->now(), t + 2 * cycle);
  // Time stands still while halted.
  EXPECT_EQ(client_->ask("m0,4").size(), 8u);
  EXPECT_EQ(h_->now(), t + 2 * cycle);
}

// The address of the n-th call (BL) to `callee` in the code from `from`.
uint32_t nth_call(Harness& h, uint32_t from, uint32_t callee, int n) {
  for (uint32_t a = from; a < from + 0x1000; a += 4) {
    uint32_t w = h.read32(a);
    if ((w & 0x0f000000u) != 0x0b000000u) continue;
    uint32_t target = a + 8 + uint32_t(int32_t(w << 8) >> 6);
    if (target == callee && --n == 0) return a;
  }
  ADD_FAILURE() << "no such call";
  return from;
}

// Steps end after one instruction wherever they start: into code that was
// translated (and run) before, after a continue that a breakpoint ended,
// and after Ctrl-C.
TEST_F(GdbSession, StepsIntoCodeThatRanBefore) {
  start();
  uint32_t puts = sym("uart0_puts");
  uint32_t call = nth_call(*h_, sym("show_sys_info"), puts, 3);
  EXPECT_EQ(client_->ask("Z0," + addr_hex(call) + ",4"), "OK");
  client_->raw(rsp::frame("c"));
  EXPECT_EQ(client_->next_byte(), '+');
  EXPECT_EQ(client_->reply(), "T05");
  EXPECT_EQ(reg(PC), call);
  EXPECT_EQ(client_->ask("z0," + addr_hex(call) + ",4"), "OK");
  uint64_t instr = h_->machine().instructions();
  EXPECT_EQ(client_->ask("s"), "S05");
  EXPECT_EQ(reg(PC), puts);  // uart0_puts has run twice already
  EXPECT_EQ(client_->ask("s"), "S05");
  EXPECT_EQ(reg(PC), puts + 4);
  EXPECT_EQ(h_->machine().instructions(), instr + 2);
  // Stopped by Ctrl-C, wherever the board was.
  client_->raw(rsp::frame("c"));
  EXPECT_EQ(client_->next_byte(), '+');
  client_->raw("\x03");
  EXPECT_EQ(client_->reply(), "T02");
  instr = h_->machine().instructions();
  EXPECT_EQ(client_->ask("s"), "S05");
  EXPECT_EQ(h_->machine().instructions(), instr + 1);
  EXPECT_EQ(client_->ask("vCont;s:1;c"), "S05");
  EXPECT_EQ(h_->machine().instructions(), instr + 2);
}

// After the debugger resets the board, the core sits in the reset vector's
// branch to itself, and each step runs that branch once.
TEST_F(GdbSession, StepsAfterAReset) {
  start();
  EXPECT_EQ(client_->ask("qRcmd," + rsp::hex("reset halt")), "OK");
  EXPECT_EQ(reg(PC), 0u);
  uint64_t instr = h_->machine().instructions();
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(client_->ask("s"), "S05");
    EXPECT_EQ(reg(PC), 0u);
    EXPECT_EQ(h_->machine().instructions(), instr + uint64_t(i));
  }
}

TEST_F(GdbSession, StepOverAStoreToAChipRegister) {
  start();
  uint32_t sys_init = sym("sys_init");
  client_->ask("Z0," + addr_hex(sys_init) + ",4");
  client_->raw(rsp::frame("c"));
  client_->reply();
  client_->ask("z0," + addr_hex(sys_init) + ",4");
  ASSERT_EQ(word(rWTCON), 0x8021u);
  // sys_init's first step turns the watchdog off: step until the store.
  int steps = 0;
  uint64_t instr = h_->machine().instructions();
  while (word(rWTCON) != 0 && steps < 20) {
    EXPECT_EQ(client_->ask("s"), "S05");
    ++steps;
  }
  EXPECT_EQ(word(rWTCON), 0u);
  EXPECT_LT(steps, 20);
  EXPECT_EQ(h_->machine().instructions(), instr + uint64_t(steps));
}

TEST_F(GdbSession, WatchpointsOnAChipRegisterAndOnMemory) {
  start();
  auto go = [&] {
    client_->raw(rsp::frame("c"));
    EXPECT_EQ(client_->next_byte(), '+');
    return client_->reply();
  };
  // Write: the core stops at the store to WTCON, before it is made, as
  // GDB's ARM support expects (it steps over the store itself).
  EXPECT_EQ(client_->ask("Z2," + addr_hex(rWTCON) + ",4"), "OK");
  EXPECT_EQ(go(), "T05watch:01d30000;");
  EXPECT_EQ(word(rWTCON), 0x8021u);
  uint32_t pc = reg(PC);
  EXPECT_EQ(h_->read32(pc) & 0x0c100000u, 0x04000000u);  // the store, at the PC
  // A step with the watchpoint in stops there again, having run nothing.
  uint64_t instr = h_->machine().instructions();
  EXPECT_EQ(client_->ask("s"), "T05watch:01d30000;");
  EXPECT_EQ(reg(PC), pc);
  EXPECT_EQ(h_->machine().instructions(), instr);
  // Taken out, the step makes the store.
  EXPECT_EQ(client_->ask("z2," + addr_hex(rWTCON) + ",4"), "OK");
  EXPECT_EQ(client_->ask("s"), "S05");
  EXPECT_EQ(word(rWTCON), 0u);
  EXPECT_EQ(reg(PC), pc + 4);
  EXPECT_EQ(h_->machine().instructions(), instr + 1);
  // Read, then access, of the firmware's clock variable.
  uint32_t mclk = sym("mclk");
  char want[40];
  EXPECT_EQ(client_->ask("Z3," + addr_hex(mclk) + ",4"), "OK");
  std::snprintf(want, sizeof want, "T05rwatch:%08x;", mclk);
  EXPECT_EQ(go(), want);
  EXPECT_EQ(client_->ask("z3," + addr_hex(mclk) + ",4"), "OK");
  EXPECT_EQ(client_->ask("Z4," + addr_hex(mclk) + ",4"), "OK");
  std::snprintf(want, sizeof want, "T05awatch:%08x;", mclk);
  EXPECT_EQ(go(), want);
  EXPECT_EQ(client_->ask("z4," + addr_hex(mclk) + ",4"), "OK");
  EXPECT_EQ(client_->ask("Z2," + addr_hex(mclk) + ",0"), "E01");
  EXPECT_EQ(client_->ask("Z9,0,4"), "");  // not a kind the stub offers
}

// Thousands of watchpoints (overlapping ones among them) are each taken,
// and the core stops at the one an access touches, as with one alone.
TEST_F(GdbSession, ThousandsOfWatchpointsStopWhereOneIsTouched) {
  start();
  auto go = [&] {
    client_->raw(rsp::frame("c"));
    EXPECT_EQ(client_->next_byte(), '+');
    return client_->reply();
  };
  constexpr int N = 2000;
  auto table = [](int i) { return SCRATCH_BASE + 0x1000 + 6 * uint32_t(i); };  // 8 bytes, 6 apart
  for (int i = 0; i < N; ++i) {
    if (i == N / 2) {
      ASSERT_EQ(client_->ask("Z2," + addr_hex(rWTCON) + ",4"), "OK");
    }
    ASSERT_EQ(client_->ask("Z2," + addr_hex(table(i)) + ",8"), "OK") << i;
  }
  EXPECT_EQ(go(), "T05watch:01d30000;");
  EXPECT_EQ(client_->ask("z2," + addr_hex(rWTCON) + ",4"), "OK");
  // A read watchpoint among them, then an access one.
  uint32_t mclk = sym("mclk");
  char want[40];
  EXPECT_EQ(client_->ask("Z3," + addr_hex(mclk) + ",4"), "OK");
  std::snprintf(want, sizeof want, "T05rwatch:%08x;", mclk);
  EXPECT_EQ(go(), want);
  EXPECT_EQ(client_->ask("z3," + addr_hex(mclk) + ",4"), "OK");
  EXPECT_EQ(client_->ask("Z4," + addr_hex(mclk) + ",4"), "OK");
  std::snprintf(want, sizeof want, "T05awatch:%08x;", mclk);
  EXPECT_EQ(go(), want);
  // The table watched, written from the debugger's side: memory writes by
  // the debugger are no accesses of the core's.
  EXPECT_EQ(client_->ask("M" + addr_hex(table(7)) + ",4:01020304"), "OK");
  for (int i = 0; i < N; ++i) ASSERT_EQ(client_->ask("z2," + addr_hex(table(i)) + ",8"), "OK") << i;
  EXPECT_EQ(client_->ask("z4," + addr_hex(mclk) + ",4"), "OK");
  EXPECT_FALSE(h_->machine().cpu().has_watchpoints());
}

// A breakpoint inside a block of ARM and of Thumb code: the core stops
// before it having run, and been charged for, the instructions before it:
// 2 cycles each with the flat timing, 1S (one clock from SDRAM) each with
// the core's.
TEST_F(GdbSession, BreakpointInsideABlockChargesWhatRanBeforeIt) {
  for (auto [timing, cycles] : {std::pair{CoreTiming::Flat, 2u}, {CoreTiming::Cycles, 1u}})
  for (bool thumb : {false, true}) {
    SCOPED_TRACE(std::string(thumb ? "Thumb" : "ARM") +
                 (timing == CoreTiming::Flat ? ", flat" : ", cycles"));
    HarnessOptions o = test::image_options();
    o.machine.timing = timing;
    auto h = std::make_unique<Harness>(o);
    uint32_t code;
    unsigned width = thumb ? 2 : 4;
    if (thumb) {
      const uint16_t t[] = {0x3501, 0x3501, 0x3501, 0x3501, 0xe7fe};  // adds r5, #1 (x4); b .
      code = h->stage(t, sizeof t);
    } else {
      const uint32_t a[] = {0xe2855001, 0xe2855001, 0xe2855001, 0xe2855001, 0xeafffffe};
      code = h->stage(a, sizeof a);
    }
    h->machine().set_reg(CpuReg::R5, 0);
    h->machine().set_reg(CpuReg::CPSR, 0xd3 | (thumb ? 0x20u : 0u));
    h->machine().set_reg(CpuReg::PC, code | (thumb ? 1u : 0u));
    start(std::move(h));
    uint32_t at = code + 3 * width;  // before the fourth addition
    uint64_t instr = h_->machine().instructions();
    Time t = h_->now();
    EXPECT_EQ(client_->ask("Z0," + addr_hex(at) + "," + std::to_string(width)), "OK");
    client_->raw(rsp::frame("c"));
    EXPECT_EQ(client_->next_byte(), '+');
    EXPECT_EQ(client_->reply(), "T05");
    EXPECT_EQ(reg(PC), at);
    EXPECT_EQ(reg(5), 3u);
    EXPECT_EQ(h_->machine().instructions(), instr + 3);
    EXPECT_EQ(h_->now(), t + 3 * cycles * h_->machine().cycle_time());
    client_->raw(rsp::frame("k"));
    runner_.join();
    client_.reset();
    stub_.reset();  // before the board it debugs
  }
}

// Timer 0 has expired and its interrupt is open, with the core's IRQs
// enabled at main: the request waits for the core's next instruction.
std::unique_ptr<Harness> irq_due() {
  constexpr uint32_t rTCON = 0x01d50008, rTCNTB0 = 0x01d5000c, rINTMSK = 0x01e0000c;
  auto h = test::booted_system();
  h->write32(rTCNTB0, 100);
  h->write32(rTCON, 0x2);  // manual update: the count loads
  h->write32(rTCON, 0x1);  // start, one shot
  h->write32(rINTMSK, 0x07ffffffu & ~((1u << 26) | (1u << 13)));  // global and TIMER0 open
  h->machine().set_reg(CpuReg::CPSR, 0x53);  // supervisor, IRQ enabled
  h->machine().advance_to(h->now() + 100 * MS);
  EXPECT_TRUE(h->board().hw().chip.intc.irq_asserted());
  return h;
}

TEST_F(GdbSession, AStepTakesNoInterruptUnlessAsked) {
  start(irq_due());
  uint32_t pc0 = reg(PC);
  ASSERT_GE(pc0, SDRAM_BASE);
  EXPECT_EQ(client_->ask("s"), "S05");
  uint32_t pc1 = reg(PC);
  EXPECT_NE(pc1, pc0);
  EXPECT_GE(pc1, SDRAM_BASE);          // not into the boot ROM's vectors
  EXPECT_EQ(reg(CPSR) & 0x1f, 0x13u);  // still supervisor mode
  EXPECT_EQ(client_->ask("qRcmd," + rsp::hex("step-interrupts on")), "OK");
  EXPECT_EQ(client_->ask("s"), "S05");
  EXPECT_EQ(reg(CPSR) & 0x1f, 0x12u);  // entered IRQ mode after the instruction
  EXPECT_EQ(reg(PC), 0x60u);           // TIMER0's vector in the boot ROM
  EXPECT_GE(reg(35) - 4, SDRAM_BASE);  // lr_irq: back into the main flow
  // Steps go on from the vector, one instruction each: its branch, then the
  // first of the jump stub.
  uint64_t instr = h_->machine().instructions();
  EXPECT_EQ(client_->ask("s"), "S05");
  uint32_t stub = reg(PC);
  EXPECT_NE(stub, 0x64u);
  EXPECT_LT(stub, ROM_SIZE);
  EXPECT_EQ(client_->ask("s"), "S05");
  EXPECT_EQ(reg(PC), stub + 4);
  EXPECT_EQ(h_->machine().instructions(), instr + 2);
}

TEST_F(GdbSession, ContinueTakesAPendingInterrupt) {
  start(irq_due());
  uint32_t pc0 = reg(PC);
  EXPECT_EQ(client_->ask("Z0,60,4"), "OK");
  client_->raw(rsp::frame("c"));
  EXPECT_EQ(client_->next_byte(), '+');
  EXPECT_EQ(client_->reply().substr(0, 3), "T05");
  EXPECT_EQ(reg(PC), 0x60u);
  EXPECT_EQ(reg(CPSR) & 0x1f, 0x12u);
  EXPECT_EQ(reg(35), pc0 + 4);  // taken before the first instruction
}

TEST_F(GdbSession, CtrlCStopsTheRunningBoard) {
  start();
  client_->raw(rsp::frame("c"));
  EXPECT_EQ(client_->next_byte(), '+');
  client_->raw("\x03");
  EXPECT_EQ(client_->reply(), "T02");
  EXPECT_GT(h_->now(), Time(0));
  EXPECT_EQ(client_->ask("?"), "T02");
}

TEST_F(GdbSession, DetachLetsTheBoardRunOn) {
  start(nullptr, 500 * MS);
  EXPECT_EQ(client_->ask("D"), "OK");
  runner_.join();
  EXPECT_EQ(result_.reason, StopReason::Limit);
  EXPECT_NE(h_->serial().find("Zorl Firmware"), std::string::npos);
  client_.reset();
}

TEST_F(GdbSession, ADroppedConnectionEndsTheRunWhenAskedTo) {
  start(nullptr, 600 * SEC, true);
  EXPECT_EQ(client_->ask("?"), "S05");
  client_.reset();  // the debugger goes away without a word
  runner_.join();
  EXPECT_EQ(result_.reason, StopReason::Halted);
  EXPECT_TRUE(stub_->ended_run());
}

// A debugger that goes away with a breakpoint in a loop the board runs
// takes it along: the board runs on, and the next debugger attaches.
TEST_F(GdbSession, ADroppedDebuggerLeavesNoBreakpointsAndTheNextOneAttaches) {
  start();
  uint32_t loop = sym("pb_wait_keydown") + 8;  // the poll of the push button
  ASSERT_EQ(h_->read32(loop) & 0x0c100000u, 0x04100000u) << "a load";
  EXPECT_EQ(client_->ask("Z0," + addr_hex(loop) + ",4"), "OK");
  EXPECT_EQ(client_->ask("Z2," + addr_hex(sym("opcion")) + ",1"), "OK");
  client_->raw(rsp::frame("c"));
  EXPECT_EQ(client_->next_byte(), '+');
  EXPECT_EQ(client_->reply(), "T05");
  EXPECT_EQ(reg(PC), loop);
  client_.reset();  // gone without a word, the board halted at the breakpoint
  client_ = std::make_unique<Client>(stub_->port());
  EXPECT_EQ(client_->ask("?"), "S05");  // attached, stopped
  EXPECT_EQ(client_->ask("qRcmd," + rsp::hex("hw-units")), "OK");
  EXPECT_EQ(client_->console.find("breakpoint at"), std::string::npos) << client_->console;
  EXPECT_EQ(client_->console.find("watchpoint at"), std::string::npos) << client_->console;
  EXPECT_FALSE(h_->machine().cpu().has_watchpoints());
  // The loop runs on without stopping until Ctrl-C.
  Time t = h_->now();
  client_->raw(rsp::frame("c"));
  EXPECT_EQ(client_->next_byte(), '+');
  client_->raw("\x03");
  EXPECT_EQ(client_->reply(), "T02");
  EXPECT_GT(h_->now(), t);
}

// With the chip's two EmbeddedICE units asked for, what would not fit on
// the board is refused with the reason; unlimited by default.
TEST_F(GdbSession, HardwareUnitsRefuseWhatTheChipCannotDo) {
  start();
  uint32_t a = sym("opcion"), b = sym("mclk"), c = SCRATCH_BASE;
  uint32_t main_addr = sym("main");
  auto z = [&](const char* type, uint32_t addr, uint32_t len) {
    return client_->ask(std::string("Z") + type + "," + addr_hex(addr) + "," + addr_hex(len));
  };
  // Unlimited: three watchpoints of any length, a software breakpoint in ROM.
  EXPECT_EQ(z("2", a, 1), "OK");
  EXPECT_EQ(z("2", b, 4), "OK");
  EXPECT_EQ(z("2", c, 12), "OK");
  EXPECT_EQ(z("0", 0x100, 4), "OK");
  for (auto [t, addr, len] : {std::tuple{"2", a, 1u}, {"2", b, 4u}, {"2", c, 12u}, {"0", 0x100u, 4u}})
    EXPECT_EQ(client_->ask(std::string("z") + t + "," + addr_hex(addr) + "," + addr_hex(len)), "OK");

  EXPECT_EQ(client_->ask("qRcmd," + rsp::hex("hw-units 2")), "OK");
  EXPECT_NE(client_->console.find("2 watchpoint units, 0 taken"), std::string::npos)
      << client_->console;
  struct Case {
    const char* type;
    uint32_t addr, len;
    bool ok;
    const char* why;  // part of the refusal
  };
  const Case cases[] = {
      {"0", main_addr, 4, true, ""},  // software breakpoints share one unit
      {"0", main_addr + 8, 4, true, ""},
      {"0", 0x100, 4, false, "boot ROM"},
      {"2", c, 12, false, "1, 2 or 4 bytes"},
      {"2", b + 2, 4, false, "1, 2 or 4 bytes"},
      {"2", a, 1, true, ""},
      {"2", b, 4, false, "2 are taken (by the software breakpoints, the watchpoint at"},
      {"1", main_addr + 4, 4, false, "hardware breakpoint"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.type) + " at " + addr_hex(k.addr));
    std::string r = z(k.type, k.addr, k.len);
    if (k.ok) {
      EXPECT_EQ(r, "OK");
      continue;
    }
    ASSERT_EQ(r.substr(0, 2), "E.");
    EXPECT_NE(r.find(k.why), std::string::npos) << r;
  }
  // Freeing a unit makes room again; the monitor says what holds them.
  EXPECT_EQ(client_->ask("z0," + addr_hex(main_addr) + ",4"), "OK");
  EXPECT_EQ(client_->ask("z0," + addr_hex(main_addr + 8) + ",4"), "OK");
  EXPECT_EQ(z("2", b, 4), "OK");
  client_->console.clear();
  EXPECT_EQ(client_->ask("qRcmd," + rsp::hex("hw-units")), "OK");
  EXPECT_NE(client_->console.find("2 watchpoint units, 2 taken"), std::string::npos)
      << client_->console;
  EXPECT_NE(client_->console.find("last refused"), std::string::npos) << client_->console;
  EXPECT_EQ(client_->ask("qRcmd," + rsp::hex("hw-units off")), "OK");
  EXPECT_EQ(z("1", main_addr + 4, 4), "OK");
}

// Thread ids carry a process when the debugger offers it (GDB's process
// record needs them).
TEST_F(GdbSession, ThreadIdsWithAProcessWhenOffered) {
  start();
  EXPECT_EQ(client_->ask("qC"), "QC1");
  std::string sup = client_->ask("qSupported:multiprocess+;swbreak+");
  EXPECT_NE(sup.find("multiprocess+"), std::string::npos) << sup;
  EXPECT_EQ(client_->ask("qC"), "QCp1.1");
  EXPECT_EQ(client_->ask("qfThreadInfo"), "mp1.1");
  EXPECT_EQ(client_->ask("Hgp1.1"), "OK");
  EXPECT_EQ(client_->ask("vCont;s:p1.1;c:p1.-1"), "S05");
}

TEST_F(GdbSession, KillEndsTheRun) {
  start();
  client_->raw(rsp::frame("k"));
  runner_.join();
  EXPECT_EQ(result_.reason, StopReason::Halted);
  EXPECT_TRUE(stub_->ended_run());
  EXPECT_EQ(stub_->finish(3, false), 0);
  client_.reset();
}

}  // namespace
