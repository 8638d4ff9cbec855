// What the board's loader asks of an image before it loads it, so that the
// usual mistakes of a program built elsewhere are refused with a reason
// instead of running into the weeds: the image must be linked where
// programs run, be built for the ARM7TDMI, and start in ARM state.
#pragma once
#include <string>

#include "../core/elf.h"

namespace zorl {

// Where the loader puts a program (the link map's start) and where the
// loader's own area begins (media, stacks, handler slots): the image lies
// between them.
constexpr uint32_t PROGRAM_BASE = 0x0c100000;
constexpr uint32_t LOADER_AREA = 0x0c200000;

// Empty when the image may be loaded; otherwise one line that names the
// image, says what is wrong and what to build it with:
//  - processor: the compiler's attributes record an architecture past the
//    ARM7TDMI's ARMv4T, or Thumb-2, or an M-profile core;
//  - main in Thumb state: the loader enters it in ARM state;
//  - address: the lowest segment is not at PROGRAM_BASE, or the image runs
//    into the loader's area.
std::string image_problem(const ElfImage& img);

}  // namespace zorl
