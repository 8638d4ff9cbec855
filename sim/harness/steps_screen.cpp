// Scenario steps of the screen part of the board.
#include "scenario.h"

namespace zorl {

void register_screen_steps() {}

}  // namespace zorl
