/*
 * Latches interrupt requests from the source lines, works out the IRQ and FIQ lines from them, and
 * picks the source the core services. A rising request sets its bit in intpnd_, and update()
 * derives both output lines from that word together with the mask, mode and control registers.
 * When the core takes an interrupt, take_irq() or take_fiq() ranks the eligible sources and marks
 * the winner in service. The pending bit stays set until software acknowledges it through I_ISPC
 * or F_ISPC, so a handler that returns without doing so is entered again.
 */
#include "intc.h"

#include "../core/regs.h"

#include <stdexcept>
#include <string>

namespace zorl {

namespace {

struct SourceInfo {
  const char* name;
  uint32_t vector;
  int group;  // 0..3 = slaves A (EINT), B (DMA), C (timers), D (serial); 4 = the master's own
  int slot;   // 0..3 programmable (ranked by I_PSLV), 4..5 fixed
};

// Indexed by INTPND bit number.
constexpr SourceInfo INFO[26] = {
    {"ADC", 0xc0, 4, 1},      {"RTC", 0xa0, 4, 0},     {"UTXD1", 0x94, 3, 5},
    {"UTXD0", 0x90, 3, 4},    {"SIO", 0x8c, 3, 3},     {"IIC", 0x88, 3, 2},
    {"URXD1", 0x84, 3, 1},    {"URXD0", 0x80, 3, 0},   {"TIMER5", 0x74, 2, 5},
    {"TIMER4", 0x70, 2, 4},   {"TIMER3", 0x6c, 2, 3},  {"TIMER2", 0x68, 2, 2},
    {"TIMER1", 0x64, 2, 1},   {"TIMER0", 0x60, 2, 0},  {"UERR01", 0x54, 1, 5},
    {"WDT", 0x50, 1, 4},      {"BDMA1", 0x4c, 1, 3},   {"BDMA0", 0x48, 1, 2},
    {"ZDMA1", 0x44, 1, 1},    {"ZDMA0", 0x40, 1, 0},   {"TICK", 0x34, 0, 5},
    {"EINT4567", 0x30, 0, 4}, {"EINT3", 0x2c, 0, 3},   {"EINT2", 0x28, 0, 2},
    {"EINT1", 0x24, 0, 1},    {"EINT0", 0x20, 0, 0},
};

enum : uint32_t {
  INTCON = 0x00, INTPND = 0x04, INTMOD = 0x08, INTMSK = 0x0c, I_PSLV = 0x10, I_PMST = 0x14,
  I_CSLV = 0x18, I_CMST = 0x1c, I_ISPR = 0x20, I_ISPC = 0x24, F_ISPR = 0x38, F_ISPC = 0x3c,
};

constexpr uint32_t ALL = InterruptController::ALL, GLOBAL = InterruptController::GLOBAL;
// Columns are name, offset, reset value and the mask of implemented bits. At reset INTCON holds
// both outputs back and INTMSK masks every source as well as the global bit, so software must open
// all of these before an interrupt gets through.
constexpr Reg REG_TABLE[] = {
    {"INTCON", INTCON, 0x7, 0x7},
    {"INTPND", INTPND, 0, ALL, Access::ReadOnly},
    {"INTMOD", INTMOD, 0, ALL},
    {"INTMSK", INTMSK, 0x07ffffff, ALL | GLOBAL},
    {"I_PSLV", I_PSLV, 0x1b1b1b1b, 0xffffffff},
    {"I_PMST", I_PMST, 0x1f1b, 0x1fff},
    {"I_CSLV", I_CSLV, 0x1b1b1b1b, 0xffffffff, Access::ReadOnly},
    {"I_CMST", I_CMST, 0x1b, 0x3fff, Access::ReadOnly},
    {"I_ISPR", I_ISPR, 0, ALL, Access::ReadOnly},
    {"I_ISPC", I_ISPC, 0, ALL, Access::WriteOneToClear},
    {"F_ISPR", F_ISPR, 0, ALL, Access::ReadOnly},
    {"F_ISPC", F_ISPC, 0, ALL, Access::WriteOneToClear},
};
constexpr RegisterMap REGS(REG_TABLE);
// The offset must be in REG_TABLE, because the lookup result is dereferenced unchecked.
uint32_t reset_of(uint32_t off) { return REGS.at(off)->reset; }

}  // namespace

// Registers get their reset values before the request lines are hooked up, so a request arriving
// later finds a consistent state.
InterruptController::InterruptController(Context& ctx) : Device(ctx, "intc") {
  reset();
  for (int b = 0; b < SOURCES; ++b) {
    request[size_t(b)].set_name(INFO[b].name);
    request[size_t(b)].on_change([this, b](bool level) { request_changed(b, level); });
  }
}

Line& InterruptController::input(std::string_view source) {
  for (int b = 0; b < SOURCES; ++b)
    if (source == INFO[b].name) return request[size_t(b)];
  throw std::invalid_argument("no interrupt source named " + std::string(source));
}

const char* InterruptController::source_name(int bit) {
  return bit >= 0 && bit < SOURCES ? INFO[bit].name : "?";
}

// Unlike source_name(), this has no range check: bit must be 0 to 25.
uint32_t InterruptController::vector_of(int bit) { return INFO[bit].vector; }

// The rank is group rank times 8 plus the rank within the group. With the reset values TIMER0
// (group 2, slot 0) gets 2 * 8 + 0 = 16 and TIMER5 (slot 5) gets 21. A slave source reaches at
// most 3 * 8 + 5 = 29, which keeps it ahead of RTC at 32 and ADC at 33.
int InterruptController::rank(int bit) const {
  const SourceInfo& s = INFO[bit];
  if (s.group == 4) return 4 * 8 + s.slot;  // RTC, then ADC: lowest of all
  // Master: two bits per slave group, group A in bits 7:6 ... D in 1:0.
  int group_rank = (pmst_ >> (6 - 2 * s.group)) & 3;
  int in_rank;
  if (s.slot < 4) {
    // Slave: one byte per group (A in 31:24), two bits per programmable
    // source, the first listed in the byte's top bits.
    uint32_t byte = (pslv_ >> (24 - 8 * s.group)) & 0xff;
    // The reset byte 0x1b is 00 01 10 11 in binary, so slots 0 to 3 rank 0 to 3.
    in_rank = (byte >> (6 - 2 * s.slot)) & 3;
  } else {
    in_rank = s.slot;  // fixed sources rank after the four programmable ones
  }
  return group_rank * 8 + in_rank;
}

// Returns -1 when no source is eligible; callers must test for that before indexing INFO.
int InterruptController::winner(uint32_t eligible) const {
  int best = -1, best_rank = 1 << 30;
  uint32_t best_vector = 0;
  for (int b = 0; b < SOURCES; ++b) {
    if (!(eligible & (1u << b))) continue;
    int r = rank(b);
    // Equal ranks (a misprogrammed I_PSLV) fall back to vector order.
    if (r < best_rank || (r == best_rank && INFO[b].vector < best_vector)) {
      best = b;
      best_rank = r;
      best_vector = INFO[b].vector;
    }
  }
  return best;
}

// A rising request latches its INTPND bit; while the line stays up, an
// acknowledge latches it again (see I_ISPC).
void InterruptController::request_changed(int bit, bool level) {
  uint32_t b = 1u << bit;
  // A falling line leaves INTPND alone, so a short pulse stays pending until it is acknowledged.
  if (!level) {
    levels_ &= ~b;
    return;
  }
  levels_ |= b;
  // If the bit is already pending the outputs cannot change, and repeated requests merge into one.
  if (!(intpnd_ & b)) {
    intpnd_ |= b;
    update();
  }
}

bool InterruptController::irq_asserted() { return irq.level(); }
bool InterruptController::fiq_asserted() { return fiq.level(); }

// INTCON is not consulted here, so a pending unmasked source can wake the core even while both
// output lines are held back.
bool InterruptController::wake_request() {
  return !(intmsk_ & GLOBAL) && (intpnd_ & ~intmsk_ & ALL) != 0;
}

// Must run after any change to intpnd_, intmsk_, intmod_ or intcon_. A set INTCON bit 1 blocks IRQ
// and a set bit 0 blocks FIQ; a set INTMOD bit routes its source to FIQ instead of IRQ.
void InterruptController::update() {
  bool open = !(intmsk_ & GLOBAL);
  uint32_t req = intpnd_ & ~intmsk_ & ALL;
  irq.set(open && !(intcon_ & 2) && (req & ~intmod_) != 0);
  fiq.set(open && !(intcon_ & 1) && (req & intmod_) != 0);
}

uint32_t InterruptController::take_irq() {
  uint32_t eligible = intpnd_ & ~intmsk_ & ~intmod_ & ALL;
  int b = winner(eligible);
  // Nothing is eligible any more, for instance because the source was masked meanwhile: I_ISPR
  // stays as it was and the non-vectored address is returned.
  if (b < 0) return 0x18;
  // Assigned rather than ORed in, so I_ISPR names only the source taken last.
  ispr_ = 1u << b;
  uint32_t vector = vectored() ? INFO[b].vector : 0x18;
  ctx_.emit("irq", {{"source", INFO[b].name}, {"bit", b}, {"vector", vector}});
  return vector;
}

void InterruptController::take_fiq() {
  uint32_t eligible = intpnd_ & ~intmsk_ & intmod_ & ALL;
  int b = winner(eligible);
  if (b < 0) return;
  fispr_ = 1u << b;
  ctx_.emit("fiq", {{"source", INFO[b].name}, {"bit", b}});
}

uint32_t InterruptController::peek(uint32_t off) {
  switch (off & ~3u) {
    case INTCON: return intcon_;
    case INTPND: return intpnd_;
    case INTMOD: return intmod_;
    case INTMSK: return intmsk_;
    case I_PSLV: case I_CSLV: return pslv_;  // no rotation modelled: current = programmed
    case I_PMST: return pmst_;
    // Bits 13:8 hold the in-service source's vector divided by 4, or 0 when there is none. With
    // TIMER0 in service and I_PMST at reset, 0x60 >> 2 = 0x18 gives 0x181b.
    case I_CMST: {
      int b = -1;
      for (int i = 0; i < SOURCES; ++i)
        if (ispr_ & (1u << i)) b = i;
      uint32_t vec = b >= 0 ? (INFO[b].vector >> 2) & 0x3f : 0;
      return (vec << 8) | (pmst_ & 0xff);
    }
    case I_ISPR: return ispr_;
    case F_ISPR: return fispr_;
    default: return 0;
  }
}

BusValue InterruptController::read(uint32_t off, unsigned size) {
  uint32_t a = off & ~3u;
  const Reg* r = REGS.at(a);
  if (!r)
    ctx_.warn("intc", "read of unassigned interrupt-controller offset " + hex32(off));
  else if (!r->readable())
    ctx_.warn("intc", std::string("read of write-only ") + r->name);
  // The warnings above do not stop the read: unassigned and write-only offsets yield 0 through
  // peek().
  return stable(lane_read(peek(a), off, size));
}

void InterruptController::write(uint32_t off, uint32_t value, unsigned size) {
  uint32_t a = off & ~3u;
  const Reg* r = REGS.at(a);
  if (!r) {
    ctx_.warn("intc", "write to unassigned interrupt-controller offset " + hex32(off));
    return;
  }
  if (!r->writable()) {
    ctx_.warn("intc", "write to a read-only interrupt-controller register at " + hex32(BASE + a));
    return;
  }
  // I_ISPC and F_ISPC peek as 0, so a narrow acknowledge picks up no extra bits from the merge.
  if (size != 4) value = lane_merge(peek(a), off, value, size);
  value &= r->mask;
  switch (a) {
    case INTCON: intcon_ = value; break;
    case INTMOD: intmod_ = value; break;
    case INTMSK: intmsk_ = value; break;
    case I_PSLV: pslv_ = value; break;
    case I_PMST:
      pmst_ = value;
      if ((pmst_ & 0x1f00) != 0x1f00)
        ctx_.warn("intc", "I_PMST bits 12:8 not all set: rotating priorities are not modelled");
      break;
    case I_ISPC: {
      // Pending and in-service bits are cleared before held levels are put back; the reverse order
      // would lose a request whose line is still up.
      uint32_t clear = value;
      intpnd_ &= ~clear;
      ispr_ &= ~clear;
      intpnd_ |= levels_ & clear;  // a held level request latches again
      break;
    }
    case F_ISPC: {
      uint32_t clear = value;
      intpnd_ &= ~clear;
      fispr_ &= ~clear;
      intpnd_ |= levels_ & clear;
      break;
    }
    default: return;
  }
  // Takes effect at once: unmasking a source that is already pending can raise its line within
  // this write.
  update();
}

void InterruptController::reset() {
  intcon_ = reset_of(INTCON);
  intpnd_ = reset_of(INTPND);
  intmod_ = reset_of(INTMOD);
  intmsk_ = reset_of(INTMSK);
  pslv_ = reset_of(I_PSLV);
  pmst_ = reset_of(I_PMST);
  ispr_ = reset_of(I_ISPR);
  fispr_ = reset_of(F_ISPR);
  levels_ = 0;
  // Quietly: the core is being reset as well.
  irq.assign(false);
  fiq.assign(false);
}

}  // namespace zorl
