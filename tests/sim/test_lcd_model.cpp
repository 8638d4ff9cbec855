// The LCD controller on its own (register decoding, frame timing, where the
// picture comes from and in which pixel order, when the panel stays blank),
// and the screen reader on pictures drawn here with the firmware's font.
#include <gtest/gtest.h>

#include <cstring>

#include "chip_rig.h"
#include "harness/screen.h"
#include "temp_dir.h"

using namespace zorl;

namespace {

// Registers restated from the chip's manual (offsets in the LCD block).
constexpr uint32_t LCDCON1 = 0x00, LCDCON2 = 0x04, LCDSADDR1 = 0x08, LCDSADDR2 = 0x0c,
                   LCDSADDR3 = 0x10, LCDCON3 = 0x40, DITHMODE = 0x44;
constexpr uint32_t CLKCON = 0x04;        // in the clock block
constexpr uint32_t PCOND = 0x1c;         // in the port block
constexpr uint32_t FB = 0x0c200000;      // a frame buffer for these tests
// Each half-word of the buffer holds four 4-bit pixels, so 320 pixels are 80 half-words, each
// taking 2 x CLKVAL = 26 MCLKs. The last 8 are the shortest line pulse and delay, 4 clocks each.
// That makes 2088 per line and 501120 per frame.
constexpr uint64_t LINE = 80 * 26 + 8;   // MCLKs per line with CLKVAL 13, 320 pixels
constexpr uint64_t FRAME = 240 * LINE;

// Runs the LCD block inside a whole rig, because its picture also depends on SDRAM, on the clock
// gate and on the port D pin functions. Trace events pile up in `events`, so a test can count them
// or look at the latest one.
struct LcdModel : ::testing::Test {
  test::HardwareRig m;
  InterruptController& ic = m.hw.chip.intc;
  ClockPower& clk = m.hw.chip.clock;
  Ports& ports = m.hw.chip.ports;
  Lcd& lcd = m.hw.chip.lcd;
  std::vector<TraceEvent> events;

  void SetUp() override {
    m.trace().subscribe([this](const TraceEvent& e) { events.push_back(e); });
    // Two bits per pin: 0xaaaa puts the value 2, the LCD function, on PD0 to PD7. With any other
    // value in a pair the panel stays blank, so this has to be in place before a test expects a
    // picture.
    ports.write(PCOND, 0xaaaa, 4);
    clear();
  }
  void w(uint32_t off, uint32_t v) { lcd.write(off, v, 4); }
  uint32_t r(uint32_t off) { return lcd.read(off, 4); }
  void word(uint32_t n, uint32_t v) { m.write(FB + 4 * n, v, 4); }
  void clear() {
    // 320 x 240 pixels at two per byte. Level 0 is white, so a cleared buffer gives an empty lit()
    // unless the video data is inverted.
    std::vector<uint8_t> z(38400, 0);
    m.write_bytes(FB, z.data(), z.size());
  }
  // The firmware's settings for a 320x240 buffer at `a`, output on.
  void firmware_setup(uint32_t a = FB, bool on = true) {
    // 0x13cef is 79 << 10 | 239: both fields hold one less than the count, 80 half-words across
    // and 240 lines.
    w(LCDCON2, 0x13cef);
    w(LCDCON3, 0);
    // Mode 2 (16 greys) sits at bit 27, the 4 MB bank number at bit 21, and the half-word address
    // inside the bank below that. For FB this gives 0x10000000 | 0x30 << 21 | 0x100000 =
    // 0x16100000.
    w(LCDSADDR1, 0x10000000 | ((a >> 22) << 21) | ((a & 0x3fffff) >> 1));
    // The end is exclusive and has no bank bits of its own: for FB, 0x209600 >> 1 = 0x104b00. Bit
    // 29, the byte swap, stays clear.
    w(LCDSADDR2, ((a + 38400) & 0x3fffff) >> 1);
    w(LCDSADDR3, 0x50);
    // Written last, so the output comes on with the other registers already set. 0xd020 is CLKVAL
    // 13 at bit 12 plus display mode 1 (4-bit single scan) at bit 5; bit 0 is ENVID.
    w(LCDCON1, 0xd020 | (on ? 1 : 0));
  }
  Time cycles(uint64_t n) { return n * m.cycle_time(); }
  // Advances by whole frame times at the present MCLK, so n frame ends go by wherever in a frame
  // it starts. FRAME assumes CLKVAL 13 and 240 lines; a test with other timing must work out its
  // own span.
  void frames(unsigned n) { m.advance_to(m.now() + n * cycles(FRAME)); }
  // Lists the pixels that are not white, row by row and left to right. Expected lists must be in
  // the same order, since they are compared as vectors.
  std::vector<std::pair<unsigned, unsigned>> lit() {
    std::vector<std::pair<unsigned, unsigned>> out;
    for (unsigned y = 0; y < 240; ++y)
      for (unsigned x = 0; x < 320; ++x)
        if (lcd.level(x, y)) out.emplace_back(x, y);
    return out;
  }
  size_t count(const char* type) {
    size_t n = 0;
    for (auto& e : events) n += e.type == type;
    return n;
  }
  // Warnings are counted by the machine (its trace shows only the first
  // few from one place).
  uint64_t warnings(const char* category) { return m.warning_counts()[category]; }
};

using Pixels = std::vector<std::pair<unsigned, unsigned>>;

}  // namespace

