#include "access_site.h"

namespace zorl {

namespace {

bool condition_holds(uint32_t cond, uint32_t cpsr) {
  bool n = cpsr >> 31 & 1, z = cpsr >> 30 & 1, c = cpsr >> 29 & 1, v = cpsr >> 28 & 1;
  switch (cond) {
    case 0x0: return z;
    case 0x1: return !z;
    case 0x2: return c;
    case 0x3: return !c;
    case 0x4: return n;
    case 0x5: return !n;
    case 0x6: return v;
    case 0x7: return !v;
    case 0x8: return c && !z;
    case 0x9: return !c || z;
    case 0xa: return n == v;
    case 0xb: return n != v;
    case 0xc: return !z && n == v;
    case 0xd: return z || n != v;
    case 0xe: return true;
    default: return false;  // never (ARMv4)
  }
}

// An immediate-shifted register, as a load's or store's offset uses it.
uint32_t shifted(uint32_t rm, uint32_t type, uint32_t amount, uint32_t cpsr) {
  switch (type) {
    case 0: return amount ? rm << amount : rm;
    case 1: return amount ? rm >> amount : 0;
    case 2: return amount ? uint32_t(int32_t(rm) >> amount) : uint32_t(int32_t(rm) >> 31);
    default:
      if (amount == 0) return ((cpsr >> 29 & 1) << 31) | (rm >> 1);  // RRX
      return (rm >> amount) | (rm << (32 - amount));
  }
}

// A load or store: the bytes it reaches, and whether it reads, writes or both.
struct Reach {
  uint32_t first = 0, bytes = 0;
  bool reads = false, writes = false;
};

std::optional<Reach> reach_of(uint32_t w, uint32_t at, const uint32_t (&regs)[16], uint32_t cpsr) {
  auto reg = [&](uint32_t r) { return r == 15 ? at + 8 : regs[r]; };
  uint32_t rn = reg(w >> 16 & 15);
  bool up = w >> 23 & 1, pre = w >> 24 & 1, load = w >> 20 & 1;
  if ((w & 0x0fb00ff0) == 0x01000090) {  // SWP, SWPB
    return Reach{rn, (w >> 22 & 1) ? 1u : 4u, true, true};
  }
  if ((w & 0x0c000000) == 0x04000000) {  // LDR, STR, LDRB, STRB
    if ((w & 0x02000010) == 0x02000010) return std::nullopt;  // undefined
    uint32_t off = (w & 0x02000000)
                       ? shifted(reg(w & 15), w >> 5 & 3, w >> 7 & 31, cpsr)
                       : (w & 0xfff);
    uint32_t a = pre ? (up ? rn + off : rn - off) : rn;
    return Reach{a, (w >> 22 & 1) ? 1u : 4u, bool(load), !load};
  }
  if ((w & 0x0e000090) == 0x00000090 && (w & 0x60) != 0) {  // LDRH, STRH, LDRSB, LDRSH
    uint32_t off = (w >> 22 & 1) ? ((w >> 4 & 0xf0) | (w & 0xf)) : reg(w & 15);
    uint32_t a = pre ? (up ? rn + off : rn - off) : rn;
    return Reach{a, (w & 0x20) ? 2u : 1u, bool(load), !load};
  }
  if ((w & 0x0e000000) == 0x08000000) {  // LDM, STM
    uint32_t n = uint32_t(__builtin_popcount(w & 0xffff));
    if (n == 0) return std::nullopt;
    uint32_t first = up ? (pre ? rn + 4 : rn) : (pre ? rn - 4 * n : rn - 4 * n + 4);
    return Reach{first, 4 * n, bool(load), !load};
  }
  return std::nullopt;
}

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
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t w = words[i], at = block_addr + 4 * i;
    if (condition_holds(w >> 28, cpsr)) {
      if (auto r = reach_of(w, at, regs, cpsr);
          r && (write ? r->writes : r->reads) && addr - r->first < r->bytes) {
        if (nth == 0) return at;
        --nth;
      }
    }
    if (ends_block(w)) break;
  }
  return std::nullopt;
}

}  // namespace zorl
