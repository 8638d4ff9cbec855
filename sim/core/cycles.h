// Board time from cycles: the ARM7TDMI's S, N and I cycles for each
// instruction, and what each S or N cycle costs in MCLK cycles on the bank
// it goes to.
//
// The core counts its cycles as its technical reference manual does: each
// instruction announces the memory cycles it asks for, sequential (S: the
// address after the last one), non-sequential (N) or internal (I: no
// memory access). A data-processing instruction is 1S (the next fetch), a
// load 1N (the data) + 1I + 1S (the fetch after it), a store 2N (the data,
// then a fetch that no longer follows on), a taken branch 2S + 1N (the
// fetch at the target and the two after it), LDM 1N + (n - 1)S + 1I + 1S,
// STM 1N + (n - 1)S + 1N, a multiply 1S and 1 to 4 I cycles by how many
// bytes of its operand are significant, an instruction whose condition
// fails 1S.
//
// The memory controller turns each access into MCLK cycles for the region
// it reaches (BusTiming, filled in by the chip's memory controller and
// system configuration from their registers): a bank's access times, its
// width (a word on a 16-bit bank takes two accesses), the SDRAM's RAS-to-CAS
// delay and CAS latency, the internal SRAM, the cache, the register window.
#pragma once
#include <cstdint>

namespace zorl {

// The regions an access can reach: banks 0..7 by their chip selects, the
// internal SRAM, the register window and the rest (nothing answers there).
enum : unsigned { REGION_ISRAM = 8, REGION_SFR = 9, REGION_OPEN = 10, REGIONS = 11 };
constexpr unsigned REGION_SDRAM = 6;

constexpr unsigned bus_region(uint32_t addr) {
  if (addr - 0x01c00000u < 0x00400000u) return REGION_SFR;
  if (addr < 0x10000000u) return addr >> 25;  // 32 MB a bank
  if (addr - 0x10000000u < 0x2000u) return REGION_ISRAM;
  return REGION_OPEN;
}

// One region's access times, in MCLK cycles, for an access as wide as its
// bus: a non-sequential one, and a sequential read or write.
struct RegionTiming {
  uint16_t n = 1, s = 1, ws = 1;
  uint8_t width = 4;    // bytes the region's bus carries at once
  bool cached = false;  // reads hit the cache (taken as always hitting)
};

struct BusTiming {
  RegionTiming region[REGIONS];
  // Bumped whenever a region's timing changes: costs worked out before are
  // worked out again.
  uint32_t generation = 0;

  // The MCLK cycles of one access of `size` bytes to region `r`, as the
  // core's S or N cycle: on a narrower bus the first part goes as asked and
  // the rest follows on sequentially.
  unsigned access(unsigned r, bool seq, unsigned size, bool write) const {
    const RegionTiming& t = region[r];
    if (t.cached && !write) return 1;
    unsigned parts = size > t.width ? size / t.width : 1;
    unsigned s = write ? t.ws : t.s;
    return (seq ? s : t.n) + (parts - 1) * s;
  }
};

// One instruction's cycles as the manual counts them, by where they go:
// code fetches, data reads and writes (`size` bytes each), internal cycles.
// Conditional instructions are counted as if their condition passes (a
// failed one is 1S); a multiply's cycles from its operand (early
// termination) are not included: `mul_rs` names the register they depend
// on.
struct InsnCycles {
  uint8_t cs = 1, cn = 0;  // code fetches: sequential, non-sequential
  uint8_t rn = 0, rs = 0;  // data reads
  uint8_t wn = 0, ws = 0;  // data writes
  uint8_t i = 0;           // internal cycles (a multiply's fixed ones included)
  uint8_t size = 4;        // bytes of each data access
  int8_t mul_rs = -1;      // a multiply: the register whose value sets its length
  bool mul_signed = true;  // leading ones end it early too (all but UMULL, UMLAL)
  bool cond = false;       // may fail its condition
  bool writes_pc = false;  // a branch or a trap: the block ends with it
  uint16_t writes = 0;     // registers it writes (bit n: Rn), for the multiply's operand
};

InsnCycles arm_cycles(uint32_t w);
// One Thumb half-word (the two halves of BL each on their own).
InsnCycles thumb_cycles(uint16_t h);

// The internal cycles a multiply takes from its operand: 1 when its top 24
// bits are all zeros (or, `signed_`, all ones), 2 for the top 16, 3 for the
// top 8, 4 otherwise.
unsigned multiply_cycles(uint32_t rs, bool signed_);

// MCLK cycles of a failed instruction (1S), and of one that runs, with its
// code in region `code`, its data in region `data` and the multiplier's
// operand `rs`. `fetch`: 4 in ARM state, 2 in Thumb state.
unsigned failed_cost(const BusTiming& t, unsigned code, unsigned fetch);
unsigned insn_cost(const InsnCycles& c, const BusTiming& t, unsigned code, unsigned data,
                   unsigned fetch, uint32_t rs);
// The same without the data accesses and the multiplier's operand.
unsigned code_cost(const InsnCycles& c, const BusTiming& t, unsigned code, unsigned fetch);
// The data accesses alone.
unsigned data_cost(const InsnCycles& c, const BusTiming& t, unsigned data);

}  // namespace zorl