TEST_F(LcdModel, RegistersResetToTheManualsValuesAndKeepOnlyTheirBits) {
  struct Case {
    uint32_t off, reset, bits;
  } cases[] = {
      {0x00, 0, 0x003fffff},  {0x04, 0, 0xffffffff},  {0x08, 0, 0x1fffffff},
      {0x0c, 0, 0x3fffffff},  {0x10, 0, 0x000fffff},  {0x14, 0, 0xffffffff},
      {0x18, 0, 0xffffffff},  {0x1c, 0, 0x0000ffff},  {0x20, 0xa5a5, 0xffff},
      {0x24, 0xba5da65, 0xfffffff}, {0x28, 0xa5a5f, 0xfffff}, {0x2c, 0xd6b, 0xfff},
      {0x30, 0xeb7b5ed, 0xfffffff}, {0x34, 0x7dbe, 0xffff},   {0x38, 0x7ebdf, 0xfffff},
      {0x3c, 0x7fdfbfe, 0xfffffff}, {0x40, 0, 0x1},           {0x44, 0, 0x7ffff},
  };
  for (auto& c : cases) {
    EXPECT_EQ(r(c.off), c.reset) << std::hex << c.off;
    // All ones, except ENVID: the output stays off for this.
    uint32_t v = c.off == LCDCON1 ? 0xfffffffe : 0xffffffff;
    w(c.off, v);
    // For LCDCON1 the mask drops bits 22 and up, which hold the read-only line counter. With ENVID
    // clear the counter does not run, so 0xfffffffe reads back as 0x3ffffe.
    EXPECT_EQ(r(c.off), v & c.bits) << std::hex << c.off;
  }
  lcd.reset();
  for (auto& c : cases) EXPECT_EQ(r(c.off), c.reset) << std::hex << c.off;
  // The first offset past DITHMODE: it reads as zero and leaves one warning.
  EXPECT_EQ(r(0x48), 0u);
  EXPECT_EQ(m.warning_counts()["no-register"], 1u);
}

TEST_F(LcdModel, DecodesTheFirmwaresSettings) {
  // Buffer at 0x0c108bf8: LCDSADDR1 0x160845FC, LCDSADDR2 0x000890FC.
  w(LCDSADDR1, 0x160845fc);
  w(LCDSADDR2, 0x000890fc);
  w(LCDSADDR3, 0x50);
  w(LCDCON2, 0x13cef);
  w(LCDCON1, 0xd020);
  LcdConfig c = lcd.config();
  // The low 21 bits are a half-word address: 0x845fc << 1 = 0x108bf8, added to bank 0x30 << 22 =
  // 0x0c000000. The end takes its bank from the same register: 0x890fc << 1 = 0x1121f8, which is
  // 38400 bytes further on.
  EXPECT_EQ(c.start, 0x0c108bf8u);
  EXPECT_EQ(c.end, 0x0c108bf8u + 38400);
  EXPECT_EQ(c.modesel, 2u);
  EXPECT_EQ(c.bank_base, 0x0c000000u);
  EXPECT_EQ(c.pagewidth, 80u);
  EXPECT_EQ(c.offsize, 0u);
  EXPECT_FALSE(c.bswp);
  EXPECT_EQ(c.clkval, 13u);
  EXPECT_EQ(c.dismode, 1u);
  EXPECT_EQ(c.width(), 320u);
  EXPECT_EQ(c.lines(), 240u);
  EXPECT_EQ(c.line_cycles(), LINE);
  EXPECT_FALSE(c.envid);
}

// Line time is 80 x 2 x CLKVAL, plus pulse, delay and LINEBLANK. The pulse and delay fields count
// in fours from four: field 3 gives 16 clocks, field 2 gives 12.
TEST_F(LcdModel, LineTimeFollowsClkvalPulseDelayAndBlanking) {
  struct Case {
    uint32_t lcdcon1, lineblank;
    uint64_t line;
  } cases[] = {
      {0xd020, 0, 80 * 26 + 4 + 4},
      {0x2020, 0, 80 * 4 + 4 + 4},                // CLKVAL 2
      {0xd020 | (3u << 10), 0, 80 * 26 + 16 + 4},  // WLH 16 clocks
      {0xd020 | (2u << 8), 0, 80 * 26 + 4 + 12},   // WDLY 12 clocks
      {0xd020, 100, 80 * 26 + 8 + 100},            // LINEBLANK
  };
  for (auto& c : cases) {
    w(LCDCON1, c.lcdcon1);
    w(LCDCON2, 0x13cef | (c.lineblank << 21));
    EXPECT_EQ(lcd.config().line_cycles(), c.line) << std::hex << c.lcdcon1;
  }
}

