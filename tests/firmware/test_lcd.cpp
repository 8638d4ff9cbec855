// The display driver on the real image: pixels and their nibbles, lines,
// frames, text at both sizes, numbers, the wallpaper copy, the controller
// set-up, what the simulated panel then shows, and the font.
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <tuple>

#include "lcd_helpers.h"
#include "system/manifest.h"

using namespace zorl;
using namespace zorl::test;

namespace {

// Registers restated from the chip's manual.
constexpr uint32_t rLCDCON1 = 0x01f00000, rLCDCON2 = 0x01f00004, rLCDSADDR1 = 0x01f00008,
                   rLCDSADDR2 = 0x01f0000c, rLCDSADDR3 = 0x01f00010, rREDLUT = 0x01f00014,
                   rGREENLUT = 0x01f00018, rBLUELUT = 0x01f0001c, rLCDCON3 = 0x01f00040,
                   rDITHMODE = 0x01f00044, rPCOND = 0x01d2001c, rPUPD = 0x01d20024;

// How a 320x240 4-bit BMP's pixel data show, pixel by pixel: rows bottom-up,
// the left pixel in each byte's high nibble, index i as level 15 - i.
std::vector<uint8_t> picture_levels(const std::vector<uint8_t>& file, size_t header) {
  std::vector<uint8_t> out(320 * 240);
  for (unsigned y = 0; y < 240; ++y)
    for (unsigned x = 0; x < 320; ++x) {
      uint8_t b = file[header + (239 - y) * 160 + x / 2];
      uint8_t index = (x & 1) ? (b & 0xf) : (b >> 4);
      out[y * 320 + x] = uint8_t(15 - index);
    }
  return out;
}

size_t differences(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  size_t n = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) n += a[i] != b[i];
  return n + (a.size() > b.size() ? a.size() - b.size() : b.size() - a.size());
}

}  // namespace

// --- pixels, lines, frames ----------------------------------------------------------

TEST(LcdDraw, PixelWordsAndNibbleOrder) {
  Screen s = booted();
  struct Case {
    uint32_t x, y, word, value;
  } cases[] = {
      {0, 0, 0, 0xf0000000}, {7, 0, 0, 0x0000000f},  {1, 0, 0, 0x0f000000},
      {8, 0, 1, 0xf0000000}, {0, 1, 40, 0xf0000000}, {319, 239, 9599, 0x0000000f},
  };
  for (auto& c : cases) {
    s.call("lcd_clear");
    s.call("lcd_putpixel", {c.x, c.y, BLACK});
    EXPECT_EQ(s.word(c.word), c.value) << c.x << "," << c.y;
    size_t lit = 0;
    for (uint8_t l : s.levels()) lit += l != 0;
    EXPECT_EQ(lit, 1u) << c.x << "," << c.y;
  }
}

TEST(LcdDraw, EachLevelRoundTripsAndTheOtherSevenPixelsStay) {
  Screen s = booted();
  const uint32_t pattern = 0x9abcdef1;
  for (uint32_t x = 0; x < 8; ++x)
    for (uint32_t level = 0; level < 16; ++level) {
      s.h->write32(s.fb + 4 * 41, pattern);  // pixels 8..15 of row 1
      s.call("lcd_putpixel", {8 + x, 1, level});
      uint32_t shift = (7 - x) * 4;
      uint32_t want = (pattern & ~(0xfu << shift)) | (level << shift);
      ASSERT_EQ(s.word(41), want) << "x " << x << " level " << level;
      EXPECT_EQ(s.h->call("lcd_getpixel", {8 + x, 1}), level);
    }
}

