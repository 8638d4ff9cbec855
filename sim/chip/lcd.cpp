/*
 * Turning ENVID on starts a chain of frame events: start_frame() latches the frame's length and
 * schedules end_frame(), which shows the picture and starts the next frame. show() asks
 * blank_cause() whether a picture can appear, has fetch() gather the bytes, decodes them to grey
 * levels and hands them to publish(), which drops repeats and emits the event. Progress through a
 * frame is cycles_done_ plus the time since seg_time_; LINECNT and the clock-change handler both
 * work from it. Registers are decoded anew by config() at each use, while timing stays as latched
 * until the next frame.
 */
#include "lcd.h"

#include "../core/regs.h"

#include <algorithm>
#include <cstdio>

namespace zorl {

namespace {

// By offset / 4. The dithering patterns reset to the manual's defaults.
constexpr Reg REG_INFO[] = {
    {"LCDCON1", 0x00, 0, 0x003fffff},  // LINECNT (31:22) is read-only
    {"LCDCON2", 0x04, 0, 0xffffffff},         {"LCDSADDR1", 0x08, 0, 0x1fffffff},
    {"LCDSADDR2", 0x0c, 0, 0x3fffffff},       {"LCDSADDR3", 0x10, 0, 0x000fffff},
    {"REDLUT", 0x14, 0, 0xffffffff},          {"GREENLUT", 0x18, 0, 0xffffffff},
    {"BLUELUT", 0x1c, 0, 0x0000ffff},         {"DP1_2", 0x20, 0xa5a5, 0xffff},
    {"DP4_7", 0x24, 0xba5da65, 0xfffffff},    {"DP3_5", 0x28, 0xa5a5f, 0xfffff},
    {"DP2_3", 0x2c, 0xd6b, 0xfff},            {"DP5_7", 0x30, 0xeb7b5ed, 0xfffffff},
    {"DP3_4", 0x34, 0x7dbe, 0xffff},          {"DP4_5", 0x38, 0x7ebdf, 0xfffff},
    {"DP6_7", 0x3c, 0x7fdfbfe, 0xfffffff},    {"LCDCON3", 0x40, 0, 0x1},
    {"DITHMODE", 0x44, 0, 0x7ffff},
};
// Registers are found by offset / 4 in this table, so a missing or misplaced row would give every
// later register the wrong name, reset value and mask.
static_assert(sizeof REG_INFO / sizeof REG_INFO[0] == 18);

// These are indices into r_ and REG_INFO, not byte offsets: LCDCON3 at offset 0x40 is 16.
enum : unsigned { R_LCDCON1 = 0, R_LCDCON2, R_LCDSADDR1, R_LCDSADDR2, R_LCDSADDR3, R_LCDCON3 = 16 };

constexpr uint32_t BANK_SPAN = 0x400000;  // the DMA counts address bits 21:1 only
// Reasons are compared as text in blank() and publish(). Using one string for the constructor, the
// write, the reset and blank_cause() keeps the same condition from counting as a new one.
constexpr const char* OUTPUT_OFF = "the video output is off (LCDCON1 ENVID = 0)";

uint64_t fnv1a(const std::vector<uint8_t>& v) {
  uint64_t h = 1469598103934665603ull;
  for (uint8_t b : v) h = (h ^ b) * 1099511628211ull;
  return h;
}


}  // namespace

// With HOZVAL 79, CLKVAL 10, both VLINE times at 4 and LINEBLANK 0, a line takes 80 * 20 + 4 + 4 =
// 1608 cycles.
uint64_t LcdConfig::line_cycles() const {
  // A CLKVAL of 0 gives no VCLK at all; the frame is timed as if it were 1
  // so that the controller's frames stay observable while it is reported.
  uint64_t vclk = 2 * uint64_t(std::max(clkval, 1u));
  return (hozval + 1) * vclk + wlh_clocks + wdly_clocks + lineblank;
}

// The initial picture, flag and reason are just what blank(OUTPUT_OFF) would publish, so a reset()
// before the output is ever enabled emits no "screen" event.
Lcd::Lcd(Context& ctx, Bus& bus, unsigned panel_width, unsigned panel_height)
    : Device(ctx, "lcd"),
      bus_(bus),
      panel_w_(panel_width),
      panel_h_(panel_height),
      frame_event_(ctx, "lcd-frame", [this](Time) { end_frame(); }),
      picture_(size_t(panel_width) * panel_height, 0),
      reason_(OUTPUT_OFF) {
  for (unsigned i = 0; i < REGS; ++i) r_[i] = REG_INFO[i].reset;
  clock.assign(true);  // clocked at power-on
  ctx.on_clock_change([this] {
    // With no frame running there is nothing to rescale: start_frame() reads the clock afresh.
    if (!frame_event_.pending()) return;
    // Keep the cycles already sent; the rest of the frame runs at the new clock.
    cycles_done_ += (ctx_.now() - seg_time_) / seg_cycle_;
    // The old cycle length has to be used for the division above before it is replaced here. For a
    // frame of 1000 cycles with 400 done, the event is set again for 600 cycles of the new length.
    seg_time_ = ctx_.now();
    seg_cycle_ = ctx_.cycle_time();
    frame_event_.cancel();
    // The comparison keeps the unsigned subtraction from wrapping when the count has already
    // reached the frame's end; the event is then scheduled with no delay.
    uint64_t left = frame_cycles_ > cycles_done_ ? frame_cycles_ - cycles_done_ : 0;
    frame_event_.schedule_in(left * seg_cycle_);
  });
}

// For example, LCDSADDR1 = 0x16080000 decodes to MODESEL 2, bank 0x30 (bank_base 0x0c000000) and
// LCDBASEU 0x80000, so start is 0x0c100000. The base fields count half-words, hence the shift by
// one.
LcdConfig Lcd::config() const {
  LcdConfig c;
  uint32_t c1 = r_[R_LCDCON1], c2 = r_[R_LCDCON2];
  uint32_t a1 = r_[R_LCDSADDR1], a2 = r_[R_LCDSADDR2], a3 = r_[R_LCDSADDR3];
  c.envid = c1 & 1;
  c.invvd = (c1 >> 1) & 1;
  c.polarity_bits = (c1 >> 2) & 7;
  c.dismode = (c1 >> 5) & 3;
  c.mmode = (c1 >> 7) & 1;
  // The two-bit codes 0..3 stand for 4, 8, 12 and 16 clocks, here and for the VLINE pulse below.
  c.wdly_clocks = 4 * (((c1 >> 8) & 3) + 1);
  c.wlh_clocks = 4 * (((c1 >> 10) & 3) + 1);
  c.clkval = (c1 >> 12) & 0x3ff;
  c.lineval = c2 & 0x3ff;
  c.hozval = (c2 >> 10) & 0x7ff;
  c.lineblank = (c2 >> 21) & 0x7ff;
  c.modesel = (a1 >> 27) & 3;
  c.bank_base = ((a1 >> 21) & 0x3f) << 22;
  c.start = c.bank_base | ((a1 & 0x1fffff) << 1);
  c.end = c.bank_base | ((a2 & 0x1fffff) << 1);
  c.mval = (a2 >> 21) & 0xff;
  c.bswp = (a2 >> 29) & 1;
  c.pagewidth = a3 & 0x1ff;
  c.offsize = (a3 >> 9) & 0x7ff;
  c.selfref = r_[R_LCDCON3] & 1;
  return c;
}

// This is computed from the registers as they are now, so after a write in mid-frame it can differ
// from the length latched for the frame in progress.
Time Lcd::frame_time() const {
  if (!frame_event_.pending()) return 0;
  return config().frame_cycles() * ctx_.cycle_time();
}

// --- registers ------------------------------------------------------------------

uint64_t Lcd::cycles_into_frame() const {
  // Callers check first that a frame is pending: seg_cycle_ is 0 until the first start_frame(),
  // and this divides by it.
  uint64_t c = cycles_done_ + (ctx_.now() - seg_time_) / seg_cycle_;
  // Staying below the frame's length keeps a read made at the very instant of the frame's end,
  // before its event has run, on the last line.
  return std::min(c, frame_cycles_ ? frame_cycles_ - 1 : 0);
}

// The count runs downwards: with 240 lines it is 239 during the first line and 0 during the last.
// At 1608 cycles per line, cycle 8040 is the start of the sixth line and gives 234.
uint32_t Lcd::linecnt() const {
  if (!frame_event_.pending() || !line_cycles_) return 0;
  uint64_t line = cycles_into_frame() / line_cycles_;
  return uint32_t(lines_ - 1 - std::min<uint64_t>(line, lines_ - 1)) & 0x3ff;
}

// Gives the whole register that holds the offset, without the clock check or the warnings of
// read(). The mask leaves bits 31:22 of LCDCON1 clear, so the line count can simply be ORed in.
uint32_t Lcd::peek(uint32_t off) {
  unsigned i = off / 4;
  if (i >= REGS) return 0;
  if (i == R_LCDCON1) return (r_[i] & REG_INFO[i].mask) | (linecnt() << 22);
  return r_[i];
}

BusValue Lcd::read(uint32_t off, unsigned size) {
  unsigned i = off / 4;
  if (i >= REGS) {
    ctx_.warn("no-register", "lcd: read of " + hex32(BASE + off) + ", where no register is");
    return stable(0);
  }
  if (!clock.level()) {
    ctx_.warn("clock-off", std::string("lcd: ") + REG_INFO[i].name +
                               " read while the LCD controller's clock is off in CLKCON");
    return stable(0);
  }
  // The second part of the result is the time until which the value holds without a write. LCDCON1
  // is the one register here that changes by itself.
  Time valid = TIME_MAX;
  if (i == R_LCDCON1 && frame_event_.pending() && line_cycles_) {
    // LINECNT moves on at the next line.
    uint64_t line = cycles_into_frame() / line_cycles_;
    uint64_t next = (line + 1) * line_cycles_;
    if (next > cycles_done_) valid = seg_time_ + (next - cycles_done_) * seg_cycle_;
  }
  return {lane_read(peek(off & ~3u), off, size), valid};
}

void Lcd::write(uint32_t off, uint32_t value, unsigned size) {
  unsigned i = off / 4;
  if (i >= REGS) {
    ctx_.warn("no-register", "lcd: write of " + hex32(value) + " to " + hex32(BASE + off) +
                               ", where no register is");
    return;
  }
  // While the gate is closed ENVID cannot be cleared either, so frames go on being timed and
  // show() blanks the panel at the end of the next one.
  if (!clock.level()) {
    ctx_.warn("clock-off", std::string("lcd: ") + REG_INFO[i].name + " = " + hex32(value) +
                             " written while the LCD controller's clock is off in CLKCON: ignored");
    return;
  }
  uint32_t old = r_[i];
  // Merging with the old value lets a narrow write change its own bytes only; the mask then drops
  // bits that cannot be written, LINECNT among them.
  uint32_t v = lane_merge(old, off, value, size) & REG_INFO[i].mask;
  r_[i] = v;
  ctx_.emit("lcd", {{"reg", REG_INFO[i].name}, {"value", v}});

  // Only a change of ENVID starts or stops frames. Writing LCDCON1 again with ENVID still set
  // leaves the frame in progress running at its latched length.
  bool was_on = old & 1;
  if (i == R_LCDCON1 && !was_on && (v & 1)) {
    LcdConfig c = config();
    check_settings(c);
    blank_cause(c, true);  // reports wrong pins at the write that enables the output
    start_frame();
  } else if (i == R_LCDCON1 && was_on && !(v & 1)) {
    stop_frames();
    blank(OUTPUT_OFF);
  } else if ((r_[R_LCDCON1] & 1) &&
             (i <= R_LCDSADDR3 || i == R_LCDCON3)) {
    check_settings(config());  // takes effect from the next frame on
  }
}

// Clearing the told flags lets each warning appear once more after a reset. The frame and change
// counts are kept, because they run from power-on.
void Lcd::reset() {
  for (unsigned i = 0; i < REGS; ++i) r_[i] = REG_INFO[i].reset;
  stop_frames();
  reported_frame_ = 0;
  told_rate_ = false;
  told_clock_ = told_pins_ = told_mode_ = told_clkval_ = told_geometry_ = told_end_ =
      told_polarity_ = told_selfref_ = told_memory_ = told_halfword_ = told_pagewidth_ = false;
  blank(OUTPUT_OFF);
}

// --- frames -----------------------------------------------------------------------

void Lcd::start_frame() {
  LcdConfig c = config();
  // These lengths stay fixed until the next frame, so LINECNT keeps in step with the scheduled
  // event whatever is written meanwhile. Even with every field 0 a line takes 2 + 4 + 4 = 10
  // cycles, so a frame never has zero cycles.
  line_cycles_ = c.line_cycles();
  lines_ = c.lines();
  frame_cycles_ = line_cycles_ * lines_;
  cycles_done_ = 0;
  seg_time_ = ctx_.now();
  seg_cycle_ = ctx_.cycle_time();
  frame_event_.schedule_in(frame_cycles_ * seg_cycle_);
  report_timing(c);
}

// The panel's frame rate, each time it changes; a rate far from what an
// STN panel of this kind is driven at is reported (this panel's own limits
// are not known here, so the picture is still shown).
void Lcd::report_timing(const LcdConfig& c) {
  Time frame = frame_cycles_ * seg_cycle_;
  // A zero length would be divided by below. The length is compared as time, so a change of MCLK
  // is reported as well as a change of registers.
  if (!frame || frame == reported_frame_) return;
  reported_frame_ = frame;
  double hz = double(SEC) / double(frame);
  // CLKVAL 0 is reported as a VCLK of 0, although the frame is timed as if it were 1. At an MCLK
  // of 60 MHz, CLKVAL 10 gives 3000000.
  uint64_t vclk = c.clkval ? ctx_.mclk_hz() / (2 * uint64_t(c.clkval)) : 0;
  ctx_.emit("lcd-timing", {{"frame_hz", hz}, {"vclk", vclk}});
  // The warning comes once until reset, while the event above is emitted for each new length.
  if ((hz < MIN_FRAME_HZ || hz > MAX_FRAME_HZ) && !told_rate_) {
    told_rate_ = true;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f Hz frames (VCLK %.3f MHz)", hz, double(vclk) / 1e6);
    ctx_.warn("lcd-rate", "LCDCON1 CLKVAL " + std::to_string(c.clkval) + " and LCDCON2 give " + buf +
                         ": far from the " + std::to_string(int(MIN_FRAME_HZ)) + ".." +
                         std::to_string(int(MAX_FRAME_HZ)) +
                         " Hz an STN panel like this one is driven at (its own limits are not "
                         "known here; the picture is still shown)");
  }
}

// The frame is counted first, so that a "screen" event carries the number of the frame just sent.
// The picture comes from memory and registers as they stand at the frame's end; the next frame
// then latches its timing from those registers. Frames that show blank are counted too.
void Lcd::end_frame() {
  ++frames_;
  show(config());
  start_frame();
}

void Lcd::stop_frames() {
  frame_event_.cancel();
  // With these at 0 and the event cancelled, LINECNT reads 0 until the output is enabled again.
  line_cycles_ = lines_ = frame_cycles_ = cycles_done_ = 0;
}

bool Lcd::pins_ok() const {
  for (const Line& pin : pins)
    if (!pin.level()) return false;
  return true;
}

// The first condition that holds gives the reason, so the order decides what is reported when
// several apply. Only the clock and pin conditions warn here; check_settings() warns about the
// later ones when the registers are written.
std::string Lcd::blank_cause(const LcdConfig& c, bool warn) {
  if (!c.envid) return OUTPUT_OFF;
  if (!clock.level()) {
    std::string why = "the LCD controller's clock is off (" + clock.name() + ")";
    if (warn && !told_clock_) {
      told_clock_ = true;
      ctx_.warn("lcd", why + " while its output is on: the panel gets no picture");
    }
    return why;
  }
  if (!pins_ok()) {
    std::string missing;
    // Every missing pin is listed. As the text is itself the reason, a change in which pins are
    // missing counts as a new reason and emits another "screen" event.
    for (const Line& pin : pins)
      if (!pin.level()) missing += (missing.empty() ? "" : ", ") + pin.name();
    std::string why = "pins " + missing + " do not carry the LCD signals";
    if (warn && !told_pins_) {
      told_pins_ = true;
      ctx_.warn("lcd", why + ": the panel gets no picture");
    }
    return why;
  }
  if (c.dismode != 1 || c.modesel != 2)
    return "display mode DISMODE " + std::to_string(c.dismode) + ", MODESEL " +
           std::to_string(c.modesel) + " is not modelled";
  if (c.clkval == 0) return "CLKVAL 0 gives no pixel clock";
  if (c.pagewidth == 0) return "PAGEWIDTH 0: the DMA fetches nothing";
  return {};
}

// Only reports, changing no setting: each condition has its own flag and is told once until
// reset().
void Lcd::check_settings(const LcdConfig& c) {
  auto once = [this](bool& told, const std::string& msg) {
    if (told) return;
    told = true;
    ctx_.warn("lcd", msg);
  };
  // The checks further down rely on width() and the 4-bit line length, which hold only for the
  // modelled mode, so another mode ends the checking here.
  if (c.dismode != 1 || c.modesel != 2) {
    static const char* const DIS[] = {"4-bit dual scan", "4-bit single scan", "8-bit single scan",
                                      "an undefined scan mode"};
    static const char* const SEL[] = {"monochrome", "4 grey levels", "16 grey levels",
                                      "8-bit colour"};
    once(told_mode_, std::string("LCD mode ") + DIS[c.dismode] + " with " + SEL[c.modesel] +
                         " (DISMODE " + std::to_string(c.dismode) + ", MODESEL " +
                         std::to_string(c.modesel) +
                         ") is not modelled: only 4-bit single scan at 16 grey levels is; "
                         "the panel is shown blank");
    return;
  }
  if (c.clkval == 0)
    once(told_clkval_, "LCDCON1 CLKVAL is 0, which gives no VCLK: the panel is shown blank");
  if (c.width() != panel_w_ || c.lines() != panel_h_)
    once(told_geometry_, "LCDCON2 sets " + std::to_string(c.width()) + " x " +
                             std::to_string(c.lines()) + " pixels; the panel has " +
                             std::to_string(panel_w_) + " x " + std::to_string(panel_h_));
  // A half-word holds four 4-bit pixels, so a line of 320 pixels needs PAGEWIDTH 80.
  if (c.pagewidth == 0)
    once(told_pagewidth_, "LCDSADDR3 PAGEWIDTH is 0: the DMA fetches nothing");
  else if (c.pagewidth * 4 != c.width())
    once(told_pagewidth_, "LCDSADDR3 PAGEWIDTH " + std::to_string(c.pagewidth) +
                              " half-words does not match a line of " + std::to_string(c.width()) +
                              " pixels at 4 bits (" + std::to_string(c.width() / 4) +
                              "): lines are shown as the fetched data runs on");
  // From 0x0c100000, 240 lines of 80 half-words with OFFSIZE 0 take 240 * 160 = 0x9600 bytes, so
  // the expected end is 0x0c109600. The mask wraps the sum within the bank, as the DMA count does.
  uint32_t want_end = c.bank_base | ((c.start + uint32_t(c.pagewidth + c.offsize) * 2 * c.lines()) &
                                     (BANK_SPAN - 1));
  if (c.end != want_end)
    once(told_end_, "LCDSADDR2 LCDBASEL ends the frame at " + hex32(c.end) + ", but " +
                        std::to_string(c.lines()) + " lines of " +
                        std::to_string(c.pagewidth + c.offsize) + " half-words from " +
                        hex32(c.start) + " end at " + hex32(want_end));
  // Bit 0 of the start is always 0, so the first test is really about bit 1. An odd number of
  // half-words would put every second line off a word boundary.
  if ((c.start & 3) || ((c.pagewidth + c.offsize) & 1) || (c.pagewidth & 1))
    once(told_halfword_, "the LCD frame or its lines do not start on a word boundary (start " +
                             hex32(c.start) + "): the pixel order across half-word lines is not "
                             "modelled; the data are shown as one run of words");
  if (c.polarity_bits)
    once(told_polarity_, "LCDCON1 inverts VFRAME, VLINE or the VCLK edge (bits 4:2 = " +
                             std::to_string(c.polarity_bits) +
                             "): the panel's response to that is not modelled; the picture is "
                             "shown as with them clear");
  if (c.selfref)
    once(told_selfref_, "LCDCON3 SELFREF (self-refresh) is not modelled");
}

// A run that the bus does not report as memory is fetched byte by byte instead, so the picture
// still gets data; the warning for it comes once until reset().
void Lcd::read_memory(uint32_t addr, uint8_t* dst, size_t n) {
  if (bus_.is_memory(addr, n)) {
    bus_.read_bytes(addr, dst, n);
    return;
  }
  if (!told_memory_) {
    told_memory_ = true;
    ctx_.warn("lcd", "the LCD DMA fetches the picture from " + hex32(addr) +
                       ", which is not memory: it reads what the bus gives there");
  }
  for (size_t k = 0; k < n; ++k) dst[k] = uint8_t(bus_.peek(addr + uint32_t(k), 1));
}

// Fills `out` with the bytes in the order the DMA meets them, whatever line length the panel
// expects. PAGEWIDTH must not be 0, or the outer loop would never make progress; show() rules that
// out through blank_cause().
void Lcd::fetch(const LcdConfig& c, std::vector<uint8_t>& out, size_t bytes) {
  out.resize(bytes);
  const uint32_t start = c.start & (BANK_SPAN - 1), end = c.end & (BANK_SPAN - 1);
  const size_t line = size_t(c.pagewidth) * 2, skip = size_t(c.offsize) * 2;
  uint32_t off = start;
  size_t done = 0;
  // Moves the DMA count on by n bytes: within the 4 MiB bank, and back to
  // the start when it reaches the end address.
  auto advance = [&](size_t n) {
    uint64_t next = uint64_t(off) + n;
    // The overrun is carried past the wrap: with start 0x100000 and end 0x109600, skipping 0x100
    // from 0x109580 lands on 0x100080. A count already at or past the end does not wrap here but
    // runs on to the top of the bank and then to offset 0.
    if (off < end && next >= end) next = start + (next - end);
    off = uint32_t(next & (BANK_SPAN - 1));
  };
  while (done < bytes) {
    size_t want = std::min(line, bytes - done);
    while (want) {
      size_t n = want;
      // Each run is cut at the end address and at the top of the bank, so that one read covers
      // consecutive addresses only. It is at least one byte long, because `off` is always below
      // BANK_SPAN.
      if (off < end) n = std::min<size_t>(n, end - off);
      n = std::min<size_t>(n, BANK_SPAN - off);
      read_memory(c.bank_base | off, out.data() + done, n);
      done += n;
      want -= n;
      advance(n);
    }
    advance(skip);
  }
}

void Lcd::show(const LcdConfig& c) {
  std::string why = blank_cause(c, true);
  if (!why.empty()) {
    blank(why);
    return;
  }
  // Only the area common to the configured frame and the panel is decoded.
  const unsigned w = std::min(c.width(), panel_w_), h = std::min(c.lines(), panel_h_);
  // Two pixels share a byte. This is the configured line, not the panel's, so pixels beyond the
  // panel's right edge are fetched and then left out.
  const size_t line_bytes = c.width() / 2;
  fetch(c, scratch_, line_bytes * h);
  // Everything else that decides how the bytes look.
  uint64_t key = uint64_t(c.bswp) | uint64_t(c.invvd) << 1 | uint64_t(c.width()) << 2 |
                 uint64_t(c.lines()) << 16;
  // The fields of the key cannot overlap: width() is at most 8192, which shifted by 2 reaches bit
  // 15, and the line count starts at bit 16.
  if (showing_ && raw_valid_ && key == raw_key_ && scratch_ == raw_) return;
  // Swapping keeps both buffers allocated; the next fetch() overwrites the old bytes now in
  // scratch_.
  raw_.swap(scratch_);
  raw_key_ = key;
  raw_valid_ = true;

  // Panel pixels outside the configured frame stay at level 0, and INVVD does not invert them.
  std::vector<uint8_t> pic(size_t(panel_w_) * panel_h_, 0);
  const uint8_t invert = c.invvd ? 0xf : 0;
  for (unsigned y = 0; y < h; ++y) {
    const size_t row = y * line_bytes;
    for (unsigned x = 0; x < w; ++x) {
      // For x = 5 in the first row j is 2; with BSWP = 0 that becomes byte 1 of the word, and the
      // odd x takes its low nibble.
      size_t j = row + x / 2;  // the byte in the order the panel gets them
      // BSWP = 0: each word's bytes go out from its most significant one,
      // which a little-endian word keeps at its highest address.
      size_t src = c.bswp ? j : ((j & ~size_t(3)) | (3 - (j & 3)));
      uint8_t b = raw_[src];
      uint8_t level = (x & 1) ? (b & 0xf) : (b >> 4);
      pic[size_t(y) * panel_w_ + x] = level ^ invert;
    }
  }
  publish(true, {}, pic);
}

void Lcd::blank(const std::string& why) {
  // Done even when nothing else changes, so the next picture is decoded afresh. The early return
  // then saves building an empty picture for every frame that stays blank for the same reason.
  raw_valid_ = false;
  if (!showing_ && reason_ == why) return;
  publish(false, why, std::vector<uint8_t>(size_t(panel_w_) * panel_h_, 0));
}

void Lcd::publish(bool showing, const std::string& why, const std::vector<uint8_t>& pic) {
  // Different bytes or settings can decode to the same pixels; that is neither counted nor
  // announced.
  if (showing == showing_ && why == reason_ && pic == picture_) return;
  // The new state is stored before the event goes out, so whoever handles it and asks for
  // picture() or blank_reason() gets the new one.
  showing_ = showing;
  reason_ = why;
  picture_ = pic;
  ++changes_;
  ctx_.emit("screen", {{"on", showing},
                     {"reason", why},
                     {"hash", int64_t(fnv1a(picture_))},
                     {"frame", frames_}});
}

}  // namespace zorl
