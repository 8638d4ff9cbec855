// The interactive terminal front end of `make run`: serial port 0's output
// appears as it comes, typed keys operate the board's controls, and what the
// board shows (LEDs, the 7-segment display, warnings) is reported on its own
// lines.
//
// Every key the front end knows is one row of its key table (terminal.cpp):
// the character, what the legend says about it, and what it does. A key
// that presses a control holds it for a short tap; typing it again while
// the control is down keeps it down (a held terminal key repeats). One key
// switches the keyboard over to serial port 0 and back.
#pragma once
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "harness/harness.h"
#include "harness/inputs.h"
#include "harness/view.h"

namespace zorl {

class TerminalUi : private BoardView::Listener {
 public:
  TerminalUi(Harness& h, bool realtime);
  // Runs until the user quits, main returns (when `until` is "exit"), the
  // duration in `until` has passed, the terminal goes away (end of input,
  // hangup) or a hangup, terminate or interrupt signal arrives. Returns the
  // CLI exit status (128 + the signal's number after a signal). The
  // terminal's settings are restored on every way out, a crash included.
  int run(const std::optional<std::string>& until);
  bool input_gone() const { return input_gone_; }

  // How long a typed key holds its control down.
  static constexpr Time TAP = 150 * MS;

 private:
  // What the board shows, each on a line of its own (serial port 0's bytes as they come).
  void serial(int port, uint8_t byte) override;
  void led(const std::string& which, bool on) override;
  void segs(uint8_t value, const std::string& glyph) override;
  void warning(Time t, const std::string& message, const std::string& func) override;
  void fatal(Time t, const std::string& message) override;
  void halted(Time t, const std::string& reason) override;
  void reset(Time t, const std::string& reason) override;

  struct Binding;
  static const std::vector<Binding>& bindings();  // the key table
  void handle_key(int c);
  void print_legend();
  void print_picture();  // the screen as it is now, drawn with block characters
  void status_line(const std::string& text);
  void tap(const Control& c);

  Harness& h_;
  BoardView view_;
  bool realtime_;
  bool quit_ = false;
  bool serial_mode_ = false;  // typed keys go to serial port 0
  bool show_picture_ = true;  // draw the screen each time it changes
  bool at_line_start_ = true;
  bool input_gone_ = false;  // end of input or the terminal hung up
  int ended_by_ = 0;         // the signal that ended the run
  // The pending release of each control the keyboard holds down.
  std::map<std::string, EventId> releases_;
};

}  // namespace zorl
