#include "regblock.h"

#include <cstring>

namespace zorl {

RegisterBlock::RegisterBlock(Context& ctx, std::string name, uint32_t base, uint32_t size,
                             std::vector<Reg> regs)
    : Device(ctx, std::move(name)),
      base_(base),
      size_(size),
      table_(std::move(regs)),
      regs_(table_.data(), table_.size()) {
  reset();
}

uint32_t RegisterBlock::value(const char* reg) const {
  for (const Reg& r : regs_)
    if (std::strcmp(r.name, reg) == 0) return values_[regs_.index_of(r)];
  return 0;
}

uint32_t RegisterBlock::peek(uint32_t off) {
  const Reg* r = regs_.at(off);
  return r ? values_[regs_.index_of(*r)] : 0;
}

BusValue RegisterBlock::read(uint32_t off, unsigned size) {
  const Reg* r = regs_.at(off);
  if (!r) {
    ctx_.warn("no-register", name() + ": read of " + hex32(base_ + off) + ", where no register is");
    return stable(0);
  }
  return stable(lane_read(values_[regs_.index_of(*r)], off, size));
}

void RegisterBlock::write(uint32_t off, uint32_t value, unsigned size) {
  const Reg* r = regs_.at(off);
  if (!r) {
    ctx_.warn("no-register", name() + ": write of " + hex32(value) + " to " + hex32(base_ + off) +
                                 ", where no register is");
    return;
  }
  size_t k = regs_.index_of(*r);
  uint32_t v = lane_merge(values_[k], off, value, size);
  v = (values_[k] & ~r->mask) | (v & r->mask);
  if (!r->modelled && !warned_[k] && v != r->reset) {
    warned_[k] = true;
    ctx_.warn("not-modelled", std::string(r->name) + " = " + hex32(v) +
                                  ": stored, but this block's function is not simulated");
  }
  uint32_t before = values_[k];
  values_[k] = v;
  ctx_.emit("reg", {{"block", name()}, {"reg", r->name}, {"value", v}});
  written(*r, v, before);
}

void RegisterBlock::reset() {
  values_.clear();
  for (const Reg& r : regs_) values_.push_back(r.reset);
  warned_.assign(regs_.size(), false);
}

std::vector<std::unique_ptr<RegisterBlock>> make_stored_blocks(Context& ctx) {
  constexpr uint32_t ALL = 0xffffffff;
  std::vector<std::unique_ptr<RegisterBlock>> blocks;
  auto add = [&](const char* name, uint32_t base, uint32_t size, std::vector<Reg> regs) {
    blocks.push_back(std::make_unique<RegisterBlock>(ctx, name, base, size, std::move(regs)));
  };
  add("sbuscon", 0x01c40000, 0x04,
                       std::vector<Reg>{{"SBUSCON", 0x0, 0x80001b1b, 0x800000ff, Access::ReadWrite, true}});
  add("sio", 0x01d14000, 0x14,
                       std::vector<Reg>{{"SIOCON", 0x0, 0, 0xff, Access::ReadWrite, false},
                                            {"SIODAT", 0x4, 0, 0xff, Access::ReadWrite, false},
                                            {"SBRDR", 0x8, 0, 0xfff, Access::ReadWrite, false},
                                            {"IVTCNT", 0xc, 0, 0xff, Access::ReadWrite, false},
                                            {"DCNTZ", 0x10, 0, 0x3, Access::ReadWrite, false}});
  add("adc", 0x01d40000, 0x0c,
                       std::vector<Reg>{{"ADCCON", 0x0, 0x20, 0x3f, Access::ReadWrite, false},
                                            {"ADCPSR", 0x4, 0, 0xff, Access::ReadWrite, false},
                                            {"ADCDAT", 0x8, 0, 0, Access::ReadWrite, false}});
  add("iic", 0x01d60000, 0x10,
                       std::vector<Reg>{{"IICCON", 0x0, 0, 0xff, Access::ReadWrite, false},
                                            {"IICSTAT", 0x4, 0, 0xf0, Access::ReadWrite, false},
                                            {"IICADD", 0x8, 0, 0xff, Access::ReadWrite, false},
                                            {"IICDS", 0xc, 0, 0xff, Access::ReadWrite, false}});
  add(
      "rtc", 0x01d70000, 0x90,
      std::vector<Reg>{{"RTCCON", 0x40, 0, 0xf, Access::ReadWrite, false},   {"RTCALM", 0x50, 0, 0x7f, Access::ReadWrite, false},
                           {"ALMSEC", 0x54, 0, 0x7f, Access::ReadWrite, false},  {"ALMMIN", 0x58, 0, 0x7f, Access::ReadWrite, false},
                           {"ALMHOUR", 0x5c, 0, 0x3f, Access::ReadWrite, false}, {"ALMDAY", 0x60, 0, 0x3f, Access::ReadWrite, false},
                           {"ALMMON", 0x64, 0, 0x1f, Access::ReadWrite, false},  {"ALMYEAR", 0x68, 0, 0xff, Access::ReadWrite, false},
                           {"RTCRST", 0x6c, 0, 0xf, Access::ReadWrite, false},   {"BCDSEC", 0x70, 0, 0x7f, Access::ReadWrite, false},
                           {"BCDMIN", 0x74, 0, 0x7f, Access::ReadWrite, false},  {"BCDHOUR", 0x78, 0, 0x3f, Access::ReadWrite, false},
                           {"BCDDAY", 0x7c, 0, 0x3f, Access::ReadWrite, false},  {"BCDDATE", 0x80, 0, 0x7, Access::ReadWrite, false},
                           {"BCDMON", 0x84, 0, 0x1f, Access::ReadWrite, false},  {"BCDYEAR", 0x88, 0, 0xff, Access::ReadWrite, false},
                           {"TICNT", 0x8c, 0, 0xff, Access::ReadWrite, false}});
  std::vector<Reg> zdma;
  static const char* const ZN[2][7] = {
      {"ZDCON0", "ZDISRC0", "ZDIDES0", "ZDICNT0", "ZDCSRC0", "ZDCDES0", "ZDCCNT0"},
      {"ZDCON1", "ZDISRC1", "ZDIDES1", "ZDICNT1", "ZDCSRC1", "ZDCDES1", "ZDCCNT1"}};
  for (int c = 0; c < 2; ++c)
    for (int r = 0; r < 7; ++r)
      zdma.push_back({ZN[c][r], uint32_t(0x20 * c + 4 * r), 0, r < 4 ? ALL : 0u,
                      r < 4 ? Access::ReadWrite : Access::ReadOnly, false});
  add("zdma", 0x01e80000, 0x40, zdma);
  return blocks;
}

}  // namespace zorl
