#include "screen.h"

#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "../core/files.h"
#include "scenario.h"

namespace zorl {

// --- the picture --------------------------------------------------------------------

const std::vector<uint8_t>& screen_levels(Harness& h) { return h.board().hw().chip.lcd.picture(); }

namespace {

// libpng's errors end the encoding with their message (libpng would print
// them on standard error otherwise); warnings are not for the user.
struct PngSink {
  std::vector<uint8_t> bytes;
  std::string error;
};

void on_png_error(png_structp png, png_const_charp message) {
  static_cast<PngSink*>(png_get_error_ptr(png))->error = message ? message : "";
  png_longjmp(png, 1);
}
void on_png_warning(png_structp, png_const_charp) {}
void append_png(png_structp png, png_bytep data, png_size_t n) {
  auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
  sink->bytes.insert(sink->bytes.end(), data, data + n);
}
void flush_nothing(png_structp) {}

}  // namespace

std::vector<uint8_t> encode_screen_png(const std::vector<uint8_t>& levels, unsigned width,
                                       unsigned height, unsigned scale) {
  if (scale < 1 || scale > 16) throw HarnessError("screenshot scale must be 1..16");
  if (levels.size() != size_t(width) * height)
    throw HarnessError("screenshot: " + std::to_string(levels.size()) + " levels for a " +
                       std::to_string(width) + " x " + std::to_string(height) + " picture");
  const unsigned W = width * scale, H = height * scale;
  // Four-bit greyscale: sample 15 - level is grey 17 x (15 - level), that is
  // exactly 255 - 17 x level, the panel's 16 greys and nothing in between.
  std::vector<std::vector<png_byte>> rows(H, std::vector<png_byte>((W + 1) / 2, 0));
  for (unsigned y = 0; y < H; ++y)
    for (unsigned x = 0; x < W; ++x) {
      uint8_t sample = uint8_t(15 - (levels[size_t(y / scale) * width + x / scale] & 0xf));
      rows[y][x / 2] |= (x & 1) ? sample : uint8_t(sample << 4);
    }
  std::vector<png_bytep> ptrs(H);
  for (unsigned y = 0; y < H; ++y) ptrs[y] = rows[y].data();

  PngSink sink;
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, on_png_error, on_png_warning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    throw HarnessError("screenshot: PNG encoding failed" +
                       (sink.error.empty() ? "" : ": " + sink.error));
  }
  png_set_write_fn(png, &sink, append_png, flush_nothing);
  png_set_IHDR(png, info, W, H, 4, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_image(png, ptrs.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::move(sink.bytes);
}

void write_screen_png(const std::string& path, const std::vector<uint8_t>& levels,
                      unsigned width, unsigned height, unsigned scale) {
  std::vector<uint8_t> bytes = encode_screen_png(levels, width, height, scale);
  // Only a file is replaced: a device or a directory of that name is left
  // as it is.
  if (std::string why = output_file_problem(path); !why.empty())
    throw HarnessError("cannot write " + path + ": " + why);
  // Through a file of its own beside it, renamed over it once every byte is
  // written: a full disk leaves the old picture (or none), never half a PNG.
  std::string part = path + ".XXXXXX.part";
  int fd = ::mkstemps(part.data(), 5);
  if (fd < 0) throw HarnessError("cannot write " + path + ": " + std::strerror(errno));
  auto failed = [&](int err) {
    ::unlink(part.c_str());
    return HarnessError("cannot write " + path + ": " + std::strerror(err));
  };
  // mkstemps makes the file for its owner only; a screenshot gets the mode
  // a new file would have.
  mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
  for (size_t done = 0; done < bytes.size();) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int err = n < 0 ? errno : EIO;
      ::close(fd);
      throw failed(err);
    }
    done += size_t(n);
  }
  if (::close(fd) != 0) throw failed(errno);
  if (::rename(part.c_str(), path.c_str()) != 0) throw failed(errno);
}

void save_screenshot(Harness& h, const std::string& path, unsigned scale) {
  const Lcd& lcd = h.board().hw().chip.lcd;
  write_screen_png(path, lcd.picture(), lcd.width(), lcd.height(), scale);
}

