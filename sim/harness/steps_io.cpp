// Scenario steps of the io part of the board.
#include "scenario.h"

namespace zorl {

void register_io_steps() {}

}  // namespace zorl
