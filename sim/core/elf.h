// Reads an ARM ELF executable (the firmware image, the boot ROM, test
// images): its loadable segments and its symbol table, with C++ names
// demangled so that tools can name firmware functions as their source does.
#pragma once
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zorl {

// Bad input (a missing, truncated or foreign file, a bad manifest): the CLI
// turns it into exit status 2 with the message as its one-line reason.
struct InputError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct ElfSegment {
  uint32_t vaddr = 0;
  uint32_t memsz = 0;
  std::vector<uint8_t> data;  // file bytes; memsz - data.size() bytes are zero-filled
  bool exec = false;
};

struct ElfSymbol {
  uint32_t addr = 0;
  uint32_t size = 0;
  std::string name;       // as in the file (mangled)
  std::string demangled;  // e.g. "uart0_putint(int)"
  std::string base;       // e.g. "uart0_putint"
  bool func = false;
  bool thumb = false;  // a function of Thumb code (bit 0 of its address set)
};

// What the compiler recorded about the processor (the "aeabi" attributes of
// .ARM.attributes), when the file says.
struct ArmAttributes {
  std::optional<uint32_t> cpu_arch;     // Tag_CPU_arch: 2 ARMv4T, 3 ARMv5T, 4 ARMv5TE, ...
  std::optional<uint32_t> cpu_profile;  // Tag_CPU_arch_profile: 'A', 'R', 'M', 'S', or 0
  std::optional<uint32_t> thumb_isa;    // Tag_THUMB_ISA_use: 1 Thumb-1, 2 Thumb-2
  std::string cpu_name;                 // Tag_CPU_name, e.g. "ARM7TDMI" or "4T"
};
// "ARMv4T" for a Tag_CPU_arch value.
std::string arm_arch_name(uint32_t tag_cpu_arch);

class ElfImage {
 public:
  // Throws InputError with a one-line reason when the file is missing,
  // truncated, not 32-bit little-endian ARM, or not an executable.
  static ElfImage load(const std::string& path);
  // The same from the file's bytes (`path` names it in messages).
  static ElfImage parse(const std::string& bytes, const std::string& path);

  std::string path;
  uint32_t entry = 0;
  std::vector<ElfSegment> segments;
  std::vector<ElfSymbol> symbols;  // sorted by address
  ArmAttributes arm;

  // Finds a symbol by its file name, its demangled name, or the demangled
  // name without its parameter list ("uart0_putint"). Functions first.
  const ElfSymbol* find(std::string_view name) const;
  std::optional<uint32_t> address_of(std::string_view name) const;
  // The function whose [addr, addr + size) holds `addr`; a function of no
  // recorded size is taken to reach the next symbol within its segment.
  const ElfSymbol* function_at(uint32_t addr) const;
  // "uart0_putchar(char)+0x14"; "0x0c100004" in the image but in no known
  // function; "outside the image" anywhere else.
  std::string describe(uint32_t addr) const;
  // The loadable segment holding `addr`, if any; whether [addr, addr + n)
  // lies inside one segment.
  const ElfSegment* segment_at(uint32_t addr) const;
  bool holds(uint32_t addr, uint32_t n) const;
};

std::string hex32(uint32_t v);

}  // namespace zorl
