// IIS, BDMA and the UDA1341TS codec: built and wired by make_audio, owned by the Board.
#pragma once
#include <memory>

namespace zorl {

class Board;

struct Audio {
};

std::unique_ptr<Audio> make_audio(Board& board);

}  // namespace zorl
