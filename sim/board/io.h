// Timers, keypad, push buttons (and their contact bounce): built and wired by make_io, owned by the Board.
#pragma once
#include <memory>

namespace zorl {

class Board;

struct IoDevices {
};

std::unique_ptr<IoDevices> make_io(Board& board);

}  // namespace zorl
