#include "insn.h"

namespace zorl {

unsigned arm_effects(uint32_t w) {
  constexpr unsigned S = INSN_STORE, X = INSN_SWITCH;
  uint32_t cond = w >> 28;
  if (cond == 0xf) return X;  // no unconditional space on ARMv4: undefined
  switch ((w >> 25) & 7) {
    case 0: {
      if ((w & 0x0ffffff0) == 0x012fff10) return X;  // BX
      if ((w & 0x0fb0fff0) == 0x0120f000)            // MSR from a register
        return ((w & (1u << 22)) || ((w >> 16) & 0xf) != 0x8) ? X : 0;
      if ((w & 0x0fbf0fff) == 0x010f0000) return 0;  // MRS
      if ((w & 0x0fb00ff0) == 0x01000090) return S;  // SWP, SWPB
      if ((w & 0x0fc000f0) == 0x00000090 || (w & 0x0f8000f0) == 0x00800090)
        return 0;  // multiplies
      if ((w & 0x90) == 0x90) {
        if ((w & 0x60) == 0) return X;           // the rest of the multiply space
        return ((w >> 20) & 1) == 0 ? S : 0;     // STRH (LDRH, LDRSB, LDRSH load)
      }
      [[fallthrough]];
    }
    case 1: {
      if ((w & 0x0fb0f000) == 0x0320f000)  // MSR from an immediate
        return ((w & (1u << 22)) || ((w >> 16) & 0xf) != 0x8) ? X : 0;
      uint32_t op = (w >> 21) & 0xf;
      bool s = (w >> 20) & 1;
      if (!s && op >= 8 && op <= 11) return X;  // the rest of the misc space
      bool writes_pc = ((w >> 12) & 0xf) == 15 && !(op >= 8 && op <= 11);
      return s && writes_pc ? X : 0;  // MOVS PC, LR and the like: CPSR from SPSR
    }
    case 2:
      return ((w >> 20) & 1) == 0 ? S : 0;  // STR, STRB
    case 3:
      if (w & 0x10) return X;  // undefined
      return ((w >> 20) & 1) == 0 ? S : 0;
    case 4:
      if (w & (1u << 22)) return X | S;       // LDM^ / STM^
      return ((w >> 20) & 1) == 0 ? S : 0;    // STM
    case 5:
      return 0;  // B, BL
    default:
      return X;  // coprocessor, SWI
  }
}

unsigned thumb_effects(uint16_t h) {
  constexpr unsigned S = INSN_STORE, X = INSN_SWITCH;
  switch (h >> 12) {
    case 0x0: case 0x1: case 0x2: case 0x3:
      return 0;  // shifts, add/sub, immediates
    case 0x4:
      if ((h & 0xff00) == 0x4700) return X;  // BX (BLX is undefined here)
      return 0;                              // ALU, hi registers, LDR pc-relative
    case 0x5:
      return ((h >> 9) & 7) <= 2 ? S : 0;  // STR, STRH, STRB by register
    case 0x6: case 0x7: case 0x8: case 0x9:
      return ((h >> 11) & 1) == 0 ? S : 0;  // STR/STRB/STRH by immediate, STR sp-relative
    case 0xa:
      return 0;  // ADD from PC or SP
    case 0xb:
      if ((h & 0xff00) == 0xb000) return 0;  // ADD/SUB SP
      if ((h & 0xfe00) == 0xbc00) return 0;  // POP
      if ((h & 0xfe00) == 0xb400) return S;  // PUSH
      return X;                              // undefined on v4
    case 0xc:
      return ((h >> 11) & 1) == 0 ? S : 0;  // STMIA
    case 0xd:
      return (h & 0x0f00) >= 0x0e00 ? X : 0;  // undefined, SWI
    case 0xe:
      return (h & 0x0800) ? X : 0;  // B; the BLX suffix is undefined
    default:
      return 0;  // BL halves
  }
}

namespace {

struct Value {
  enum Kind { LIVE_IN, COUNTER } kind = LIVE_IN;
  int32_t delta = 0;  // COUNTER: the counter's value at the head, plus this
};

uint32_t rotated_imm(uint32_t w) {
  uint32_t imm = w & 0xff, rot = ((w >> 8) & 0xf) * 2;
  return rot ? (imm >> rot) | (imm << (32 - rot)) : imm;
}

}  // namespace

namespace {

// Instructions a counted loop may hold besides its branch: LDR/STR word
// with an immediate offset and no write-back, ADD/SUB/CMP/CMN with an
// immediate, MOV between registers; all unconditional, none writing PC.
bool loop_body_shape(uint32_t w) {
  if ((w >> 28) != 0xe) return false;
  uint32_t rd = (w >> 12) & 0xf;
  if ((w & 0x0f600000) == 0x05000000) return rd != 15;  // LDR/STR word, offset
  if ((w & 0x0e000000) == 0x02000000) {
    uint32_t op = (w >> 21) & 0xf;
    bool s = (w >> 20) & 1;
    if (op == 0xa || op == 0xb) return s;
    return (op == 0x2 || op == 0x4) && rd != 15;
  }
  if ((w & 0x0fef0ff0) == 0x01a00000) return rd != 15;  // MOV rd, rm
  return false;
}

bool is_bne(uint32_t w) { return (w & 0xff000000) == 0x1a000000; }
uint32_t branch_target(uint32_t w, uint32_t at) { return at + 8 + uint32_t(int32_t(w << 8) >> 6); }

}  // namespace

std::optional<std::pair<uint32_t, uint32_t>> find_loop_branch(const uint32_t* ahead, uint32_t n,
                                                              uint32_t addr) {
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t at = addr + 4 * i;
    if (is_bne(ahead[i])) {
      uint32_t head = branch_target(ahead[i], at);
      if (head <= addr && at - head < 64) return std::make_pair(i, head);
      return std::nullopt;
    }
    if (!loop_body_shape(ahead[i])) return std::nullopt;
  }
  return std::nullopt;
}

