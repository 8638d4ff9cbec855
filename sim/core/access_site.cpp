#include "access_site.h"

#include "insn.h"

namespace zorl {

namespace {

// The instruction ends the block: a branch, or a write to PC.
bool ends_block(uint32_t w) {
  if ((w & 0x0e000000) == 0x0a000000) return true;             // B, BL
  if ((w & 0x0ffffff0) == 0x012fff10) return true;             // BX
  if ((w & 0x0c000000) == 0x04000000) return (w & 0x0010f000) == 0x0010f000;  // LDR pc
  if ((w & 0x0e000000) == 0x08000000) return (w & 0x00108000) == 0x00108000;  // LDM with pc
  if ((w & 0x0c000000) == 0x00000000 && (w & 0x0000f000) == 0x0000f000) {
    uint32_t op = w >> 21 & 15;
    return (op < 8 || op > 11) && (w & 0x0e000090) != 0x00000090;  // data processing into pc
  }
  if ((w & 0x0f000000) == 0x0f000000) return true;             // SWI
  return false;
}

}  // namespace

std::optional<uint32_t> find_access_site(const uint32_t* words, uint32_t n, uint32_t block_addr,
                                         const uint32_t (&regs)[16], uint32_t cpsr, uint32_t addr,
                                         bool write, unsigned nth) {
  // arm_access takes R0..R14 and the CPSR.
  uint32_t state[16];
  for (int r = 0; r < 15; ++r) state[r] = regs[r];
  state[15] = cpsr;
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t w = words[i], at = block_addr + 4 * i;
    if (auto r = arm_access(w, at, state);
        r && (write ? r->store : r->load) && addr - r->lo < r->hi - r->lo) {
      if (nth == 0) return at;
      --nth;
    }
    if (ends_block(w)) break;
  }
  return std::nullopt;
}

}  // namespace zorl
