// What the interrupt controller offers the core: the two requests, taking
// them, and the wake-up from IDLE. The controller (sim/chip/intc.h)
// implements it and the Cpu takes interrupts through it, so neither knows
// the other's type.
#pragma once
#include <cstdint>

namespace zorl {

class InterruptLines {
 public:
  virtual ~InterruptLines() = default;
  virtual bool irq_asserted() = 0;
  virtual bool fiq_asserted() = 0;
  // The core takes the IRQ: returns the address to fetch from (the source's
  // own vector in vectored mode, 0x18 otherwise) and marks the source in
  // service.
  virtual uint32_t take_irq() = 0;
  virtual void take_fiq() = 0;
  // Any unmasked request, whatever the core's I/F flags: ends IDLE mode.
  virtual bool wake_request() = 0;
};

}  // namespace zorl