TEST_F(LcdModel, OneFrameEveryFrameTimeWhileTheOutputIsOn) {
  // Set up with the output off, so that the frame clock starts exactly at t0, with the write that
  // sets ENVID.
  firmware_setup(FB, false);
  EXPECT_EQ(lcd.frame_time(), 0u);
  Time t0 = m.now();
  w(LCDCON1, 0xd021);
  EXPECT_EQ(lcd.frame_time(), cycles(FRAME));
  // One time unit before the frame end nothing may be counted yet; the next step lands on the end
  // itself.
  m.advance_to(t0 + cycles(FRAME) - 1);
  EXPECT_EQ(lcd.frames(), 0u);
  m.advance_to(t0 + cycles(FRAME));
  EXPECT_EQ(lcd.frames(), 1u);
  m.advance_to(t0 + 10 * cycles(FRAME));
  EXPECT_EQ(lcd.frames(), 10u);
  w(LCDCON1, 0xd020);
  m.advance_to(t0 + 20 * cycles(FRAME));
  EXPECT_EQ(lcd.frames(), 10u) << "no frames while ENVID is clear";
}

TEST_F(LcdModel, LinecntCountsDownFromLinevalAndSpeedsUpWithTheClock) {
  firmware_setup();
  Time t0 = m.now();
  // The line counter is in bits 22 and up, and shows LINEVAL minus the lines already finished in
  // this frame.
  EXPECT_EQ(r(LCDCON1) >> 22, 239u);
  m.advance_to(t0 + cycles(LINE) - 1);
  EXPECT_EQ(r(LCDCON1) >> 22, 239u);
  m.advance_to(t0 + cycles(LINE));
  EXPECT_EQ(r(LCDCON1) >> 22, 238u);
  EXPECT_EQ(r(LCDCON1) & 0x3fffff, 0xd021u);
  // Half a frame at 8 MHz, then MCLK goes to 64 MHz: the other half takes
  // as many cycles, eight times faster.
  m.advance_to(t0 + cycles(FRAME / 2));
  EXPECT_EQ(r(LCDCON1) >> 22, 239u - 120);
  Time half = m.now();
  // Progress through the frame has to be kept in MCLK cycles. If the frame end stayed at the time
  // worked out for 8 MHz, the remaining 250560 cycles would take eight times too long and the
  // checks below would miss the frame.
  m.set_mclk(64000000);
  m.advance_to(half + (FRAME / 2) * period_of(64000000) - 1);
  EXPECT_EQ(lcd.frames(), 0u);
  m.advance_to(half + (FRAME / 2) * period_of(64000000));
  EXPECT_EQ(lcd.frames(), 1u);
  EXPECT_EQ(r(LCDCON1) >> 22, 239u);
}

// Within a word, the top nibble is the leftmost pixel, so 0xf0000000 lights x = 0 and 0x0000000f
// lights x = 7. Word 40 moves down one line, and word 9599 reaches the bottom right corner.
TEST_F(LcdModel, PixelOrderIsMostSignificantNibbleFirstInEachWord) {
  firmware_setup();
  struct Case {
    uint32_t word, value;
    Pixels lit;
  } cases[] = {
      {0, 0xf0000000, {{0, 0}}},
      {0, 0x0000000f, {{7, 0}}},
      {0, 0x0f000000, {{1, 0}}},
      {0, 0x000000f0, {{6, 0}}},
      {1, 0xf0000000, {{8, 0}}},
      {40, 0xf0000000, {{0, 1}}},
      {9599, 0x0000000f, {{319, 239}}},
  };
  for (auto& c : cases) {
    clear();
    word(c.word, c.value);
    frames(1);
    EXPECT_EQ(lit(), c.lit) << "word " << c.word << " = " << std::hex << c.value;
  }
  // Level by level, as stored: 0 white .. 15 black.
  clear();
  word(0, 0x01234567);
  word(1, 0x89abcdef);
  frames(1);
  for (unsigned x = 0; x < 16; ++x) EXPECT_EQ(lcd.level(x, 0), x);
  EXPECT_TRUE(lcd.showing());
}

