#include "image_check.h"

#include <algorithm>

namespace zorl {

namespace {

constexpr uint32_t ARMV4T = 2;      // Tag_CPU_arch
constexpr uint32_t THUMB2 = 2;      // Tag_THUMB_ISA_use
constexpr uint32_t PROFILE_M = 'M';  // Tag_CPU_arch_profile

const char* const BUILD_FOR_ARM7 =
    ": build it with -mcpu=arm7tdmi -marm (zorl_add_program and make program do)";

}  // namespace

std::string image_problem(const ElfImage& img) {
  const ArmAttributes& a = img.arm;
  // The core's name when it says more than the architecture ("arm926ej-s",
  // not "5TEJ").
  std::string arch = a.cpu_arch ? arm_arch_name(*a.cpu_arch) : std::string();
  bool says_more = !a.cpu_name.empty() && (arch.size() < a.cpu_name.size() ||
                                           arch.compare(arch.size() - a.cpu_name.size(),
                                                        a.cpu_name.size(), a.cpu_name) != 0);
  std::string cpu = says_more ? " (" + a.cpu_name + ")" : std::string();
  if (a.cpu_profile && *a.cpu_profile == PROFILE_M)
    return img.path + ": built for a microcontroller core (M profile" +
           (arch.empty() ? std::string() : ", " + arch) + cpu +
           "), but the board's ARM7TDMI runs ARMv4T" + BUILD_FOR_ARM7;
  if (a.cpu_arch && *a.cpu_arch > ARMV4T)
    return img.path + ": built for " + arch + cpu +
           ", whose instructions the board's ARM7TDMI (ARMv4T) does not all have" + BUILD_FOR_ARM7;
  if (a.thumb_isa && *a.thumb_isa >= THUMB2)
    return img.path + ": built with Thumb-2 instructions" + cpu +
           ", which the board's ARM7TDMI does not have" + BUILD_FOR_ARM7;
  if (const ElfSymbol* m = img.find("main"); m && m->thumb)
    return img.path + ": main is Thumb code, but the loader enters main in ARM state" +
           BUILD_FOR_ARM7;

  uint32_t low = UINT32_MAX;
  uint64_t high = 0;
  for (auto& s : img.segments) {
    low = std::min(low, s.vaddr);
    high = std::max(high, uint64_t(s.vaddr) + s.memsz);
  }
  if (low != PROGRAM_BASE)
    return img.path + ": linked to run at " + hex32(low) + ", but programs run at " +
           hex32(PROGRAM_BASE) +
           ": link it with firmware/link.ld (zorl_add_program and make program do)";
  if (high > LOADER_AREA)
    return img.path + ": reaches " + hex32(uint32_t(high - 1)) + ", into the loader's area from " +
           hex32(LOADER_AREA) + " (media, stacks, handler slots): " +
           std::to_string((high - PROGRAM_BASE) / 1024) + " KB where " +
           std::to_string((LOADER_AREA - PROGRAM_BASE) / 1024) + " KB fit";
  return {};
}

}  // namespace zorl
