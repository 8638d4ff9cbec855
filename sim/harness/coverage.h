// Line coverage of the firmware in the lcov tracefile format (what
// `lcov --summary` and genhtml read), from the blocks that ran (the
// profiler's count of each) and the image's DWARF line table, read with
// elfutils' libdw.
//
// A line's count is the number of times its most executed instruction ran;
// a line whose instructions never ran has 0. Each function (FN, FNDA) is
// counted by its first instruction, under its symbol's name (mangled, as a
// compiler's own coverage names it: `genhtml --demangle-cpp` shows it
// readably).
#pragma once
#include <cstdint>
#include <map>
#include <string>

#include "../core/elf.h"
#include "profiler.h"

namespace zorl {

// The tracefile of the image at `elf_path` (`symbols` is its symbol table)
// for `runs`; throws InputError when the image has no line table.
std::string lcov_tracefile(const std::string& elf_path, const ElfImage& symbols,
                           const std::map<uint32_t, Profiler::BlockRuns>& runs,
                           const std::string& test_name);

// Every instruction's source line ("file", line), from the line table.
struct SourceLine {
  std::string file;
  unsigned line = 0;
};
std::map<uint32_t, SourceLine> line_table(const std::string& elf_path);
// Each function's declaration line, by its first instruction's address
// (empty where the image has no debugging information).
std::map<uint32_t, SourceLine> function_lines(const std::string& elf_path);

}  // namespace zorl
