#include "syscfg.h"

#include "../core/bus.h"
#include "../core/regs.h"

namespace zorl {

namespace {
constexpr Reg REG_TABLE[] = {
    {"SYSCFG", 0x0, 0x1, 0x3f},
    {"NCACHBE0", 0x4, 0, 0xffffffff},
    {"NCACHBE1", 0x8, 0, 0xffffffff},
};
constexpr RegisterMap REGS(REG_TABLE);
}  // namespace

SystemConfig::SystemConfig(Context& ctx) : Device(ctx, "syscfg") { reset(); }

uint32_t SystemConfig::sram_bytes() const {
  switch ((values_[0] >> 1) & 3) {
    case 0: return ISRAM_SIZE;
    case 1: return ISRAM_SIZE / 2;
    default: return 0;
  }
}

uint32_t SystemConfig::peek(uint32_t off) {
  const Reg* r = REGS.at(off);
  return r ? values_[REGS.index_of(*r)] : 0;
}

BusValue SystemConfig::read(uint32_t off, unsigned size) {
  const Reg* r = REGS.at(off);
  if (!r) {
    ctx_.warn("no-register", name() + ": read of " + hex32(BASE + off) + ", where no register is");
    return stable(0);
  }
  return stable(lane_read(values_[REGS.index_of(*r)], off, size));
}

void SystemConfig::write(uint32_t off, uint32_t value, unsigned size) {
  const Reg* r = REGS.at(off);
  if (!r) {
    ctx_.warn("no-register", name() + ": write of " + hex32(value) + " to " + hex32(BASE + off) +
                                 ", where no register is");
    return;
  }
  size_t k = REGS.index_of(*r);
  uint32_t v = lane_merge(values_[k], off, value, size) & r->mask;
  uint32_t before = sram_bytes();
  values_[k] = v;
  ctx_.emit("reg", {{"block", name()}, {"reg", r->name}, {"value", v}});
  if (k != 0) return;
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
  if (sram_bytes() != before) sram_changed.pulse();
}

void SystemConfig::reset() {
  for (const Reg& r : REGS) values_[REGS.index_of(r)] = r.reset;
  cache_reported_ = false;
}

}  // namespace zorl
