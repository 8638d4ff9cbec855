#include "fastforward.h"

#include <unicorn/unicorn.h>

#include <algorithm>

#include "cpu.h"

namespace zorl {

namespace {

// Stores in one ARM instruction word (cond != 1111): STR/STRB/STRH,
// STM, SWP. Used to prove a polling loop has no side effects.
bool is_store(uint32_t w) {
  if ((w >> 28) == 0xf) return false;
  uint32_t op = (w >> 25) & 7;
  if (op == 2 || op == 3) return ((w >> 20) & 1) == 0;  // LDR/STR (imm/reg)
  if (op == 4) return ((w >> 20) & 1) == 0;             // LDM/STM
  if (op == 0) {
    if ((w & 0x0fb00ff0) == 0x01000090) return true;  // SWP/SWPB
    if ((w & 0x90) == 0x90 && (w & 0x60) != 0)        // halfword/signed transfer
      return ((w >> 20) & 1) == 0;
  }
  return false;
}

}  // namespace

bool FastForward::block_has_stores(uint32_t addr, uint32_t size) {
  auto key = std::make_pair(addr, size);
  auto it = store_cache_.find(key);
  if (it != store_cache_.end()) return it->second;
  bool stores = true;
  uint32_t words[64];
  uint32_t n = size / 4;
  if (n <= 64 && cpu_.read(addr, words, n * 4)) {
    stores = false;
    for (uint32_t i = 0; i < n && !stores; ++i) stores = is_store(words[i]);
  }
  store_cache_[key] = stores;
  return stores;
}

void FastForward::on_read(uint32_t addr, uint32_t value, Time valid_until) {
  uint32_t pc = cpu_.pc();
  bool repeat = state_ != 0 && pc == pc_ && addr == addr_ && value == value_;
  if (!repeat) {
    // A new candidate: remember where it polls; the registers are only
    // read once the same read comes round again.
    state_ = 1;
    pc_ = pc;
    addr_ = addr;
    value_ = value;
  } else {
    static constexpr int REGS[17] = {
        UC_ARM_REG_R0,  UC_ARM_REG_R1,  UC_ARM_REG_R2,  UC_ARM_REG_R3,   UC_ARM_REG_R4,
        UC_ARM_REG_R5,  UC_ARM_REG_R6,  UC_ARM_REG_R7,  UC_ARM_REG_R8,   UC_ARM_REG_R9,
        UC_ARM_REG_R10, UC_ARM_REG_R11, UC_ARM_REG_R12, UC_ARM_REG_R13,  UC_ARM_REG_R14,
        UC_ARM_REG_CPSR, UC_ARM_REG_PC};
    std::array<uint32_t, 17> regs;
    void* ptrs[17];
    for (int i = 0; i < 17; ++i) ptrs[i] = &regs[i];
    uc_reg_read_batch(cpu_.uc(), const_cast<int*>(REGS), ptrs, 17);
    if (state_ == 2 && regs == regs_) {
      bool clean = !blocks_.empty();
      for (auto& [a, sz] : blocks_)
        if (block_has_stores(a, sz)) clean = false;
      Time now = ctx_.now();
      uint64_t period_instr = cpu_.instructions() - instr_;
      Time period = now - time_;
      Time limit = std::min({ctx_.scheduler().next_deadline(), ctx_.slice_end(), valid_until});
      if (clean && period > 0 && now < limit && !cpu_.returned() && !cpu_.swi_pending() &&
          !ctx_.stop_pending()) {
        uint64_t k = (limit - 1 - now) / period;
        if (k > 0) {
          cpu_.charge(k * period_instr, k * period);
          skipped_cycles_ += k * period_instr * cpi_;
        }
      }
    }
    state_ = 2;
    regs_ = regs;
  }
  instr_ = cpu_.instructions();
  time_ = ctx_.now();
  blocks_.clear();
}

}  // namespace zorl
