// Clock and power management, 0x01d80000..0x01d8000f.
//   PLLCON 00  CLKCON 04  CLKSLOW 08  LOCKTIME 0c
// Drives MCLK, the one clock of core and peripherals:
//   slow mode (CLKSLOW.SLOW_BIT): Fin / (2 x SLOW_VAL), Fin when SLOW_VAL is 0;
//   otherwise the PLL: (MDIV + 8) x Fin / ((PDIV + 2) x 2^SDIV).
// After power-on the chip runs from Fin until PLLCON is written; after each
// PLLCON write the clock control logic masks the core's clock for LOCKTIME
// Fin cycles while the PLL locks (`locking` is high: the core stands
// still), then runs from the PLL's new output. The peripherals are taken as
// keeping the clock they had meanwhile (their clock during the lock is not
// known here). MCLK goes to the context (every model's cycle time).
// Outputs: one `gate` Line per CLKCON clock bit (3..14), high while that
// block is clocked; `idle`, pulsed when the IDLE bit stops the core until
// an interrupt; `locking`.
#pragma once
#include <array>

#include "../core/line.h"
#include "../core/register_device.h"
#include "../core/state.h"

namespace zorl {

enum ClockBit : uint32_t {
  CLK_IDLE = 1u << 2, CLK_TIMER = 1u << 3, CLK_ZDMA = 1u << 4, CLK_SIO = 1u << 5,
  CLK_LCD = 1u << 6, CLK_BDMA = 1u << 7, CLK_UART0 = 1u << 8, CLK_UART1 = 1u << 9,
  CLK_GPIO = 1u << 10, CLK_RTC = 1u << 11, CLK_ADC = 1u << 12, CLK_IIC = 1u << 13,
  CLK_IIS = 1u << 14,
};

class ClockPower : public RegisterDevice {
 public:
  static constexpr uint32_t BASE = 0x01d80000;
  ClockPower(Context& ctx, uint64_t fin_hz);

  // The gate of one block's clock (a ClockBit).
  Line& gate_of(uint32_t bit);
  Line idle{"CLKCON bit 2"};
  Line locking{"PLL lock"};

  uint64_t fin() const { return fin_; }
  // The PLL's output for a PLLCON value and input.
  static uint64_t pll_output(uint32_t pllcon, uint64_t fin);

  void reset() override;
  void reset_lines() override;

  void state(StateArchive& a) override;

 private:
  static constexpr int GATES = 15;  // CLKCON bits 3..14 gate a block each
  void apply();
  void drive_gates();
  void write_pllcon(uint32_t v);
  void write_clkcon(uint32_t v, uint32_t old);

  std::array<Line, GATES> gate_;
  uint64_t fin_;
  bool pll_engaged_ = false;
  uint32_t running_pllcon_ = 0;  // the setting the PLL's output follows (PLLCON once locked)
  Event lock_event_;
};

}  // namespace zorl
