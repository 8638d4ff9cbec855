// The stand-in boot ROM (boot/boot.S) built into the simulator: the bytes of
// the boot.elf that the firmware's build makes, so that an image runs
// wherever it is, with no boot ROM file beside it. --boot-rom FILE (a
// BoardOptions::boot_rom) puts another in its place.
#pragma once
#include <string_view>

namespace zorl {

// The ELF file's bytes (generated from boot.elf by boot_rom.cmake).
std::string_view builtin_boot_rom();

}  // namespace zorl