TEST(LcdDraw, LinesAndFramesCoverExactlyTheirPixels) {
  struct Case {
    const char* name;
    const char* fn;
    std::vector<uint32_t> args;
    // The pixels that turn black.
    bool (*inside)(unsigned x, unsigned y);
  } cases[] = {
      {"3 short lines", "lcd_draw_hline", {5, 5, 10, BLACK, 3},
       [](unsigned x, unsigned y) { return x == 5 && y >= 10 && y <= 12; }},
      {"two right columns", "lcd_draw_vline", {0, 239, 318, BLACK, 2},
       [](unsigned x, unsigned) { return x >= 318; }},
      {"bottom row", "lcd_draw_hline", {0, 319, 239, BLACK, 1},
       [](unsigned, unsigned y) { return y == 239; }},
      {"hline of width 0", "lcd_draw_hline", {0, 319, 0, BLACK, 0},
       [](unsigned, unsigned) { return false; }},
      {"vline of width 0", "lcd_draw_vline", {0, 239, 0, BLACK, 0},
       [](unsigned, unsigned) { return false; }},
      {"xleft past xright", "lcd_draw_hline", {10, 5, 3, BLACK, 2},
       [](unsigned, unsigned) { return false; }},
      {"the standard frame", "lcd_draw_box", {10, 10, 310, 230, BLACK, 5},
       [](unsigned x, unsigned y) {
         bool outer = x >= 10 && x <= 310 && y >= 10 && y <= 230;
         bool inner = x >= 15 && x <= 305 && y >= 15 && y <= 225;
         return outer && !inner;
       }},
      {"frame of width 0", "lcd_draw_box", {10, 10, 310, 230, BLACK, 0},
       [](unsigned, unsigned) { return false; }},
  };
  Screen s = booted();
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    s.fill(0x33333333);  // level 3 everywhere: what is not drawn keeps it
    s.call(c.fn, c.args);
    auto got = s.levels();
    std::vector<uint8_t> want(320 * 240);
    for (unsigned y = 0; y < 240; ++y)
      for (unsigned x = 0; x < 320; ++x) want[y * 320 + x] = c.inside(x, y) ? BLACK : 3;
    EXPECT_EQ(differences(got, want), 0u);
  }
  // The corners named for the standard frame.
  s.fill(0x33333333);
  s.call("lcd_draw_box", {10, 10, 310, 230, BLACK, 5});
  EXPECT_EQ(s.px(10, 10), BLACK);
  EXPECT_EQ(s.px(14, 14), BLACK);
  EXPECT_EQ(s.px(310, 230), BLACK);
  EXPECT_EQ(s.px(306, 226), BLACK);
  EXPECT_EQ(s.px(15, 15), 3);
  EXPECT_EQ(s.px(305, 225), 3);
}

// --- text -----------------------------------------------------------------------------

TEST(LcdText, TheGlyphOfAFillsItsWholeCell) {
  Screen s = booted();
  s.fill(0x55555555);
  s.call("lcd_putchar", {0, 0, BLACK, 'A'});
  // A: 00 00 00 10 38 6c c6 c6 fe c6 c6 c6 00 00 00 00, one nibble per bit.
  const uint32_t rows[16] = {0,          0,          0,          0x000f0000, 0x00fff000, 0x0ff0ff00,
                             0xff000ff0, 0xff000ff0, 0xfffffff0, 0xff000ff0, 0xff000ff0, 0xff000ff0,
                             0,          0,          0,          0};
  for (unsigned r = 0; r < 16; ++r) {
    EXPECT_EQ(s.word(r * 40), rows[r]) << "row " << r;
    EXPECT_EQ(s.word(r * 40 + 1), 0x55555555u) << "the next cell, row " << r;
  }
  EXPECT_EQ(s.word(16 * 40), 0x55555555u) << "the row below the cell";
}

TEST(LcdText, DoubleSizeDoublesEveryFontPixel) {
  Screen s = booted();
  s.fill(0x55555555);
  s.call("lcd_putchar_x2", {0, 0, BLACK, 'A'});
  // Glyph row 3 is 0x10: screen rows 6 and 7, columns 6 and 7.
  for (unsigned r : {6u, 7u}) {
    EXPECT_EQ(s.word(r * 40), 0x000000ffu) << r;
    EXPECT_EQ(s.word(r * 40 + 1), 0u) << r;
  }
  // Glyph row 8 is 0xfe: rows 16 and 17.
  for (unsigned r : {16u, 17u}) {
    EXPECT_EQ(s.word(r * 40), 0xffffffffu) << r;
    EXPECT_EQ(s.word(r * 40 + 1), 0xffffff00u) << r;
  }
  for (unsigned r = 0; r < 6; ++r) EXPECT_EQ(s.word(r * 40), 0u) << r;
  for (unsigned r = 24; r < 32; ++r) EXPECT_EQ(s.word(r * 40 + 1), 0u) << r;
  EXPECT_EQ(s.word(2), 0x55555555u) << "the cell is 16 pixels wide";
  EXPECT_EQ(s.word(32 * 40), 0x55555555u) << "and 32 rows high";
  // Every pixel of the cell against the glyph from the image's own table.
  auto font = firmware_font(*s.h);
  for (unsigned y = 0; y < 32; ++y)
    for (unsigned x = 0; x < 16; ++x) {
      bool ink = font['A' * 16 + y / 2] & (0x80 >> (x / 2));
      ASSERT_EQ(s.px(x, y), ink ? BLACK : WHITE) << x << "," << y;
    }
}

