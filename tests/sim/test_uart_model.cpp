// UART timing and FIFO flags on their own: a byte takes (1 + 8 + 1) x 16 x
// (UBRDIV + 1) cycles on the line; UFSTAT counts and full flags.
#include <gtest/gtest.h>

#include "chip_rig.h"

using namespace zorl;

namespace {
constexpr uint32_t ULCON = 0x00, UCON = 0x04, UFCON = 0x08, UFSTAT = 0x18, UTRSTAT = 0x10,
                   UTXH = 0x20, UBRDIV = 0x28;
constexpr uint32_t PCONE = 0x28;

struct UartModel : ::testing::Test {
  test::HardwareRig m;
  InterruptController& ic = m.hw.chip.intc;
  ClockPower& clk = m.hw.chip.clock;
  Ports& ports = m.hw.chip.ports;
  Uart& u = m.hw.chip.uart0;
  std::vector<std::pair<Time, uint8_t>> out;
  void SetUp() override {
    // The terminal set to what these tests send: UBRDIV 3 at 8 MHz is 125000 baud.
    m.hw.serial0.set_format(*SerialFormat::parse("125000-8N1"));
    ports.write(PCONE, 0x28, 4);  // PE1/PE2 to TxD0/RxD0
    u.write(UFCON, 1, 4);
    u.write(ULCON, 3, 4);
    u.write(UCON, 5, 4);
    m.trace().subscribe([this](const TraceEvent& e) {
      if (e.type == "serial" && e.get_int("port") == 0) out.emplace_back(e.t, uint8_t(e.get_int("byte")));
    });
  }
  Time cycles(uint64_t n) { return n * period_of(8000000); }
};

}  // namespace

TEST_F(UartModel, BytesLeaveAtTheLineRate) {
  struct Case {
    uint32_t ubrdiv;
    uint64_t cycles;
  } cases[] = {{3, 640}, {33, 5440}, {0, 160}};
  for (auto c : cases) {
    u.write(UBRDIV, c.ubrdiv, 4);
    EXPECT_EQ(u.byte_cycles(), c.cycles);
  }
  u.write(ULCON, 3 | 4, 4);  // two stop bits
  u.write(UBRDIV, 3, 4);
  EXPECT_EQ(u.byte_cycles(), 11u * 16 * 4);
}

TEST_F(UartModel, FifoCountsAndFlags) {
  u.write(UBRDIV, 3, 4);
  EXPECT_EQ(u.read(UTRSTAT, 4), 6u);  // both transmit bits: empty
  for (int i = 0; i < 17; ++i) u.write(UTXH, 'a' + i, 1);
  // One byte went straight to the shifter, sixteen wait: count 0 and full.
  EXPECT_EQ(u.read(UFSTAT, 4), 1u << 9);
  EXPECT_EQ(u.read(UTRSTAT, 4) & 6, 0u);
  u.write(UTXH, 'z', 1);  // lost: the FIFO is full
  Time t0 = m.now();
  m.advance_to(t0 + cycles(639));
  EXPECT_TRUE(out.empty()) << "a byte takes 640 cycles to leave";
  m.advance_to(t0 + cycles(640));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].second, 'a');
  EXPECT_EQ(out[0].first, t0 + cycles(640));
  // The next byte moved into the shifter: 15 wait.
  EXPECT_EQ((u.read(UFSTAT, 4) >> 4) & 0xf, 15u);
  EXPECT_EQ(u.read(UFSTAT, 4) & (1u << 9), 0u);
  m.advance_to(t0 + cycles(17 * 640));
  ASSERT_EQ(out.size(), 17u);
  EXPECT_EQ(out.back().second, 'a' + 16);
  EXPECT_EQ(out.back().first, t0 + cycles(17 * 640));
  EXPECT_EQ(u.read(UTRSTAT, 4), 6u);
}