TEST_F(LcdModel, ByteSwapTakesTheBytesInAddressOrder) {
  firmware_setup();
  // Reading the register back keeps the end address while bit 29 turns the byte swap on.
  w(LCDSADDR2, r(LCDSADDR2) | (1u << 29));
  word(0, 0xf0000000);  // bytes 00 00 00 f0
  frames(1);
  // In address order, the fourth byte holds pixels 6 and 7, and its high nibble is the left one of
  // the two.
  EXPECT_EQ(lit(), (Pixels{{6, 0}}));
  word(0, 0x000000f0);  // bytes f0 00 00 00
  frames(1);
  EXPECT_EQ(lit(), (Pixels{{0, 0}}));
}

TEST_F(LcdModel, InvertedVideoDataShowsTheComplement) {
  firmware_setup();
  // Bit 1 inverts the video data: each level shows as 15 minus the stored one, so the single black
  // pixel turns white and the cleared rest turns black.
  w(LCDCON1, 0xd021 | 2);
  word(0, 0x0000000f);
  frames(1);
  EXPECT_EQ(lcd.level(7, 0), 0u);
  EXPECT_EQ(lcd.level(0, 0), 15u);
  EXPECT_EQ(lcd.level(319, 239), 15u);
}

TEST_F(LcdModel, VirtualScreenAndWrapFollowTheAddressRegisters) {
  // Lines of 160 bytes taken every 320 bytes: PAGEWIDTH 80, OFFSIZE 80.
  firmware_setup();
  // OFFSIZE is at bit 9 and counts the half-words skipped after each line, so lines start (80 +
  // 80) x 2 = 320 bytes apart.
  w(LCDSADDR3, 80 | (80u << 9));
  // The end must move too, to 240 lines of 320 bytes, or the address would wrap partway down. The
  // picture now reaches past the 38400 bytes that clear() covers, and the expected list relies on
  // that memory reading as zero.
  w(LCDSADDR2, ((FB + 240 * 320) & 0x3fffff) >> 1);
  m.write(FB + 320, 0xf0000000, 4);  // line 1 of the picture
  m.write(FB + 160, 0xf0000000, 4);  // skipped
  frames(1);
  EXPECT_EQ(lit(), (Pixels{{0, 1}}));
  // The count goes back to the start at LCDBASEL: a frame end after 120
  // lines shows the first 120 again below them.
  firmware_setup();
  w(LCDSADDR2, ((FB + 120 * 160) & 0x3fffff) >> 1);
  clear();
  word(0, 0xf0000000);
  frames(1);
  EXPECT_EQ(lit(), (Pixels{{0, 0}, {0, 120}}));
}

TEST_F(LcdModel, DisplayOffShowsBlankAtOnce) {
  firmware_setup();
  word(0, 0xf0000000);
  frames(1);
  ASSERT_TRUE(lcd.showing());
  size_t screens = count("screen");
  // No time passes after this write: the blank panel, its reason and the screen event must all
  // come from the write itself, not from the next frame end.
  w(LCDCON1, 0xd020);
  EXPECT_FALSE(lcd.showing());
  EXPECT_TRUE(lit().empty());
  EXPECT_NE(lcd.blank_reason().find("ENVID"), std::string::npos) << lcd.blank_reason();
  EXPECT_EQ(count("screen"), screens + 1);
  EXPECT_FALSE(events.back().get_int("on"));
  EXPECT_EQ(count("warning"), 0u) << "switching the output off is no misuse";
  // Drawn while off, shown once it is on again.
  word(1, 0xf0000000);
  w(LCDCON1, 0xd021);
  // Memory is read as frames go by, so a whole frame must pass before the new pixel can be
  // expected.
  frames(1);
  EXPECT_EQ(lit(), (Pixels{{0, 0}, {8, 0}}));
}

// Five frames of an unchanged picture give one event, and five more give none. Adding one pixel
// raises both the change count and the number of events by one.
TEST_F(LcdModel, ScreenEventsOnlyWhenThePictureChanges) {
  firmware_setup();
  word(0, 0xf0000000);
  frames(5);
  EXPECT_EQ(count("screen"), 1u);
  uint64_t changes = lcd.changes();
  frames(5);
  EXPECT_EQ(lcd.changes(), changes);
  word(0, 0xff000000);
  frames(1);
  EXPECT_EQ(lcd.changes(), changes + 1);
  EXPECT_EQ(count("screen"), 2u);
  EXPECT_NE(events.back().get_int("hash"), 0);
}

