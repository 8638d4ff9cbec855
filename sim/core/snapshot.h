// A snapshot of the whole board, in memory: the archive of every model's
// state (state.h) and SDRAM as pages that snapshots taken one after another
// share where nobody wrote in between (the ring of reverse execution keeps
// many at the cost of the pages that changed). The file format
// (docs/snapshots.md) is written and read here too.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "state.h"
#include "time.h"

namespace zorl {

struct Snapshot {
  using Page = std::vector<uint8_t>;  // Bus::SNAP_PAGE bytes
  uint64_t id = 0;                    // unique in the process
  Time time = 0;
  uint64_t instructions = 0;
  // The context, the core, the internal SRAM and every part the board
  // added (its models, the harness's input), each in a section.
  std::vector<uint8_t> state;
  // SDRAM; nullptr: a page of zeros.
  std::vector<std::shared_ptr<const Page>> sdram;
  // Bytes of pages this snapshot holds that the one it was taken after
  // does not (what it costs a ring).
  size_t own_bytes = 0;

  size_t bytes() const { return state.size() + own_bytes; }
};

// What a snapshot file says of where it comes from: a file taken of another
// image or by another format version is refused.
struct SnapshotOrigin {
  uint64_t image = 0;   // Board::image_identity
  std::string config;   // the settings that decide the run (cycles per instruction, ...)
};

// The file's bytes (docs/snapshots.md).
std::vector<uint8_t> snapshot_to_bytes(const Snapshot& s, const SnapshotOrigin& o);
// Throws StateError with a one-line reason for bytes that are not a
// snapshot this build takes for `o`: not a snapshot file, another format
// version, another image or settings, truncated, or a payload whose
// checksum does not match.
Snapshot snapshot_from_bytes(const uint8_t* data, size_t n, const SnapshotOrigin& o);

// The format version this build writes and reads.
constexpr uint32_t SNAPSHOT_VERSION = 2;

}  // namespace zorl
