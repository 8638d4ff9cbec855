// LCD controller, 0x01f00000..0x01f00047, and the picture it puts on the
// board's panel.
//   LCDCON1 00 (LINECNT 31:22 RO)  LCDCON2 04  LCDSADDR1 08  LCDSADDR2 0c
//   LCDSADDR3 10  REDLUT 14  GREENLUT 18  BLUELUT 1c
//   DP1_2 20  DP4_7 24  DP3_5 28  DP2_3 2c  DP5_7 30  DP3_4 34  DP4_5 38
//   DP6_7 3c  LCDCON3 40  DITHMODE 44
// Watches: `clock` (its gate in CLKCON), `pins` (the eight pins that must
// all carry VD0..VD3, VCLK, VLINE, VM and VFRAME), MCLK. Fetches the
// picture through the system bus.
//
// While LCDCON1.ENVID is set the controller sends frame after frame; one
// scheduler event per frame, at its end, fetches the picture from memory
// where the address registers point and shows it. A frame is
// (LINEVAL + 1) lines of (HOZVAL + 1) VCLKs (VCLK = MCLK / (2 x CLKVAL))
// plus the VLINE pulse, the VLINE delay and LINEBLANK in MCLKs; LINECNT is
// derived from the time into the current frame, never ticked.
//
// The DMA: the frame starts at (LCDBANK << 22) | (LCDBASEU << 1); each line
// is PAGEWIDTH half-words, then OFFSIZE half-words are skipped; only
// address bits 21:1 count (the bank is fixed) and the count goes back to
// the start when it reaches (LCDBANK << 22) | (LCDBASEL << 1).
//
// Modelled mode: 4-bit single scan (DISMODE 01) at 16 grey levels (MODESEL
// 10): four pixels per VCLK, the first pixel of each 32-bit word in bits
// 31:28 with BSWP = 0 (the word's last byte in memory), in its first byte's
// high nibble with BSWP = 1. INVVD inverts the levels. Other modes, and
// settings that only change the panel's signal timing or polarity, are
// reported. Time dithering is not simulated: each pixel shows its level.
// The settings are checked as the controller takes them: when the output
// is enabled and, after a change, as the next frame starts (a change made
// of several writes is seen whole). A frame buffer that runs past its 4 MB
// bank is reported: the DMA wraps to the bank's start.
//
// The panel shows level 0 as white and 15 as black. A panel not driven (the
// output off, the controller's clock off, its pins not carrying the LCD
// signals, a mode not modelled) shows blank: all white. Each of those
// conditions is warned about once when it blanks a display that was on.
// Events: "screen" each time the displayed picture changes (with a hash of
// it, whether a picture is shown, and why not), "lcd" for register writes,
// "lcd-timing" with the frame rate and VCLK whenever they change.
#pragma once
#include <array>
#include <string>
#include <vector>

#include "../core/bus.h"
#include "../core/line.h"
#include "../core/register_device.h"
#include "../core/state.h"

namespace zorl {

// The registers' fields, decoded.
struct LcdConfig {
  bool envid = false;
  bool invvd = false;
  unsigned polarity_bits = 0;  // INVFRAME, INVLINE, INVCLK (LCDCON1 bits 4:2)
  bool mmode = false;
  unsigned dismode = 0;        // 00 4-bit dual, 01 4-bit single, 10 8-bit single
  unsigned clkval = 0;
  unsigned wlh_clocks = 4, wdly_clocks = 4;  // MCLKs
  unsigned lineblank = 0;                    // MCLKs
  unsigned hozval = 0, lineval = 0;
  unsigned modesel = 0;        // 00 mono, 01 4 grey, 10 16 grey, 11 colour
  uint32_t bank_base = 0;      // address bits 27:22
  uint32_t start = 0, end = 0; // frame start, and where the DMA count wraps
  unsigned pagewidth = 0, offsize = 0;  // half-words
  bool bswp = false;
  unsigned mval = 0;
  bool selfref = false;