TEST_F(LcdModel, ClockOffBlanksThePanelAndIgnoresWrites) {
  firmware_setup();
  word(0, 0xf0000000);
  frames(1);
  ASSERT_TRUE(lcd.showing());
  // Bit 6 of CLKCON gates the LCD block; the other clocks keep their setting.
  clk.write(CLKCON, clk.read(CLKCON, 4) & ~(1u << 6), 4);
  frames(3);
  EXPECT_FALSE(lcd.showing());
  EXPECT_NE(lcd.blank_reason().find("CLKCON"), std::string::npos) << lcd.blank_reason();
  EXPECT_EQ(warnings("lcd"), 1u) << "reported once, not every frame";
  w(LCDCON3, 1);
  // Checked with peek, because a normal read returns 0 while the clock is off, whatever the
  // register holds.
  EXPECT_EQ(lcd.peek(LCDCON3), 0u);
  EXPECT_EQ(r(LCDCON2), 0u);
  // The dropped write and the read of LCDCON2 count one each; the peek adds nothing.
  EXPECT_EQ(m.warning_counts()["clock-off"], 2u);
  clk.write(CLKCON, clk.read(CLKCON, 4) | (1u << 6), 4);
  // No new setup here: the registers kept their values while the clock was off, so one frame
  // brings the picture back.
  frames(1);
  EXPECT_TRUE(lcd.showing());
  EXPECT_EQ(lit(), (Pixels{{0, 0}}));
}

TEST_F(LcdModel, PinsWithoutTheirLcdFunctionBlankThePanel) {
  struct Case {
    uint32_t pcond;
    const char* pins;
  } cases[] = {{0x0000, "PD0, PD1, PD2, PD3, PD4, PD5, PD6, PD7"},
               {0xaaa9, "PD0"},
               {0xeaaa, "PD7"},
               {0x5555, "PD0, PD1, PD2, PD3, PD4, PD5, PD6, PD7"}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.pins);
    // The reset gives each case a fresh start for its one report. The machine's warning count runs
    // on across cases, so it is compared with `before`. In the table, 0xaaa9 has 01 in the lowest
    // pair (PD0) and 0xeaaa has 11 in the highest (PD7).
    lcd.reset();
    uint64_t before = warnings("lcd");
    ports.write(PCOND, c.pcond, 4);
    firmware_setup();
    word(0, 0xf0000000);
    frames(3);
    EXPECT_FALSE(lcd.showing());
    EXPECT_NE(lcd.blank_reason().find(c.pins), std::string::npos) << lcd.blank_reason();
    EXPECT_EQ(warnings("lcd"), before + 1);
  }
  // Restoring the pins is enough: the LCD registers are still set from the last case.
  ports.write(PCOND, 0xaaaa, 4);
  frames(1);
  EXPECT_TRUE(lcd.showing());
}

TEST_F(LcdModel, ModesNotModelledAreReportedAndShownBlank) {
  struct Case {
    uint32_t lcdcon1, modesel;
  } cases[] = {
      {0xd001, 2},  // 4-bit dual scan
      {0xd041, 2},  // 8-bit single scan
      {0xd021, 0},  // monochrome
      {0xd021, 1},  // 4 grey levels
      {0xd021, 3},  // colour
  };
  for (auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.lcdcon1) + " " + std::to_string(c.modesel));
    lcd.reset();
    uint64_t before = warnings("lcd");
    firmware_setup(FB, false);
    // The mode is changed while the output is still off, so the write to LCDCON1 below switches on
    // the finished combination and two frames produce a single warning.
    w(LCDSADDR1, (r(LCDSADDR1) & ~(3u << 27)) | (c.modesel << 27));
    word(0, 0xf0000000);
    w(LCDCON1, c.lcdcon1);
    frames(2);
    EXPECT_FALSE(lcd.showing());
    EXPECT_EQ(warnings("lcd"), before + 1);
  }
}

TEST_F(LcdModel, SettingsThatDisagreeAreReportedOnce) {
  // LCDBASEL not where 240 lines of 80 half-words end.
  firmware_setup(FB, false);
  // Two half-words too far: the end is at 19202 from the start instead of 240 x 80 = 19200. The
  // mismatch is reported, but the picture is still shown.
  w(LCDSADDR2, r(LCDSADDR2) + 2);
  w(LCDCON1, 0xd021);
  frames(2);
  EXPECT_EQ(warnings("lcd"), 1u);
  EXPECT_TRUE(lcd.showing());
  w(DITHMODE, 0x12210);  // no effect on the picture, nothing to say
  EXPECT_EQ(warnings("lcd"), 1u);
}

// --- the screen reader ----------------------------------------------------------------

