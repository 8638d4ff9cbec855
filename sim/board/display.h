// The display: the chip's LCD controller driving the board's 320x240,
// 16-grey panel on port D. Built and wired by make_display, owned by the
// Board.
#pragma once
#include <memory>

#include "../chip/lcd.h"

namespace zorl {

class Board;

constexpr unsigned PANEL_WIDTH = 320, PANEL_HEIGHT = 240;

struct Display {
  Lcd& lcd;
};

std::unique_ptr<Display> make_display(Board& board);

}  // namespace zorl
