// Start-up, the banner, the dummy handlers and the fatal-error stop, on the
// real image.
#include <regex>

#include "fixture.h"
#include "system/manifest.h"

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

TEST(StartUp, GetmemNeverHandsOutWhatTheLoaderPlaced) {
  auto h = boot_image();
  // The first byte above the image that is someone else's: the lowest media
  // region of the default set; the stacks and the handler slots lie above
  // the media.
  uint32_t owned = HANDLER_SLOTS;
  for (auto& r : read_manifest(ZORL_TEST_MEDIA)) owned = std::min(owned, r.addr);
  ASSERT_LT(STACK_USR - 0x10000, HANDLER_SLOTS);
  ASSERT_GT(STACK_USR - 0x10000, owned);
  uint32_t start = h->call("getmem", {0});
  ASSERT_LT(start, owned);
  for (uint32_t n : {owned - start + 4, 0x00700000u, 0xfffffffdu, 0xffffffffu})
    EXPECT_EQ(h->call("getmem", {n}), 0u) << "getmem(0x" << std::hex << n << ")";
  EXPECT_EQ(h->call("getmem", {0}), start) << "a refusal takes nothing";
  // Everything there is, in 64 KB blocks: each one ends below the media.
  uint32_t end = start;
  for (int i = 0; i < 200; ++i) {
    uint32_t p = h->call("getmem", {0x10000});
    if (p == 0) break;
    EXPECT_EQ(p, end);
    EXPECT_LE(p + 0x10000, owned);
    end = p + 0x10000;
  }
  EXPECT_GT(end - start, (owned - start) / 2) << "the free SDRAM is handed out";
  EXPECT_EQ(h->call("getmem", {0x10000}), 0u);
}