// The terminal reads the line by its own settings: a frame format or a bit
// rate it does not expect gives what a real terminal shows.
TEST_F(UartModel, ATerminalWithOtherSettingsSeesGarbledCharacters) {
  struct Case {
    const char* terminal;
    uint32_t ulcon, ubrdiv;  // at 8 MHz
    bool clean;
  } cases[] = {
      {"125000-8N1", 3, 3, true},          // matching
      {"122000-8N1", 3, 3, true},          // 2.4 % off: within what a UART tolerates
      {"115200-8N1", 3, 3, false},         // 8.5 % off
      {"125000-7N1", 3, 3, false},         // a data bit short
      {"125000-8E1", 3, 3, false},         // expects a parity bit that is not there
      {"125000-8E1", 3 | 0x28, 3, true},   // even parity both ends
      {"125000-8O1", 3 | 0x28, 3, false},  // odd against even: parity errors
  };
  const std::string text = "Hola, placa!";
  for (auto& c : cases) {
    SCOPED_TRACE(c.terminal);
    m.hw.serial0.set_format(*SerialFormat::parse(c.terminal));
    u.write(ULCON, c.ulcon, 4);
    u.write(UBRDIV, c.ubrdiv, 4);
    out.clear();
    uint64_t errors = 0;
    int sub = m.trace().subscribe([&](const TraceEvent& e) { errors += e.type == "serial-error"; });
    for (char ch : text) {
      u.write(UTXH, uint8_t(ch), 1);
      m.advance_to(m.now() + 2 * MS);
    }
    m.trace().unsubscribe(sub);
    std::string seen;
    for (auto& [t, b] : out) seen += char(b);
    // Text that happens to survive still comes with framing or parity errors.
    EXPECT_EQ(seen == text && errors == 0, c.clean) << seen << ", " << errors << " errors";
  }
  EXPECT_EQ(m.warning_counts()["serial-format"], 1u) << "the first mismatch is reported";
}

// What is typed at another rate reaches the firmware garbled, with the
// receive errors in UERSTAT.
TEST_F(UartModel, TypedAtAnotherRateArrivesWithReceiveErrors) {
  constexpr uint32_t UERSTAT = 0x14, URXH = 0x24;
  u.write(UBRDIV, 3, 4);
  m.hw.serial0.set_format(*SerialFormat::parse("62500-8N1"));  // half the chip's rate
  m.hw.serial0.send("U");
  m.advance_to(m.now() + 1 * MS);
  EXPECT_GT(u.rx_fifo_count(), 0u);
  EXPECT_NE(u.read(UERSTAT, 4) & 4, 0u) << "a framing error";
  EXPECT_NE(u.read(URXH, 1), uint32_t('U'));
  m.hw.serial0.set_format(*SerialFormat::parse("125000-8N1"));
  while (u.rx_fifo_count()) u.read(URXH, 1);
  m.hw.serial0.send("U");
  m.advance_to(m.now() + 1 * MS);
  EXPECT_EQ(u.read(UERSTAT, 4), 0u);
  EXPECT_EQ(u.read(URXH, 1), uint32_t('U'));
}

// --- interrupt types, time-out, loopback, break, flow control ------------------

namespace {
constexpr uint32_t UERSTAT = 0x14, UMCON = 0x0c, UMSTAT = 0x1c, URXH = 0x24;
// UCON: receive and transmit in interrupt mode, and the options.
constexpr uint32_t IRQ_MODES = 5, SEND_BREAK = 1u << 4, LOOPBACK = 1u << 5,
                   RX_TIMEOUT = 1u << 7, RX_LEVEL = 1u << 8, TX_LEVEL = 1u << 9;
constexpr uint32_t FIFO = 1;
constexpr uint32_t RX_TRIGGER(uint32_t n) { return n << 4; }  // 4, 8, 12, 16 bytes
constexpr uint32_t TX_TRIGGER(uint32_t n) { return n << 6; }  // empty, 4, 8, 12
constexpr uint32_t RTS = 1, AFC = 1u << 4;
constexpr uint32_t PCONC = 0x10, PC14_NRTS0_PC15_NCTS0 = 0xfu << 28;
constexpr uint32_t INTPND = 0x04, INT_URXD0 = 1u << 7, INT_UTXD0 = 1u << 3;
constexpr Time BYTE = 640 * 125 * NS;  // 10 bits at 125000 baud
}  // namespace

struct UartLines : UartModel {
  uint64_t rx_edges = 0, tx_edges = 0;
  void SetUp() override {
    UartModel::SetUp();
    u.write(UBRDIV, 3, 4);
    u.rx_irq.on_change([this](bool up) { rx_edges += up; });
    u.tx_irq.on_change([this](bool up) { tx_edges += up; });
  }
  void after(Time d) { m.advance_to(m.now() + d); }
  uint32_t rx_count() { return u.read(UFSTAT, 4) & 0xf; }
};

