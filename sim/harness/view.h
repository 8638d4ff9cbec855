// What a front end (the terminal, the web board) sees of the board, and no
// more: the picture on the panel and when it changed, the LEDs and the
// 7-segment display, serial bytes, warnings and the board's stops as they
// come, the codec's line output and input, and a way to run the board.
// Nothing here names a chip block, so a front end is written without one.
//
// The view is fed by the event stream ("screen", "led", "segs", "serial",
// "warning", "fatal", "halt", "reset", "record-start") and tells its
// listener, on the thread that runs the board, in the order the board did
// it. The sound is kept up to date by the view's run: the IIS delivers its
// slots lazily, and once run_for returns, a listener on the line output
// has every frame up to the end of the run, so a front end never has to
// bring a model up to the present.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "harness.h"
#include "sound.h"

namespace zorl {

class BoardView {
 public:
  // What a front end is told as it happens; every call does nothing unless
  // overridden.
  class Listener {
   public:
    virtual ~Listener() = default;
    // A byte the terminal on a serial connector received.
    virtual void serial(int /*port*/, uint8_t /*byte*/) {}
    // "left" or "right", lit or dark.
    virtual void led(const std::string& /*which*/, bool /*on*/) {}
    // A new value of the 7-segment latch and the glyph it shows.
    virtual void segs(uint8_t /*value*/, const std::string& /*glyph*/) {}
    // A hardware-misuse warning and where the firmware was.
    virtual void warning(Time /*t*/, const std::string& /*message*/, const std::string& /*func*/) {}
    // The firmware entered its fatal-error stop.
    virtual void fatal(Time /*t*/, const std::string& /*message*/) {}
    // The core cannot go on; the chip was reset (watchdog, debugger).
    virtual void halted(Time /*t*/, const std::string& /*reason*/) {}
    virtual void reset(Time /*t*/, const std::string& /*reason*/) {}
    // A recording started; `adc_frame` is the first frame it takes.
    virtual void recording_started(uint64_t /*adc_frame*/) {}
  };

  explicit BoardView(Harness& h, Listener* listener = nullptr);
  ~BoardView();
  BoardView(const BoardView&) = delete;
  BoardView& operator=(const BoardView&) = delete;

  // The board was loaded from a snapshot: what the view keeps from the
  // events (the 7-segment latch) is read from the board again, and the
  // picture counts as changed.
  void state_loaded();

  // Who is told from now on (nullptr: nobody).
  void set_listener(Listener* listener) { listener_ = listener; }

  Harness& harness() { return h_; }
  Time now() const { return h_.now(); }

  // Runs `duration` of virtual time (Harness::run_for); with a listener on
  // the line output, the codec has handed it every frame up to the end.
  // The harness's history of frames played (what a scenario's wait-sound
  // searches) is cleared whenever it holds more than PLAYED_KEPT frames:
  // a front end runs for hours and has no use for it.
  RunResult run_for(Time duration);
  static constexpr size_t PLAYED_KEPT = size_t(1) << 20;  // 16 MiB, a minute at 15 625 Hz

  // --- the screen ---------------------------------------------------------------
  // The panel's picture: width() x height() grey levels, 0 white .. 15
  // black, row by row; all 0 while blank (showing() false).
  const std::vector<uint8_t>& picture() const;
  unsigned width() const;
  unsigned height() const;
  bool showing() const;
  // How many times the picture changed since the view was made, and when
  // it last did (when the view was made, until it changes).
  uint64_t picture_changes() const { return picture_changes_; }
  Time picture_changed_at() const { return picture_changed_at_; }

  // --- the LEDs and the 7-segment display -------------------------------------------
  bool led(bool right) const { return h_.led(right); }
  // The latch's value as of the last change (its value when the view was
  // made, until it changes).
  uint8_t segs() const { return segs_; }

  // --- sound ----------------------------------------------------------------------
  // The codec's line output goes to `out` too, beside the harness's own
  // --audio-out file, from the next frame on (nullptr: no longer).
  void listen(CodecOutput* out);
  // The codec's input as the harness set it up (--audio-in, a scenario's
  // audio-in), nullptr when none (the codec's test tone).
  CodecInput* harness_input() const;
  // The codec's input from the next frame on (nullptr: the test tone).
  void set_input(CodecInput* in);
  // The codec's frame rate (0 while it is not clocked), its volume (dB of
  // attenuation, -1 silent) and mute.
  uint64_t sound_rate() const;
  int volume_db() const;
  bool muted() const;
  // ADC frames the codec has made since power-on.
  uint64_t adc_frames() const;

 private:
  void observe(const TraceEvent& e);

  Harness& h_;
  Listener* listener_;
  int subscription_ = 0;
  uint64_t picture_changes_ = 0;
  Time picture_changed_at_ = 0;
  uint8_t segs_ = 0;
  OutputFanout fan_;
  bool listening_ = false;
};

}  // namespace zorl
