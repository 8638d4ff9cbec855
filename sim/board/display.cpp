#include "display.h"

#include "s3cev40.h"

namespace zorl {

std::unique_ptr<Display> make_display(Board& board) {
  Lcd& lcd = board.machine().add<Lcd>(board.clock, board.ports, PANEL_WIDTH, PANEL_HEIGHT);
  return std::make_unique<Display>(Display{lcd});
}

}  // namespace zorl
