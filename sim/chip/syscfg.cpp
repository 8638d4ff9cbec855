#include "syscfg.h"

#include "../core/bus.h"

namespace zorl {

namespace {
const std::vector<Reg> REG_TABLE = {
    {"SYSCFG", 0x0, 0x1, 0x3f},
    {"NCACHBE0", 0x4, 0, 0xffffffff},
    {"NCACHBE1", 0x8, 0, 0xffffffff},
};
}  // namespace

SystemConfig::SystemConfig(Context& ctx) : RegisterBlock(ctx, "syscfg", BASE, SIZE, REG_TABLE) {}

uint32_t SystemConfig::sram_bytes(uint32_t syscfg) {
  switch ((syscfg >> 1) & 3) {
    case 0: return ISRAM_SIZE;
    case 1: return ISRAM_SIZE / 2;
    default: return 0;
  }
}

void SystemConfig::written(const Reg& r, uint32_t v, uint32_t old) {
  if (r.offset != 0) return;
  unsigned cm = (v >> 1) & 3;
  if (cm == 2)
    ctx_.warn("cache", "SYSCFG = " + hex32(v) + ": cache mode 10 is reserved; taken as all cache");
  if (cm != 0 && !cache_reported_) {
    cache_reported_ = true;
    ctx_.warn("cache", "SYSCFG = " + hex32(v) + " turns the cache on: it is not simulated (the "
                       "board runs as with it off), and " +
                           std::string(cm == 1 ? "half of " : "") +
                           "the internal SRAM at 0x10000000 is cache now, no longer RAM");
  }
  if (sram_bytes(v) != sram_bytes(old)) sram_changed.pulse();
}

void SystemConfig::reset() {
  RegisterBlock::reset();
  cache_reported_ = false;
}

}  // namespace zorl
