// Serial port 0 on the real image: formatting, line input with its echo,
// and the line settings.
#include "fixture.h"

using namespace zorl;
using namespace zorl::test;

namespace {

std::string sent_by(Harness& h, const char* fn, std::vector<uint32_t> args) {
  h.clear_serial();
  h.call(fn, std::move(args));
  h.run_for(5 * MS);  // the FIFO drains at the line rate
  return h.serial();
}

}  // namespace

TEST(Uart, NumbersAndLineEnds) {
  auto h = booted_system();
  struct Case {
    const char* fn;
    uint32_t arg;
    const char* want;
  } cases[] = {
      {"uart0_putint", 0, "0"},
      {"uart0_putint", uint32_t(-7), "-7"},
      {"uart0_putint", 0x80000000u, "-2147483648"},
      {"uart0_putint", 2147483647u, "2147483647"},
      {"uart0_putint", 1000000000u, "1000000000"},
      {"uart0_puthex", 0, "0"},
      {"uart0_puthex", 255, "ff"},
      {"uart0_puthex", 0xffffffffu, "ffffffff"},
      {"uart0_puthex", 0x0c100000u, "c100000"},
      {"uart0_putchar", '\n', "\r\n"},
      {"uart0_putchar", '\r', "\r"},
  };
  for (auto& c : cases)
    EXPECT_EQ(sent_by(*h, c.fn, {c.arg}), c.want) << c.fn << "(" << int32_t(c.arg) << ")";
  EXPECT_EQ(sent_by(*h, "uart0_puts", {h->stage_string("a\nb")}), "a\r\nb");
}

TEST(Uart, InitSetsTheLineAndKeepsOtherBits) {
  auto h = boot_image();
  h->call("sys_init");
  // Other pins of port E and other clocks must survive a second init.
  uint32_t pcone = h->read32(rPCONE);
  h->write32(rPCONE, pcone | 0x3);        // PE0 in its function
  h->write32(rCLKCON, h->read32(rCLKCON) | (1u << 14));
  h->call("uart0_init");
  EXPECT_EQ(h->read32(rPCONE) & 0x3f, (0x28u | 0x3));
  EXPECT_EQ(h->read32(rCLKCON), 0x580u | (1u << 14));
  EXPECT_EQ(h->read32(rUBRDIV0), 33u);
  // 8N1 at 64 MHz / (16 x 34): 5440 cycles per byte.
  EXPECT_EQ(h->board().hw().chip.uart0.byte_cycles(), 5440u);
}

TEST(Uart, LinesAreReadWithTheirEcho) {
  struct Case {
    const char* fn;
    const char* typed;
    int32_t want;
    const char* echo;
  } cases[] = {
      {"uart0_getint", "-12\r", -12, "-12\r"},
      {"uart0_getint", "\r", 0, "\r"},
      {"uart0_getint", "12a\r", 169, "12a\r"},
      {"uart0_gethex", "ff\r", 255, "ff\r"},
      {"uart0_gethex", "FF\r", 255, "FF\r"},
      {"uart0_gethex", "1A\r", 26, "1A\r"},
      {"uart0_gethex", "\r", 0, "\r"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(std::string(c.fn) + " " + c.typed);
    auto h = booted_system();
    h->uart_send(c.typed);
    EXPECT_EQ(int32_t(h->call(c.fn)), c.want);
    h->run_for(5 * MS);
    EXPECT_EQ(h->serial(), c.echo);
  }
}

TEST(Uart, GetsStoresWhatWasTypedAndRubsOutOnTheTerminal) {
  auto h = booted_system();
  uint32_t buf = h->stage_zeros(16);
  h->uart_send("a\bb\nc\r");
  h->call("uart0_gets", {buf});
  h->run_for(5 * MS);
  auto got = h->read_bytes(buf, 6);
  EXPECT_EQ(got, (std::vector<uint8_t>{'a', 0x08, 'b', '\n', 'c', 0}));
  EXPECT_EQ(h->serial(), "a\b \bb\r\nc\r");
}

TEST(Uart, GetcharWaitsForAFullFifo) {
  // Sixteen characters waiting make the count field read 0: the full flag
  // must be honoured or the first read would hang.
  auto h = booted_system();
  h->uart_send("0123456789abcdef");
  h->run_for(5 * MS);
  ASSERT_EQ(h->board().hw().chip.uart0.rx_fifo_count(), 16u);
  EXPECT_EQ(h->call("uart0_getchar"), uint32_t('0'));
}

TEST(Uart, LinesLongerThanTheBufferAreEchoedButNeverOverrun) {
  auto h = booted_system();
  // A 4-byte buffer between two guard words.
  uint32_t base = h->stage_zeros(12);
  h->write32(base, 0xdeadbeef);
  h->write32(base + 8, 0xcafef00d);
  h->uart_send("abcdefgh\r");
  h->call("uart0_getsn", {base + 4, 4});
  h->run_for(5 * MS);
  EXPECT_EQ(h->read_cstring(base + 4), "abc");
  EXPECT_EQ(h->read32(base), 0xdeadbeefu);
  EXPECT_EQ(h->read32(base + 8), 0xcafef00du);
  EXPECT_EQ(h->serial(), "abcdefgh\r");

  // No room at all: the line is read and echoed, nothing is stored, not
  // even a terminator.
  h->clear_serial();
  h->uart_send("xy\r");
  h->call("uart0_getsn", {base + 4, 0});
  h->run_for(5 * MS);
  EXPECT_EQ(h->read_cstring(base + 4), "abc");
  EXPECT_EQ(h->serial(), "xy\r");

  // uart0_gets takes at most 255 characters into its 256-byte buffer.
  uint32_t big = h->stage_zeros(260);
  h->write32(big + 256, 0x55aa55aa);
  h->uart_send(std::string(300, 'x') + "\r");
  h->call("uart0_gets", {big});
  EXPECT_EQ(h->read_cstring(big, 300), std::string(255, 'x'));
  EXPECT_EQ(h->read32(big + 256), 0x55aa55aau);
}