TEST(LcdText, NumbersPrintExactlyTheirDigits) {
  struct Case {
    const char* fn;
    uint32_t value;
    const char* text;
  } cases[] = {
      {"lcd_putint", 0, "0"},
      {"lcd_putint", uint32_t(-7), "-7"},
      {"lcd_putint", 2147483647u, "2147483647"},
      {"lcd_putint", 0x80000000u, "-2147483648"},
      {"lcd_puthex", 0, "0"},
      {"lcd_puthex", 16, "10"},
      {"lcd_puthex", 0xabcdef, "abcdef"},
      {"lcd_puthex", 0xffffffffu, "ffffffff"},
      {"lcd_putint_x2", 0x80000000u, "-2147483648"},
      {"lcd_putint_x2", 10, "10"},
      {"lcd_puthex_x2", 0xffffffffu, "ffffffff"},
      {"lcd_puthex_x2", 0, "0"},
  };
  Screen s = booted();
  for (auto& c : cases) {
    SCOPED_TRACE(std::string(c.fn) + " " + c.text);
    bool x2 = std::string(c.fn).find("_x2") != std::string::npos;
    s.fill(0x55555555);
    s.call(c.fn, {8, 16, BLACK, c.value});
    ScreenReader r = s.reader_of_buffer();
    auto hit = r.find(c.text, std::pair{8, 16}, x2 ? TextSize::Double : TextSize::Single);
    EXPECT_TRUE(hit) << describe_screen(r.texts());
    // Nothing drawn past the last digit or before the first.
    unsigned end = 8 + unsigned(std::strlen(c.text)) * (x2 ? 16 : 8);
    EXPECT_EQ(s.px(end, 16), 5);
    EXPECT_EQ(s.px(7, 16), 5);
  }
}

TEST(LcdText, BlankGlyphsDrawWhiteCellsAndStillAdvance) {
  Screen s = booted();
  for (bool x2 : {false, true}) {
    SCOPED_TRACE(x2 ? "double" : "single");
    const unsigned adv = x2 ? 16 : 8, height = x2 ? 32 : 16;
    s.fill(0x55555555);
    s.puts(x2 ? "lcd_puts_x2" : "lcd_puts", 0, 0, "A\xa1" "B\nC");
    ScreenReader r = s.reader_of_buffer();
    const char want[] = {'A', ' ', 'B', ' ', 'C'};
    for (unsigned k = 0; k < 5; ++k)
      EXPECT_EQ(r.char_at(int(k * adv), 0, x2), std::optional<uint8_t>(want[k])) << k;
    EXPECT_EQ(s.px(5 * adv, 0), 5) << "five cells, no more";
    EXPECT_EQ(s.px(0, height), 5);
  }
  // Four spaces erase the cursor completely.
  s.call("lcd_clear");
  s.puts("lcd_puts", 88, 48, "--->");
  s.puts("lcd_puts", 88, 48, "    ");
  for (uint8_t l : s.levels()) ASSERT_EQ(l, 0);
}

// --- the wallpaper ------------------------------------------------------------------

TEST(LcdWallpaper, CopiesBottomUpRowsInWordOrderComplemented) {
  struct Case {
    const char* name;
    void (*make)(std::vector<uint8_t>& pixels);
  } cases[] = {
      {"all index 0", [](std::vector<uint8_t>& p) { std::fill(p.begin(), p.end(), 0x00); }},
      {"all index 15", [](std::vector<uint8_t>& p) { std::fill(p.begin(), p.end(), 0xff); }},
      {"indices 0..7 first",
       [](std::vector<uint8_t>& p) {
         std::fill(p.begin(), p.end(), 0xff);
         p[0] = 0x01, p[1] = 0x23, p[2] = 0x45, p[3] = 0x67;
       }},
      {"last row dark",
       [](std::vector<uint8_t>& p) {
         std::fill(p.begin(), p.end(), 0xff);
         std::fill(p.end() - 160, p.end(), 0x00);
       }},
      {"every byte different",
       [](std::vector<uint8_t>& p) {
         for (size_t i = 0; i < p.size(); ++i) p[i] = uint8_t(i * 7 + i / 160);
       }},
  };
  Screen s = booted();
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> file(118 + 38400);
    // A header whose bytes would show if any were copied.
    for (size_t i = 0; i < 118; ++i) file[i] = uint8_t(0x5a + i);
    std::vector<uint8_t> pixels(38400);
    c.make(pixels);
    std::copy(pixels.begin(), pixels.end(), file.begin() + 118);
    s.fill(0x12345678);
    s.call("lcd_putWallpaper", {s.h->stage(file.data(), file.size()), 118});
    EXPECT_EQ(differences(s.levels(), picture_levels(file, 118)), 0u);
  }
  // The literal cases, word by word.
  std::vector<uint8_t> file(118 + 38400, 0x00);
  s.call("lcd_putWallpaper", {s.h->stage(file.data(), file.size()), 118});
  for (uint32_t n = 0; n < 9600; ++n) ASSERT_EQ(s.word(n), 0xffffffffu) << n;
  std::fill(file.begin() + 118, file.end(), 0xff);
  file[118] = 0x01, file[119] = 0x23, file[120] = 0x45, file[121] = 0x67;
  s.call("lcd_putWallpaper", {s.h->stage(file.data(), file.size()), 118});
  EXPECT_EQ(s.word(9560), 0xfedcba98u);
  EXPECT_EQ(s.word(0), 0u);
}