std::optional<CountedLoop> match_counted_loop(const uint32_t* words, uint32_t n, uint32_t entry,
                                              uint32_t block_len) {
  if (n < 2 || entry >= n || !is_bne(words[n - 1])) return std::nullopt;
  Value regs[16];
  Value mem{Value::COUNTER, 0};
  int base = -1;
  int32_t offset = 0;
  bool stored = false, tested = false;
  bool flags = false, flags_in_block = false;
  int32_t flag_bias = 0, test_bias = 0;
  uint32_t flag_limit = 0, limit = 0;
  bool written[16] = {}, written_in_block[16] = {};

  auto counter_reg = [&](uint32_t r) { return written[r] && regs[r].kind == Value::COUNTER; };
  auto write = [&](uint32_t r, Value v, bool in_block) {
    regs[r] = v;
    written[r] = true;
    if (in_block) written_in_block[r] = true;
  };
  // From the entry to the branch, then from the head back to the entry.
  for (uint32_t step = 0; step < n; ++step) {
    uint32_t i = (entry + step) % n;
    bool in_block = step < block_len;
    uint32_t w = words[i];
    if (i == n - 1) {  // the branch: goes on while Z is clear
      if (!flags) return std::nullopt;
      tested = true;
      test_bias = flag_bias;
      limit = flag_limit;
      continue;
    }
    if (!loop_body_shape(w)) return std::nullopt;
    uint32_t rn = (w >> 16) & 0xf, rd = (w >> 12) & 0xf;
    if ((w & 0x0f600000) == 0x05000000) {
      int32_t o = int32_t(w & 0xfff);
      if (!((w >> 23) & 1)) o = -o;
      if (base < 0) {
        if (rn == 15 || written[rn]) return std::nullopt;
        base = int(rn);
        offset = o;
      } else if (int(rn) != base || o != offset) {
        return std::nullopt;
      }
      if ((w >> 20) & 1) {  // load
        if (int(rd) == base) return std::nullopt;
        write(rd, mem, in_block);
      } else {
        if (!counter_reg(rd)) return std::nullopt;
        mem = regs[rd];
        stored = true;
      }
      continue;
    }
    if ((w & 0x0e000000) == 0x02000000) {
      uint32_t op = (w >> 21) & 0xf;
      bool s = (w >> 20) & 1;
      uint32_t imm = rotated_imm(w);
      if (!counter_reg(rn)) return std::nullopt;
      int32_t d = regs[rn].delta;
      if (op == 0xa || op == 0xb) {  // CMP, CMN: Z when rn == imm (rn == -imm)
        flags = true;
        flags_in_block = in_block;
        flag_bias = d;
        flag_limit = op == 0xa ? imm : uint32_t(0) - imm;
        continue;
      }
      if (int(rd) == base) return std::nullopt;
      int32_t r = int32_t(op == 0x2 ? uint32_t(d) - imm : uint32_t(d) + imm);
      write(rd, Value{Value::COUNTER, r}, in_block);
      if (s) {
        flags = true;
        flags_in_block = in_block;
        flag_bias = r;
        flag_limit = 0;
      }
      continue;
    }
    uint32_t rm = w & 0xf;  // MOV rd, rm
    if (!counter_reg(rm) || int(rd) == base) return std::nullopt;
    write(rd, regs[rm], in_block);
  }
  if (base < 0 || !stored || !tested || !flags_in_block) return std::nullopt;
  if (mem.kind != Value::COUNTER || (mem.delta != 1 && mem.delta != -1)) return std::nullopt;
  for (int r = 0; r < 16; ++r)
    if (written[r] && !written_in_block[r]) return std::nullopt;
  return CountedLoop{base, offset, mem.delta, test_bias, limit, n};
}