GreyImage load_png_grey(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) throw HarnessError("cannot read " + path + ": " + std::strerror(errno));
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  GreyImage img;
  std::vector<png_bytep> ptrs;
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    throw HarnessError("cannot read " + path + ": not a PNG file, or a damaged one");
  }
  png_init_io(png, f);
  png_read_info(png, info);
  png_byte type = png_get_color_type(png, info), depth = png_get_bit_depth(png, info);
  if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (type == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (depth == 16) png_set_strip_16(png);
  if (type & PNG_COLOR_MASK_ALPHA) png_set_strip_alpha(png);
  if (type == PNG_COLOR_TYPE_PALETTE || (type & PNG_COLOR_MASK_COLOR))
    png_set_rgb_to_gray_fixed(png, 1, -1, -1);
  png_read_update_info(png, info);
  img.width = png_get_image_width(png, info);
  img.height = png_get_image_height(png, info);
  img.grey.assign(size_t(img.width) * img.height, 0);
  ptrs.resize(img.height);
  for (unsigned y = 0; y < img.height; ++y) ptrs[y] = img.grey.data() + size_t(y) * img.width;
  png_read_image(png, ptrs.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(f);
  return img;
}

// --- the text -------------------------------------------------------------------------

std::string describe(const ScreenText& t) {
  return quote_latin1(t.text) + " at " + std::to_string(t.x) + "," + std::to_string(t.y) +
         (t.x2 ? " x2" : "");
}

std::string describe_screen(const std::vector<ScreenText>& texts) {
  if (texts.empty()) return "no text";
  std::string out;
  for (auto& t : texts) out += (out.empty() ? "" : "; ") + describe(t);
  return out;
}

std::vector<uint8_t> firmware_font(Harness& h) {
  auto a = h.board().image().address_of("font");
  if (!a) throw HarnessError("the firmware image has no 'font' symbol: its text cannot be read");
  // A font elsewhere (open bus, the register window, past the end of the
  // address space) would read as zeros: every screen would look blank.
  if (!h.board().image().holds(*a, 256 * 16))
    throw HarnessError("the firmware image's 'font' symbol (" + hex32(*a) +
                       ") does not lie in the image: its text cannot be read");
  return h.read_bytes(*a, 256 * 16);
}

namespace {

constexpr int CELL_W[2] = {8, 16}, CELL_H[2] = {16, 32};
constexpr int MAX_GAP = 3;  // blank cells a run may hold between two characters

uint16_t expand(uint8_t b) {
  uint16_t e = 0;
  for (int i = 0; i < 8; ++i)
    if (b & (0x80 >> i)) e |= uint16_t(0xc000 >> (2 * i));
  return e;
}

// The byte a 16-pixel row of 2-pixel blocks came from, if it is one.
std::optional<uint8_t> compress(uint16_t e) {
  if ((e ^ (e >> 1)) & 0x5555) return std::nullopt;
  uint8_t b = 0;
  for (int i = 0; i < 8; ++i)
    if (e & (0x8000 >> (2 * i))) b |= uint8_t(0x80 >> i);
  return b;
}

}  // namespace

ScreenReader::ScreenReader(std::vector<uint8_t> font) : font_(std::move(font)) {
  if (font_.size() != 256 * 16) throw HarnessError("a font table is 256 glyphs of 16 bytes");
  for (int c = 0; c < 256; ++c) {
    if (blank_glyph(uint8_t(c))) continue;
    const uint8_t* g = glyph(uint8_t(c));
    Key k{0, 0};
    for (int r = 0; r < 8; ++r) k.hi = (k.hi << 8) | g[r];
    for (int r = 8; r < 16; ++r) k.lo = (k.lo << 8) | g[r];
    for (int r = 0; r < 16; ++r) allowed_[r][g[r] / 64] |= 1ull << (g[r] % 64);
    bool seen = false;
    for (auto& e : index_)
      if (e.first == k) {
        // Upper- and lower-case n with a tilde share a glyph: it is the
        // lower-case one. Otherwise the first code keeps it.
        if (c == 0xf1) e.second = 0xf1;
        seen = true;
      }
    if (!seen) index_.push_back({k, uint8_t(c)});
  }
  std::sort(index_.begin(), index_.end(), [](auto& a, auto& b) {
    return a.first.hi != b.first.hi ? a.first.hi < b.first.hi : a.first.lo < b.first.lo;
  });
  for (int c = 0; c < 256; ++c) {
    if (blank_glyph(uint8_t(c))) {
      canon_[c] = ' ';
      continue;
    }
    const uint8_t* g = glyph(uint8_t(c));
    Key k{0, 0};
    for (int r = 0; r < 8; ++r) k.hi = (k.hi << 8) | g[r];
    for (int r = 8; r < 16; ++r) k.lo = (k.lo << 8) | g[r];
    canon_[c] = *lookup(k);
  }
}

ScreenReader::ScreenReader(Harness& h) : ScreenReader(firmware_font(h)) {}

bool ScreenReader::blank_glyph(uint8_t code) const {
  const uint8_t* g = glyph(code);
  return std::all_of(g, g + 16, [](uint8_t b) { return b == 0; });
}

std::optional<uint8_t> ScreenReader::lookup(const Key& k) const {
  auto it = std::lower_bound(index_.begin(), index_.end(), k, [](auto& e, const Key& key) {
    return e.first.hi != key.hi ? e.first.hi < key.hi : e.first.lo < key.lo;
  });
  if (it == index_.end() || !(it->first == k)) return std::nullopt;
  return it->second;
}

std::string ScreenReader::canonical(std::string_view text) const {
  std::string out;
  for (unsigned char c : text) out += char(canon_[c]);
  return out;
}

void ScreenReader::look(Harness& h) {
  const Lcd& lcd = h.board().hw().chip.lcd;
  if (&lcd == seen_lcd_ && lcd.changes() == seen_changes_) return;
  load(lcd.picture(), lcd.width(), lcd.height());
  seen_lcd_ = &lcd;
  seen_changes_ = lcd.changes();
}

void ScreenReader::load(const std::vector<uint8_t>& levels, unsigned width, unsigned height) {
  if (levels.size() != size_t(width) * height)
    throw HarnessError("screen reader: picture size does not match its dimensions");
  levels_ = levels;
  w_ = width;
  h_ = height;
  seen_lcd_ = nullptr;
  // Read lazily: a query at a given place looks at its own cells only.
  analysed_ = cells_valid_ = runs_valid_ = false;
}

void ScreenReader::analyse() {
  if (analysed_) return;
  analysed_ = true;
  const size_t n = size_t(w_) * h_;
  ink8_.assign(n, 0);
  paper8_.assign(n, 0);
  ink16_.assign(n, 0);
  paper16_.assign(n, 0);
  for (unsigned y = 0; y < h_; ++y) {
    uint16_t ink = 0, paper = 0;  // the window starting one pixel to the right
    for (unsigned x = w_; x-- > 0;) {
      size_t i = size_t(y) * w_ + x;
      uint8_t lv = levels_[i];
      ink = uint16_t((ink >> 1) | (lv == 15 ? 0x8000 : 0));
      paper = uint16_t((paper >> 1) | (lv == 0 ? 0x8000 : 0));
      ink16_[i] = ink;
      paper16_[i] = paper;
      ink8_[i] = uint8_t(ink >> 8);
      paper8_[i] = uint8_t(paper >> 8);
    }
  }
  for (int s = 0; s < 2; ++s) {
    impure_[s].assign(n + w_, 0);
    inky_[s].assign(n + w_, 0);
    nonwhite_[s].assign(n + w_, 0);
  }
  for (unsigned y = 0; y < h_; ++y)
    for (unsigned x = 0; x < w_; ++x) {
      size_t i = size_t(y) * w_ + x, next = i + w_;
      bool imp8 = uint8_t(ink8_[i] | paper8_[i]) != 0xff;
      bool imp16 = uint16_t(ink16_[i] | paper16_[i]) != 0xffff;
      impure_[0][next] = uint16_t(impure_[0][i] + imp8);
      inky_[0][next] = uint16_t(inky_[0][i] + (ink8_[i] != 0));
      nonwhite_[0][next] = uint16_t(nonwhite_[0][i] + (paper8_[i] != 0xff));
      impure_[1][next] = uint16_t(impure_[1][i] + imp16);
      inky_[1][next] = uint16_t(inky_[1][i] + (ink16_[i] != 0));
      nonwhite_[1][next] = uint16_t(nonwhite_[1][i] + (paper16_[i] != 0xffff));
    }
}

// Index every cell that holds a glyph with ink, when a search or the list of
// texts first needs it (a query at a given place never does). Most
// positions fail on the running counts alone; the rest on a row no glyph has.
void ScreenReader::index_cells() {
  if (cells_valid_) return;
  cells_valid_ = true;
  analyse();
  for (int s = 0; s < 2; ++s) {
    cells_[s].clear();
    const int cw = CELL_W[s], ch = CELL_H[s];
    for (int y = 0; y + ch <= int(h_); ++y)
      for (int x = 0; x + cw <= int(w_); ++x) {
        size_t top = size_t(y) * w_ + x, bottom = size_t(y + ch) * w_ + x;
        if (impure_[s][bottom] != impure_[s][top] || inky_[s][bottom] == inky_[s][top]) continue;
        if (auto c = read_cell(x, y, s); c && *c != ' ') cells_[s].push_back({x, y, *c});
      }
  }
}

std::optional<uint8_t> ScreenReader::read_cell(int x, int y, int s) const {
  const int cw = CELL_W[s], ch = CELL_H[s];
  if (x < 0 || y < 0 || x + cw > int(w_) || y + ch > int(h_)) return std::nullopt;
  size_t top = size_t(y) * w_ + x, bottom = size_t(y + ch) * w_ + x;
  if (nonwhite_[s][bottom] == nonwhite_[s][top]) return ' ';
  if (impure_[s][bottom] != impure_[s][top]) return std::nullopt;
  Key k{0, 0};
  for (int r = 0; r < 16; ++r) {
    uint8_t b;
    if (s == 0) {
      b = ink8_[size_t(y + r) * w_ + x];
    } else {
      uint16_t a = ink16_[size_t(y + 2 * r) * w_ + x], a2 = ink16_[size_t(y + 2 * r + 1) * w_ + x];
      if (a != a2) return std::nullopt;
      auto c = compress(a);
      if (!c) return std::nullopt;
      b = *c;
    }
    if (!(allowed_[r][b / 64] >> (b % 64) & 1)) return std::nullopt;
    (r < 8 ? k.hi : k.lo) = ((r < 8 ? k.hi : k.lo) << 8) | b;
  }
  return lookup(k);
}

std::optional<uint8_t> ScreenReader::char_at(int x, int y, bool x2) {
  analyse();
  return read_cell(x, y, x2 ? 1 : 0);
}

// These two look at the picture itself, so that a query at a given place
// needs no analysis of the rest.
bool ScreenReader::cell_blank(int x, int y, int s) const {
  if (x < 0 || y < 0 || x + CELL_W[s] > int(w_) || y + CELL_H[s] > int(h_)) return false;
  for (int r = 0; r < CELL_H[s]; ++r) {
    const uint8_t* row = &levels_[size_t(y + r) * w_ + x];
    if (std::any_of(row, row + CELL_W[s], [](uint8_t lv) { return lv != 0; })) return false;
  }
  return true;
}

bool ScreenReader::cell_is(int x, int y, int s, const uint8_t* g) const {
  if (x < 0 || y < 0 || x + CELL_W[s] > int(w_) || y + CELL_H[s] > int(h_)) return false;
  for (int r = 0; r < CELL_H[s]; ++r) {
    const uint8_t* row = &levels_[size_t(y + r) * w_ + x];
    uint16_t bits = s == 0 ? uint16_t(g[r] << 8) : expand(g[r / 2]);  // top bit: leftmost pixel
    for (int c = 0; c < CELL_W[s]; ++c)
      if (row[c] != ((bits << c) & 0x8000 ? 15 : 0)) return false;
  }
  return true;
}

bool ScreenReader::text_at(int x, int y, int s,
                           const std::vector<const uint8_t*>& glyphs) const {
  for (size_t k = 0; k < glyphs.size(); ++k) {
    int cx = x + int(k) * CELL_W[s];
    const uint8_t* g = glyphs[k];
    bool blank = std::all_of(g, g + 16, [](uint8_t b) { return b == 0; });
    if (blank ? !cell_blank(cx, y, s) : !cell_is(cx, y, s, g)) return false;
  }
  return true;
}

std::optional<ScreenText> ScreenReader::find(std::string_view text,
                                             std::optional<std::pair<int, int>> at,
                                             TextSize size) {
  if (text.empty() || !w_) return std::nullopt;
  std::vector<const uint8_t*> glyphs;
  for (unsigned char c : text) glyphs.push_back(glyph(c));
  std::vector<int> sizes;
  if (size != TextSize::Double) sizes.push_back(0);
  if (size != TextSize::Single) sizes.push_back(1);

  std::optional<ScreenText> best;
  auto consider = [&](int x, int y, int s) {
    if (!best || std::make_pair(y, x) < std::make_pair(best->y, best->x))
      best = ScreenText{x, y, s == 1, canonical(text)};
  };
  size_t anchor = 0;
  while (anchor < text.size() && blank_glyph(uint8_t(text[anchor]))) ++anchor;
  for (int s : sizes) {
    if (at) {
      if (text_at(at->first, at->second, s, glyphs)) consider(at->first, at->second, s);
    } else if (anchor < text.size()) {
      index_cells();
      uint8_t code = canon_[uint8_t(text[anchor])];
      int back = int(anchor) * CELL_W[s];
      for (auto& c : cells_[s])
        if (c.code == code && text_at(c.x - back, c.y, s, glyphs)) {
          consider(c.x - back, c.y, s);
          break;  // cells are in reading order: the first is the best of this size
        }
    } else {
      // Only spaces: somewhere white enough for them.
      for (int y = 0; y + CELL_H[s] <= int(h_) && !best; ++y)
        for (int x = 0; x + CELL_W[s] <= int(w_); ++x)
          if (text_at(x, y, s, glyphs)) {
            consider(x, y, s);
            break;
          }
    }
  }
  return best;
}

const std::vector<ScreenText>& ScreenReader::texts() {
  if (!runs_valid_) build_runs();
  return runs_;
}

void ScreenReader::build_runs() {
  struct Run {
    ScreenText t;
    int s, next_x, chars = 0, penalty = 0;
  };
  // How far a glyph's ink sits from the middle of its cell, in half rows:
  // decides between two readings of the same strokes (a '-' also reads as a
  // '_' six rows higher), for the reading nearer the middle.
  auto penalty = [this](uint8_t code) {
    const uint8_t* g = glyph(code);
    int lo = 16, hi = -1;
    for (int r = 0; r < 16; ++r)
      if (g[r]) lo = std::min(lo, r), hi = std::max(hi, r);
    return hi < 0 ? 0 : std::abs(lo + hi - 15);
  };
  index_cells();
  std::vector<Run> all;
  for (int s = 0; s < 2; ++s) {
    const int adv = CELL_W[s];
    std::vector<Run> open;
    int open_y = -1;
    for (auto& c : cells_[s]) {  // in reading order
      if (c.y != open_y) {
        for (auto& r : open) all.push_back(std::move(r));
        open.clear();
        open_y = c.y;
      }
      bool placed = false;
      for (auto& r : open) {
        int gap = c.x - r.next_x;
        if (gap < 0 || gap % adv || gap / adv > MAX_GAP) continue;
        bool white = true;
        for (int k = 0; k < gap / adv && white; ++k) white = cell_blank(r.next_x + k * adv, c.y, s);
        if (!white) continue;
        r.t.text.append(size_t(gap / adv), ' ');
        r.t.text += char(c.code);
        r.next_x = c.x + adv;
        ++r.chars;
        r.penalty += penalty(c.code);
        placed = true;
        break;
      }
      if (!placed) {
        Run r{ScreenText{c.x, c.y, s == 1, std::string(1, char(c.code))}, s, c.x + adv, 1,
              penalty(c.code)};
        open.push_back(std::move(r));
      }
    }
    for (auto& r : open) all.push_back(std::move(r));
  }
  // Two readings of the same pixels: keep the one with more characters,
  // then the one nearer the cells' middle, then the first in reading order.
  std::stable_sort(all.begin(), all.end(), [](const Run& a, const Run& b) {
    if (a.chars != b.chars) return a.chars > b.chars;
    if (a.penalty != b.penalty) return a.penalty < b.penalty;
    return std::make_pair(a.t.y, a.t.x) < std::make_pair(b.t.y, b.t.x);
  });
  std::vector<const Run*> kept;
  for (auto& r : all) {
    int x0 = r.t.x, y0 = r.t.y, x1 = r.next_x, y1 = r.t.y + CELL_H[r.s];
    bool overlaps = std::any_of(kept.begin(), kept.end(), [&](const Run* k) {
      return x0 < k->next_x && k->t.x < x1 && y0 < k->t.y + CELL_H[k->s] && k->t.y < y1;
    });
    if (!overlaps) kept.push_back(&r);
  }
  runs_.clear();
  for (auto* r : kept) runs_.push_back(r->t);
  std::sort(runs_.begin(), runs_.end(), [](const ScreenText& a, const ScreenText& b) {
    return std::make_pair(a.y, a.x) < std::make_pair(b.y, b.x);
  });
  runs_valid_ = true;
}

// --- for front ends ----------------------------------------------------------------------

ScreenTextWatcher::ScreenTextWatcher(Harness& h, Time settle) : h_(h), reader_(h), settle_(settle) {}

std::optional<std::string> ScreenTextWatcher::poll() {
  const Lcd& lcd = h_.board().hw().chip.lcd;
  if (lcd.changes() != seen_) {
    seen_ = lcd.changes();
    changed_at_ = h_.now();
    told_ = false;
    return std::nullopt;
  }
  if (told_ || h_.now() - changed_at_ < settle_) return std::nullopt;
  told_ = true;
  std::string now;
  if (!lcd.showing()) {
    now = "blank (" + lcd.blank_reason() + ")";
  } else {
    reader_.look(h_);
    now = describe_screen(reader_.texts());
  }
  if (now == last_) return std::nullopt;
  last_ = now;
  return now;
}

std::string next_screenshot_name() {
  for (unsigned n = 1;; ++n) {
    std::string name = "zorl-screen-" + std::to_string(n) + ".png";
    struct stat st;
    if (::stat(name.c_str(), &st) != 0) return name;
  }
}

}  // namespace zorl