TEST(LcdWallpaper, ThePicturesOfTheMediaShowInTheirGreys) {
  Screen s(std::make_unique<Harness>(with_media()));
  s.call("sys_init");
  s.call("lcd_init");
  s.call("lcd_on");
  size_t pictures = 0;
  for (auto& r : read_manifest(ZORL_TEST_MEDIA)) {
    if (r.path.size() < 4 || r.path.substr(r.path.size() - 4) != ".bmp") continue;
    SCOPED_TRACE(r.path);
    std::ifstream f(r.path, std::ios::binary);
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    ASSERT_EQ(file.size(), 38518u);
    s.call("lcd_putWallpaper", {r.addr, 118});
    auto want = picture_levels(file, 118);
    EXPECT_EQ(differences(s.levels(), want), 0u);
    s.frames();
    EXPECT_EQ(differences(screen_levels(*s.h), want), 0u) << "on the panel";
    ++pictures;
  }
  EXPECT_GE(pictures, 1u) << "the media set has pictures";
}

// --- the controller ---------------------------------------------------------------------

TEST(LcdController, InitProgramsEveryRegisterAndKeepsOtherClocks) {
  Screen s = booted();
  // Other drivers' clocks and stale lookup tables.
  s.h->write32(rCLKCON, s.h->read32(rCLKCON) | (1u << 14) | (1u << 8) | (1u << 3));
  uint32_t clkcon = s.h->read32(rCLKCON);
  ASSERT_FALSE(clkcon & (1u << 6)) << "the LCD clock starts off after sys_init";
  s.h->write32(rCLKCON, clkcon | (1u << 6));  // so that the stale values can be written
  s.h->write32(rREDLUT, 0x1234);
  s.h->write32(rGREENLUT, 0x5678);
  s.h->write32(rBLUELUT, 0x9abc);
  s.h->write32(rCLKCON, clkcon);
  s.call("lcd_init");
  EXPECT_EQ(s.h->read32(rCLKCON), clkcon | 0x4c0);
  const uint32_t a = s.fb;
  ASSERT_EQ(a >> 22, (a + 38400 - 1) >> 22) << "the buffer stays in one 4 MiB bank";
  struct Reg {
    uint32_t addr, value;
  } regs[] = {
      {rPCOND, 0xaaaa},
      {rPUPD, 0xff},
      {rDITHMODE, 0x12210},
      {0x01f00020, 0xa5a5},
      {0x01f00024, 0xba5da65},
      {0x01f00028, 0xa5a5f},
      {0x01f0002c, 0xd6b},
      {0x01f00030, 0xeb7b5ed},
      {0x01f00034, 0x7dbe},
      {0x01f00038, 0x7ebdf},
      {0x01f0003c, 0x7fdfbfe},
      {rREDLUT, 0},
      {rGREENLUT, 0},
      {rBLUELUT, 0},
      {rLCDCON2, 0x13cef},
      {rLCDCON3, 0},
      {rLCDSADDR1, 0x10000000 | ((a >> 22) << 21) | ((a & 0x3fffff) >> 1)},
      {rLCDSADDR2, ((a + 38400) & 0x3fffff) >> 1},
      {rLCDSADDR3, 0x50},
      {rLCDCON1, 0xd020},
  };
  for (auto& r : regs) EXPECT_EQ(s.h->read32(r.addr), r.value) << std::hex << r.addr;
  // The controller fetches exactly the buffer.
  LcdConfig c = s.h->board().hw().chip.lcd.config();
  EXPECT_EQ(c.start, a);
  EXPECT_EQ(c.end, a + 38400);
  EXPECT_EQ(s.h->call("lcd_status"), 0u);
}