namespace {

// Takes the font out of the firmware image, so the reader is tested with the glyphs the firmware
// uses: 256 characters of 16 rows, one byte per row. All 4096 bytes must lie in one segment's file
// data. On failure the test is marked failed and an all-zero font returned, so callers still get
// the size they index into.
std::vector<uint8_t> image_font() {
  ElfImage img = ElfImage::load(ZORL_TEST_ELF);
  const ElfSymbol* s = img.find("font");
  EXPECT_NE(s, nullptr);
  for (auto& seg : img.segments)
    if (s && s->addr >= seg.vaddr && s->addr + 4096 <= seg.vaddr + seg.data.size())
      return std::vector<uint8_t>(seg.data.begin() + (s->addr - seg.vaddr),
                                  seg.data.begin() + (s->addr - seg.vaddr) + 4096);
  ADD_FAILURE() << "font not in a loaded segment";
  return std::vector<uint8_t>(4096, 0);
}

// A picture drawn as the firmware draws text: ink 15 on white cells.
struct Canvas {
  // A reference, so the font must outlive the canvas. In Reader it is declared before the canvas
  // for that reason, as members are built in order of declaration.
  const std::vector<uint8_t>& font;
  std::vector<uint8_t> px = std::vector<uint8_t>(320 * 240, 0);
  // Draws whole cells, writing white as well as ink, so text wipes out any grey beneath it.
  // Nothing is clipped: the text must fit on the 320x240 picture.
  void put(int x, int y, std::string_view s, bool x2 = false) {
    int k = x2 ? 2 : 1;
    // Unsigned, because codes such as 0xd1 index the font and would be negative as a signed char.
    for (unsigned char c : s) {
      for (int r = 0; r < 16 * k; ++r)
        for (int col = 0; col < 8 * k; ++col)
          px[size_t(y + r) * 320 + x + col] =
              (font[c * 16 + r / k] & (0x80 >> (col / k))) ? 15 : 0;
      x += 8 * k;
    }
  }
  void fill(uint8_t level) { std::fill(px.begin(), px.end(), level); }
};

struct Reader : ::testing::Test {
  std::vector<uint8_t> font = image_font();
  Canvas canvas{font};
  ScreenReader reader{font};
  // Call it again after each change to the canvas, before asking the reader anything.
  void read() { reader.load(canvas.px, 320, 240); }
};

}  // namespace

TEST_F(Reader, FindsTextAtAnyPositionAndBothSizes) {
  canvas.put(60, 0, "MENU PRINCIPAL", true);
  canvas.put(88, 48, "--->");
  canvas.put(121, 67, "Grabar");
  canvas.put(3, 201, "x2 odd", true);
  read();
  struct Case {
    const char* text;
    std::optional<std::pair<int, int>> at;
    TextSize size;
    bool found;
  } cases[] = {
      {"MENU PRINCIPAL", std::pair{60, 0}, TextSize::Double, true},
      {"MENU PRINCIPAL", std::pair{60, 0}, TextSize::Single, false},
      {"MENU PRINCIPAL", std::nullopt, TextSize::Any, true},
      {"PRINCIPAL", std::pair{140, 0}, TextSize::Double, true},
      {"--->", std::pair{88, 48}, TextSize::Any, true},
      {"--->", std::pair{88, 64}, TextSize::Any, false},
      {"--->", std::pair{89, 48}, TextSize::Any, false},
      {"Grabar", std::pair{121, 67}, TextSize::Single, true},
      {"Grabar", std::nullopt, TextSize::Double, false},
      {"x2 odd", std::pair{3, 201}, TextSize::Double, true},
      {"Reproducir", std::nullopt, TextSize::Any, false},
      {" Grabar", std::pair{113, 67}, TextSize::Single, true},  // a white cell before it
  };
  // The places follow from the cell widths: "PRINCIPAL" starts five double cells into the title,
  // 60 + 5 x 16 = 140, and " Grabar" starts one single cell before the word, 121 - 8 = 113.
  for (auto& c : cases) {
    auto hit = reader.find(c.text, c.at, c.size);
    EXPECT_EQ(hit.has_value(), c.found) << c.text;
  }
  auto hit = reader.find("Grabar");
  ASSERT_TRUE(hit);
  EXPECT_EQ(std::make_pair(hit->x, hit->y), std::make_pair(121, 67));
  EXPECT_FALSE(hit->x2);
  EXPECT_EQ(describe_screen(reader.texts()),
            "\"MENU PRINCIPAL\" at 60,0 x2; \"--->\" at 88,48; \"Grabar\" at 121,67; "
            "\"x2 odd\" at 3,201 x2");
  // One pixel of a double-size letter's 2x2 block in grey.
  canvas.px[size_t(0 + 9) * 320 + 60 + 5] = 7;
  read();
  // The grey pixel is in the first cell, so "M" no longer reads, while the text from the next cell
  // at 60 + 16 = 76 still does.
  EXPECT_FALSE(reader.find("MENU", std::pair{60, 0}, TextSize::Double));
  EXPECT_TRUE(reader.find("ENU PRINCIPAL", std::pair{76, 0}, TextSize::Double));
}

