// The interactive terminal front end of `make run`: serial port 0's output
// appears as it comes, typed keys operate the board, and what the board
// shows (LEDs, the 7-segment display, warnings) is reported on its own lines.
#pragma once
#include <optional>
#include <string>

#include "harness/harness.h"

namespace zorl {

class TerminalUi {
 public:
  TerminalUi(Harness& h, bool realtime);
  // Runs until the user quits, main returns (when `until` is "exit") or
  // the duration in `until` has passed. Returns the CLI exit status.
  int run(const std::optional<std::string>& until);

 private:
  void handle_key(int c);
  void print_legend();
  void status_line(const std::string& text);

  Harness& h_;
  bool realtime_;
  bool quit_ = false;
  bool at_line_start_ = true;
};

}  // namespace zorl