namespace {

// Registers 0..14 as bits 0..14, and the flags N, Z, C, V as bits 16..19.
constexpr uint32_t FN = 1u << 16, FZ = 1u << 17, FC = 1u << 18, FV = 1u << 19;
constexpr uint32_t NZCV = FN | FZ | FC | FV;

// The flags a condition code reads.
uint32_t condition_reads(uint32_t cond) {
  static constexpr uint32_t READS[16] = {FZ, FZ, FC, FC, FN, FN, FV, FV,
                                         FC | FZ, FC | FZ, FN | FV, FN | FV,
                                         FZ | FN | FV, FZ | FN | FV, 0, NZCV};
  return READS[cond & 0xf];
}

struct Access {
  uint32_t reads = 0, writes = 0;
  bool load = false;
  bool ok = false;  // a shape the poll may hold
  PurePoll at;      // a load's address and size
};

uint32_t reg_bit(uint32_t r) { return r == 15 ? 0 : 1u << r; }  // PC reads are constants

// What one instruction of a pure poll reads and writes.
Access poll_access(uint32_t w) {
  Access a;
  uint32_t rn = (w >> 16) & 0xf, rd = (w >> 12) & 0xf, rm = w & 0xf;
  bool imm = (w >> 25) & 1;
  if ((w & 0x0c000000) == 0x04000000) {  // LDR/STR word or byte
    bool pre = (w >> 24) & 1, wb = (w >> 21) & 1, load = (w >> 20) & 1;
    if (imm || !pre || wb || !load || rd == 15 || rn == 15) return a;
    a.reads = reg_bit(rn);
    a.writes = reg_bit(rd);
    a.load = a.ok = true;
    int32_t off = int32_t(w & 0xfff);
    a.at = {int(rn), (w >> 23) & 1 ? off : -off, (w >> 22) & 1 ? 1u : 4u};
    return a;
  }
  if ((w & 0x0e000090) == 0x00000090 && (w & 0x60) != 0) {  // LDRH, LDRSB, LDRSH
    bool pre = (w >> 24) & 1, imm_off = (w >> 22) & 1, wb = (w >> 21) & 1, load = (w >> 20) & 1;
    if (!pre || !imm_off || wb || !load || rd == 15 || rn == 15) return a;
    a.reads = reg_bit(rn);
    a.writes = reg_bit(rd);
    a.load = a.ok = true;
    int32_t off = int32_t(((w >> 4) & 0xf0) | (w & 0xf));
    a.at = {int(rn), (w >> 23) & 1 ? off : -off, (w & 0x20) ? 2u : 1u};  // LDRH, LDRSH : LDRSB
    return a;
  }
  if ((w & 0x0c000000) != 0) return a;
  if (!imm && (w & 0x90) == 0x90) return a;  // multiplies and the extra loads and stores
  uint32_t op = (w >> 21) & 0xf;
  bool s = (w >> 20) & 1;
  if (!s && op >= 8 && op <= 11) return a;  // MRS, MSR and the rest of the misc space
  bool compare = op >= 8 && op <= 11, move = op == 0xd || op == 0xf;
  if (!compare && rd == 15) return a;
  bool carry_out;  // the shifter gives C (logical operations with S)
  if (imm) {
    carry_out = ((w >> 8) & 0xf) != 0;
  } else {
    a.reads |= reg_bit(rm);
    if (w & 0x10) {  // shift by a register
      a.reads |= reg_bit((w >> 8) & 0xf);
      carry_out = true;
    } else {
      uint32_t type = (w >> 5) & 3, amount = (w >> 7) & 0x1f;
      carry_out = type != 0 || amount != 0;
      if (type == 3 && amount == 0) a.reads |= FC;  // RRX
    }
  }
  if (!move) a.reads |= reg_bit(rn);
  if (op == 5 || op == 6 || op == 7) a.reads |= FC;  // ADC, SBC, RSC
  if (!compare) a.writes |= reg_bit(rd);
  if (s) {
    bool logical = op <= 1 || op == 8 || op == 9 || op >= 0xc;
    a.writes |= logical ? (FN | FZ | (carry_out ? FC : 0)) : NZCV;
  }
  a.ok = true;
  return a;
}

}  // namespace

