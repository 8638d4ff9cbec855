// The board as the simulator runs it: the S3CEV40's hardware (the netlist,
// sim/board/s3cev40.h), the CPU wired to the chip, the stand-in loader that
// puts the image and the media in place (loader.h), and the fatal-error
// stop, which the board reports beside the return trap.
#pragma once
#include <optional>
#include <string>

#include "../board/s3cev40.h"
#include "../core/elf.h"
#include "../core/machine.h"
#include "guards.h"

namespace zorl {

struct BoardOptions {
  std::string elf;                   // the firmware image
  std::string boot_rom;              // boot.elf; empty: the one built in (boot_rom.h)
  std::optional<std::string> media;  // manifest, if any
  MachineConfig machine;
  // False: an empty board for a debugger to load (the real-board loader run
  // against the simulator): the boot ROM only, nothing in SDRAM, the chip
  // and the core as after reset. The image still names the PCs.
  bool load = true;
  // Run an image without the symbols the harness relies on (main, the
  // fatal-error stop) from its entry point; otherwise such an image, which
  // is usually a stripped or damaged one, is refused.
  bool bare = false;
};

// The board as the simulator runs it: the hardware, the CPU wired to the
// chip, and the stand-in loader that puts the image and the media in place.
class Board {
 public:
  explicit Board(const BoardOptions& opt);
  ~Board();

  Machine& machine() { return machine_; }
  // The hardware: the chip, the board's devices and their wiring.
  S3cev40& hw() { return hw_; }
  const S3cev40& hw() const { return hw_; }
  const ElfImage& image() const { return image_; }
  const ElfImage& boot() const { return boot_; }

  // The firmware reached its fatal-error stop (fatalerror), with this message.
  bool fatal() const { return fatal_; }
  const std::string& fatal_message() const { return fatal_message_; }

  // Puts the processor where the loader leaves it (zorl::enter_main). Done
  // once by the constructor.
  void enter_main();
  uint32_t main_address() const { return main_; }
  uint32_t return_trap() const { return trap_; }

  // --- snapshots (docs/snapshots.md) ------------------------------------------------
  // The firmware image and boot ROM, as a number a snapshot file carries.
  uint64_t image_identity() const;
  // What a snapshot file of this board must say of its origin.
  SnapshotOrigin snapshot_origin() const;
  // The whole board as a snapshot file's bytes, and back (the web board's
  // save and restore buttons and its download use these). Throws
  // StateError with a one-line reason.
  std::vector<uint8_t> save_state_bytes();
  void load_state_bytes(const uint8_t* data, size_t n);

 private:
  void wire_cpu();
  void load(const BoardOptions& opt);
  void watch_fatal_stop();

  Machine machine_;  // first: the hardware lives on its context and bus
  S3cev40 hw_;
  Guards guards_;  // the program's stacks, code and handlers
  ElfImage image_, boot_;
  uint32_t main_ = 0, trap_ = 0;
  bool fatal_ = false;
  std::string fatal_message_;
};

}  // namespace zorl
