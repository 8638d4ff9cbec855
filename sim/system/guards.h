// What the program gets wrong with the processor itself, which no chip
// block sees: its stacks, its code, and a handler that returns like a plain
// function.
//
// Stacks. The loader gives each processor mode a stack (loader.h: UND, ABT,
// FIQ, IRQ, SVC, and USR/SYS down to the scratch area). Every store the core
// makes into them is checked against the mode it is made in: a store in
// another mode's stack (a stack that has overflowed into the one below, or a
// stray pointer), or one just below the lowest stack, is reported with the
// mode's SP and whether it has left its region. A start-up may hand a mode
// another mode's stack (the firmware's sys_init swaps the supervisor stack
// with the one of the mode it was entered in): a mode whose first stores in
// another stack are pushes at its very top, and not a descent from just above
// it, takes that stack as its own from then on.
//
// Code. A store into the image's read-only segment (its code and constant
// data) is reported.
//
// Handlers. A handler built without the interrupt attribute returns like a
// plain function: the CPSR is not restored, and the program goes on in IRQ
// mode with IRQs off, its handler having acknowledged its source. That is
// reported when the core is found so: in IRQ mode with nothing in service
// and the IRQ stack back at its top (which, inside a handler, holds at
// least the handler's saved registers), when an interrupt request comes
// that the core can then never take, or when the program stores its locals
// above the IRQ stack's top.
#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "../core/cpu.h"
#include "../core/elf.h"
#include "../chip/intc.h"
#include "../core/state.h"

namespace zorl {

class Guards {
 public:
  Guards(Context& ctx, Cpu& cpu, InterruptController& intc);
  Guards(const Guards&) = delete;
  Guards& operator=(const Guards&) = delete;

  // Starts the checks for a program linked as `image` (its code segment).
  void watch(const ElfImage& image);

  // The stack regions, by the mode that owns them: [bottom, top).
  struct Region {
    const char* mode;
    uint32_t bottom, top;
  };
  static constexpr int REGIONS = 6;
  static const std::array<Region, REGIONS>& regions();
  void state(StateArchive& a) { a(home_, last_, told_irq_mode_); }

 private:
  void on_store(uint32_t addr, unsigned size);
  void stack_store(uint32_t addr);
  void irq_requested();
  bool outside_handler_in_irq_mode(uint32_t cpsr);
  void report_irq_mode(const std::string& when);

  Context& ctx_;
  Cpu& cpu_;
  InterruptController& intc_;
  uint32_t code_lo_ = 0, code_span_ = 0;  // the image's read-only segment
  // Per region owner (USR and SYS share one): the region its stack is in
  // now, and its last store there (0: none yet).
  std::array<int, REGIONS> home_{};
  std::array<uint32_t, REGIONS> last_{};
  bool told_irq_mode_ = false;
};

}  // namespace zorl
