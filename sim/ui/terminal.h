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

namespace zorl {

class TerminalUi {
 public:
  TerminalUi(Harness& h, bool realtime);
  // Runs until the user quits, main returns (when `until` is "exit") or
  // the duration in `until` has passed. Returns the CLI exit status.
  int run(const std::optional<std::string>& until);

  // How long a typed key holds its control down.
  static constexpr Time TAP = 150 * MS;

 private:
  struct Binding;
  static const std::vector<Binding>& bindings();  // the key table
  void handle_key(int c);
  void print_legend();
  void print_picture();  // the screen as it is now, drawn with block characters
  void status_line(const std::string& text);
  void tap(const Control& c);

  Harness& h_;
  bool realtime_;
  bool quit_ = false;
  bool serial_mode_ = false;  // typed keys go to serial port 0
  bool show_picture_ = true;  // draw the screen each time it changes
  bool at_line_start_ = true;
  // The pending release of each control the keyboard holds down.
  std::map<std::string, EventId> releases_;
};

}  // namespace zorl
