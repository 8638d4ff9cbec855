#include "memctl.h"

#include <cstring>

#include "../core/regs.h"

namespace zorl {

namespace {

constexpr Reg REG_TABLE[] = {
    {"BWSCON", 0x00, 0, 0xfffffff8},  // bits 2:0 follow the ENDIAN and OM pins
    {"BANKCON0", 0x04, 0x700, 0x7fff},   {"BANKCON1", 0x08, 0x700, 0x7fff},
    {"BANKCON2", 0x0c, 0x700, 0x7fff},   {"BANKCON3", 0x10, 0x700, 0x7fff},
    {"BANKCON4", 0x14, 0x700, 0x7fff},   {"BANKCON5", 0x18, 0x700, 0x7fff},
    {"BANKCON6", 0x1c, 0x18008, 0x1ffff}, {"BANKCON7", 0x20, 0x18008, 0x1ffff},
    {"REFRESH", 0x24, 0xac0000, 0xfc07ff},
    {"BANKSIZE", 0x28, 0, 0x17},
    {"MRSRB6", 0x2c, 0, 0x3ff},          {"MRSRB7", 0x30, 0, 0x3ff},
};
constexpr RegisterMap REGS(REG_TABLE);
constexpr size_t BANKCON6 = 7, REFRESH = 9;
constexpr uint32_t MT_MASK = 3u << 15, MT_SDRAM = 3u << 15;
constexpr uint32_t REFEN = 1u << 23, TREFMD = 1u << 22;

const char* const ADDRESS_SIGNALS[7] = {"ADDR16", "ADDR17", "ADDR18", "ADDR19",
                                        "ADDR20", "ADDR21", "ADDR22"};
const char* const SDRAM_SIGNALS[4] = {"SCKE", "SCLK", "nSCAS", "nSRAS"};

}  // namespace

MemoryController::MemoryController(Context& ctx)
    : Device(ctx, "memctl"), decay_(ctx, "sdram-decay", [this](Time) {
        lose("REFRESH = " + hex32(values_[REFRESH]) +
             " left the SDRAM without refresh for its retention time: its contents are gone");
      }) {
  auto watch = [this](Line& pin, const char* signal) {
    pin.set_name(signal);
    pin.on_change([this, &pin](bool bus) {
      if (!bus)
        lose(pin.name() + " no longer carries its bus signal (its pin is now an output): the "
                          "SDRAM is addressed and clocked wrongly, and the processor fetches "
                          "from the wrong place");
    });
  };
  for (size_t i = 0; i < address_pins.size(); ++i) watch(address_pins[i], ADDRESS_SIGNALS[i]);
  for (size_t i = 0; i < sdram_pins.size(); ++i) watch(sdram_pins[i], SDRAM_SIGNALS[i]);
  reset();
}

void MemoryController::lose(const std::string& why) {
  if (!fault_.empty()) return;
  fault_ = why;
  sdram_lost.raise();
}

uint32_t MemoryController::value(const char* reg) const {
  for (const Reg& r : REGS)
    if (std::strcmp(r.name, reg) == 0) return values_[REGS.index_of(r)];
  return 0;
}

uint32_t MemoryController::peek(uint32_t off) {
  const Reg* r = REGS.at(off);
  return r ? values_[REGS.index_of(*r)] : 0;
}

BusValue MemoryController::read(uint32_t off, unsigned size) {
  const Reg* r = REGS.at(off);
  if (!r) {
    ctx_.warn("no-register", name() + ": read of " + hex32(BASE + off) + ", where no register is");
    return stable(0);
  }
  return stable(lane_read(values_[REGS.index_of(*r)], off, size));
}

void MemoryController::write(uint32_t off, uint32_t value, unsigned size) {
  const Reg* r = REGS.at(off);
  if (!r) {
    ctx_.warn("no-register", name() + ": write of " + hex32(value) + " to " + hex32(BASE + off) +
                                 ", where no register is");
    return;
  }
  size_t k = REGS.index_of(*r);
  uint32_t v = lane_merge(values_[k], off, value, size);
  v = (values_[k] & ~r->mask) | (v & r->mask);
  uint32_t old = values_[k];
  values_[k] = v;
  ctx_.emit("reg", {{"block", name()}, {"reg", r->name}, {"value", v}});
  if (v != old && !reported_[k]) {
    reported_[k] = true;
    ctx_.warn("not-modelled", std::string(r->name) + " = " + hex32(v) +
                                  ": stored; the memory timing and widths are not simulated");
  }
  check_sdram(k);
}

void MemoryController::check_sdram(size_t k) {
  uint32_t v = values_[k];
  if (k == BANKCON6 && (v & MT_MASK) != MT_SDRAM) {
    lose("BANKCON6 = " + hex32(v) + " sets bank 6 to memory type " +
         std::to_string((v & MT_MASK) >> 15) + " (MT, bits 16:15; SDRAM is 3): the SDRAM there "
         "no longer answers");
  } else if (k == REFRESH) {
    if (v & TREFMD) {
      lose("REFRESH = " + hex32(v) + " puts the SDRAM in self-refresh (TREFMD, bit 22): it no "
           "longer answers");
    } else if (!(v & REFEN)) {
      if (!decay_.pending()) decay_.schedule_in(RETENTION);
    } else {
      decay_.cancel();
    }
  }
}

void MemoryController::reset() {
  values_.clear();
  for (const Reg& r : REGS) values_.push_back(r.reset);
  reported_.assign(REGS.size(), false);
  decay_.cancel();
}

}  // namespace zorl
