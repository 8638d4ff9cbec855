// LCD controller and the panel: built and wired by make_display, owned by the Board.
#pragma once
#include <memory>

namespace zorl {

class Board;

struct Display {
};

std::unique_ptr<Display> make_display(Board& board);

}  // namespace zorl