  // Pixels per line and lines per frame in the 4-bit single-scan mode.
  unsigned width() const { return (hozval + 1) * 4; }
  unsigned lines() const { return lineval + 1; }
  // MCLK cycles per line and per frame.
  uint64_t line_cycles() const;
  uint64_t frame_cycles() const { return line_cycles() * lines(); }
};

class Lcd : public RegisterDevice {
 public:
  static constexpr uint32_t BASE = 0x01f00000;
  Lcd(Context& ctx, Bus& bus, unsigned panel_width, unsigned panel_height);

  std::array<Line, 8> pins;  // VD0..VD3, VCLK, VLINE, VM, VFRAME reach the panel

  LcdConfig config() const;

  // The picture on the panel: width() x height() grey levels, row by row
  // from the top, 0 white .. 15 black; all 0 while blank.
  unsigned width() const { return panel_w_; }
  unsigned height() const { return panel_h_; }
  const std::vector<uint8_t>& picture() const { return picture_; }
  uint8_t level(unsigned x, unsigned y) const { return picture_[size_t(y) * panel_w_ + x]; }
  // A picture is shown (not blank), and why not when it is not.
  bool showing() const { return showing_; }
  const std::string& blank_reason() const { return reason_; }
  // Frames sent since power-on, and how many times the picture changed.
  uint64_t frames() const { return frames_; }
  uint64_t changes() const { return changes_; }
  // Length of one frame with the current registers and clock (0 while the
  // output is off).
  Time frame_time() const;

  void reset() override;

  void state(StateArchive& a) override;

 private:
  uint64_t cycles_into_frame() const;
  uint32_t linecnt() const;
  // When LINECNT moves on (TIME_MAX while no frame runs).
  Time linecnt_valid_until() const;
  void written(unsigned reg, uint32_t v, uint32_t old);
  void start_frame();
  void report_timing(const LcdConfig& c);
  void end_frame();
  void stop_frames();
  // Why the panel is blank now ("" when a picture can be shown); warns once
  // per condition.
  std::string blank_cause(const LcdConfig& c, bool warn);
  bool pins_ok() const;
  void check_settings(const LcdConfig& c);
  void fetch(const LcdConfig& c, std::vector<uint8_t>& stream, size_t bytes);
  void read_memory(uint32_t addr, uint8_t* dst, size_t n);
  void show(const LcdConfig& c);
  void blank(const std::string& why);
  void publish(bool showing, const std::string& why, const std::vector<uint8_t>& pic);

  Bus& bus_;
  unsigned panel_w_, panel_h_;

  // The frame in progress: its length and where it has got to. Time is
  // counted in MCLK cycles so that a clock change mid-frame keeps it exact.
  Event frame_event_;
  uint64_t frame_cycles_ = 0, line_cycles_ = 0, lines_ = 0;
  uint64_t cycles_done_ = 0;  // cycles of the frame before seg_time_
  Time seg_time_ = 0, seg_cycle_ = 0;

  std::vector<uint8_t> picture_;
  // The bytes fetched for the picture on show, and those of the frame just
  // sent: an unchanged frame costs one comparison, not a decode.
  std::vector<uint8_t> raw_, scratch_;
  uint64_t raw_key_ = 0;  // the settings the picture was decoded with
  bool raw_valid_ = false;
  bool showing_ = false;
  std::string reason_;
  uint64_t frames_ = 0, changes_ = 0;

  static constexpr double MIN_FRAME_HZ = 10, MAX_FRAME_HZ = 400;
  Time reported_frame_ = 0;
  bool told_rate_ = false;

  // Conditions already reported.
  bool told_clock_ = false, told_pins_ = false, told_mode_ = false, told_clkval_ = false,
       told_geometry_ = false, told_end_ = false, told_polarity_ = false, told_selfref_ = false,
       told_memory_ = false, told_halfword_ = false, told_pagewidth_ = false,
       told_bank_ = false;
  // A register that shapes the picture changed: the settings are checked as
  // the next frame takes them.
  bool recheck_ = false;
};

}  // namespace zorl
