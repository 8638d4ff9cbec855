// Scenario steps of the audio part of the board.
#include "scenario.h"

namespace zorl {

void register_audio_steps() {}

}  // namespace zorl
