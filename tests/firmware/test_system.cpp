// Start-up, the banner, the dummy handlers and the fatal-error stop, on the
// real image.
#include <regex>

#include "fixture.h"

using namespace zorl;
using namespace zorl::test;

namespace {

std::string rx_escape(const std::string& s) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(s, special, R"(\$&)");
}

std::string crlf(const std::string& s) {
  std::string out;
  for (char c : s) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return out;
}

std::string hex(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "%x", v);
  return b;
}

}  // namespace

TEST(StartUp, BannerMatchesTheImageByteForByte) {
  auto h = boot_image();
  const std::string stars(43, '*');
  ASSERT_TRUE(h->wait_serial(crlf("\n" + stars + "\n"), 5 * SEC)) << h->serial();

  uint32_t code_start = h->symbol("_code_start"), code_end = h->symbol("_code_end");
  uint32_t data_start = h->symbol("_data_start"), data_end = h->symbol("_data_end");
  uint32_t code = h->symbol("_code_size"), data = h->symbol("_data_size");
  uint32_t total = h->symbol("_total_size");
  EXPECT_EQ(code_start, 0x0c100000u);
  EXPECT_EQ(code, code_end - code_start);
  EXPECT_EQ(code_end, data_start);
  EXPECT_EQ(data_end, h->symbol("_image_end"));
  EXPECT_EQ(total, code + data);
  // The frame buffer lies inside the data area but is not counted in it.
  EXPECT_EQ(data + 38400, data_end - data_start);

  auto lit = [](const std::string& s) { return rx_escape(crlf(s)); };
  std::string pattern =
      lit(stars + "\n") + lit("\nZorl Firmware 0.01") + lit("\n") + "([^\r\n]+)" + lit("\n") +
      lit("\nCompilado: ") + "([A-Z][a-z]{2} [ 123][0-9] [0-9]{4})" + lit(" (") +
      "([0-2][0-9]:[0-5][0-9]:[0-5][0-9])" + lit(")") + lit("\n- Compilador ......... ") +
      "([^ \r\n]+ [0-9][^\r\n]*)" + lit("\n- Plataforma ......... Embest S3CEV40") +
      lit("\n- CPU ................ S3C44B0X (ARM7TDMI)") + lit("\n- Memoria ROM ........ 2 MB") +
      lit("\n- Memoria RAM ........ 8 MB") + lit("\n- Memoria Cache ...... desactivada") +
      lit("\n- Reloj .............. 64 MHz\n") +
      lit("\nMemoria total usada: " + std::to_string(total >> 10) + "KB (" +
          std::to_string(total) + " B, " + std::to_string(total * 100 / 8388608) + "%)") +
      lit("\n- Programa ........... " + std::to_string(code >> 10) + "KB (" +
          std::to_string(code) + " B)") +
      lit("\n    Dir. de inicio ... 0x" + hex(code_start)) +
      lit("\n    Dir. de fin ...... 0x" + hex(code_end - 1)) +
      lit("\n- Datos globales ..... " + std::to_string(data >> 10) + "KB (" +
          std::to_string(data) + " B)") +
      lit("\n    Dir. de inicio ... 0x" + hex(data_start)) +
      lit("\n    Dir. de fin ...... 0x" + hex(data_end - 1)) + lit("\n" + stars + "\n");
  std::smatch m;
  std::string out = h->serial();
  ASSERT_TRUE(std::regex_match(out, m, std::regex(pattern))) << out;
  EXPECT_NE(m[4].str().find("arm-none-eabi"), std::string::npos) << m[4];
  // Well under 83887 bytes, the image uses 0 % of the RAM.
  EXPECT_LT(total, 83887u);
  EXPECT_NE(out.find(" B, 0%)"), std::string::npos);
}

