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