// Every register the start-up writes (sys_init and the drivers' init
// functions, in main's order), with the value this board needs, read once
// main waits for the left button. Values restated from the chip's manual.
// Registers whose reset value is already the one wanted start from another
// value, as a board that ran something else before the load would have
// them: a missing write shows.
TEST(StartUp, EveryRegisterTheStartUpWritesHoldsWhatTheBoardNeeds) {
  struct Reg {
    const char* name;
    uint32_t addr, mask, value;
    const char* why;
  } regs[] = {
      {"WTCON", 0x01d30000, 0x21, 0, "watchdog and its reset off"},
      {"PLLCON", 0x01d80000, 0xfffff, 0x38021, "MDIV 56, PDIV 2, SDIV 1: 64 MHz from 8 MHz"},
      {"LOCKTIME", 0x01d8000c, 0xfff, 0xfff, "the longest PLL lock wait"},
      {"CLKSLOW", 0x01d80008, 0x3f, 0x08, "slow mode off, PLL on"},
      {"CLKCON", 0x01d80004, 0x7fff, 0x45c8,
       "IIS, GPIO, UART0, BDMA (and the bus bridge), LCD, PWM timers; no IDLE/STOP"},
      {"SBUSCON", 0x01c40000, 0x800000ff, 0x8000001b,
       "fixed bus priority: LCD DMA, ZDMA, BDMA, nBREQ"},
      {"SYSCFG", 0x01c00000, 0x3f, 0, "cache and write buffer off"},
      {"I_PMST", 0x01e00014, 0x1fff, 0x1f1b, "groups A, B, C, D in order, fixed"},
      {"I_PSLV", 0x01e00010, 0xffffffff, 0x1b1b1b1b, "each group's sources in order"},
      {"INTMOD", 0x01e00008, 0x03ffffff, 0, "every source an IRQ"},
      {"INTCON", 0x01e00000, 0x7, 0x1, "vectored, IRQ line on, FIQ line off"},
      {"INTMSK", 0x01e0000c, 0x07ffffff, 0x07ffffff, "nothing open before keypad_open"},
      {"INTPND", 0x01e00004, 1u << 13, 0, "no request from before the start-up left"},
      {"PCONA", 0x01d20000, 0x3ff, 0x0fe,
       "PA1..PA7 the SDRAM's address lines 16..22; PA0, PA8, PA9 (L3DATA) outputs"},
      {"PCONB", 0x01d20008, 0x7ff, 0x14f,
       "PB0..PB3 SDRAM SCKE, SCLK, nSCAS, nSRAS; PB6 nGCS1, PB8 nGCS3; the rest outputs"},
      {"PDATB", 0x01d2000c, 0x630, 0x630, "LEDs dark, L3MODE and L3CLOCK idle high"},
      {"PCONC", 0x01d20010, 0xffffffff, 0x555555ff, "PC0..PC3 IIS, the rest outputs"},
      {"PUPC", 0x01d20018, 0xffff, 0xfffb, "pull-up only on IISDI"},
      {"PCOND", 0x01d2001c, 0xffff, 0xaaaa, "port D the LCD's signals"},
      {"PUPD", 0x01d20024, 0xff, 0xff, "no pull-ups on driven LCD lines"},
      {"PCONE", 0x01d20028, 0x3ffff, 0x255a9,
       "PE1 TxD0, PE2 RxD0, PE3 TOUT0, PE8 CODECLK, the rest outputs"},
      {"PUPE", 0x01d20030, 0x1ff, 0x1ff, "port E pull-ups off"},
      {"PCONF", 0x01d20034, 0x3fffff, 0x2555, "PF0..PF6 outputs, PF7 and PF8 inputs"},
      {"PUPF", 0x01d2003c, 0x1ff, 0x1ff, "port F pull-ups off"},
      {"PCONG", 0x01d20040, 0xffff, 0xf55d, "PG1 EINT1 (keypad), PG6 EINT6, PG7 EINT7 (buttons)"},
      {"PUPG", 0x01d20048, 0xff, 0x3d, "pull-ups on PG1, PG6, PG7: their lines rest high"},
      {"SPUCR", 0x01d2004c, 0x7, 0x7, "data-bus pull-ups off, high-Z in STOP"},
      {"EXTINT", 0x01d20050, 0x77777777, 0x22222222,
       "every EINT on the falling edge: a key or button pulls its line low"},
      {"ULCON0", 0x01d00000, 0x7f, 0x03, "8 data bits, 1 stop bit, no parity, no infra-red"},
      {"UCON0", 0x01d00004, 0x3ff, 0x005, "receive and transmit polled; no loop-back, no break"},
      {"UFCON0", 0x01d00008, 0xf1, 0x01, "FIFOs on"},
      {"UMCON0", 0x01d0000c, 0x11, 0, "no flow control"},
      {"UBRDIV0", 0x01d00028, 0xffff, 33, "64 MHz / 16 / 34: 117 647 baud, +2.1 % of 115 200"},
      {"TCFG0", 0x01d50000, 0xffffff, 199u << 8, "prescaler 1 for timer 3's 10 kHz stopwatch"},
      {"TCFG1", 0x01d50004, 0xffffff, 0x4000, "timer 3 at 1/32"},
      {"TCON", 0x01d50008, 0x7ffffff, 0, "every timer stopped, no manual update left set"},
      {"IISPSR", 0x01d18008, 0xff, 0x77, "both prescalers divide by 16: 4 MHz CODECLK"},
      {"IISMOD", 0x01d18004, 0x1ff, 0x0c9,
       "master, both directions, IIS format, 16 bits, 256 fs, 32 fs bit clock"},
      {"IISFCON", 0x01d1800c, 0xf00, 0x300, "both FIFOs on, processor access"},
      {"IISCON", 0x01d18000, 0x3f, 0x03, "interface and prescaler running, no DMA, no idle"},
      {"LCDCON1", 0x01f00000, 0x3fffff, 0xd021, "CLKVAL 13, 4-bit single scan, video on"},
  };
  struct Stale {
    uint32_t addr, value;
  } stale[] = {
      {0x01c40000, 0x800000e4},  // SBUSCON: the reverse order
      {0x01e00014, 0x1fe4},      // I_PMST: the reverse order
      {0x01e00010, 0xe4e4e4e4},  // I_PSLV: the reverse order
      {0x01d8000c, 0x100},       // LOCKTIME: a short lock wait
      {0x01e00008, 1u << 13},    // INTMOD: TIMER0 as an FIQ
      {0x01d20050, 0x44444444},  // EXTINT: both edges everywhere
      {0x01e0000c, 0x03ffffff},  // INTMSK: the global mask bit clear
      {0x01d0000c, 0x01},        // UMCON0: request to send asserted
      {0x01d50008, 0x8},         // TCON: timer 0 set to auto-reload
  };
  auto h = boot_image();
  for (auto& st : stale) h->write32(st.addr, st.value);
  // A request latched before the load, from a source nothing here uses.
  h->board().hw().chip.intc.pulse(13);
  ASSERT_EQ(h->read32(0x01e00004) & (1u << 13), 1u << 13);
  // (SBUSCON bits 15:8 are its current state, read-only.)
  for (auto& st : stale)
    ASSERT_EQ(h->read32(st.addr) & ~0xff00u, st.value & ~0xff00u) << std::hex << st.addr;
  ASSERT_TRUE(h->run_until([&] { return (h->read32(0x01f00000) & 1) != 0; }, 5 * SEC))
      << "the start-up turns the display on before it waits for the left button";
  h->run_for(10 * MS);
  for (auto& r : regs)
    EXPECT_EQ(h->read32(r.addr) & r.mask, r.value)
        << r.name << " (" << r.why << "): 0x" << std::hex << h->read32(r.addr);
  for (auto& w : h->events_of("warning")) ADD_FAILURE() << w.get_str("message");
}