TEST(StartUp, SysInitLeavesTheChipAndCpuAsEveryDriverAssumes) {
  auto h = boot_image();
  uint32_t reset_slot = 0x5a5aa5a5;
  h->write32(SLOTS, reset_slot);
  h->call("sys_init");
  EXPECT_EQ(h->read32(h->symbol("mclk")), 64000000u);
  EXPECT_EQ(h->machine().mclk_hz(), 64000000u);
  EXPECT_EQ(h->read32(rINTMSK), 0x07ffffffu);  // all 26 sources and the global bit
  EXPECT_EQ(h->read32(rINTCON), 1u);
  EXPECT_EQ(h->read32(rINTMOD), 0u);
  EXPECT_EQ(h->read32(rCLKCON), 0x580u);
  EXPECT_EQ(h->read32(rUBRDIV0), 33u);
  EXPECT_EQ(h->read32(rWTCON) & 0x21, 0u);  // watchdog and its reset off
  EXPECT_EQ(h->read32(rPLLCON), 0x38021u);
  EXPECT_EQ(h->read32(rPCONB), 0x14fu);
  uint32_t cpsr = h->last_call_cpsr();
  EXPECT_EQ(cpsr & 0x1f, 0x13u) << std::hex << cpsr;  // supervisor
  EXPECT_EQ(cpsr & 0x80, 0u) << "IRQ enabled";
  EXPECT_EQ(cpsr & 0x40, 0x40u) << "FIQ disabled";
  // The caller's stack is intact: sys_init returned to the same sp.
  EXPECT_EQ(h->last_call_sp(), STACK_SVC);
  EXPECT_EQ(h->read32(SLOTS), reset_slot);
}

TEST(StartUp, EveryHandlerSlotHoldsTheDummyNamedAfterIt) {
  static const char* const NAMES[33] = {
      nullptr,  "UNDEF",  "SWI",    "PABORT", "DABORT",   nullptr,    "IRQ",      "FIQ",
      "ADC",    "RTC",    "UTXD1",  "UTXD0",  "SIO",      "IIC",      "URXD1",    "URXD0",
      "TIMER5", "TIMER4", "TIMER3", "TIMER2", "TIMER1",   "TIMER0",   "UERR01",   "WDT",
      "BDMA1",  "BDMA0",  "ZDMA1",  "ZDMA0",  "TICK",     "PB",       "ETHERNET", "TOUCHPAD",
      "KEYPAD"};
  auto h = booted_system();
  int seen = 0;
  for (int i = 0; i < 34; ++i) {
    const char* n = i < 33 ? NAMES[i] : "USB";
    if (!n) continue;
    std::string name = std::string("isr_") + n + "_dummy";
    EXPECT_EQ(h->read32(SLOTS + 4 * i), h->symbol(name)) << name;
    ++seen;
  }
  EXPECT_EQ(seen, 32);
}

TEST(StartUp, GetmemRoundsSizesUpToWords) {
  auto h = boot_image();
  uint32_t start = h->call("getmem", {0});
  EXPECT_EQ(start, h->symbol("_image_end"));
  struct Case {
    uint32_t n, advance;
  } cases[] = {{0, 0}, {1, 4}, {3, 4}, {4, 4}, {5, 8}, {0, 0}};
  uint32_t p = start;
  for (auto c : cases) {
    uint32_t got = h->call("getmem", {c.n});
    EXPECT_EQ(got, p) << "getmem(" << c.n << ")";
    p += c.advance;
  }
  EXPECT_EQ(h->call("getmem", {0}), p);
}

// --- dummies and the fatal-error stop ------------------------------------------

namespace {

// Runs until the fatal-error stop and returns the message it printed.
std::string run_to_fatal(Harness& h) {
  EXPECT_TRUE(h.run_until([&] { return h.fatal(); }, 2 * SEC));
  h.run_for(10 * MS);  // let the message leave the UART
  return h.serial();
}

// Stages code in scratch SDRAM and starts it from the main flow.
void run_code(Harness& h, std::vector<uint32_t> words) {
  uint32_t a = h.stage(words.data(), words.size() * 4);
  h.machine().set_reg(UC_ARM_REG_PC, a);
}

}  // namespace

