// `zorl-sim --ui web`: the board as a local web page. Starts the server,
// prints the page's address on one line, opens it in the desktop's browser
// when asked and there is one, and runs the simulation on the calling
// thread until Ctrl-C (or --until).
#pragma once
#include <optional>
#include <string>

#include "board.h"

namespace zorl::web {

struct WebUiOptions {
  std::string listen;  // ADDR:PORT; empty: 127.0.0.1:8044, or a free port when taken
  bool realtime = true;
  bool open_browser = true;
  std::optional<Time> until;  // stop at this virtual time
  // The GDB stub (--gdb), made on the first board; the web board keeps it
  // on the board across resets.
  GdbStub* gdb = nullptr;
};

// Returns the CLI's exit status (2 when the address cannot be used).
int run_web_ui(BoardMaker make, const WebUiOptions& o);

}  // namespace zorl::web
