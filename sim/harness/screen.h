// What the board's LCD shows, for tests, scenarios and the UI: the
// displayed picture as grey levels, PNG screenshots of it, and the text on
// it read back with the firmware's own font.
//
// Text is read as the firmware draws it: BLACK (15) ink on WHITE (0) cells,
// 8x16 at single size and 16x32 at double size (each font pixel a 2x2
// block), at any pixel position. A cell reads as a character when its
// pixels are exactly that character's glyph; an all-white cell reads as a
// space. Characters whose glyphs are the same read as one of them (the
// upper- and lower-case n with a tilde read as the lower-case one).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "harness.h"

namespace zorl {

// --- the picture --------------------------------------------------------------

// The displayed picture: PANEL_WIDTH x PANEL_HEIGHT levels, row by row from
// the top, 0 white .. 15 black (all 0 while the panel is blank).
const std::vector<uint8_t>& screen_levels(Harness& h);
// The panel's grey for a level: 255 white .. 0 black.
constexpr uint8_t screen_grey(uint8_t level) { return uint8_t(255 - 17 * (level & 0xf)); }

// Levels (width x height) as a PNG at the panel's 16 greys, each pixel a
// scale x scale block. Throws HarnessError when it cannot.
std::vector<uint8_t> encode_screen_png(const std::vector<uint8_t>& levels, unsigned width,
                                       unsigned height, unsigned scale = 1);
// The same written to `path`, whole or not at all: a failed write (a full
// disk) leaves what was there and nothing beside it. Only a regular file is
// replaced. Throws HarnessError "cannot write PATH: why".
void write_screen_png(const std::string& path, const std::vector<uint8_t>& levels,
                      unsigned width, unsigned height, unsigned scale = 1);
// The displayed picture as a PNG.
void save_screenshot(Harness& h, const std::string& path, unsigned scale = 1);

// A PNG read back as 8-bit greys (for checking screenshots).
struct GreyImage {
  unsigned width = 0, height = 0;
  std::vector<uint8_t> grey;  // row by row
};
GreyImage load_png_grey(const std::string& path);

// --- the text -----------------------------------------------------------------

struct ScreenText {
  int x = 0, y = 0;   // top-left corner of the first cell
  bool x2 = false;    // double size
  std::string text;   // ISO-8859-1, as the reader reports it
};

// "\"MENU PRINCIPAL\" at 60,0 x2"
std::string describe(const ScreenText& t);
// The texts one after the other, or what the screen shows instead.
std::string describe_screen(const std::vector<ScreenText>& texts);

enum class TextSize { Any, Single, Double };

// The firmware's font table (256 glyphs of 16 bytes), read from the image's
// `font` symbol in simulated memory.
std::vector<uint8_t> firmware_font(Harness& h);

class ScreenReader {
 public:
  // A reader for the glyphs of a 4096-byte font table.
  explicit ScreenReader(std::vector<uint8_t> font);
  // A reader for the firmware's font.
  explicit ScreenReader(Harness& h);

  // Takes a picture to read: levels, row by row.
  void load(const std::vector<uint8_t>& levels, unsigned width, unsigned height);
  // Takes the displayed picture, unless it is the one already loaded.
  void look(Harness& h);

  // Every run of text: cells side by side on one line (up to three blank
  // cells inside a run read as spaces), trailing spaces dropped; where two
  // readings of the same pixels overlap, the one with more characters.
  // Ordered top to bottom, then left to right.
  const std::vector<ScreenText>& texts();
  // Where the text is (first match, top to bottom then left to right), at
  // `at` only if given, at the size asked for. A space in the text matches
  // a white cell.
  std::optional<ScreenText> find(std::string_view text,
                                 std::optional<std::pair<int, int>> at = std::nullopt,
                                 TextSize size = TextSize::Any);
  // The character whose glyph fills the cell at (x, y), ' ' for a white
  // cell, nothing when the cell is neither.
  std::optional<uint8_t> char_at(int x, int y, bool x2);
  // The text as the reader would report it (each character replaced by the
  // one that owns its glyph; blank glyphs by a space).
  std::string canonical(std::string_view text) const;

 private:
  struct Cell {
    int x, y;
    uint8_t code;
  };
  struct Key {
    uint64_t hi, lo;
    bool operator==(const Key& o) const { return hi == o.hi && lo == o.lo; }
  };
  const uint8_t* glyph(uint8_t code) const { return &font_[size_t(code) * 16]; }
  bool blank_glyph(uint8_t code) const;
  std::optional<uint8_t> lookup(const Key& k) const;
  void analyse();
  void index_cells();
  bool cell_is(int x, int y, int s, const uint8_t* g) const;
  bool cell_blank(int x, int y, int s) const;
  std::optional<uint8_t> read_cell(int x, int y, int s) const;
  bool text_at(int x, int y, int s, const std::vector<const uint8_t*>& glyphs) const;
  void build_runs();

  std::vector<uint8_t> font_;
  std::vector<std::pair<Key, uint8_t>> index_;  // sorted by key
  uint8_t canon_[256];
  // allowed_[r][b / 64] bit b % 64: b is row r of some glyph with ink
  uint64_t allowed_[16][4] = {};

  unsigned w_ = 0, h_ = 0;
  std::vector<uint8_t> levels_;
  // Per pixel: the 8 (or 16) pixels from it rightwards as bits, the first
  // one the top bit: ink (level 15) and paper (level 0). Pixels past the
  // right edge are neither, so no cell crosses the edge.
  std::vector<uint8_t> ink8_, paper8_;
  std::vector<uint16_t> ink16_, paper16_;
  // Column-wise running counts over the rows above: windows that are not
  // all ink or paper, windows with ink, windows not all paper.
  std::vector<uint16_t> impure_[2], inky_[2], nonwhite_[2];
  std::vector<Cell> cells_[2];
  std::vector<ScreenText> runs_;
  bool analysed_ = false;  // the masks and counts below
  bool cells_valid_ = false;
  bool runs_valid_ = false;
  const void* seen_lcd_ = nullptr;
  uint64_t seen_changes_ = ~0ull;
};

// For front ends: follows the displayed text and tells what it is once the
// picture has stopped changing for `settle` of virtual time (a screen being
// redrawn is not reported half drawn) and differs from what was told last.
class ScreenTextWatcher {
 public:
  explicit ScreenTextWatcher(Harness& h, Time settle = 50 * MS);
  // "MENU PRINCIPAL" at 60,0 x2; ... or "blank (why)": the news, if any.
  std::optional<std::string> poll();

 private:
  Harness& h_;
  ScreenReader reader_;
  Time settle_;
  uint64_t seen_ = ~0ull;
  Time changed_at_ = 0;
  bool told_ = true;
  std::string last_;
};

// A file name in the current directory not taken yet: zorl-screen-1.png,
// zorl-screen-2.png, ...
std::string next_screenshot_name();

}  // namespace zorl
