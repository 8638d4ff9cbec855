// The ARM7TDMI's names as the simulator uses them: its registers, its
// processor modes and the CPSR's flags. Nothing here depends on the
// emulator the Cpu runs on.
#pragma once
#include <cstdint>

namespace zorl {

// ARM processor modes (CPSR bits 4:0) and flags.
enum : uint32_t {
  MODE_USR = 0x10, MODE_FIQ = 0x11, MODE_IRQ = 0x12, MODE_SVC = 0x13,
  MODE_ABT = 0x17, MODE_UND = 0x1b, MODE_SYS = 0x1f,
  CPSR_I = 0x80, CPSR_F = 0x40, CPSR_T = 0x20,
};

// A core register as the current mode sees it (R8..R14 and the SPSR from
// the mode's bank). R0..R12, SP, LR and PC are 0..15 in order, so
// `CpuReg(n)` is Rn as an instruction numbers it.
enum class CpuReg : uint8_t {
  R0, R1, R2, R3, R4, R5, R6, R7, R8, R9, R10, R11, R12, SP, LR, PC,
  CPSR, SPSR,
};

}  // namespace zorl
