/*
 * Models the LCD controller as a repeating timed event: each time a frame ends, the picture is
 * fetched from memory, turned into grey levels and published if it changed. Setting ENVID checks
 * the settings and starts the first frame, end_frame() shows the picture and starts the next one,
 * and clearing ENVID stops the cycle and blanks the panel. The registers are decoded afresh into
 * an LcdConfig wherever they are needed, but a running frame keeps the length it started with.
 * Whatever prevents a picture becomes a reason text, which is published with the blank screen.
 * Warnings are given once and then held back by the told_ flags until reset().
 */
#include "lcd.h"

#include <algorithm>
#include <cstdio>

namespace zorl {

namespace {

constexpr Access RW = Access::ReadWrite, RO = Access::ReadOnly;
// LINECNT is the controller's line counter, derived from the frame's time.
constexpr Field LCDCON1_F[] = {{"ENVID", 0},      {"INVVD", 1},       {"INVFRAME", 2},
                               {"INVLINE", 3},    {"INVCLK", 4},      {"DISMODE", 5, 2},
                               {"MMODE", 7},      {"WDLY", 8, 2},     {"WLH", 10, 2},
                               {"CLKVAL", 12, 10}, {"LINECNT", 22, 10, RO}};
constexpr Field LCDCON2_F[] = {{"LINEVAL", 0, 10}, {"HOZVAL", 10, 11}, {"LINEBLANK", 21, 11}};
constexpr Field LCDSADDR1_F[] = {{"LCDBASEU", 0, 21}, {"LCDBANK", 21, 6}, {"MODESEL", 27, 2}};
constexpr Field LCDSADDR2_F[] = {{"LCDBASEL", 0, 21}, {"MVAL", 21, 8}, {"BSWP", 29}};
constexpr Field LCDSADDR3_F[] = {{"PAGEWIDTH", 0, 9}, {"OFFSIZE", 9, 11}};
// The grey level each colour code maps to in the colour and 4-grey modes.
constexpr Field REDLUT_F[] = {{"RED0", 0, 4},   {"RED1", 4, 4},   {"RED2", 8, 4},
                              {"RED3", 12, 4},  {"RED4", 16, 4},  {"RED5", 20, 4},
                              {"RED6", 24, 4},  {"RED7", 28, 4}};
constexpr Field GREENLUT_F[] = {{"GREEN0", 0, 4},  {"GREEN1", 4, 4},  {"GREEN2", 8, 4},
                                {"GREEN3", 12, 4}, {"GREEN4", 16, 4}, {"GREEN5", 20, 4},
                                {"GREEN6", 24, 4}, {"GREEN7", 28, 4}};
constexpr Field BLUELUT_F[] = {{"BLUE0", 0, 4}, {"BLUE1", 4, 4}, {"BLUE2", 8, 4},
                               {"BLUE3", 12, 4}};
constexpr Field LCDCON3_F[] = {{"SELFREF", 0}};
// The dithering patterns (each one bit pattern) reset to the manual's
// defaults; DITHMODE is one code.
constexpr Reg REG_TABLE[] = {
    {"LCDCON1", 0x00, 0, 0x003fffff, RW, true, LCDCON1_F},
    {"LCDCON2", 0x04, 0, 0xffffffff, RW, true, LCDCON2_F},
    {"LCDSADDR1", 0x08, 0, 0x1fffffff, RW, true, LCDSADDR1_F},
    {"LCDSADDR2", 0x0c, 0, 0x3fffffff, RW, true, LCDSADDR2_F},
    {"LCDSADDR3", 0x10, 0, 0x000fffff, RW, true, LCDSADDR3_F},
    {"REDLUT", 0x14, 0, 0xffffffff, RW, true, REDLUT_F},
    {"GREENLUT", 0x18, 0, 0xffffffff, RW, true, GREENLUT_F},
    {"BLUELUT", 0x1c, 0, 0x0000ffff, RW, true, BLUELUT_F},
    {"DP1_2", 0x20, 0xa5a5, 0xffff},
    {"DP4_7", 0x24, 0xba5da65, 0xfffffff},
    {"DP3_5", 0x28, 0xa5a5f, 0xfffff},
    {"DP2_3", 0x2c, 0xd6b, 0xfff},
    {"DP5_7", 0x30, 0xeb7b5ed, 0xfffffff},
    {"DP3_4", 0x34, 0x7dbe, 0xffff},
    {"DP4_5", 0x38, 0x7ebdf, 0xfffff},
    {"DP6_7", 0x3c, 0x7fdfbfe, 0xfffffff},
    {"LCDCON3", 0x40, 0, 0x1, RW, true, LCDCON3_F},
    {"DITHMODE", 0x44, 0, 0x7ffff},
};
constexpr RegisterMap REGS(REG_TABLE);
constexpr unsigned LCDCON1 = REGS.index("LCDCON1"), LCDCON2 = REGS.index("LCDCON2"),
                   LCDSADDR1 = REGS.index("LCDSADDR1"), LCDSADDR2 = REGS.index("LCDSADDR2"),
                   LCDSADDR3 = REGS.index("LCDSADDR3"), LCDCON3 = REGS.index("LCDCON3");
constexpr Field ENVID = REGS.field("LCDCON1", "ENVID"), INVVD = REGS.field("LCDCON1", "INVVD"),
                INVFRAME = REGS.field("LCDCON1", "INVFRAME"),
                INVLINE = REGS.field("LCDCON1", "INVLINE"),
                INVCLK = REGS.field("LCDCON1", "INVCLK"),
                DISMODE = REGS.field("LCDCON1", "DISMODE"),
                MMODE = REGS.field("LCDCON1", "MMODE"), WDLY = REGS.field("LCDCON1", "WDLY"),
                WLH = REGS.field("LCDCON1", "WLH"), CLKVAL = REGS.field("LCDCON1", "CLKVAL"),
                LINECNT = REGS.field("LCDCON1", "LINECNT");
constexpr Field LINEVAL = REGS.field("LCDCON2", "LINEVAL"),
                HOZVAL = REGS.field("LCDCON2", "HOZVAL"),
                LINEBLANK = REGS.field("LCDCON2", "LINEBLANK");
constexpr Field LCDBASEU = REGS.field("LCDSADDR1", "LCDBASEU"),
                LCDBANK = REGS.field("LCDSADDR1", "LCDBANK"),
                MODESEL = REGS.field("LCDSADDR1", "MODESEL");
constexpr Field LCDBASEL = REGS.field("LCDSADDR2", "LCDBASEL"),
                MVAL = REGS.field("LCDSADDR2", "MVAL"), BSWP = REGS.field("LCDSADDR2", "BSWP");
constexpr Field PAGEWIDTH = REGS.field("LCDSADDR3", "PAGEWIDTH"),
                OFFSIZE = REGS.field("LCDSADDR3", "OFFSIZE");
constexpr Field SELFREF = REGS.field("LCDCON3", "SELFREF");

// The registers whose settings decide the picture, checked again when one
// changes while the output is on.
constexpr bool shapes_picture(unsigned reg) {
  // The lookup tables and dithering patterns are left out because show() never reads them: the
  // 4-bit values go to the picture as they are.
  return reg == LCDCON1 || reg == LCDCON2 || reg == LCDSADDR1 || reg == LCDSADDR2 ||
         reg == LCDSADDR3 || reg == LCDCON3;
}

constexpr uint32_t BANK_SPAN = 0x400000;  // the DMA counts address bits 21:1 only
// Also the starting value of reason_. blank() compares reason texts, so switching off an output
// that is already off for this reason publishes nothing.
constexpr const char* OUTPUT_OFF = "the video output is off (LCDCON1 ENVID = 0)";

uint64_t fnv1a(const std::vector<uint8_t>& v) {
  uint64_t h = 1469598103934665603ull;
  for (uint8_t b : v) h = (h ^ b) * 1099511628211ull;
  return h;
}


}  // namespace

// Length of one line in cycles of the clock that times the frame. With hozval 79, clkval 10,
// wlh_clocks and wdly_clocks 4 each and lineblank 0, it is 80 * 20 + 4 + 4 = 1608.
uint64_t LcdConfig::line_cycles() const {
  // A CLKVAL of 0 gives no VCLK at all; the frame is timed as if it were 1
  // so that the controller's frames stay observable while it is reported.
  uint64_t vclk = 2 * uint64_t(std::max(clkval, 1u));
  return (hozval + 1) * vclk + wlh_clocks + wdly_clocks + lineblank;
}

// The picture starts as all zeros in the panel's size, and that size must hold for the object's
// life: show() indexes by it and state() refuses a picture of another size.
Lcd::Lcd(Context& ctx, Bus& bus, unsigned panel_width, unsigned panel_height)
    : RegisterDevice(ctx, "lcd", BASE, 0x48, REGS, {.gate = "CLKCON bit 6"}),
      bus_(bus),
      panel_w_(panel_width),
      panel_h_(panel_height),
      frame_event_(ctx, "lcd-frame", [this](Time) { end_frame(); }),
      picture_(size_t(panel_width) * panel_height, 0),
      reason_(OUTPUT_OFF) {
  // LINECNT comes from the frame's time and takes the place of whatever the
  // stored word holds there (a write is merged with the value as read).
  on_peek(LCDCON1, [this] { return LINECNT.put(value(LCDCON1), linecnt()); });
  // The value is returned with the time it goes stale, since the line count moves on without any
  // register write.
  on_read(LCDCON1, [this] {
    return BusValue{LINECNT.put(value(LCDCON1), linecnt()), linecnt_valid_until()};
  });
  // Every register gets the handler, including those that do not affect the picture, so each write
  // is emitted as an event.
  for (unsigned i = 0; i < REGS.size(); ++i)
    on_write(i, [this, i](uint32_t v, uint32_t old) { written(i, v, old); });
  ctx.on_clock_change([this] {
    // With no frame running there is nothing to convert: start_frame() picks up the current cycle
    // time by itself.
    if (!frame_event_.pending()) return;
    // Keep the cycles already sent; the rest of the frame runs at the new clock.
    cycles_done_ += (ctx_.now() - seg_time_) / seg_cycle_;
    // The elapsed cycles must be added with the old seg_cycle_ before these two are replaced. A
    // part of a cycle is dropped by the division and runs again at the new clock.
    seg_time_ = ctx_.now();
    seg_cycle_ = ctx_.cycle_time();
    frame_event_.cancel();
    // The comparison keeps the unsigned subtraction from wrapping when the frame's cycles are
    // already used up; the frame then ends at once. For a frame of 1000 cycles changed after 400,
    // the remaining 600 are scheduled at the new cycle time.
    uint64_t left = frame_cycles_ > cycles_done_ ? frame_cycles_ - cycles_done_ : 0;
    frame_event_.schedule_in(left * seg_cycle_);
  });
}

// Decodes the stored registers with no checking, so the result can describe a mode or size that
// cannot be shown. check_settings() and blank_cause() judge it.
LcdConfig Lcd::config() const {
  LcdConfig c;
  uint32_t c1 = value(LCDCON1), c2 = value(LCDCON2);
  uint32_t a1 = value(LCDSADDR1), a2 = value(LCDSADDR2), a3 = value(LCDSADDR3);
  c.envid = ENVID(c1);
  c.invvd = INVVD(c1);
  // Packs the three inversion bits as 0 to 2 in register order, so shifting them left by
  // INVFRAME.lsb puts them back at their LCDCON1 positions; check_settings() does that to name
  // them.
  c.polarity_bits = INVFRAME.get(c1) | INVLINE.get(c1) << 1 | INVCLK.get(c1) << 2;
  c.dismode = DISMODE.get(c1);
  c.mmode = MMODE(c1);
  // The two-bit codes 0..3 stand for 4, 8, 12 and 16 clocks, here and for WLH.
  c.wdly_clocks = 4 * (WDLY.get(c1) + 1);
  c.wlh_clocks = 4 * (WLH.get(c1) + 1);
  c.clkval = CLKVAL.get(c1);
  c.lineval = LINEVAL.get(c2);
  c.hozval = HOZVAL.get(c2);
  c.lineblank = LINEBLANK.get(c2);
  c.modesel = MODESEL.get(a1);
  // LCDBANK gives address bits 27:22 and the 21-bit base fields give bits 21:1, so the OR never
  // overlaps. LCDBANK 3 with LCDBASEU 0x80000 gives 0xc00000 | 0x100000 = 0xd00000. The end
  // address has no bank of its own and takes the one from LCDSADDR1.
  c.bank_base = LCDBANK.get(a1) << 22;
  c.start = c.bank_base | (LCDBASEU.get(a1) << 1);
  c.end = c.bank_base | (LCDBASEL.get(a2) << 1);
  c.mval = MVAL.get(a2);
  c.bswp = BSWP(a2);
  c.pagewidth = PAGEWIDTH.get(a3);
  c.offsize = OFFSIZE.get(a3);
  c.selfref = SELFREF(value(LCDCON3));
  return c;
}

// Calculated from the registers as they stand, so a write in mid-frame shows here at once, while
// the frame under way keeps the length it was scheduled with. Zero means no frame is running.
Time Lcd::frame_time() const {
  if (!frame_event_.pending()) return 0;
  return config().frame_cycles() * ctx_.cycle_time();
}

// --- registers ------------------------------------------------------------------

uint64_t Lcd::cycles_into_frame() const {
  // Cycles finished before the last clock change plus those since, at the present cycle time.
  // Callers check first that a frame is running, as seg_cycle_ is the divisor.
  uint64_t c = cycles_done_ + (ctx_.now() - seg_time_) / seg_cycle_;
  // Held to the frame's last cycle, so a read at the very moment the frame ends, before its event
  // has run, still falls in the last line.
  return std::min(c, frame_cycles_ ? frame_cycles_ - 1 : 0);
}

// Counts down: in a frame of 240 lines the first line reads 239 and the last reads 0. The mask
// keeps the result to the field's ten bits.
uint32_t Lcd::linecnt() const {
  if (!frame_event_.pending() || !line_cycles_) return 0;
  uint64_t line = cycles_into_frame() / line_cycles_;
  return uint32_t(lines_ - 1 - std::min<uint64_t>(line, lines_ - 1)) & 0x3ff;
}

// The moment the next line begins, measured from the last clock change. With 100 cycles a line and
// the clock changed at cycle 250, the current line is 2, the next starts at 300, and the answer is
// seg_time_ plus 50 cycles. With no frame running the count stays 0, so the value has no end.
Time Lcd::linecnt_valid_until() const {
  if (!frame_event_.pending() || !line_cycles_) return TIME_MAX;
  uint64_t line = cycles_into_frame() / line_cycles_;
  uint64_t next = (line + 1) * line_cycles_;
  if (next > cycles_done_) return seg_time_ + (next - cycles_done_) * seg_cycle_;
  return TIME_MAX;
}

// Acts on the change of ENVID and not on its value, so writing LCDCON1 again with the output
// already on does not restart the frame. It needs the register to hold the new value already, as
// config() and start_frame() read the stored words.
void Lcd::written(unsigned reg, uint32_t v, uint32_t old) {
  // The bits the write set: LINECNT, read at the write, is not among them.
  ctx_.emit("lcd", {{"reg", REGS[reg].name}, {"value", v & REGS[reg].mask}});
  // Settings written before the output is enabled are judged here, all together. No picture is
  // published yet: the screen stays blank until the first frame ends.
  if (reg == LCDCON1 && !ENVID(old) && ENVID(v)) {
    LcdConfig c = config();
    check_settings(c);
    blank_cause(c, true);  // reports wrong pins at the write that enables the output
    start_frame();
  } else if (reg == LCDCON1 && ENVID(old) && !ENVID(v)) {
    stop_frames();
    blank(OUTPUT_OFF);
  } else if (ENVID(value(LCDCON1)) && shapes_picture(reg)) {
    // The controller takes the settings as a frame starts: a change made of
    // several writes (a scroll writes LCDSADDR1, then LCDSADDR2) is checked
    // there, whole, and not half-made between two of them.
    recheck_ = true;
  }
}

// Clearing the told_ flags lets each warning appear once more after a reset. The counts of frames
// and picture changes are not cleared here.
void Lcd::reset() {
  RegisterDevice::reset();
  stop_frames();
  reported_frame_ = 0;
  told_rate_ = false;
  told_clock_ = told_pins_ = told_mode_ = told_clkval_ = told_geometry_ = told_end_ =
      told_polarity_ = told_selfref_ = told_memory_ = told_halfword_ = told_pagewidth_ =
          told_bank_ = false;
  blank(OUTPUT_OFF);
}

// --- frames -----------------------------------------------------------------------

void Lcd::start_frame() {
  // Line length, line count and cycle time are fixed here for the whole frame, so LINECNT stays
  // consistent when LCDCON1 or LCDCON2 is written in the middle of it; new values take effect with
  // the next frame.
  LcdConfig c = config();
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
  // This runs for every frame, so the event is emitted only when the duration differs from the
  // last one reported. A clock change in mid-frame is therefore seen at the next frame start.
  if (!frame || frame == reported_frame_) return;
  reported_frame_ = frame;
  double hz = double(SEC) / double(frame);
  // VCLK is the master clock divided by twice CLKVAL: 64 MHz with CLKVAL 10 gives 3.2 MHz. CLKVAL
  // 0 is reported as 0, although line_cycles() times the frame as if it were 1.
  uint64_t vclk = c.clkval ? ctx_.mclk_hz() / (2 * uint64_t(c.clkval)) : 0;
  ctx_.emit("lcd-timing", {{"frame_hz", hz}, {"vclk", vclk}});
  if ((hz < MIN_FRAME_HZ || hz > MAX_FRAME_HZ) && !told_rate_) {
    told_rate_ = true;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f Hz frames (VCLK %.3f MHz)", hz, double(vclk) / 1e6);
    ctx_.warn("lcd-rate", field_name(LCDCON1, CLKVAL) + " " + std::to_string(c.clkval) +
                              " and LCDCON2 give " + buf + ": far from the " +
                              std::to_string(int(MIN_FRAME_HZ)) + ".." +
                              std::to_string(int(MAX_FRAME_HZ)) +
                              " Hz an STN panel like this one is driven at (its own limits are "
                              "not known here; the picture is still shown)");
  }
}

// The frame is counted before it is shown, so the screen event carries its number. The next frame
// starts even when the panel is blank: a clock or pin that comes on later is then noticed at the
// following frame end, without a register write.
void Lcd::end_frame() {
  ++frames_;
  if (recheck_) {
    recheck_ = false;
    check_settings(config());
  }
  show(config());
  start_frame();
}

// Zero line_cycles_ makes linecnt() read 0. A waiting recheck is dropped because enabling the
// output checks all settings anyway.
void Lcd::stop_frames() {
  frame_event_.cancel();
  recheck_ = false;
  line_cycles_ = lines_ = frame_cycles_ = cycles_done_ = 0;
}

bool Lcd::pins_ok() const {
  for (const Line& pin : pins)
    if (!pin.level()) return false;
  return true;
}

// Returns the first reason for a blank panel, or an empty string when the picture can be shown.
// Order matters: the output being off hides all other causes, and a stopped clock hides wrong
// pins. Only the clock and pin causes warn from here; check_settings() reports the remaining ones,
// which come from register settings.
std::string Lcd::blank_cause(const LcdConfig& c, bool warn) {
  if (!c.envid) return OUTPUT_OFF;
  if (!clock_on()) {
    std::string why = "the LCD controller's clock is off (" + clock.name() + ")";
    if (warn && !told_clock_) {
      told_clock_ = true;
      ctx_.warn("lcd", why + " while its output is on: the panel gets no picture");
    }
    return why;
  }
  if (!pins_ok()) {
    std::string missing;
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

// Reports settings that are inconsistent or not modelled, without changing anything. Many of them
// still give a picture; blank_cause() decides which do not.
void Lcd::check_settings(const LcdConfig& c) {
  auto once = [this](bool& told, const std::string& msg) {
    if (told) return;
    told = true;
    ctx_.warn("lcd", msg);
  };
  if (c.dismode != 1 || c.modesel != 2) {
    static const char* const DIS[] = {"4-bit dual scan", "4-bit single scan", "8-bit single scan",
                                      "an undefined scan mode"};
    static const char* const SEL[] = {"monochrome", "4 grey levels", "16 grey levels",
                                      "8-bit colour"};
    // Both fields are two bits wide, so the codes 0..3 always fall within the four names of each
    // table.
    once(told_mode_, std::string("LCD mode ") + DIS[c.dismode] + " with " + SEL[c.modesel] +
                         " (" + field_name(LCDCON1, DISMODE) + " " + std::to_string(c.dismode) +
                         ", " + field_name(LCDSADDR1, MODESEL) + " " + std::to_string(c.modesel) +
                         ") is not modelled: only 4-bit single scan at 16 grey levels is; "
                         "the panel is shown blank");
    // The checks below assume 4 bits a pixel and would give misleading messages in another mode.
    return;
  }
  if (c.clkval == 0)
    once(told_clkval_, field_name(LCDCON1, CLKVAL) +
                           " is 0, which gives no VCLK: the panel is shown blank");
  if (c.width() != panel_w_ || c.lines() != panel_h_)
    once(told_geometry_, field_name(LCDCON2, HOZVAL) + " and " + field_name(LCDCON2, LINEVAL) +
                             " set " + std::to_string(c.width()) + " x " +
                             std::to_string(c.lines()) + " pixels; the panel has " +
                             std::to_string(panel_w_) + " x " + std::to_string(panel_h_));
  if (c.pagewidth == 0)
    once(told_pagewidth_, field_name(LCDSADDR3, PAGEWIDTH) + " is 0: the DMA fetches nothing");
  else if (c.pagewidth * 4 != c.width())
    once(told_pagewidth_, field_name(LCDSADDR3, PAGEWIDTH) + " " + std::to_string(c.pagewidth) +
                              " half-words does not match a line of " + std::to_string(c.width()) +
                              " pixels at 4 bits (" + std::to_string(c.width() / 4) +
                              "): lines are shown as the fetched data runs on");
  // OFFSIZE is counted after every line, the last one included. A page width of 80 half-words with
  // no offset over 240 lines gives 80 * 2 * 240 = 38400 bytes.
  const uint32_t frame_bytes = uint32_t(c.pagewidth + c.offsize) * 2 * c.lines();
  const uint32_t bank_end = c.bank_base + BANK_SPAN;
  // A frame that ends exactly on the boundary is accepted, as its last byte is still inside the
  // bank.
  if ((c.start & (BANK_SPAN - 1)) + uint64_t(frame_bytes) > BANK_SPAN)
    once(told_bank_, "the frame buffer at " + hex32(c.start) + " (" +
                         std::to_string(frame_bytes) + " bytes) runs past the 4 MB boundary at " +
                         hex32(bank_end) + ": the LCD DMA counts address bits 21:1 only (" +
                         field_name(LCDSADDR1, LCDBANK) + " keeps bits 27:22), so the rest of "
                         "the frame is fetched from " + hex32(c.bank_base) + " on");
  // The end wraps within the bank as the DMA count does. A 0x9600-byte frame from bank offset
  // 0x3f6a00 ends at 0x400000, which the 21-bit LCDBASEL cannot hold, so offset 0 is expected.
  uint32_t want_end = c.bank_base | ((c.start + frame_bytes) & (BANK_SPAN - 1));
  if (c.end != want_end)
    once(told_end_, field_name(LCDSADDR2, LCDBASEL) + " ends the frame at " + hex32(c.end) +
                        ", but " + std::to_string(c.lines()) + " lines of " +
                        std::to_string(c.pagewidth + c.offsize) + " half-words from " +
                        hex32(c.start) + " end at " + hex32(want_end));
  if ((c.start & 3) || ((c.pagewidth + c.offsize) & 1) || (c.pagewidth & 1))
    once(told_halfword_, "the LCD frame or its lines do not start on a word boundary (start " +
                             hex32(c.start) + "): the pixel order across half-word lines is not "
                             "modelled; the data are shown as one run of words");
  if (c.polarity_bits)
    once(told_polarity_, "LCDCON1 inverts VFRAME, VLINE or the VCLK edge (" +
                             fields_of(REGS[LCDCON1], c.polarity_bits << INVFRAME.lsb) +
                             "): the panel's response to that is not modelled; the picture is "
                             "shown as with them clear");
  if (c.selfref)
    once(told_selfref_, field_name(LCDCON3, SELFREF) + " (self-refresh) is not modelled");
}

// Reads whole runs from memory in one go; other addresses are read byte by byte, so a wrong base
// address still gives some picture, with one warning.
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

// Fills `out` with one continuous run of data, in the order the DMA reads it: PAGEWIDTH
// half-words, then OFFSIZE skipped, and so on. PAGEWIDTH must not be 0, or the loop would never
// move on; show() ensures this by asking blank_cause() first.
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
    // What goes past the end is carried over to the start. With start 0 and end 0x9600, a skip of
    // 0x20 from 0x95f0 reaches 0x9610 and continues at 0x10. A count already at or beyond the end
    // runs on to the end of the bank and comes round from offset 0.
    if (off < end && next >= end) next = start + (next - end);
    off = uint32_t(next & (BANK_SPAN - 1));
  };
  while (done < bytes) {
    size_t want = std::min(line, bytes - done);
    while (want) {
      size_t n = want;
      // Each read stops at the end address or the bank's edge, whichever comes first, so it covers
      // consecutive addresses and advance() can wrap between reads. Both distances are above 0
      // here, so every pass makes progress.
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
  // Only the part common to the configured size and the panel is drawn.
  const unsigned w = std::min(c.width(), panel_w_), h = std::min(c.lines(), panel_h_);
  // Rows are cut from the fetched run by the configured width at two pixels a byte, not by
  // PAGEWIDTH. If the two disagree, each row starts where the previous one left off in the data.
  const size_t line_bytes = c.width() / 2;
  fetch(c, scratch_, line_bytes * h);
  // Everything else that decides how the bytes look.
  uint64_t key = uint64_t(c.bswp) | uint64_t(c.invvd) << 1 | uint64_t(c.width()) << 2 |
                 uint64_t(c.lines()) << 16;
  // Most of the work is saved when neither the bytes nor the settings in the key have changed. A
  // setting that alters the look of the same bytes must be part of the key, or its change would go
  // unseen.
  if (showing_ && raw_valid_ && key == raw_key_ && scratch_ == raw_) return;
  // Swapping avoids a copy; the old bytes left in scratch_ are overwritten by the next fetch().
  raw_.swap(scratch_);
  raw_key_ = key;
  raw_valid_ = true;

  // Pixels outside the drawn area stay 0, also when INVVD inverts the rest.
  std::vector<uint8_t> pic(size_t(panel_w_) * panel_h_, 0);
  const uint8_t invert = c.invvd ? 0xf : 0;
  for (unsigned y = 0; y < h; ++y) {
    const size_t row = y * line_bytes;
    for (unsigned x = 0; x < w; ++x) {
      size_t j = row + x / 2;  // the byte in the order the panel gets them
      // BSWP = 0: each word's bytes go out from its most significant one,
      // which a little-endian word keeps at its highest address.
      size_t src = c.bswp ? j : ((j & ~size_t(3)) | (3 - (j & 3)));
      uint8_t b = raw_[src];
      // The left pixel of each pair is in the high half of the byte: 0x3c gives levels 3 and 12,
      // and with INVVD set 12 and 3.
      uint8_t level = (x & 1) ? (b & 0xf) : (b >> 4);
      pic[size_t(y) * panel_w_ + x] = level ^ invert;
    }
  }
  publish(true, {}, pic);
}

// Forgets the fetched bytes, so the next picture is built afresh. The early return avoids making
// an empty picture at every frame while the panel stays blank for the same reason.
void Lcd::blank(const std::string& why) {
  raw_valid_ = false;
  if (!showing_ && reason_ == why) return;
  publish(false, why, std::vector<uint8_t>(size_t(panel_w_) * panel_h_, 0));
}

// The one place where the visible state changes. Nothing is counted or emitted if the screen would
// look the same for the same reason, so different bytes that give equal pixels cause no event.
void Lcd::publish(bool showing, const std::string& why, const std::vector<uint8_t>& pic) {
  if (showing == showing_ && why == reason_ && pic == picture_) return;
  showing_ = showing;
  reason_ = why;
  picture_ = pic;
  ++changes_;
  ctx_.emit("screen", {{"on", showing},
                     {"reason", why},
                     {"hash", int64_t(fnv1a(picture_))},
                     {"frame", frames_}});
}

// The frame event is kept together with the cycle counts and clock segment it was scheduled from,
// as LINECNT is worked out from them. scratch_ is left out because fetch() refills it before use.
void Lcd::state(StateArchive& a) {
  RegisterDevice::state(a);
  size_t picture = picture_.size();
  a(pins, frame_event_, frame_cycles_, line_cycles_, lines_, cycles_done_, seg_time_, seg_cycle_);
  a(picture_, raw_, raw_key_, raw_valid_, showing_, reason_, frames_, changes_, reported_frame_,
    told_rate_, told_clock_, told_pins_, told_mode_, told_clkval_, told_geometry_, told_end_,
    told_polarity_, told_selfref_, told_memory_, told_halfword_, told_pagewidth_, told_bank_,
    recheck_);
  // Loading can replace the picture with one of another length, which would no longer match the
  // panel size this object was built with.
  if (picture_.size() != picture)
    throw StateError("the LCD's picture in the state is not the panel's");
}

}  // namespace zorl
