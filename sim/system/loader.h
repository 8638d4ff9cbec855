// The platform's stand-in loader: what the real board's boot ROM and the
// debugger's load script do before main runs, done by the simulator. It
// checks the boot ROM and the firmware image, puts the image and the media
// in SDRAM, and leaves the processor at main with every mode's stack set.
// The memory it lays out is shared with the harness (the scratch area) and
// the real-board GDB script (the same values).
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "../core/elf.h"
#include "../core/machine.h"

namespace zorl {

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

// Where a run starts and where main returns to.
struct EntryPoints {
  uint32_t main = 0;  // main, or a bare image's entry point
  uint32_t trap = 0;  // the boot ROM's return trap
};

// Reads an ELF image; a failure names what it was (`what`: "firmware image").
ElfImage load_checked(const std::string& path, const char* what);

// Checks that the boot ROM lies in the ROM and the image in SDRAM below the
// handler slots and, unless `bare`, that the image has the symbols the
// harness relies on (main, the fatal-error stop). Throws InputError.
EntryPoints check_images(const ElfImage& boot, const ElfImage& image, bool bare);

// Puts the image in SDRAM, and the files of the media manifest, if any.
void load_image(Machine& m, const ElfImage& image, const std::optional<std::string>& media);

// Puts the processor where the loader leaves it: every mode's stack set,
// supervisor mode with IRQ and FIQ disabled, LR = the return trap, PC =
// main.
void enter_main(Machine& m, const EntryPoints& at);

}  // namespace zorl
