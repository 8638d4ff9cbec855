// Watchdog timer, 0x01d30000..0x01d3000b.
//   WTCON 00  WTDAT 04  WTCNT 08
// Counts WTCNT down at MCLK / (prescaler + 1) / (16 << clock select) while
// WTCON bit 5 is set; at zero it raises the WDT interrupt (bit 2), resets
// the chip (bit 0) and reloads from WTDAT. Power-on state: running with its
// reset enabled (WTCON 0x8021), so firmware that never stops it gets reset.
// The counter is derived from the time of the next expiry, never ticked.
#pragma once
#include "../core/machine.h"
#include "intc.h"

namespace zorl {

class Watchdog : public Device {
 public:
  static constexpr uint32_t BASE = 0x01d30000;
  Watchdog(Machine& m, InterruptController& intc);

  uint32_t read(uint32_t off, unsigned size) override;
  void write(uint32_t off, uint32_t value, unsigned size) override;
  uint32_t peek(uint32_t off) override;
  void reset() override;
  void reset_lines() override { restart(); }

 private:
  uint64_t tick_cycles() const;
  uint32_t count_now() const;
  void restart();  // reschedule from count_ at now
  void expire();

  InterruptController& intc_;
  uint32_t wtcon_ = 0x8021, wtdat_ = 0x8000, count_ = 0x8000;
  Time counted_at_ = 0;  // count_ was the value at this time
  EventId event_ = NO_EVENT;
};

}  // namespace zorl
