/*
 * Stores the controller's registers through RegisterBlock and watches for what would cut the SDRAM
 * off. Register writes arrive in written() and pin changes in the handlers set by the constructor;
 * both end in lose(), which keeps the reason and raises sdram_lost. Refresh switched off is the
 * one delayed case: decay_ runs until refresh returns or the retention time is over.
 */
#include "memctl.h"

namespace zorl {

namespace {

// Stored, their function not simulated, but for the fields checked below.
constexpr Access RW = Access::ReadWrite;
const std::vector<Reg> REG_TABLE = {
    {"BWSCON", 0x00, 0, 0xfffffff8, RW, false},  // bits 2:0 follow the ENDIAN and OM pins
    {"BANKCON0", 0x04, 0x700, 0x7fff, RW, false},   {"BANKCON1", 0x08, 0x700, 0x7fff, RW, false},
    {"BANKCON2", 0x0c, 0x700, 0x7fff, RW, false},   {"BANKCON3", 0x10, 0x700, 0x7fff, RW, false},
    {"BANKCON4", 0x14, 0x700, 0x7fff, RW, false},   {"BANKCON5", 0x18, 0x700, 0x7fff, RW, false},
    {"BANKCON6", 0x1c, 0x18008, 0x1ffff, RW, false}, {"BANKCON7", 0x20, 0x18008, 0x1ffff, RW, false},
    {"REFRESH", 0x24, 0xac0000, 0xfc07ff, RW, false},
    {"BANKSIZE", 0x28, 0, 0x17, RW, false},
    {"MRSRB6", 0x2c, 0, 0x3ff, RW, false},          {"MRSRB7", 0x30, 0, 0x3ff, RW, false},
};
constexpr uint32_t BANKCON6 = 0x1c, REFRESH = 0x24;
constexpr uint32_t MT_MASK = 3u << 15, MT_SDRAM = 3u << 15;
constexpr uint32_t REFEN = 1u << 23, TREFMD = 1u << 22;

const char* const ADDRESS_SIGNALS[7] = {"ADDR16", "ADDR17", "ADDR18", "ADDR19",
                                        "ADDR20", "ADDR21", "ADDR22"};
const char* const SDRAM_SIGNALS[4] = {"SCKE", "SCLK", "nSCAS", "nSRAS"};

}  // namespace

MemoryController::MemoryController(Context& ctx)
    : RegisterBlock(ctx, "memctl", BASE, SIZE, REG_TABLE), decay_(ctx, "sdram-decay", [this](Time) {
        lose("REFRESH = " + hex32(peek(REFRESH)) +
             " left the SDRAM without refresh for its retention time: its contents are gone");
      }) {
  auto watch = [this](Line& pin, const char* signal) {
    pin.set_name(signal);
    // The handler keeps a reference to the pin, a member of this object, so the controller must
    // stay at its address.
    pin.on_change([this, &pin](bool bus) {
      if (!bus)
        lose(pin.name() + " no longer carries its bus signal (its pin is now an output): the "
                          "SDRAM is addressed and clocked wrongly, and the processor fetches "
                          "from the wrong place");
    });
  };
  for (size_t i = 0; i < address_pins.size(); ++i) watch(address_pins[i], ADDRESS_SIGNALS[i]);
  for (size_t i = 0; i < sdram_pins.size(); ++i) watch(sdram_pins[i], SDRAM_SIGNALS[i]);
}

void MemoryController::lose(const std::string& why) {
  // Only the first reason is kept, since later faults often follow from it. It is stored before
  // the line is raised, so that a listener can read fault().
  if (!fault_.empty()) return;
  fault_ = why;
  sdram_lost.raise();
}

void MemoryController::written(const Reg& r, uint32_t v, uint32_t) {
  // The reset value 0x18008 has both MT bits set and passes; 0x700 would give type 0.
  if (r.offset == BANKCON6 && (v & MT_MASK) != MT_SDRAM) {
    lose("BANKCON6 = " + hex32(v) + " sets bank 6 to memory type " +
         std::to_string((v & MT_MASK) >> 15) + " (MT, bits 16:15; SDRAM is 3): the SDRAM there "
         "no longer answers");
  } else if (r.offset == REFRESH) {
    // Tested before REFEN, because self-refresh stops the answers at once even with REFEN set.
    if (v & TREFMD) {
      lose("REFRESH = " + hex32(v) + " puts the SDRAM in self-refresh (TREFMD, bit 22): it no "
           "longer answers");
    } else if (!(v & REFEN)) {
      // A further write with refresh still off must not restart the time already running.
      if (!decay_.pending()) decay_.schedule_in(RETENTION);
    } else {
      decay_.cancel();
    }
  }
}

void MemoryController::reset() {
  RegisterBlock::reset();
  // The reset value of REFRESH, 0xac0000, has REFEN set and TREFMD clear, so a pending loss no
  // longer applies.
  decay_.cancel();
}

}  // namespace zorl
