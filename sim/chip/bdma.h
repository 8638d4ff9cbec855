// Bridge DMA, channels 0 and 1, 0x01f80000..0x01f8003b; channel n at 0x20 x n:
//   BDCONn 00  BDISRCn 04  BDIDESn 08  BDICNTn 0c
//   BDCSRCn 10 (RO)  BDCDESn 14 (RO)  BDCCNTn 18 (RO)
// BDISRC: unit size DST (00 byte, 01 half-word, 10 word), source address
// step DAL (01 up, 10 down, 11 fixed), address ADDR. BDIDES: direction TDM
// (01 memory to I/O, 10 I/O to memory, 11 I/O to I/O), destination step
// DAS, address ADDR. BDICNT: request source QSC (BDMA0: 01 IIS, 10 UART0,
// 11 SIO; BDMA1: 01 timer, 10 UART1, 11 SIO; 00 none: the channel runs on
// its own), transfer mode TMD (01 handshake, the mode modelled: 00 and 11,
// the ZDMA's on-the-fly mode, are reported and run as it), interrupt INTS
// (00 none, 10 after every unit, 11 at terminal count), auto-reload AR,
// enable EN, byte count ICNT.
// BDCON: command CMD (10 pause, 11 cancel; both clear themselves),
// request-input disable QDS, status STE (RO: 00 ready, 01 running, 10
// terminal count reached). The current registers have the layouts of the
// initial ones; BDCCNT's count is what is left to move.
// The direction in BDIDES says which side of the bridge each address is on:
// the peripheral side reaches only the register window (outside it a read
// gives 0 and a write is lost, which is reported); memory to memory is not
// one of the directions.
// Writing BDICNT with the enable bit set starts the channel from the
// initial registers, also when it was running; the current registers then
// count. Each request of the channel's source moves one unit, UNIT_CYCLES
// MCLK cycles after it is seen, through the bus as the processor would
// reach the addresses; the next unit waits for the request to hold again.
// At terminal count the channel raises its interrupt (BDMA0: bit 17, BDMA1:
// bit 16) when asked, then reloads and goes on (auto-reload) or clears its
// enable bit and stops. Nothing moves, and no register is reachable, while
// the BDMA clock (CLKCON bit 7) is off.
//
// Lines: `irq[ch]` requests; `request[ch][qsc]` the request inputs of the
// sources, each either a level held while the source wants a unit moved,
// or (set_pulsed) a pulse per unit, lost while the channel does not serve
// it; `clock`, the block's gate. Units move through the system bus, where
// the channel reaches the addresses as the processor would.
#pragma once
#include <array>
#include <memory>

#include "../core/bus.h"
#include "../core/line.h"
#include "../core/register_device.h"
#include "../core/state.h"

namespace zorl {

class Bdma : public RegisterDevice {
 public:
  static constexpr uint32_t BASE = 0x01f80000;
  // Bus cycles one unit takes (a read and a write); the manual's figure is
  // not at hand.
  static constexpr uint64_t UNIT_CYCLES = 4;

  Bdma(Context& ctx, Bus& bus);

  std::array<Line, 2> irq;
  std::array<std::array<Line, 4>, 2> request;  // by channel and source code 1..3
  // Source `qsc` of channel `ch` requests by pulses, one unit each.
  void set_pulsed(int ch, unsigned qsc) { pulsed_[ch][qsc & 3] = true; }

  bool active(int ch) const { return ch_[ch].active; }
  uint32_t remaining(int ch) const;
  uint64_t units(int ch) const { return ch_[ch].units; }

  void reset() override;

  void state(StateArchive& a) override;

 private:
  struct Channel {
    bool active = false, paused = false;
    uint64_t units = 0;
    bool source_reported = false, clock_reported = false, direction_reported = false;
    void state(StateArchive& a) {
      a(active, paused, units, source_reported, clock_reported, direction_reported);
    }
  };
  void con_written(int c, uint32_t v);
  void icnt_written(int c, uint32_t v);
  void set_status(int c, uint32_t ste);
  bool requested(int c);
  void start(int c);
  void stop(int c);
  void kick(int c);
  void unit(int c);
  void terminal(int c);
  void request_pulse(int ch, unsigned qsc);

  Bus& bus_;
  std::array<Channel, 2> ch_;
  std::array<std::unique_ptr<Event>, 2> event_;  // each channel's next unit
  bool pulsed_[2][4] = {};
  uint64_t pulses_[2] = {0, 0};  // pulses not yet served
};

}  // namespace zorl
