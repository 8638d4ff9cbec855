// The S3CEV40 board: the S3C44B0X and the devices around it, and the
// netlist that connects them (s3cev40.cpp), plus the platform's stand-in
// loader and the fatal-error stop. Every behaviour lives in a chip block's
// or a device's model; this is what is soldered to what.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "../chip/s3c44b0x.h"
#include "../core/elf.h"
#include "../core/machine.h"
#include "buttons.h"
#include "keypad.h"
#include "leds.h"
#include "segs.h"
#include "serial_host.h"
#include "uda1341ts.h"

namespace zorl {

constexpr uint64_t BOARD_CLKIN = 8000000;  // crystal
constexpr unsigned PANEL_WIDTH = 320, PANEL_HEIGHT = 240;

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
// Media end below the scratch area: from there up to the handler slots the
// loader and the harness own the memory (scratch, then every mode's stack),
// and a clip placed there would be overwritten by the first call or the
// first interrupt.
constexpr uint32_t MEDIA_END = SCRATCH_BASE;

struct MediaRegion {
  uint32_t addr;
  std::string path;
  uint32_t size;
};

// Reads a media manifest ("ADDRESS FILE" per line, '#' comments) and checks
// that each file exists, lies in SDRAM below the scratch area and the
// stacks (MEDIA_END), and overlaps neither another region nor the firmware
// image. Throws InputError.
std::vector<MediaRegion> read_manifest(const std::string& manifest,
                                       const ElfImage* image = nullptr);
// The same from the manifest's text; files are looked up relative to `base`.
std::vector<MediaRegion> parse_manifest(const std::string& text, const std::string& manifest,
                                        const std::string& base, const ElfImage* image = nullptr);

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

// The board's hardware: the chip, the devices around it, and the netlist
// between them. It needs no CPU, so models can be tried on it alone.
class S3cev40 {
 public:
  S3cev40(Context& ctx, Bus& bus);
  S3cev40(const S3cev40&) = delete;
  S3cev40& operator=(const S3cev40&) = delete;

  S3c44b0x chip;
  SevenSegment segs;
  Keypad keypad;
  PushButtons buttons;
  Leds leds;
  Uda1341 codec;
  // The terminals on the two serial connectors.
  SerialHost serial0, serial1;
};

namespace detail {
// Built before the hardware, which lives on its context and bus.
struct BoardMachine {
  explicit BoardMachine(const MachineConfig& cfg) : m_(cfg) {}
  Machine m_;
};
}  // namespace detail

// The board as the simulator runs it: the hardware, the CPU wired to the
// chip, and the stand-in loader that puts the image and the media in place.
class Board : private detail::BoardMachine, public S3cev40 {
  ElfImage image_, boot_;

 public:
  explicit Board(const BoardOptions& opt);
  ~Board();

  Machine& machine() { return m_; }
  const ElfImage& image() const { return image_; }
  const ElfImage& boot() const { return boot_; }

  // The firmware reached its fatal-error stop (fatalerror), with this message.
  bool fatal() const { return fatal_; }
  const std::string& fatal_message() const { return fatal_message_; }

  // Puts the processor where the loader leaves it: every mode's stack set,
  // supervisor mode with IRQ and FIQ disabled, LR = the return trap, PC =
  // main. Done once by the constructor.
  void enter_main();
  uint32_t main_address() const { return main_; }
  uint32_t return_trap() const { return trap_; }

 private:
  void wire_cpu();
  void load(const BoardOptions& opt);
  void watch_fatal_stop();

  uint32_t main_ = 0, trap_ = 0;
  bool fatal_ = false;
  std::string fatal_message_;
};

}  // namespace zorl
