#include "guards.h"

#include <algorithm>

#include "loader.h"

namespace zorl {

namespace {

// Region indices, from the top of SDRAM down.
enum { UND, ABT, FIQ, IRQ, SVC, USR };
constexpr std::array<Guards::Region, Guards::REGIONS> REGION_TABLE = {{
    {"UND", STACK_ABT, STACK_UND},
    {"ABT", STACK_FIQ, STACK_ABT},
    {"FIQ", STACK_IRQ, STACK_FIQ},
    {"IRQ", STACK_SVC, STACK_IRQ},
    {"SVC", STACK_USR, STACK_SVC},
    {"USR/SYS", SCRATCH_BASE + SCRATCH_SIZE, STACK_USR},
}};
constexpr uint32_t STACKS_LO = SCRATCH_BASE + SCRATCH_SIZE, STACKS_HI = STACK_UND;
static_assert(STACKS_HI == HANDLER_SLOTS);
// A mode handed another stack pushes at its very top first; a stack that
// overflows into the one below it comes down from just above.
constexpr uint32_t HANDED_OVER = 128, DESCENT = 1024;

int owner_of_mode(uint32_t mode) {
  switch (mode) {
    case MODE_UND: return UND;
    case MODE_ABT: return ABT;
    case MODE_FIQ: return FIQ;
    case MODE_IRQ: return IRQ;
    case MODE_SVC: return SVC;
    default: return USR;  // USR and SYS
  }
}

int region_of(uint32_t addr) {
  for (int r = 0; r < Guards::REGIONS; ++r)
    if (addr >= REGION_TABLE[r].bottom && addr < REGION_TABLE[r].top) return r;
  return -1;
}

std::string span(const Guards::Region& r) { return hex32(r.bottom) + ".." + hex32(r.top); }

}  // namespace

const std::array<Guards::Region, Guards::REGIONS>& Guards::regions() { return REGION_TABLE; }

Guards::Guards(Context& ctx, Cpu& cpu, InterruptController& intc)
    : ctx_(ctx), cpu_(cpu), intc_(intc) {
  for (int r = 0; r < REGIONS; ++r) home_[size_t(r)] = r;
  intc_.irq.on_change([this](bool up) {
    if (up) irq_requested();
  });
}

void Guards::watch(const ElfImage& image) {
  uint32_t lo = STACKS_LO - DESCENT;
  for (const ElfSegment& s : image.segments)
    if (s.exec && s.vaddr >= SDRAM_BASE && s.memsz) {
      code_lo_ = s.vaddr;
      code_span_ = s.memsz;
      lo = std::min(lo, s.vaddr);
    }
  cpu_.watch_stores(lo, STACKS_HI, [this](uint32_t addr, unsigned size) { on_store(addr, size); });
}

void Guards::on_store(uint32_t addr, unsigned size) {
  if (addr >= STACKS_LO - DESCENT) {
    stack_store(addr);
  } else if (addr - code_lo_ < code_span_) {
    ctx_.warn("stack", "a store of " + std::to_string(size) + " bytes at " + hex32(addr) + " (" +
                           ctx_.describe(addr) + ") overwrites the program's code or constant "
                           "data (the image's read-only segment " + hex32(code_lo_) + ".." +
                           hex32(code_lo_ + code_span_) + ")");
  }
}

void Guards::stack_store(uint32_t addr) {
  const uint32_t cpsr = cpu_.cpsr();
  const int m = owner_of_mode(cpsr & 0x1f);
  const int x = region_of(addr);  // -1: just below the lowest stack
  int& home = home_[size_t(m)];
  uint32_t& last = last_[size_t(m)];
  const uint32_t prev = last;
  last = addr;
  if (x == home) return;

  const Region& own = REGION_TABLE[size_t(home)];
  const uint32_t x_top = x >= 0 ? REGION_TABLE[size_t(x)].top : STACKS_LO;
  // Coming down from just above the region's top, in its own stack: the
  // stack has run past its bottom into the next.
  const bool descent = prev && region_of(prev) == home && own.bottom == x_top &&
                       prev >= x_top && prev - x_top < DESCENT;
  if (m == IRQ && addr >= own.top && outside_handler_in_irq_mode(cpsr))
    return report_irq_mode("it stores its locals above the IRQ stack's top, at " + hex32(addr));
  if (x >= 0 && !descent && x_top - addr <= HANDED_OVER) {
    home = x;  // a stack handed over by a start-up
    return;
  }

  // (A push reaches here before the SP moves; a descent says as much.)
  const uint32_t sp = cpu_.reg(CpuReg::SP);
  const std::string where =
      x >= 0 ? "the " + std::string(REGION_TABLE[size_t(x)].mode) + " stack (" +
                   span(REGION_TABLE[size_t(x)]) + ")"
             : "the scratch area below the stacks";
  if (descent || sp < own.bottom || sp > own.top)
    ctx_.warn("stack", std::string("the ") + own.mode + " stack has overflowed its region " +
                           span(own) + ": a store at " + hex32(addr) + " lands in " + where +
                           " (" + own.mode + " mode's SP = " + hex32(sp) + ")");
  else
    ctx_.warn("stack", "a store from " + std::string(REGION_TABLE[size_t(m)].mode) +
                           " mode at " + hex32(addr) + " lands in " + where +
                           ", another mode's stack (its own SP = " + hex32(sp) + " is in " +
                           span(own) + "): a stray pointer, or a stack the program moved");
}

// In IRQ mode with no source in service and the IRQ stack back at its top:
// no handler is running (each one keeps at least its saved registers there).
bool Guards::outside_handler_in_irq_mode(uint32_t cpsr) {
  if ((cpsr & 0x1f) != MODE_IRQ || intc_.in_service() != 0) return false;
  uint32_t sp = cpu_.reg(CpuReg::SP);
  return sp == REGION_TABLE[size_t(home_[IRQ])].top && cpu_.pc() >= ROM_SIZE;
}

void Guards::irq_requested() {
  if (told_irq_mode_) return;
  uint32_t cpsr = cpu_.cpsr();
  if (outside_handler_in_irq_mode(cpsr))
    report_irq_mode("an interrupt request has come that it can no longer take");
}

void Guards::report_irq_mode(const std::string& when) {
  if (told_irq_mode_) return;
  told_irq_mode_ = true;
  ctx_.warn("irq-mode", "the program runs at " + ctx_.describe(cpu_.pc()) +
                            " in IRQ mode (CPSR " + hex32(cpu_.cpsr()) +
                            ") with nothing in service (I_ISPR = 0) and the IRQ stack empty, "
                            "outside any handler: " + when +
                            ". A handler built without __attribute__((interrupt(\"IRQ\"))) "
                            "returns like a plain function and leaves the core in IRQ mode, "
                            "with IRQs off and the interrupted instruction skipped");
}

}  // namespace zorl
