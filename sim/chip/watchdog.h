// Watchdog timer, 0x01d30000..0x01d3000b.
//   WTCON 00  WTDAT 04  WTCNT 08
// Counts WTCNT down at MCLK / (PRESCALER + 1) / (16 << CLOCK_SELECT) while
// WTCON.ENABLE is set; at zero it pulses `irq` (WTCON.IRQ_ENABLE), pulses
// `reset_out` (WTCON.RESET_ENABLE: the chip's reset) and reloads from WTDAT.
// Power-on state: running with its reset enabled (WTCON 0x8021), so
// firmware that never stops it gets reset, which is reported. It counts
// MCLK, which after power-on is the crystal (the chip runs from Fin until
// PLLCON is first written), then the PLL's output: 0x8000 ticks of 129 x 16
// cycles are about 8.5 s at 8 MHz, about 1.06 s once at 64 MHz. The counter is derived from the
// time of the next expiry, never ticked: the stored WTCNT is the count at
// `counted_at_`.
#pragma once
#include "../core/line.h"
#include "../core/register_device.h"
#include "../core/state.h"

namespace zorl {

class Watchdog : public RegisterDevice {
 public:
  static constexpr uint32_t BASE = 0x01d30000;
  explicit Watchdog(Context& ctx);

  Line irq, reset_out;
  // Why the last reset_out pulse came, for whoever resets the chip.
  static const char* reset_reason();

  void reset() override;
  void reset_lines() override { restart(); }

  void state(StateArchive& a) override;

 private:
  // With the settings of `wtcon`.
  uint64_t tick_cycles(uint32_t wtcon) const;
  uint32_t count_at(uint32_t wtcon) const;
  uint32_t count_now() const;
  BusValue read_count() const;
  // Takes the count reached under `wtcon` as the count from now on.
  void settle(uint32_t wtcon);
  void restart();  // reschedule from the stored count at now
  void expire();

  Time counted_at_ = 0;  // WTCNT's stored value was the count at this time
  Time cycle_ = 0;       // the MCLK cycle it has counted at since
  Event event_;
};

}  // namespace zorl
