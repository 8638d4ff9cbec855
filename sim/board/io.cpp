#include "io.h"

#include "s3cev40.h"

namespace zorl {

std::unique_ptr<IoDevices> make_io(Board& board) {
  Machine& m = board.machine();
  Timers& timers = m.add<Timers>(board.intc, board.clock);
  Keypad& keypad = m.add<Keypad>(board.ports);
  return std::unique_ptr<IoDevices>(
      new IoDevices{timers, keypad, std::make_unique<PushButtons>(m, board.ports)});
}

}  // namespace zorl
