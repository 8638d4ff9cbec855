// The audio path: the chip's IIS interface, its bridge DMA, and the board's
// UDA1341TS codec on the IIS lines and the L3 pins. Built and wired by
// make_audio, owned by the Board.
#pragma once
#include <memory>

#include "../chip/bdma.h"
#include "../chip/iis.h"
#include "uda1341ts.h"

namespace zorl {

class Board;

struct Audio {
  Iis& iis;
  Bdma& bdma;
  std::unique_ptr<Uda1341> codec;
  // Frames of codec.frames() that a scenario's wait-sound has already
  // matched: the next wait looks for its clip after them.
  size_t sound_cursor = 0;
};

std::unique_ptr<Audio> make_audio(Board& board);

}  // namespace zorl
