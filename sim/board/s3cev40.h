// The S3CEV40 board: the S3C44B0X's blocks and the board's devices, wired
// together, plus the platform's stand-in loader. This file is wiring only;
// every behaviour lives in its block's or device's model.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../chip/clock.h"
#include "../chip/intc.h"
#include "../chip/ports.h"
#include "../chip/regblock.h"
#include "../chip/uart.h"
#include "../chip/watchdog.h"
#include "../core/elf.h"
#include "../core/machine.h"
#include "audio.h"
#include "display.h"
#include "io.h"
#include "leds.h"
#include "segs.h"

namespace zorl {

constexpr uint64_t BOARD_CLKIN = 8000000;  // crystal

// Where the loader puts the stacks of each processor mode: below the
// handler slots at 0x0c7fff00, above the recording buffer (which ends at
// 0x0c75784e). The real-board GDB script uses the same values.
constexpr uint32_t STACK_UND = 0x0c7fff00;
constexpr uint32_t STACK_ABT = 0x0c7ffe00;
constexpr uint32_t STACK_FIQ = 0x0c7ffd00;
constexpr uint32_t STACK_IRQ = 0x0c7ffc00;
constexpr uint32_t STACK_SVC = 0x0c7fdc00;
constexpr uint32_t STACK_USR = 0x0c7c0000;
constexpr uint32_t HANDLER_SLOTS = 0x0c7fff00;
// Scratch SDRAM the harness stages call arguments in (between the recording
// buffer and the stacks).
constexpr uint32_t SCRATCH_BASE = 0x0c760000, SCRATCH_SIZE = 0x00040000;

struct MediaRegion {
  uint32_t addr;
  std::string path;
  uint32_t size;
};

// Reads a media manifest ("ADDRESS FILE" per line, '#' comments) and checks
// that each file exists, lies in SDRAM below the handler slots, and overlaps
// neither another region nor the firmware image. Throws InputError.
std::vector<MediaRegion> read_manifest(const std::string& manifest,
                                       const ElfImage* image = nullptr);

struct BoardOptions {
  std::string elf;                   // the firmware image
  std::string boot_rom;              // boot.elf; empty: next to the image
  std::optional<std::string> media;  // manifest, if any
  MachineConfig machine;
};

class Board {
  Machine m_;  // first: every model below is built on it
  ElfImage image_, boot_;

 public:
  explicit Board(const BoardOptions& opt);
  ~Board();

  Machine& machine() { return m_; }
  const ElfImage& image() const { return image_; }
  const ElfImage& boot() const { return boot_; }

  InterruptController& intc;
  ClockPower& clock;
  Ports& ports;
  Watchdog& watchdog;
  Uart& uart0;
  Uart& uart1;
  SevenSegment& segs;
  Leds leds;
  // The other blocks and devices, each group built by its own module.
  std::unique_ptr<IoDevices> io;
  std::unique_ptr<Display> display;
  std::unique_ptr<Audio> audio;

  // Puts the processor where the loader leaves it: every mode's stack set,
  // supervisor mode with IRQ and FIQ disabled, LR = the return trap, PC =
  // main. Done once by the constructor.
  void enter_main();
  uint32_t main_address() const { return main_; }
  uint32_t return_trap() const { return trap_; }

 private:
  uint32_t main_ = 0, trap_ = 0;
};

}  // namespace zorl
