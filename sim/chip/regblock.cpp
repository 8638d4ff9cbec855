#include "regblock.h"

#include <cstring>

namespace zorl {

RegisterBlock::RegisterBlock(Context& ctx, std::string name, uint32_t base, uint32_t size,
                             std::vector<RegSpec> regs)
    : Device(ctx, std::move(name)), base_(base), size_(size), regs_(std::move(regs)) {
  reset();
}

int RegisterBlock::find(uint32_t off) const {
  for (size_t i = 0; i < regs_.size(); ++i)
    if (regs_[i].offset == off) return int(i);
  return -1;
}

uint32_t RegisterBlock::value(const char* reg) const {
  for (size_t i = 0; i < regs_.size(); ++i)
    if (std::strcmp(regs_[i].name, reg) == 0) return values_[i];
  return 0;
}

uint32_t RegisterBlock::peek(uint32_t off) {
  int i = find(off & ~3u);
  return i < 0 ? 0 : values_[size_t(i)];
}

BusValue RegisterBlock::read(uint32_t off, unsigned size) {
  int i = find(off & ~3u);
  if (i < 0) {
    ctx_.warn("no-register", name() + ": read of " + hex32(base_ + off) + ", where no register is");
    return stable(0);
  }
  return stable(lane_read(values_[size_t(i)], off, size));
}

void RegisterBlock::write(uint32_t off, uint32_t value, unsigned size) {
  int i = find(off & ~3u);
  if (i < 0) {
    ctx_.warn("no-register", name() + ": write of " + hex32(value) + " to " + hex32(base_ + off) +
                               ", where no register is");
    return;
  }
  size_t k = size_t(i);
  uint32_t v = lane_merge(values_[k], off, value, size);
  v = (values_[k] & ~regs_[k].mask) | (v & regs_[k].mask);
  if (!regs_[k].modelled && !warned_[k] && v != regs_[k].reset) {
    warned_[k] = true;
    ctx_.warn("not-modelled", std::string(regs_[k].name) + " = " + hex32(v) +
                                ": stored, but this block's function is not simulated");
  }
  values_[k] = v;
  ctx_.emit("reg", {{"block", name()}, {"reg", regs_[k].name}, {"value", v}});
}

void RegisterBlock::reset() {
  values_.clear();
  for (auto& r : regs_) values_.push_back(r.reset);
  warned_.assign(regs_.size(), false);
}

std::vector<std::unique_ptr<RegisterBlock>> make_stored_blocks(Context& ctx) {
  constexpr uint32_t ALL = 0xffffffff;
  std::vector<std::unique_ptr<RegisterBlock>> blocks;
  auto add = [&](const char* name, uint32_t base, uint32_t size, std::vector<RegSpec> regs) {
    blocks.push_back(std::make_unique<RegisterBlock>(ctx, name, base, size, std::move(regs)));
  };
  // Cache off and write buffer settings change timing only; the model runs
  // as with the cache off and says so when the firmware turns it on.
  add("syscfg", 0x01c00000, 0x0c,
                       std::vector<RegSpec>{{"SYSCFG", 0x0, 0x1, 0x3f, true},
                                            {"NCACHBE0", 0x4, 0, ALL, true},
                                            {"NCACHBE1", 0x8, 0, ALL, true}});
  add("sbuscon", 0x01c40000, 0x04,
                       std::vector<RegSpec>{{"SBUSCON", 0x0, 0x80001b1b, 0x800000ff, true}});
  add(
      "memctl", 0x01c80000, 0x34,
      std::vector<RegSpec>{{"BWSCON", 0x00, 0, 0xfffffff8, true},
                           {"BANKCON0", 0x04, 0x700, 0x7fff, true},
                           {"BANKCON1", 0x08, 0x700, 0x7fff, true},
                           {"BANKCON2", 0x0c, 0x700, 0x7fff, true},
                           {"BANKCON3", 0x10, 0x700, 0x7fff, true},
                           {"BANKCON4", 0x14, 0x700, 0x7fff, true},
                           {"BANKCON5", 0x18, 0x700, 0x7fff, true},
                           {"BANKCON6", 0x1c, 0x18008, 0x1ffff, true},
                           {"BANKCON7", 0x20, 0x18008, 0x1ffff, true},
                           {"REFRESH", 0x24, 0xac0000, 0xfc07ff, true},
                           {"BANKSIZE", 0x28, 0, 0x17, true},
                           {"MRSRB6", 0x2c, 0, 0x3ff, true},
                           {"MRSRB7", 0x30, 0, 0x3ff, true}});
  add("sio", 0x01d14000, 0x14,
                       std::vector<RegSpec>{{"SIOCON", 0x0, 0, 0xff, false},
                                            {"SIODAT", 0x4, 0, 0xff, false},
                                            {"SBRDR", 0x8, 0, 0xfff, false},
                                            {"IVTCNT", 0xc, 0, 0xff, false},
                                            {"DCNTZ", 0x10, 0, 0x3, false}});
  add("adc", 0x01d40000, 0x0c,
                       std::vector<RegSpec>{{"ADCCON", 0x0, 0x20, 0x3f, false},
                                            {"ADCPSR", 0x4, 0, 0xff, false},
                                            {"ADCDAT", 0x8, 0, 0, false}});
  add("iic", 0x01d60000, 0x10,
                       std::vector<RegSpec>{{"IICCON", 0x0, 0, 0xff, false},
                                            {"IICSTAT", 0x4, 0, 0xf0, false},
                                            {"IICADD", 0x8, 0, 0xff, false},
                                            {"IICDS", 0xc, 0, 0xff, false}});
  add(
      "rtc", 0x01d70000, 0x90,
      std::vector<RegSpec>{{"RTCCON", 0x40, 0, 0xf, false},   {"RTCALM", 0x50, 0, 0x7f, false},
                           {"ALMSEC", 0x54, 0, 0x7f, false},  {"ALMMIN", 0x58, 0, 0x7f, false},
                           {"ALMHOUR", 0x5c, 0, 0x3f, false}, {"ALMDAY", 0x60, 0, 0x3f, false},
                           {"ALMMON", 0x64, 0, 0x1f, false},  {"ALMYEAR", 0x68, 0, 0xff, false},
                           {"RTCRST", 0x6c, 0, 0xf, false},   {"BCDSEC", 0x70, 0, 0x7f, false},
                           {"BCDMIN", 0x74, 0, 0x7f, false},  {"BCDHOUR", 0x78, 0, 0x3f, false},
                           {"BCDDAY", 0x7c, 0, 0x3f, false},  {"BCDDATE", 0x80, 0, 0x7, false},
                           {"BCDMON", 0x84, 0, 0x1f, false},  {"BCDYEAR", 0x88, 0, 0xff, false},
                           {"TICNT", 0x8c, 0, 0xff, false}});
  std::vector<RegSpec> zdma;
  static const char* const ZN[2][7] = {
      {"ZDCON0", "ZDISRC0", "ZDIDES0", "ZDICNT0", "ZDCSRC0", "ZDCDES0", "ZDCCNT0"},
      {"ZDCON1", "ZDISRC1", "ZDIDES1", "ZDICNT1", "ZDCSRC1", "ZDCDES1", "ZDCCNT1"}};
  for (int c = 0; c < 2; ++c)
    for (int r = 0; r < 7; ++r)
      zdma.push_back({ZN[c][r], uint32_t(0x20 * c + 4 * r), 0, r < 4 ? ALL : 0u, false});
  add("zdma", 0x01e80000, 0x40, zdma);
  return blocks;
}

}  // namespace zorl
