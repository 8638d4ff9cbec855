// The S3C44B0X: every block of the chip, mapped into its register window,
// and what is wired inside the chip: the interrupt sources to the
// controller by name, the DMA requests to the bridge DMA, the peripherals'
// pins to their alternate functions on the ports, and the clock gates of
// CLKCON to their blocks. Wiring only; every behaviour lives in a block's
// model. The board (sim/board/s3cev40.cpp) connects the chip's pins to the
// devices around it.
#pragma once
#include <memory>
#include <vector>

#include "../core/bus.h"
#include "../core/context.h"
#include "adc.h"
#include "bdma.h"
#include "clock.h"
#include "iis.h"
#include "intc.h"
#include "lcd.h"
#include "memctl.h"
#include "ports.h"
#include "rtc.h"
#include "stored_blocks.h"
#include "syscfg.h"
#include "timers.h"
#include "uart.h"
#include "watchdog.h"

namespace zorl {

struct ChipOptions {
  uint64_t fin_hz = 8000000;  // the crystal on EXTAL0
  // The panel on the LCD controller's pins (the controller shows what it
  // sends as that panel's picture).
  unsigned panel_width = 320, panel_height = 240;
};

class S3c44b0x {
 public:
  // The peripheral bus's blocks (UARTs, SIO, IIS, ports, watchdog, ADC,
  // timers, IIC, RTC) have their registers here, behind the bridge.
  static constexpr uint32_t PERIPHERAL_BUS = 0x01d00000, PERIPHERAL_BUS_END = 0x01d80000;

  S3c44b0x(Context& ctx, Bus& bus, const ChipOptions& opt = {});
  S3c44b0x(const S3c44b0x&) = delete;
  S3c44b0x& operator=(const S3c44b0x&) = delete;

  // Every block's state, each in a section of its own (state.h).
  void state(StateArchive& a);

  // In the order their listeners are called on an MCLK change and their
  // state is reset.
  InterruptController intc;
  ClockPower clock;
  Ports ports;
  Watchdog watchdog;
  Uart uart0, uart1;
  Timers timers;
  Lcd lcd;
  Iis iis;
  Bdma bdma;
  Rtc rtc;
  Adc adc;
  MemoryController memctl;
  SystemConfig syscfg;
  // The blocks whose registers are stored, not simulated.
  std::vector<std::unique_ptr<RegisterDevice>> stored;
  // The timers' outputs on their pins PE3..PE7: high while the pin carries
  // TOUTn and the output is high (low while the pin has another function).
  std::array<Line, Timers::OUTPUTS> tout_pins;

 private:
  // UART0's and UART1's error requests into UERR01.
  OrGate uart_errors_{"UART0/UART1 error requests"};

  void map(Bus& bus);
  void wire_interrupts();
  void wire_dma();
  void wire_pins();
  void wire_clocks(Bus& bus);
};

}  // namespace zorl
