#include "syscfg.h"

#include "../core/bus.h"

namespace zorl {

namespace {
// Stall, write buffer, read stall and data abort (0 enables it) change
// timing only; CM is what the SRAM window depends on.
constexpr Field SYSCFG_F[] = {{"SE", 0}, {"CM", 1, 2}, {"WE", 3}, {"RSE", 4}, {"DA", 5}};
// A non-cacheable area: its start and its end + 1, in 4 KB units.
constexpr Field NCACHBE_F[] = {{"START", 0, 16}, {"END", 16, 16}};
constexpr Reg REG_TABLE[] = {
    {"SYSCFG", 0x0, 0x1, 0x3f, Access::ReadWrite, true, SYSCFG_F},
    {"NCACHBE0", 0x4, 0, 0xffffffff, Access::ReadWrite, true, NCACHBE_F},
    {"NCACHBE1", 0x8, 0, 0xffffffff, Access::ReadWrite, true, NCACHBE_F},
};
constexpr RegisterMap REGS(REG_TABLE);
constexpr unsigned SYSCFG = REGS.index("SYSCFG");
constexpr Field CM = REGS.field("SYSCFG", "CM");
}  // namespace

SystemConfig::SystemConfig(Context& ctx)
    : RegisterDevice(ctx, "syscfg", BASE, SIZE, REGS, {.trace_writes = true}) {
  on_write(SYSCFG, [this](uint32_t v, uint32_t old) { syscfg_written(v, old); });
  update_timing();
}

// The memory inside the chip: the internal SRAM answers in one clock, the
// register window in two (taken; the manual's figure is not known here), and
// with the cache on every read of a bank is taken as a hit, one clock
// (misses and their line fills are not simulated; the non-cacheable areas
// are not told apart). Writes go through to the bank at its own timing.
void SystemConfig::update_timing() {
  BusTiming& t = ctx_.bus_timing();
  t.region[REGION_ISRAM] = RegionTiming{1, 1, 1, 4, false};
  t.region[REGION_SFR] = RegionTiming{2, 2, 2, 4, false};
  t.region[REGION_OPEN] = RegionTiming{1, 1, 1, 4, false};
  bool cache = CM.get(value(SYSCFG)) != 0;
  for (unsigned b = 0; b < 8; ++b) t.region[b].cached = cache;
  ++t.generation;
}

uint32_t SystemConfig::sram_bytes() const { return sram_bytes(value(SYSCFG)); }

uint32_t SystemConfig::sram_bytes(uint32_t syscfg) {
  switch (CM.get(syscfg)) {
    case 0: return ISRAM_SIZE;
    case 1: return ISRAM_SIZE / 2;
    default: return 0;
  }
}

void SystemConfig::syscfg_written(uint32_t v, uint32_t old) {
  unsigned cm = CM.get(v);
  if (cm == 2)
    ctx_.warn("cache", "SYSCFG = " + hex32(v) + ": cache mode 10 is reserved; taken as all cache");
  if (cm != 0 && !cache_reported_) {
    cache_reported_ = true;
    ctx_.warn("cache", "SYSCFG = " + hex32(v) + " turns the cache on: what it holds is not "
                       "simulated (the core's timing takes every read as a hit), and " +
                           std::string(cm == 1 ? "half of " : "") +
                           "the internal SRAM at 0x10000000 is cache now, no longer RAM");
  }
  if (sram_bytes(v) != sram_bytes(old)) sram_changed.pulse();
  update_timing();
}

void SystemConfig::reset() {
  RegisterDevice::reset();
  cache_reported_ = false;
  update_timing();
}

void SystemConfig::state(StateArchive& a) {
  RegisterDevice::state(a);
  a(sram_changed, cache_reported_);
  if (a.loading()) update_timing();  // the bus's timing as the registers now say
}

}  // namespace zorl
