// The snapshot reader on arbitrary bytes, against one board built once. An
// input whose first byte is even is a snapshot file as it stands: it is
// refused with a StateError (the checksum stops almost every change) or
// loaded. One whose first byte is odd is a list of changes (a 32-bit
// offset and a byte, each) made to the state of a real snapshot, loaded
// without the file's checks, as a file written wrong by some build would
// be: the models refuse what they cannot take with a StateError, and never
// read or write outside what they hold. The board is put back from the
// real snapshot after each input.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "system/board.h"

namespace {

struct Rig {
  std::unique_ptr<zorl::Board> board;
  std::shared_ptr<zorl::Snapshot> base;
};

Rig& rig() {
  static Rig r = [] {
    Rig r;
    zorl::BoardOptions o;
    o.elf = ZORL_FUZZ_ELF;
    r.board = std::make_unique<zorl::Board>(o);
    r.board->machine().run_until(300 * zorl::MS);  // the banner, the drivers' start
    r.base = r.board->machine().save_state();
    return r;
  }();
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Rig& r = rig();
  if (size == 0) return 0;
  zorl::Machine& m = r.board->machine();
  try {
    if ((data[0] & 1) == 0) {
      r.board->load_state_bytes(data + 1, size - 1);
    } else {
      zorl::Snapshot s = *r.base;
      for (size_t i = 1; i + 5 <= size; i += 5) {
        uint32_t off;
        std::memcpy(&off, data + i, 4);
        if (!s.state.empty()) s.state[off % s.state.size()] = data[i + 4];
      }
      m.load_state(s);
    }
  } catch (const zorl::StateError&) {
  }
  m.load_state(*r.base);
  return 0;
}
