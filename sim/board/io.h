// Timers, keypad, push buttons (and their contact bounce): built and wired by
// make_io, owned by the Board.
#pragma once
#include <memory>

#include "../chip/timers.h"
#include "buttons.h"
#include "keypad.h"

namespace zorl {

class Board;

struct IoDevices {
  Timers& timers;
  Keypad& keypad;
  std::unique_ptr<PushButtons> buttons;
};

std::unique_ptr<IoDevices> make_io(Board& board);

}  // namespace zorl
