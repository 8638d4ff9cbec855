#include "s3cev40.h"

namespace zorl {

namespace {

// A switch between a pin and ground: closed, it pulls the wire low; open,
// it lets it go.
void ground_while(Line& closed, Ports& ports, int port, int pin) {
  closed.on_change([&ports, port, pin](bool c) { ports.drive(port, pin, c ? 0 : -1); });
}

}  // namespace

S3cev40::S3cev40(Context& ctx, Bus& bus)
    : chip(ctx, bus, ChipOptions{BOARD_CLKIN, PANEL_WIDTH, PANEL_HEIGHT}),
      segs(ctx),
      keypad(ctx),
      buttons(ctx),
      leds(ctx),
      codec(ctx),
      serial0(ctx, 0),
      serial1(ctx, 1) {
  Ports& ports = chip.ports;

  // The serial connectors: each UART's TxD and RxD through its line driver
  // to a terminal, and its nRTS and nCTS to the terminal's CTS and RTS.
  chip.uart0.connect(&serial0);
  serial0.connect(&chip.uart0);
  chip.uart1.connect(&serial1);
  serial1.connect(&chip.uart1);
  chip.uart0.rts.connect(serial0.cts);
  serial0.rts.connect(chip.uart0.cts_in);
  chip.uart1.rts.connect(serial1.cts);
  serial1.rts.connect(chip.uart1.cts_in);

  // Bank 1 (nGCS1 on PB6): the 7-segment latch; the rest of the bank is empty.
  bus.attach(segs, SevenSegment::BANK, 0x02000000);
  segs.select.set_name("PB6");
  ports.function(PORT_B, 6, 1).connect(segs.select);
  chip.memctl.bank_device(1, 8, "the 7-segment latch");

  // Bank 3 (nGCS3 on PB8): the keypad, which decodes the low address lines
  // only; its any-key line on PG1 (EINT1).
  bus.attach(keypad, Keypad::BASE, Keypad::SIZE);
  keypad.select.set_name("PB8");
  ports.function(PORT_B, 8, 1).connect(keypad.select);
  chip.memctl.bank_device(3, 8, "the keypad");
  ground_while(keypad.any_key, ports, PORT_G, 1);

  // The push buttons on PG6 (EINT6) and PG7 (EINT7).
  ground_while(buttons.left().closed_line, ports, PORT_G, 6);
  ground_while(buttons.right().closed_line, ports, PORT_G, 7);

  // The LEDs, from the supply to PB9 (left) and PB10 (right).
  ports.sink_line(PORT_B, 9).connect(leds.left);
  ports.sink_line(PORT_B, 10).connect(leds.right);

  // The codec: L3DATA on PA9, L3MODE on PB4, L3CLOCK on PB5; its audio port
  // on the IIS lines (LRCK, SDO, SDI, SCLK and CODECLK, routed in the chip).
  ports.level_line(PORT_A, 9).connect(codec.l3_data);
  ports.level_line(PORT_B, 4).connect(codec.l3_mode);
  ports.level_line(PORT_B, 5).connect(codec.l3_clock);
  chip.iis.connect(&codec);
}

void S3cev40::state(StateArchive& a) {
  chip.state(a);
  a.section("segs", [&] { segs.state(a); });
  a.section("keypad", [&] { keypad.state(a); });
  a.section("buttons", [&] { buttons.state(a); });
  a.section("leds", [&] { leds.state(a); });
  a.section("codec", [&] { codec.state(a); });
  a.section("serial0", [&] { serial0.state(a); });
  a.section("serial1", [&] { serial1.state(a); });
}

}  // namespace zorl
