#include "cycles.h"

#include <bit>

namespace zorl {

namespace {

uint16_t bit(uint32_t r) { return uint16_t(1u << (r & 15)); }

// Fetches and internal cycles only.
InsnCycles fetches(uint8_t cs, uint8_t cn, uint8_t i = 0) {
  InsnCycles c;
  c.cs = cs;
  c.cn = cn;
  c.i = i;
  return c;
}

// A load of one value: 1N + 1I + 1S; into PC, 2S + 2N + 1I (the fetches
// start again at the value loaded).
InsnCycles load(unsigned size, bool into_pc) {
  InsnCycles c = into_pc ? fetches(2, 1, 1) : fetches(1, 0, 1);
  c.rn = 1;
  c.size = uint8_t(size);
  c.writes_pc = into_pc;
  return c;
}

// A store of one value: 2N (the data, then a fetch that does not follow on).
InsnCycles store(unsigned size) {
  InsnCycles c = fetches(0, 1);
  c.wn = 1;
  c.size = uint8_t(size);
  return c;
}

// LDM of n registers: nS + 1N + 1I, with PC among them (n + 1)S + 2N + 1I;
// STM: (n - 1)S + 2N.
InsnCycles multiple(bool is_load, unsigned n, bool pc) {
  if (n == 0) n = 1;
  InsnCycles c;
  if (is_load) {
    c = pc ? fetches(2, 1, 1) : fetches(1, 0, 1);
    c.rn = 1;
    c.rs = uint8_t(n - 1);
    c.writes_pc = pc;
  } else {
    c = fetches(0, 1);
    c.wn = 1;
    c.ws = uint8_t(n - 1);
  }
  return c;
}

// Branches, traps and PC written by data processing: 2S + 1N.
InsnCycles branch() {
  InsnCycles c = fetches(2, 1);
  c.writes_pc = true;
  return c;
}

// An undefined instruction, or a coprocessor one with no coprocessor to
// take it: the trap, 2S + 1N + 1I.
InsnCycles undefined() {
  InsnCycles c = fetches(2, 1, 1);
  c.writes_pc = true;
  return c;
}

InsnCycles arm_decode(uint32_t w) {
  uint32_t rd = (w >> 12) & 0xf, rn = (w >> 16) & 0xf;
  bool l = (w >> 20) & 1;
  bool writeback = ((w >> 21) & 1) || !((w >> 24) & 1);  // W, or post-indexed
  switch ((w >> 25) & 7) {
    case 0:
    case 1: {
      bool imm = (w >> 25) & 1;
      if (!imm) {
        if ((w & 0x0ffffff0) == 0x012fff10) return branch();  // BX
        if ((w & 0x0fc000f0) == 0x00000090) {                 // MUL, MLA: 1S + mI (+1I)
          InsnCycles c = fetches(1, 0, (w >> 21) & 1);
          c.mul_rs = int8_t((w >> 8) & 0xf);
          c.writes = bit(rn);
          return c;
        }
        if ((w & 0x0f8000f0) == 0x00800090) {  // UMULL, SMULL, ...: 1S + (m + 1)I (+1I)
          InsnCycles c = fetches(1, 0, 1 + ((w >> 21) & 1));
          c.mul_rs = int8_t((w >> 8) & 0xf);
          c.mul_signed = (w >> 22) & 1;
          c.writes = bit(rn) | bit(rd);
          return c;
        }
        if ((w & 0x0fb00ff0) == 0x01000090) {  // SWP: 1S + 2N + 1I
          InsnCycles c = fetches(1, 0, 1);
          c.rn = 1;
          c.wn = 1;
          c.size = (w >> 22) & 1 ? 1 : 4;
          c.writes = bit(rd);
          return c;
        }
        if ((w & 0x90) == 0x90) {
          uint32_t sh = (w >> 5) & 3;
          if (sh == 0) return undefined();  // the rest of the multiply space
          if (!l && sh != 1) return undefined();
          InsnCycles c = l ? load(sh == 2 ? 1 : 2, rd == 15) : store(2);
          c.writes = uint16_t((l ? bit(rd) : 0) | (writeback ? bit(rn) : 0));
          return c;
        }
      }
      uint32_t op = (w >> 21) & 0xf;
      bool s = (w >> 20) & 1;
      bool compare = op >= 8 && op <= 11;
      if (compare && !s) {  // MRS, MSR: 1S
        InsnCycles c;
        if ((w & 0x0fbf0fff) == 0x010f0000) c.writes = bit(rd);
        return c;
      }
      InsnCycles c;
      if (!imm && (w & 0x10)) c.i = 1;  // a shift by a register: +1I
      if (!compare) {
        c.writes = bit(rd);
        if (rd == 15) {  // +1S + 1N: the fetches start again
          c.cs = 2;
          c.cn = 1;
          c.writes_pc = true;
        }
      }
      return c;
    }
    case 2:
    case 3: {
      if (((w >> 25) & 1) && (w & 0x10)) return undefined();
      unsigned size = (w >> 22) & 1 ? 1 : 4;
      InsnCycles c = l ? load(size, rd == 15) : store(size);
      c.writes = uint16_t((l ? bit(rd) : 0) | (writeback ? bit(rn) : 0));
      return c;
    }
    case 4: {
      uint32_t list = w & 0xffff;
      InsnCycles c = multiple(l, unsigned(std::popcount(list)), l && (list & 0x8000));
      c.writes = uint16_t((l ? list : 0) | ((w >> 21) & 1 ? bit(rn) : 0));
      return c;
    }
    case 5: {
      InsnCycles c = branch();
      if ((w >> 24) & 1) c.writes = bit(14);  // BL
      return c;
    }
    case 6:
      return undefined();  // LDC, STC
    default:
      if ((w >> 24) & 1) return branch();  // SWI: 2S + 1N, as the traps
      return undefined();                  // CDP, MRC, MCR
  }
}

}  // namespace

InsnCycles arm_cycles(uint32_t w) {
  uint32_t cond = w >> 28;
  if (cond == 0xf) return undefined();  // no unconditional space on ARMv4
  InsnCycles c = arm_decode(w);
  c.cond = cond != 0xe;
  return c;
}

InsnCycles thumb_cycles(uint16_t h) {
  uint32_t lo = h & 7, hi8 = (h >> 8) & 7;
  bool l = (h >> 11) & 1;
  InsnCycles c;
  switch (h >> 12) {
    case 0x0:
    case 0x1:
      c.writes = bit(lo);  // shifts, ADD, SUB
      return c;
    case 0x2:
    case 0x3:
      if (((h >> 11) & 3) != 1) c.writes = bit(hi8);  // MOV, ADD, SUB (not CMP)
      return c;
    case 0x4: {
      if ((h & 0xfc00) == 0x4000) {  // ALU operations
        uint32_t op = (h >> 6) & 0xf;
        if (op == 2 || op == 3 || op == 4 || op == 7) c.i = 1;  // shifts by a register
        if (op == 13) c.mul_rs = int8_t(lo);  // MUL Rd, Rm: Rd = Rm * Rd
        if (op != 8 && op != 10 && op != 11) c.writes = bit(lo);
        return c;
      }
      if ((h & 0xfc00) == 0x4400) {  // hi registers, BX
        uint32_t op = (h >> 8) & 3, rd = lo | ((h >> 4) & 8);
        if (op == 3) return branch();
        if (op == 1) return c;  // CMP
        c.writes = bit(rd);
        if (rd == 15) {
          c.cs = 2;
          c.cn = 1;
          c.writes_pc = true;
        }
        return c;
      }
      c = load(4, false);  // LDR from PC
      c.writes = bit(hi8);
      return c;
    }
    case 0x5: {
      static constexpr uint8_t SIZE[8] = {4, 2, 1, 1, 4, 2, 1, 2};
      uint32_t op = (h >> 9) & 7;
      if (op <= 2) return store(SIZE[op]);
      c = load(SIZE[op], false);
      c.writes = bit(lo);
      return c;
    }
    case 0x6:
    case 0x7:
    case 0x8: {
      unsigned size = (h >> 12) == 0x6 ? 4 : (h >> 12) == 0x7 ? 1 : 2;
      if (!l) return store(size);
      c = load(size, false);
      c.writes = bit(lo);
      return c;
    }
    case 0x9:
      if (!l) return store(4);
      c = load(4, false);
      c.writes = bit(hi8);
      return c;
    case 0xa:
      c.writes = bit(hi8);
      return c;
    case 0xb: {
      if ((h & 0xff00) == 0xb000) {
        c.writes = bit(13);
        return c;
      }
      if ((h & 0x0600) != 0x0400) return undefined();
      bool extra = (h >> 8) & 1;  // LR for PUSH, PC for POP
      unsigned n = unsigned(std::popcount(unsigned(h & 0xff))) + extra;
      c = multiple(l, n, l && extra);
      c.writes = uint16_t(bit(13) | (l ? (h & 0xff) : 0));
      return c;
    }
    case 0xc:
      c = multiple(l, unsigned(std::popcount(unsigned(h & 0xff))), false);
      c.writes = uint16_t(bit(hi8) | (l ? (h & 0xff) : 0));
      return c;
    case 0xd: {
      uint32_t cond = (h >> 8) & 0xf;
      if (cond == 0xe) return undefined();
      c = branch();  // SWI, or B<cond>
      c.cond = cond != 0xf;
      return c;
    }
    case 0xe:
      if (l) return undefined();  // the BLX suffix
      return branch();
    default:
      if (!l) {  // BL's first half: 1S (LR takes the upper part of the offset)
        c.writes = bit(14);
        return c;
      }
      c = branch();
      c.writes = bit(14);
      return c;
  }
}

unsigned multiply_cycles(uint32_t rs, bool signed_) {
  auto settled = [&](unsigned bits) {
    uint32_t top = rs >> bits;
    return top == 0 || (signed_ && top == (0xffffffffu >> bits));
  };
  if (settled(8)) return 1;
  if (settled(16)) return 2;
  if (settled(24)) return 3;
  return 4;
}

unsigned failed_cost(const BusTiming& t, unsigned code, unsigned fetch) {
  return t.access(code, true, fetch, false);
}

unsigned code_cost(const InsnCycles& c, const BusTiming& t, unsigned code, unsigned fetch) {
  return c.cs * t.access(code, true, fetch, false) + c.cn * t.access(code, false, fetch, false) +
         c.i;
}

unsigned data_cost(const InsnCycles& c, const BusTiming& t, unsigned data) {
  unsigned cost = 0;
  if (c.rn) cost += c.rn * t.access(data, false, c.size, false);
  if (c.rs) cost += c.rs * t.access(data, true, c.size, false);
  if (c.wn) cost += c.wn * t.access(data, false, c.size, true);
  if (c.ws) cost += c.ws * t.access(data, true, c.size, true);
  return cost;
}

unsigned insn_cost(const InsnCycles& c, const BusTiming& t, unsigned code, unsigned data,
                   unsigned fetch, uint32_t rs) {
  unsigned cost = code_cost(c, t, code, fetch) + data_cost(c, t, data);
  if (c.mul_rs >= 0) cost += multiply_cycles(rs, c.mul_signed);
  return cost;
}

}  // namespace zorl
