// Watchdog timer, 0x01d30000..0x01d3000b.
//   WTCON 00  WTDAT 04  WTCNT 08
// Counts WTCNT down at MCLK / (prescaler + 1) / (16 << clock select) while
// WTCON bit 5 is set; at zero it pulses `irq` (bit 2), pulses `reset_out`
// (bit 0: the chip's reset) and reloads from WTDAT. Power-on state: running with its
// reset enabled (WTCON 0x8021), so firmware that never stops it gets reset.
// The counter is derived from the time of the next expiry, never ticked.
#pragma once
#include "../core/device.h"
#include "../core/line.h"

namespace zorl {

class Watchdog : public Device {
 public:
  static constexpr uint32_t BASE = 0x01d30000;
  explicit Watchdog(Context& ctx);

  Line irq, reset_out;
  // Why the last reset_out pulse came, for whoever resets the chip.
  static const char* reset_reason();

  BusValue read(uint32_t off, unsigned size) override;
  void write(uint32_t off, uint32_t value, unsigned size) override;
  uint32_t peek(uint32_t off) override;
  void reset() override;
  void reset_lines() override { restart(); }

 private:
  uint64_t tick_cycles() const;
  uint32_t count_now() const;
  void restart();  // reschedule from count_ at now
  void expire();

  // Reset values: the register table (watchdog.cpp).
  uint32_t wtcon_ = 0, wtdat_ = 0, count_ = 0;
  Time counted_at_ = 0;  // count_ was the value at this time
  Event event_;
};

}  // namespace zorl