TEST(LcdController, StatusFollowsOnAndOffAndOnlyEnvidMoves) {
  Screen s = booted();
  s.call("lcd_init");
  struct Step {
    const char* fn;
    uint32_t status;
  } steps[] = {{"lcd_on", 1}, {"lcd_on", 1}, {"lcd_off", 0}, {"lcd_off", 0}, {"lcd_on", 1}};
  for (auto& st : steps) {
    s.call(st.fn);
    EXPECT_EQ(s.h->call("lcd_status"), st.status) << st.fn;
    EXPECT_EQ(s.h->read32(rLCDCON1) & 1, st.status) << st.fn;
    EXPECT_EQ(s.h->read32(rLCDCON1) & 0x3ffffe, 0xd020u) << st.fn;
  }
}

TEST(LcdController, ThePanelShowsTheBufferOnlyWhileTheOutputIsOn) {
  Screen s = booted();
  const Lcd& lcd = s.h->board().hw().chip.lcd;
  s.call("lcd_clear");
  s.call("lcd_putchar", {100, 100, BLACK, 'Z'});
  s.frames();
  EXPECT_FALSE(lcd.showing()) << "not set up yet";
  s.call("lcd_init");
  s.frames();
  EXPECT_FALSE(lcd.showing()) << "set up, output off";
  s.call("lcd_on");
  s.frames();
  EXPECT_TRUE(lcd.showing());
  EXPECT_EQ(differences(screen_levels(*s.h), s.levels()), 0u);
  // At 64 MHz a frame is 240 lines of 80 x 26 + 8 MCLKs.
  EXPECT_EQ(lcd.frame_time(), 240u * (80 * 26 + 8) * period_of(64000000));
  s.call("lcd_off");
  EXPECT_FALSE(lcd.showing());
  for (uint8_t l : screen_levels(*s.h)) ASSERT_EQ(l, 0);
}

// --- a picture of the font ---------------------------------------------------------------

// Draws all 256 glyphs with the firmware's own lcd_putchar, in two panels of
// eight rows of sixteen, and saves the panel as it shows them. The picture
// in docs/ must be the one this draws.
TEST(LcdFont, PictureOfEveryGlyph) {
  Screen s = booted();
  s.call("lcd_init");
  s.call("lcd_clear");
  auto hex = [](unsigned v) { return uint32_t("0123456789abcdef"[v & 15]); };
  s.puts("lcd_puts", 40, 0, "font8x16: code = row + column");
  std::vector<std::tuple<uint32_t, uint32_t, unsigned>> cells;
  for (unsigned panel = 0; panel < 2; ++panel) {
    const uint32_t x0 = 8 + 160 * panel;
    for (unsigned c = 0; c < 16; ++c) s.call("lcd_putchar", {x0 + 24 + 8 * c, 20, BLACK, hex(c)});
    for (unsigned r = 0; r < 8; ++r) {
      const unsigned row = panel * 128 + r * 16;
      const uint32_t y = 44 + 24 * r;
      s.call("lcd_putchar", {x0, y, BLACK, hex(row >> 4)});
      s.call("lcd_putchar", {x0 + 8, y, BLACK, hex(row)});
      s.call("lcd_draw_hline", {x0 + 24, x0 + 24 + 127, y + 19, 5, 1});
      for (unsigned c = 0; c < 16; ++c) {
        s.call("lcd_putchar", {x0 + 24 + 8 * c, y, BLACK, row + c});
        cells.emplace_back(x0 + 24 + 8 * c, y, row + c);
      }
    }
  }
  s.call("lcd_draw_vline", {20, 235, 163, 10, 1});
  s.call("lcd_on");
  s.frames();

  // Every glyph reads back as its own character.
  ScreenReader r(*s.h);
  r.look(*s.h);
  for (auto& [x, y, code] : cells) {
    std::string want = r.canonical(std::string(1, char(code)));
    EXPECT_EQ(r.char_at(int(x), int(y), false), std::optional<uint8_t>(uint8_t(want[0])))
        << "code " << code;
  }
  EXPECT_EQ(r.canonical("\xd1"), "\xf1");

  std::string built = std::string(ZORL_TEST_IMAGES) + "/../docs";
  ::mkdir(built.c_str(), 0777);
  save_screenshot(*s.h, built + "/font.png", 2);
  GreyImage now = load_png_grey(built + "/font.png");
  std::string docs = std::string(ZORL_SOURCE_DIR) + "/docs/font.png";
  GreyImage kept;
  try {
    kept = load_png_grey(docs);
  } catch (const HarnessError& e) {
    FAIL() << e.what() << ": copy " << built << "/font.png there";
  }
  EXPECT_TRUE(kept.width == now.width && kept.height == now.height && kept.grey == now.grey)
      << docs << " is not what the font draws now: copy " << built << "/font.png over it";
}