TEST_F(UartLines, LevelRequestsFollowTheFifoLevels) {
  struct Case {
    const char* what;
    uint32_t ucon, ufcon;
    int typed, written;  // bytes from the terminal (all in), then bytes into UTXH
    bool rx, tx;         // the request levels after that
  } cases[] = {
      {"level Tx, empty FIFO: up at once", IRQ_MODES | TX_LEVEL, FIFO, 0, 0, false, true},
      {"pulse Tx, empty FIFO: nothing", IRQ_MODES, FIFO, 0, 0, false, false},
      {"level Tx: down while bytes wait", IRQ_MODES | TX_LEVEL, FIFO, 0, 6, false, false},
      {"level Tx at 4: 5 left waiting", IRQ_MODES | TX_LEVEL, FIFO | TX_TRIGGER(1), 0, 6, false, false},
      {"level Tx at 4: 4 left waiting", IRQ_MODES | TX_LEVEL, FIFO | TX_TRIGGER(1), 0, 5, false, true},
      {"level Tx without FIFO: the holding register empty", IRQ_MODES | TX_LEVEL, 0, 0, 1, false, true},
      {"level Rx at 4: 3 bytes", IRQ_MODES | RX_LEVEL, FIFO, 3, 0, false, false},
      {"level Rx at 4: 4 bytes", IRQ_MODES | RX_LEVEL, FIFO, 4, 0, true, false},
      {"level Rx at 8: 5 bytes", IRQ_MODES | RX_LEVEL, FIFO | RX_TRIGGER(1), 5, 0, false, false},
      {"level Rx without FIFO: a byte waits", IRQ_MODES | RX_LEVEL, 0, 1, 0, true, false},
      {"pulse Rx: rests low", IRQ_MODES, FIFO, 4, 0, false, false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    u.write(UFCON, 6 | c.ufcon, 4);  // both FIFOs emptied
    u.write(UCON, c.ucon, 4);
    m.hw.serial0.send(std::string(size_t(c.typed), 'r'));
    after(BYTE * 5);
    for (int i = 0; i < c.written; ++i) u.write(UTXH, 't', 1);  // the first one is sent at once
    EXPECT_EQ(u.rx_irq.level(), c.rx);
    EXPECT_EQ(u.tx_irq.level(), c.tx);
    u.write(UCON, 0, 4);
    after(BYTE * 20);
    while (u.rx_fifo_count()) u.read(URXH, 1);
  }
}

TEST_F(UartLines, ALevelRequestStaysPendingUntilItsCauseIsGone) {
  u.write(UFCON, FIFO, 4);
  u.write(UCON, IRQ_MODES | RX_LEVEL, 4);
  m.hw.serial0.send("abcd");
  after(BYTE * 5);
  ASSERT_NE(ic.read(INTPND, 4) & INT_URXD0, 0u);
  ic.write(0x24, INT_URXD0, 4);  // I_ISPC: the request is still up
  EXPECT_NE(ic.read(INTPND, 4) & INT_URXD0, 0u) << "latched again at once";
  u.read(URXH, 1);  // three bytes left: under the trigger level
  EXPECT_FALSE(u.rx_irq.level());
  ic.write(0x24, INT_URXD0, 4);
  EXPECT_EQ(ic.read(INTPND, 4) & INT_URXD0, 0u);
  EXPECT_EQ(ic.read(INTPND, 4) & INT_UTXD0, 0u) << "the transmitter's request is pulse type";
}

TEST_F(UartLines, TheReceiveTimeOutComesThreeFramesAfterTheLastByte) {
  struct Case {
    uint32_t ucon;
    uint64_t edges;  // receive requests in the end
    bool held;       // still up before the FIFO is read
  } cases[] = {
      {IRQ_MODES | RX_TIMEOUT, 1, false},
      {IRQ_MODES | RX_TIMEOUT | RX_LEVEL, 1, true},
      {IRQ_MODES, 0, false},  // no time-out: three bytes under the level of 8 say nothing
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.ucon);
    rx_edges = 0;
    u.write(UFCON, 6 | FIFO | RX_TRIGGER(1), 4);
    u.write(UCON, c.ucon, 4);
    m.hw.serial0.send("xyz");
    Time last = m.now() + 3 * BYTE;  // the third byte's stop bit ends
    m.advance_to(last + 3 * BYTE - 1);
    EXPECT_EQ(rx_edges, 0u);
    m.advance_to(last + 3 * BYTE);
    EXPECT_EQ(rx_edges, c.edges);
    after(20 * BYTE);
    EXPECT_EQ(u.rx_irq.level(), c.held);
    EXPECT_EQ(rx_edges, c.edges) << "one time-out for the burst";
    while (u.rx_fifo_count()) u.read(URXH, 1);
    EXPECT_FALSE(u.rx_irq.level()) << "read empty: the request is down";
  }
}

