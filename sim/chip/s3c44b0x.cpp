#include "s3c44b0x.h"

namespace zorl {

namespace {

// `out` is high while either of two pin functions is selected.
void either(Line& a, Line& b, Line& out) {
  auto update = [&a, &b, &out](bool) { out.set(a.level() || b.level()); };
  a.on_change(update);
  b.on_change(update);
  out.mark_driven();
  update(false);
}

// `out` is high while a block's output is high and its pin carries it.
void both(Line& function, Line& output, Line& out) {
  auto update = [&function, &output, &out](bool) { out.set(function.level() && output.level()); };
  function.on_change(update);
  output.on_change(update);
  out.mark_driven();
  update(false);
}

// A pin function reaches a block's input, under the pin's name and function.
void route(Line& function, Line& to, const std::string& name) {
  to.set_name(name);
  function.connect(to);
}

}  // namespace

S3c44b0x::S3c44b0x(Context& ctx, Bus& bus, const ChipOptions& opt)
    : intc(ctx),
      clock(ctx, opt.fin_hz),
      ports(ctx),
      watchdog(ctx),
      uart0(ctx, 0),
      uart1(ctx, 1),
      timers(ctx),
      lcd(ctx, bus, opt.panel_width, opt.panel_height),
      iis(ctx),
      bdma(ctx, bus),
      rtc(ctx),
      adc(ctx),
      memctl(ctx),
      syscfg(ctx),
      stored(make_stored_blocks(ctx)) {
  map(bus);
  wire_interrupts();
  wire_dma();
  wire_pins();
  wire_clocks(bus);
}

void S3c44b0x::map(Bus& bus) {
  bus.attach(intc, InterruptController::BASE, 0x40);
  bus.attach(clock, ClockPower::BASE, 0x10);
  bus.attach(ports, Ports::BASE, 0x58);
  bus.attach(watchdog, Watchdog::BASE, 0x0c);
  bus.attach(uart0, 0x01d00000, 0x2c);
  bus.attach(uart1, 0x01d04000, 0x2c);
  bus.attach(syscfg, SystemConfig::BASE, SystemConfig::SIZE);
  bus.attach(adc, Adc::BASE, Adc::SIZE);
  bus.attach(rtc, Rtc::BASE, Rtc::SIZE);
  for (auto& b : stored) bus.attach(*b, b->base(), b->size());
  bus.attach(memctl, MemoryController::BASE, MemoryController::SIZE);
  bus.attach(timers, Timers::BASE, 0x50);
  bus.attach(lcd, Lcd::BASE, 0x48);
  bus.attach(iis, Iis::BASE, 0x14);
  bus.attach(bdma, Bdma::BASE, 0x40);
}

void S3c44b0x::wire_interrupts() {
  for (int n = 0; n < 4; ++n) ports.eint[size_t(n)].connect(intc.input("EINT" + std::to_string(n)));
  ports.eint4567.connect(intc.input("EINT4567"));
  watchdog.irq.connect(intc.input("WDT"));
  uart0.rx_irq.connect(intc.input("URXD0"));
  uart0.tx_irq.connect(intc.input("UTXD0"));
  uart1.rx_irq.connect(intc.input("URXD1"));
  uart1.tx_irq.connect(intc.input("UTXD1"));
  // Both channels' receive errors share one source.
  uart_errors_.add(uart0.err_irq);
  uart_errors_.add(uart1.err_irq);
  uart_errors_.out.connect(intc.input("UERR01"));
  for (int n = 0; n < Timers::COUNT; ++n)
    timers.irq[size_t(n)].connect(intc.input("TIMER" + std::to_string(n)));
  bdma.irq[0].connect(intc.input("BDMA0"));
  bdma.irq[1].connect(intc.input("BDMA1"));
  rtc.alarm_irq.connect(intc.input("RTC"));
  rtc.tick_irq.connect(intc.input("TICK"));
  adc.irq.connect(intc.input("ADC"));
}

// BDMA0's request source 01 is the IIS; BDMA1's source 01 is the PWM timer
// that TCFG1 sends to the DMA, one unit each time it reaches zero.
void S3c44b0x::wire_dma() {
  iis.dma_request.connect(bdma.request[0][1]);
  timers.dma_request.connect(bdma.request[1][1]);
  bdma.set_pulsed(1, 1);
}

// Pin functions as PCONx codes: ports A and B 1 = the function, C..G as the
// fields read (2 and 3 the alternate functions).
void S3c44b0x::wire_pins() {
  route(ports.function(PORT_E, 1, 2), uart0.txd_pin, "PE1 TxD0");
  route(ports.function(PORT_E, 2, 2), uart0.rxd_pin, "PE2 RxD0");
  // UART1 comes out on PC12/PC13 or on PF6/PF7.
  uart1.txd_pin.set_name("PC12/PF6 TxD1");
  uart1.rxd_pin.set_name("PC13/PF7 RxD1");
  either(ports.function(PORT_C, 12, 3), ports.function(PORT_F, 6, 2), uart1.txd_pin);
  either(ports.function(PORT_C, 13, 3), ports.function(PORT_F, 7, 2), uart1.rxd_pin);
  // The flow-control pins: nRTS0/nCTS0 on PC14/PC15; nRTS1/nCTS1 on PC10/PC11
  // or on PF5/PF8.
  route(ports.function(PORT_C, 14, 3), uart0.rts_pin, "PC14 nRTS0");
  route(ports.function(PORT_C, 15, 3), uart0.cts_pin, "PC15 nCTS0");
  uart1.rts_pin.set_name("PC10/PF5 nRTS1");
  uart1.cts_pin.set_name("PC11/PF8 nCTS1");
  either(ports.function(PORT_C, 10, 3), ports.function(PORT_F, 5, 2), uart1.rts_pin);
  either(ports.function(PORT_C, 11, 3), ports.function(PORT_F, 8, 2), uart1.cts_pin);

  route(ports.function(PORT_C, 0, 3), iis.lrck_pin, "PC0 IISLRCK");
  route(ports.function(PORT_C, 1, 3), iis.sdo_pin, "PC1 IISDO");
  route(ports.function(PORT_C, 2, 3), iis.sdi_pin, "PC2 IISDI");
  route(ports.function(PORT_C, 3, 3), iis.sclk_pin, "PC3 IISCLK");
  route(ports.function(PORT_E, 8, 2), iis.codeclk_pin, "PE8 CODECLK");

  // The SDRAM's address lines ADDR16..ADDR22 on PA1..PA7 and its control
  // lines SCKE, SCLK, nSCAS, nSRAS on PB0..PB3.
  for (int pin = 1; pin <= 7; ++pin) {
    Line& line = memctl.address_pins[size_t(pin - 1)];
    line.set_name("PA" + std::to_string(pin) + " " + line.name());
    ports.function(PORT_A, pin, 1).connect(line);
  }
  for (int pin = 0; pin <= 3; ++pin) {
    Line& line = memctl.sdram_pins[size_t(pin)];
    line.set_name("PB" + std::to_string(pin) + " " + line.name());
    ports.function(PORT_B, pin, 1).connect(line);
  }

  // TOUT0..TOUT4 on PE3..PE7 (each pin's function 10).
  for (int n = 0; n < Timers::OUTPUTS; ++n) {
    tout_pins[size_t(n)].set_name("PE" + std::to_string(3 + n) + " TOUT" + std::to_string(n));
    both(ports.function(PORT_E, 3 + n, 2), timers.tout[size_t(n)], tout_pins[size_t(n)]);
  }

  // VD0..VD3, VCLK, VLINE, VM, VFRAME on PD0..PD7.
  for (int pin = 0; pin < 8; ++pin)
    route(ports.function(PORT_D, pin, 2), lcd.pins[size_t(pin)], "PD" + std::to_string(pin));
}

// CLKCON bit 7 clocks the BDMA and the bridge it sits on, between the
// system bus and the peripheral bus: the registers of every block on the
// peripheral bus are reached through it. The clock block itself is taken as
// being on the system bus (with the bridge off, CLKCON could otherwise
// never turn it back on).
void S3c44b0x::wire_clocks(Bus& bus) {
  clock.gate_of(CLK_TIMER).connect(timers.clock);
  clock.gate_of(CLK_LCD).connect(lcd.clock);
  clock.gate_of(CLK_BDMA).connect(bdma.clock);
  clock.gate_of(CLK_UART0).connect(uart0.clock);
  clock.gate_of(CLK_UART1).connect(uart1.clock);
  clock.gate_of(CLK_GPIO).connect(ports.clock);
  clock.gate_of(CLK_IIS).connect(iis.clock);
  clock.gate_of(CLK_RTC).connect(rtc.clock);
  clock.gate_of(CLK_ADC).connect(adc.clock);
  Line& bridge = clock.gate_of(CLK_BDMA);
  for (Device* d : bus.devices())
    if (auto* b = dynamic_cast<RegisterDevice*>(d))
      if (b->base() >= PERIPHERAL_BUS && b->base() < PERIPHERAL_BUS_END) bridge.connect(b->bridge);
}

void S3c44b0x::state(StateArchive& a) {
  RegisterDevice* blocks[] = {&intc,  &clock, &ports, &watchdog, &uart0,  &uart1, &timers,
                              &lcd,   &iis,   &bdma,  &rtc,      &adc,    &memctl, &syscfg};
  for (RegisterDevice* b : blocks) a.section(b->name(), [&] { b->state(a); });
  for (auto& b : stored) a.section(b->name(), [&] { b->state(a); });
  a.section("chip", [&] { a(tout_pins, uart_errors_.out); });
}

}  // namespace zorl