TEST_F(Reader, ReadsOnlyExactInkOnWhite) {
  canvas.fill(5);
  canvas.put(40, 40, "Hola");
  read();
  EXPECT_TRUE(reader.find("Hola", std::pair{40, 40}));
  // One pixel of the cell in another grey, then one pixel of ink: no longer
  // those characters.
  canvas.px[size_t(40 + 15) * 320 + 40 + 9] = 5;
  // The first change falls in the "o" (cell at x 48), this one in the "a" (cell at x 64). The "H"
  // at x 40 is untouched and must still be found.
  canvas.px[size_t(40 + 14) * 320 + 40 + 24] = 15;
  read();
  EXPECT_FALSE(reader.find("Hola"));
  EXPECT_FALSE(reader.find("Hola", std::pair{40, 40})) << "nor at its place";
  EXPECT_TRUE(reader.find("H", std::pair{40, 40}));
  EXPECT_EQ(reader.char_at(40, 40, false), std::optional<uint8_t>('H'));
  EXPECT_EQ(reader.char_at(48, 40, false), std::nullopt);
  EXPECT_EQ(reader.char_at(64, 40, false), std::nullopt);
  EXPECT_EQ(reader.char_at(0, 0, false), std::nullopt) << "grey is not a space";
}

TEST_F(Reader, SpacesBlankGlyphsAndTheSharedTildeGlyph) {
  canvas.fill(10);
  canvas.put(8, 100, "Se\xd1or y se\xf1or");
  canvas.put(8, 140, "\xa1" "Esa tecla ya esta en uso!");
  canvas.put(0, 200, "    ");
  read();
  // Codes that look the same on screen are folded into one: 0xD1 becomes 0xF1, while 0xA1 and the
  // line feed become spaces. Text handed back by find() is in this folded form.
  EXPECT_EQ(reader.canonical("Se\xd1or \xa1!\n"), "Se\xf1or  ! ");
  ASSERT_TRUE(reader.find("Se\xd1or"));
  EXPECT_EQ(reader.find("Se\xd1or")->text, "Se\xf1or");
  EXPECT_TRUE(reader.find("se\xd1or", std::pair{72, 100}));
  EXPECT_TRUE(reader.find(" Esa", std::pair{8, 140})) << "0xA1 draws a white cell";
  EXPECT_TRUE(reader.find("    ", std::pair{0, 200}));
  // Ten rows higher, the cells take in grey pixels above the white strip, so they are not spaces.
  EXPECT_FALSE(reader.find("    ", std::pair{0, 190}));
  EXPECT_TRUE(reader.find("  ")) << "spaces alone match white cells somewhere";
  EXPECT_EQ(describe_screen(reader.texts()),
            "\"Se\xc3\xb1or y se\xc3\xb1or\" at 8,100; \"Esa tecla ya esta en uso!\" at 16,140");
}

TEST_F(Reader, OneReadingPerStroke) {
  // A dash also reads as an underscore six rows higher; the listing keeps
  // the reading with more characters, then the one nearer the cell middle.
  canvas.put(88, 48, "--->");
  canvas.put(200, 100, "-");
  read();
  // For the arrow, the rival underscore reading has three characters against four. The lone dash
  // ties at one each, so its position in the cell decides and it is listed at y 100, not 94.
  EXPECT_EQ(describe_screen(reader.texts()), "\"--->\" at 88,48; \"-\" at 200,100");
  canvas.fill(0);
  canvas.put(88, 48, "Sonido   mono");  // three spaces stay inside the run
  canvas.put(0, 200, "a    b");         // four do not
  read();
  EXPECT_EQ(describe_screen(reader.texts()),
            "\"Sonido   mono\" at 88,48; \"a\" at 0,200; \"b\" at 40,200");
}

TEST(Screenshot, PngHoldsTheSixteenGreysAtEveryScale) {
  // The pattern uses all sixteen levels and shifts by three on each row, so swapped axes or a
  // wrong row offset would show up as mismatches.
  std::vector<uint8_t> levels(320 * 240);
  for (unsigned y = 0; y < 240; ++y)
    for (unsigned x = 0; x < 320; ++x) levels[y * 320 + x] = uint8_t((x + 3 * y) % 16);
  std::string dir = zorl::test::test_dir().path();
  for (unsigned scale : {1u, 2u, 3u}) {
    std::string path = dir + "/lcd-model-" + std::to_string(scale) + ".png";
    write_screen_png(path, levels, 320, 240, scale);
    GreyImage img = load_png_grey(path);
    ASSERT_EQ(img.width, 320 * scale);
    ASSERT_EQ(img.height, 240 * scale);
    // Counts wrong pixels instead of checking each one, so a bad image gives one failure. Level 0
    // must come out as 255 and level 15 as 255 - 17 x 15 = 0.
    size_t bad = 0;
    for (unsigned y = 0; y < img.height; ++y)
      for (unsigned x = 0; x < img.width; ++x)
        bad += img.grey[y * img.width + x] != 255 - 17 * levels[(y / scale) * 320 + x / scale];
    EXPECT_EQ(bad, 0u) << "scale " << scale;
  }
  EXPECT_THROW(write_screen_png(dir + "/no/such/dir/x.png", levels, 320, 240, 1), HarnessError);
}