TEST_F(UartLines, LoopbackSendsToItsOwnReceiver) {
  u.write(UCON, IRQ_MODES | LOOPBACK, 4);
  for (char ch : std::string("hola")) u.write(UTXH, uint8_t(ch), 1);
  m.hw.serial0.send("!!");  // RxD is not connected in loopback
  after(10 * BYTE);
  EXPECT_TRUE(out.empty()) << "nothing leaves on TxD";
  std::string got;
  while (u.rx_fifo_count()) got += char(u.read(URXH, 1));
  EXPECT_EQ(got, "hola");
}

TEST_F(UartLines, ABreakIsAFrameTimeAtZero) {
  std::vector<TraceEvent> errors;
  m.trace().subscribe([&](const TraceEvent& e) {
    if (e.type == "serial-error") errors.push_back(e);
  });
  u.write(UTXH, 'a', 1);
  u.write(UCON, IRQ_MODES | SEND_BREAK, 4);  // after the character being sent
  after(2 * BYTE - 1);
  EXPECT_NE(u.read(UCON, 4) & SEND_BREAK, 0u) << "still sending the break";
  after(1);
  EXPECT_EQ(u.read(UCON, 4) & SEND_BREAK, 0u) << "cleared after one frame time";
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].second, 'a');
  EXPECT_EQ(out[1].second, 0) << "the terminal reads a 0 ...";
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].get_int("break"), 1) << "... with a framing error: a break";
  // In loopback the receiver flags it.
  u.write(UCON, IRQ_MODES | LOOPBACK | SEND_BREAK, 4);
  after(2 * BYTE);
  EXPECT_EQ(u.rx_fifo_count(), 1u);
  EXPECT_EQ(u.read(UERSTAT, 4) & 0xc, 0xcu) << "UERSTAT.BREAK and FRAME_ERROR";
}

TEST_F(UartLines, AutoFlowControlWaitsForCtsAndHoldsTheSenderOff) {
  // nCTS: with AFC the transmitter waits until nCTS is asserted at the UART,
  // which needs the pin in its function and the terminal's RTS.
  u.write(UMCON, AFC, 4);
  u.write(UTXH, 'c', 1);
  after(3 * BYTE);
  EXPECT_TRUE(out.empty()) << "PC15 is not nCTS0: CTS is not asserted";
  EXPECT_EQ(u.read(UMSTAT, 4) & 1, 0u);
  ports.write(PCONC, (ports.read(PCONC, 4) & 0x0fffffff) | PC14_NRTS0_PC15_NCTS0, 4);
  after(BYTE);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(u.read(UMSTAT, 4), 0x11u) << "CTS, and DELTA_CTS: it changed";
  EXPECT_EQ(u.read(UMSTAT, 4), 0x01u) << "the read cleared DELTA_CTS";

  // nRTS: a terminal with flow control stops while the FIFO has no room for
  // two more bytes.
  m.hw.serial0.set_flow_control(true);
  u.write(UFCON, FIFO, 4);
  m.hw.serial0.send(std::string(20, 'f'));
  after(40 * BYTE);
  EXPECT_EQ(u.rx_fifo_count(), 15u) << "the terminal waits";
  EXPECT_EQ(u.read(UERSTAT, 4) & 1, 0u) << "no overrun";
  for (int i = 0; i < 10; ++i) u.read(URXH, 1);
  after(10 * BYTE);
  EXPECT_EQ(u.rx_fifo_count(), 10u) << "the other five came";

  // Without AFC, nRTS is UMCON.RTS: held asserted, the FIFO overruns.
  while (u.rx_fifo_count()) u.read(URXH, 1);
  u.write(UMCON, RTS, 4);
  m.hw.serial0.send(std::string(20, 'o'));
  after(40 * BYTE);
  EXPECT_NE(u.read(UERSTAT, 4) & 1, 0u) << "overrun";
  EXPECT_GT(m.warning_counts()["uart-overrun"], 0u);
  u.write(UMCON, 0, 4);
  EXPECT_FALSE(u.rts.level()) << "UMCON.RTS 0: nRTS not asserted";
}