// The loader may enter main in any privileged mode: sys_init must come
// back in supervisor mode, IRQs on and FIQs off, on the stack it was called
// on, whichever mode that stack belonged to.
TEST(StartUp, SysInitCarriesTheCallersStackFromEveryMode) {
  struct Case {
    const char* mode;
    uint32_t bits, sp;
  } cases[] = {
      {"supervisor", 0x13, STACK_SVC}, {"IRQ", 0x12, STACK_IRQ}, {"system", 0x1f, STACK_USR},
      {"FIQ", 0x11, STACK_FIQ},        {"abort", 0x17, STACK_ABT}, {"undefined", 0x1b, STACK_UND},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.mode);
    auto h = boot_image();
    h->machine().set_reg(CpuReg::CPSR, 0xc0 | c.bits);  // IRQs and FIQs off
    ASSERT_EQ(h->reg(CpuReg::SP), c.sp);
    h->call("sys_init");
    uint32_t cpsr = h->last_call_cpsr();
    EXPECT_EQ(cpsr & 0x1f, 0x13u) << std::hex << cpsr;
    EXPECT_EQ(cpsr & 0xc0, 0x40u) << "IRQs on, FIQs off";
    EXPECT_EQ(h->last_call_sp(), c.sp);
    EXPECT_TRUE(h->events_of("fatal").empty());
  }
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
  h.machine().set_reg(CpuReg::PC, a);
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
         h.machine().set_reg(CpuReg::CPSR, 0x13);
         h.board().hw().chip.intc.pulse(13);
       }},
      {"isr_IRQ_dummy",
       [](Harness& h) {
         // Non-vectored mode: the IRQ vector's own slot.
         h.write32(rINTCON, 5);
         h.write32(rINTMSK, ~((1u << 26) | (1u << 13)) & 0x07ffffff);
         h.board().hw().chip.intc.pulse(13);
       }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.dummy);
    auto h = booted_system();
    h->expect_warning("l3-timing");
    h->machine().set_reg(CpuReg::PC, h->symbol("pb_wait_keydown"));  // anything that spins
    h->machine().set_reg(CpuReg::R0, 1u << 6);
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
    h->board().hw().chip.intc.pulse(bit);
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
  h->machine().set_reg(CpuReg::R0, msg);
  h->machine().set_reg(CpuReg::PC, h->symbol("fatalerror"));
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