// The frame rate follows CLKVAL and MCLK: reported in the trace, and a rate
// no panel of this kind is driven at is reported once.
TEST_F(LcdModel, FrameRateIsReportedAndAnImplausibleOneWarned) {
  // For the first case, 64000000 / (240 x 2088) = 127.714 Hz. The warning works in both
  // directions: 1587 Hz is too fast and about 1 Hz too slow, while 16 Hz still passes.
  struct Case {
    uint32_t clkval;
    uint64_t mclk;
    double hz;  // 1 / (240 lines x (80 x 2 x CLKVAL + 8) MCLKs)
    bool warned;
  } cases[] = {
      {13, 64000000, 127.714, false},  // the firmware's
      {1, 64000000, 1587.3, true},     // a 32 MHz pixel clock
      {13, 8000000, 15.964, false},
      {200, 8000000, 1.0414, true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.clkval);
    lcd.reset();
    m.set_mclk(c.mclk);
    // Drops the events of earlier cases, so the search below cannot find an old timing report.
    events.clear();
    uint64_t before = warnings("lcd-rate");
    // The output stays off here because this setup writes CLKVAL 13; the case's own value goes in
    // together with ENVID in the next write, and that write alone must produce the report, as no
    // time is advanced.
    firmware_setup(FB, false);
    w(LCDCON1, (c.clkval << 12) | 0x20 | 1);
    auto timing = std::find_if(events.begin(), events.end(),
                               [](const TraceEvent& e) { return e.type == "lcd-timing"; });
    ASSERT_NE(timing, events.end());
    EXPECT_NEAR(std::get<double>(*timing->get("frame_hz")), c.hz, c.hz * 1e-3);
    EXPECT_EQ(warnings("lcd-rate") - before, c.warned ? 1u : 0u);
  }
}

// A scroll moves the frame's start: LCDSADDR1 and LCDSADDR2 are written one
// after the other while the output is on, in either order. The controller
// takes them as a frame starts, so only what holds there is checked: the
// half-made change between the two writes is not reported, a change left
// inconsistent is, at the next frame and not at the write.
TEST_F(LcdModel, ScrollingChecksTheAddressesAsTheNextFrameTakesThem) {
  firmware_setup();
  frames(1);
  m.write(FB + 160, 0xf0000000, 4);  // line 1 of the buffer
  for (bool upper_first : {true, false}) {
    const uint32_t a = FB + (upper_first ? 160 : 0);
    const uint32_t saddr1 = 0x10000000 | ((a >> 22) << 21) | ((a & 0x3fffff) >> 1);
    const uint32_t saddr2 = ((a + 38400) & 0x3fffff) >> 1;
    if (upper_first) {
      w(LCDSADDR1, saddr1);
      w(LCDSADDR2, saddr2);
    } else {
      w(LCDSADDR2, saddr2);
      w(LCDSADDR1, saddr1);
    }
    frames(2);
    EXPECT_EQ(warnings("lcd"), 0u) << upper_first;
    EXPECT_EQ(lit(), (upper_first ? Pixels{{0, 0}} : Pixels{{0, 1}})) << upper_first;
  }
  w(LCDSADDR2, r(LCDSADDR2) + 2);
  EXPECT_EQ(warnings("lcd"), 0u);
  frames(1);
  EXPECT_EQ(warnings("lcd"), 1u);
}

// The LCD DMA counts address bits 21:1 only: a frame buffer that runs past
// its 4 MB bank is fetched on from the bank's start, which is reported.
TEST_F(LcdModel, AFrameBufferAcrossA4MbBoundaryWrapsToTheBankStart) {
  // A buffer that ends at the boundary stays inside its bank.
  firmware_setup(0x0c400000 - 38400);
  frames(1);
  EXPECT_EQ(warnings("lcd"), 0u);
  const uint32_t a = 0x0c3fc000;  // 16 KB below the boundary: 102.4 lines of 160 bytes
  firmware_setup(a);
  frames(1);
  EXPECT_EQ(warnings("lcd"), 1u);
  bool named = false;
  for (auto& e : events)
    if (e.type == "warning" && e.get_str("message").find("4 MB boundary") != std::string::npos &&
        e.get_str("message").find("LCDSADDR1.LCDBANK") != std::string::npos)
      named = true;
  EXPECT_TRUE(named);
  m.write(0x0c000000, 0xf0000000, 4);  // the bank's first word: byte 16384 of the frame
  m.write(0x0c400000, 0x0f000000, 4);  // past the boundary: never fetched
  frames(1);
  EXPECT_EQ(lit(), (Pixels{{128, 102}}));
}