std::optional<PurePoll> match_pure_poll(const uint32_t* words, uint32_t n, uint32_t addr) {
  if (n < 2 || n > 16) return std::nullopt;
  uint32_t br = words[n - 1];
  if ((br & 0x0f000000) != 0x0a000000 || (br >> 28) == 0xf) return std::nullopt;  // B<cond>, not BL
  if (branch_target(br, addr + 4 * (n - 1)) != addr) return std::nullopt;
  Access acc[16];
  uint32_t written = 0, loads = 0, base = 0;
  PurePoll at;
  for (uint32_t i = 0; i + 1 < n; ++i) {
    acc[i] = poll_access(words[i]);
    if (!acc[i].ok) return std::nullopt;
    uint32_t cond = words[i] >> 28;
    if (cond == 0xf) return std::nullopt;
    if (cond != 0xe) {
      if (acc[i].load) return std::nullopt;  // the load must happen every pass
      acc[i].reads |= condition_reads(cond) | acc[i].writes;  // may keep the old values
    }
    if (acc[i].load) {
      ++loads;
      base = acc[i].reads & 0xffff;
      at = acc[i].at;
    }
    written |= acc[i].writes;
  }
  if (loads != 1) return std::nullopt;
  acc[n - 1].reads = condition_reads(br >> 28);
  // The base register is never written (it holds the address); every other
  // register or flag read is one this pass wrote before.
  if (written & base) return std::nullopt;
  uint32_t done = 0;
  for (uint32_t i = 0; i < n; ++i) {
    if (acc[i].reads & ~done & ~base) return std::nullopt;
    done |= acc[i].writes;
  }
  return at;
}

uint32_t counted_loop_backs(const CountedLoop& l, uint32_t counter) {
  // Pass j sees the counter at counter + j * step and branches back while
  // that plus test_bias differs from limit; step is its own inverse.
  return (l.limit - uint32_t(l.test_bias) - counter) * uint32_t(l.step);
}

// --- memory accesses ------------------------------------------------------------------

bool condition_passes(uint32_t cond, uint32_t cpsr) {
  bool n = cpsr >> 31 & 1, z = cpsr >> 30 & 1, c = cpsr >> 29 & 1, v = cpsr >> 28 & 1;
  switch (cond & 0xf) {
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
    default: return false;  // no unconditional space on ARMv4
  }
}

namespace {

constexpr unsigned CPSR_INDEX = 15;  // in CoreView::State's order

// A register as an instruction at `pc` reads it (PC reads 8 ahead in ARM
// state).
uint32_t arm_reg(const uint32_t* regs, unsigned r, uint32_t pc) { return r == 15 ? pc + 8 : regs[r]; }

InsnAccess span(bool load, bool store, uint32_t lo, uint32_t bytes, unsigned size) {
  return {load, store, lo, lo + bytes, size};
}

// A single transfer's address: the base, with the offset added (U) or
// taken away before the access (P), or after it (post-indexed: the base).
uint32_t indexed(uint32_t w, uint32_t base, uint32_t offset) {
  bool pre = (w >> 24) & 1, up = (w >> 23) & 1;
  return pre ? (up ? base + offset : base - offset) : base;
}

// The shifted register offset of LDR/STR (a shift by an immediate).
uint32_t shifted_offset(uint32_t w, const uint32_t* regs, uint32_t pc) {
  uint32_t rm = arm_reg(regs, w & 0xf, pc);
  unsigned amount = (w >> 7) & 0x1f;
  switch ((w >> 5) & 3) {
    case 0: return rm << amount;
    case 1: return amount ? rm >> amount : 0;
    case 2: return amount ? uint32_t(int32_t(rm) >> amount) : ((rm >> 31) ? 0xffffffffu : 0u);
    default: {
      if (amount) return (rm >> amount) | (rm << (32 - amount));
      bool carry = (regs[CPSR_INDEX] >> 29) & 1;  // RRX
      return (carry ? 0x80000000u : 0u) | (rm >> 1);
    }
  }
}

unsigned popcount16(uint32_t list) {
  unsigned n = 0;
  for (list &= 0xffff; list; list &= list - 1) ++n;
  return n;
}

}  // namespace

bool arm_touches_memory(uint32_t w) {
  switch ((w >> 25) & 7) {
    case 0: return (w & 0x90) == 0x90;  // LDRH and the like, SWP (and multiplies)
    case 2: case 3: case 4: return true;
    default: return false;
  }
}