TEST(FatalErrors, ExceptionDummiesNameThemselves) {
  struct Case {
    const char* dummy;
    std::function<void(Harness&)> cause;
  } cases[] = {
      {"isr_SWI_dummy", [](Harness& h) { run_code(h, {0xef000000, 0xeafffffe}); }},
      {"isr_UNDEF_dummy", [](Harness& h) { run_code(h, {0xe7f000f0, 0xeafffffe}); }},
      {"isr_PABORT_dummy", [](Harness& h) { h.machine().raise_abort(false); }},
      {"isr_DABORT_dummy", [](Harness& h) { h.machine().raise_abort(true); }},
      {"isr_FIQ_dummy",
       [](Harness& h) {
         // TIMER0 as an FIQ source, the FIQ line open, FIQs enabled at the core.
         h.write32(rINTMOD, 1u << 13);
         h.write32(rINTCON, 0);
         h.write32(rINTMSK, ~((1u << 26) | (1u << 13)) & 0x07ffffff);
         h.machine().set_reg(UC_ARM_REG_CPSR, 0x13);
         h.board().chip.intc.pulse(13);
       }},
      {"isr_IRQ_dummy",
       [](Harness& h) {
         // Non-vectored mode: the IRQ vector's own slot.
         h.write32(rINTCON, 5);
         h.write32(rINTMSK, ~((1u << 26) | (1u << 13)) & 0x07ffffff);
         h.board().chip.intc.pulse(13);
       }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.dummy);
    auto h = booted_system();
    h->expect_warning("l3-timing");
    h->machine().set_reg(UC_ARM_REG_PC, h->symbol("pb_wait_keydown"));  // anything that spins
    h->machine().set_reg(UC_ARM_REG_R0, 1u << 6);
    c.cause(*h);
    std::string out = run_to_fatal(*h);
    EXPECT_EQ(out, std::string("\r\n\r\n*** ERROR FATAL: ejecutando ") + c.dummy);
  }
}

TEST(FatalErrors, EverySourceDummyIsReachedThroughItsOwnVector) {
  static const char* const BY_BIT[26] = {
      "ADC",    "RTC",    "UTXD1",  "UTXD0",  "SIO",    "IIC",    "URXD1",    "URXD0",    "TIMER5",
      "TIMER4", "TIMER3", "TIMER2", "TIMER1", "TIMER0", "UERR01", "WDT",      "BDMA1",    "BDMA0",
      "ZDMA1",  "ZDMA0",  "TICK",   "PB",     "ETHERNET", "TOUCHPAD", "KEYPAD", "USB"};
  std::set<std::string> messages;
  for (int bit = 0; bit < 26; ++bit) {
    SCOPED_TRACE(BY_BIT[bit]);
    auto h = booted_system();
    h->expect_warning("l3-timing");
    h->write32(rINTMSK, ~((1u << 26) | (1u << bit)) & 0x07ffffff);
    h->board().chip.intc.pulse(bit);
    std::string out = run_to_fatal(*h);
    EXPECT_EQ(out, std::string("\r\n\r\n*** ERROR FATAL: ejecutando isr_") + BY_BIT[bit] + "_dummy");
    messages.insert(out);
    auto irqs = h->events_of("irq");
    ASSERT_EQ(irqs.size(), 1u);
    EXPECT_EQ(irqs[0].get_int("bit"), bit);
  }
  EXPECT_EQ(messages.size(), 26u);
}

TEST(FatalErrors, FlashingAlternatesLedsAndSegments) {
  auto h = booted_system();
  h->expect_warning("l3-timing");
  uint32_t msg = h->stage_string("");
  h->machine().set_reg(UC_ARM_REG_R0, msg);
  h->machine().set_reg(UC_ARM_REG_PC, h->symbol("fatalerror"));
  h->run_for(2 * SEC);
  EXPECT_EQ(h->serial(), "\r\n\r\n*** ERROR FATAL: ");
  EXPECT_EQ(h->read32(rPCONB), 0x14fu);

  // Replay the segment and LED changes in order: the display shows 0x70
  // exactly while both LEDs are lit.
  int segs = 0;
  bool left = false, right = false;
  int lit_flips = 0;
  uint32_t last = 0xff;
  for (auto& e : h->events()) {
    if (e.type == "led") {
      (e.get_str("led") == "left" ? left : right) = e.get_int("on");
      ++lit_flips;
    } else if (e.type == "segs") {
      uint32_t v = uint32_t(e.get_int("value"));
      EXPECT_TRUE(v == 0x70 || v == 0xff) << v;
      EXPECT_NE(v, last);
      if (segs > 0) {
        EXPECT_EQ(left && right, last == 0x70) << "at change " << segs;
      }
      last = v;
      ++segs;
    }
  }
  EXPECT_GE(segs, 6) << "the display must keep flashing";
  EXPECT_GE(lit_flips, 2 * (segs - 1));
  uint32_t pdatb = h->read32(rPDATB);
  EXPECT_TRUE(pdatb == 0 || pdatb == 0x600) << std::hex << pdatb;
}
