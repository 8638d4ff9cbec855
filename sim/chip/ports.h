// I/O ports A..G and external interrupts, 0x01d20000..0x01d20057.
//   PCONA 00 PDATA 04 | PCONB 08 PDATB 0c | PCONC 10 PDATC 14 PUPC 18
//   PCOND 1c PDATD 20 PUPD 24 | PCONE 28 PDATE 2c PUPE 30
//   PCONF 34 PDATF 38 PUPF 3c | PCONG 40 PDATG 44 PUPG 48
//   SPUCR 4c  EXTINT 50  EXTINTPND 54 (W1C)
// Every register has a field per pin (PCONE.PE1, PDATE.PE1, PUPE.PE1), per
// external interrupt (EXTINT.EINT5) or per pending bit (EXTINTPND.EINT5).
// Each pin's level on the board's wire: the output latch when the pin is an
// output; otherwise what a board device drives, else the pull-up (ports C..G,
// a PUPx field 0 = on), else nothing: a floating line, which reads 0 here
// and whose level is undefined on the board: a PDATx read while a pin of
// the port that reads its wire floats is reported.
// Reading PDATx gives the latch for outputs and the wire level for every
// other pin. Port G pins in their EINT function (field 11) feed EXTINT's edge
// or level detectors: EINT0..3 raise their own request lines `eint[n]`,
// EINT4..7 set their EXTINTPND bit, and the shared `eint4567` is up while
// any EXTINTPND bit is set.
//
// Every pin has three kinds of Line for whoever is wired to it: its level
// on the wire, whether the chip sinks current through it (an output
// driving low), and, per pin function, whether the pin is set to it (the
// UART's TxD reaching its pin, a chip select reaching its pin). A board device drives a pin
// with drive(). The registers are reached only while `clock` (the GPIO
// clock gate, CLKCON bit 10) is up.
#pragma once
#include <array>
#include <map>
#include <memory>
#include <tuple>

#include "../core/line.h"
#include "../core/register_device.h"
#include "../core/state.h"

namespace zorl {

enum PortId { PORT_A, PORT_B, PORT_C, PORT_D, PORT_E, PORT_F, PORT_G, PORT_COUNT };

class Ports : public RegisterDevice {
 public:
  static constexpr uint32_t BASE = 0x01d20000;
  explicit Ports(Context& ctx);

  std::array<Line, 4> eint;  // EINT0..3
  Line eint4567;

  // What the firmware configured a pin as: for ports A and B 0 = output,
  // 1 = its function; for C..G the raw field: 0 input, 1 output, 2/3 (F5..F8:
  // 2..4) alternate functions.
  uint32_t config(int port, int pin) const;
  bool is_output(int port, int pin) const;
  bool pullup_on(int port, int pin) const;
  // The level on the wire, as a device on the board sees it.
  bool level(int port, int pin) const { return (level_[port] >> pin) & 1; }
  uint32_t levels(int port) const { return level_[port]; }
  // A board device drives a pin (0 or 1) or lets it go (-1).
  void drive(int port, int pin, int value);

  // The level on a pin's wire.
  Line& level_line(int port, int pin) { return pins_[size_t(port)][size_t(pin)].level; }
  // High while the pin is an output driving low: current flows into it
  // from what hangs on the wire (an LED to the supply lights).
  Line& sink_line(int port, int pin) { return pins_[size_t(port)][size_t(pin)].sink; }
  // High while the pin is configured to `code` (see config()).
  Line& function(int port, int pin, uint32_t code);

  static char port_letter(int port) { return char('A' + port); }
  static int pin_count(int port);

  void reset() override;
  void reset_lines() override;

  void state(StateArchive& a) override;

 private:
  void recompute(int port);
  void eint_edge(int n, bool old_level, bool new_level);
  void eint_levels();
  // PDATx as read: the latch for outputs, the wire for the other pins.
  uint32_t data(int port) const;
  bool reads_wire(int port, int pin) const;
  void report_floating(int port);

  struct Pin {
    Line level, sink;
    void state(StateArchive& a) { a(level, sink); }
  };
  std::array<std::array<Pin, 16>, PORT_COUNT> pins_;
  std::map<std::tuple<int, int, uint32_t>, std::unique_ptr<Line>> functions_;
  std::array<uint32_t, PORT_COUNT> level_{}, driven_{};
  // Pins whose PDATx bit reads a wire nothing drives or pulls up.
  std::array<uint32_t, PORT_COUNT> floating_{};
  std::array<uint32_t, PORT_COUNT> ext_mask_{}, ext_val_{};  // what the board drives
};

}  // namespace zorl