bool thumb_touches_memory(uint16_t h) {
  switch (h >> 12) {
    case 0x4: return (h & 0xf800) == 0x4800;
    case 0x5: case 0x6: case 0x7: case 0x8: case 0x9: case 0xc: return true;
    case 0xb: return (h & 0x0600) == 0x0400;
    default: return false;
  }
}

std::optional<InsnAccess> arm_access(uint32_t w, uint32_t pc, const uint32_t* regs) {
  if (!condition_passes(w >> 28, regs[CPSR_INDEX])) return std::nullopt;
  bool load = (w >> 20) & 1;
  uint32_t base = arm_reg(regs, (w >> 16) & 0xf, pc);
  switch ((w >> 25) & 7) {
    case 0: {
      if ((w & 0x0fb00ff0) == 0x01000090) {  // SWP, SWPB: a load, then a store
        unsigned size = (w & (1u << 22)) ? 1 : 4;
        return span(true, true, base, size, size);
      }
      if ((w & 0x90) != 0x90 || (w & 0x60) == 0) return std::nullopt;  // not LDRH and the like
      unsigned sh = (w >> 5) & 3;
      if (!load && sh != 1) return std::nullopt;  // LDRD/STRD: not on ARMv4
      uint32_t offset = (w & (1u << 22)) ? (((w >> 4) & 0xf0) | (w & 0xf))
                                         : arm_reg(regs, w & 0xf, pc);
      unsigned size = sh == 2 ? 1 : 2;
      return span(load, !load, indexed(w, base, offset), size, size);
    }
    case 2:
    case 3: {
      if (((w >> 25) & 1) && (w & 0x10)) return std::nullopt;  // undefined
      uint32_t offset = ((w >> 25) & 1) ? shifted_offset(w, regs, pc) : (w & 0xfff);
      unsigned size = (w & (1u << 22)) ? 1 : 4;
      return span(load, !load, indexed(w, base, offset), size, size);
    }
    case 4: {
      unsigned n = popcount16(w);
      if (n == 0) return std::nullopt;
      bool pre = (w >> 24) & 1, up = (w >> 23) & 1;
      uint32_t lo = up ? base + (pre ? 4 : 0) : base - 4 * n + (pre ? 0 : 4);
      return span(load, !load, lo, 4 * n, 4);
    }
    default:
      return std::nullopt;  // data processing, branches, coprocessor, SWI
  }
}

std::optional<InsnAccess> thumb_access(uint16_t h, uint32_t pc, const uint32_t* regs) {
  auto low = [&](unsigned shift) { return regs[(h >> shift) & 7]; };
  bool load = (h >> 11) & 1;
  switch (h >> 12) {
    case 0x4:
      if ((h & 0xf800) != 0x4800) return std::nullopt;
      return span(true, false, ((pc + 4) & ~3u) + 4 * (h & 0xff), 4, 4);  // LDR from PC
    case 0x5: {
      uint32_t addr = low(3) + low(6);
      switch ((h >> 9) & 7) {
        case 0: return span(false, true, addr, 4, 4);  // STR
        case 1: return span(false, true, addr, 2, 2);  // STRH
        case 2: return span(false, true, addr, 1, 1);  // STRB
        case 3: return span(true, false, addr, 1, 1);  // LDRSB
        case 4: return span(true, false, addr, 4, 4);  // LDR
        case 5: return span(true, false, addr, 2, 2);  // LDRH
        case 6: return span(true, false, addr, 1, 1);  // LDRB
        default: return span(true, false, addr, 2, 2);  // LDRSH
      }
    }
    case 0x6:
    case 0x7: {
      unsigned size = (h >> 12) & 1 ? 1 : 4;  // STRB/LDRB, or STR/LDR
      return span(load, !load, low(3) + size * ((h >> 6) & 0x1f), size, size);
    }
    case 0x8:
      return span(load, !load, low(3) + 2 * ((h >> 6) & 0x1f), 2, 2);
    case 0x9:
      return span(load, !load, regs[13] + 4 * (h & 0xff), 4, 4);
    case 0xb: {
      if ((h & 0x0600) != 0x0400) return std::nullopt;  // PUSH and POP only
      unsigned n = popcount16(h & 0xff) + ((h >> 8) & 1);
      uint32_t sp = regs[13];
      return span(load, !load, load ? sp : sp - 4 * n, 4 * n, 4);
    }
    case 0xc: {
      unsigned n = popcount16(h & 0xff);
      if (n == 0) return std::nullopt;
      return span(load, !load, low(8), 4 * n, 4);
    }
    default:
      return std::nullopt;
  }
}

}  // namespace zorl
