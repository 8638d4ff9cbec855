// UART channel n (0 at 0x01d00000, 1 at 0x01d04000), offsets:
//   ULCON 00  UCON 04  UFCON 08  UMCON 0c  UTRSTAT 10 (RO)
//   UERSTAT 14 (read clears)  UFSTAT 18 (RO)  UMSTAT 1c (RO)
//   UTXH 20 (WO, byte)  URXH 24 (RO, byte)  UBRDIV 28
// 16-byte transmit and receive FIFOs (UFCON.FIFO_ENABLE; otherwise one
// holding byte each way). A byte in the shifter takes (start + data +
// parity + stop) x 16 x (UBRDIV + 1) MCLK cycles to leave; only then is it
// on the line, and only if the TxD pin carries its UART function. Received
// bytes arrive at the same line rate through the RxD pin. UFSTAT: Rx count
// 3:0, Tx count 7:4 (a full FIFO reads count 0 with its full flag), Rx full
// 8, Tx full 9.
// Lines: requests `rx_irq`, `tx_irq` and `err_irq` (receive errors);
// `rts`, nRTS asserted at its pin; inputs `clock` (its gate, CLKCON bit 8
// or 9), `txd_pin` / `rxd_pin` / `rts_pin` / `cts_pin`, high while a pin
// carries TxD / RxD / nRTS / nCTS, and `cts_in`, the far end's RTS. Each character leaves as a frame in
// the format ULCON and UBRDIV give (serial_line.h) to the device on the TxD
// line, and frames arriving on RxD are read in the same format: a sender
// with other settings gives wrong characters with framing and parity errors
// (UERSTAT). With nothing on TxD the character is the "serial" event as
// sent.
//
// Interrupts (UCON.RX_IRQ_TYPE, TX_IRQ_TYPE): a pulse when the receive
// FIFO reaches its trigger level (4, 8, 12, 16 bytes; every byte without
// the FIFO) and when the transmit FIFO comes down to its trigger level
// (empty, 4, 8, 12; the holding register empties without the FIFO). Level
// type holds the request up for as long as that state lasts: Rx while the
// count is at or above its level (a byte waits, without the FIFO), Tx
// while it is at or below (the holding register is empty), so a level
// transmit request is up at once with an empty FIFO. The receive time-out
// (UCON.RX_TIMEOUT, FIFO mode): 3 frame times after the last byte arrived
// with bytes still in the FIFO, the receive request comes (a pulse, or up
// until the FIFO is read empty or the next byte arrives); reading the FIFO
// does not restart that count.
// UCON.LOOPBACK: what the transmitter sends goes to its own receiver;
// nothing leaves on TxD and nothing from RxD is taken. UCON.SEND_BREAK:
// the transmitter, after the character it is sending, holds the line at 0
// for one frame time and then clears the bit; a receiver takes a break as
// a 0 with UERSTAT.BREAK (and FRAME_ERROR) set.
// Flow control: nRTS is asserted (`rts` high) by UMCON.RTS, or with
// UMCON.AFC while the receive FIFO has room for two more bytes (the
// holding register is empty, without the FIFO); with AFC the transmitter
// starts a character only while nCTS is asserted. UMSTAT.CTS is nCTS
// asserted at the UART (the pin in its function and the far end's RTS,
// `cts_in`); UMSTAT.DELTA_CTS that it changed since UMSTAT was read last
// (the read clears it).
#pragma once
#include <deque>
#include <string>

#include "../core/line.h"
#include "../core/register_device.h"
#include "serial_line.h"
#include "../core/state.h"

namespace zorl {

class Uart : public RegisterDevice, public SerialLink {
 public:
  Uart(Context& ctx, int channel);

  Line rx_irq, tx_irq, err_irq;
  Line txd_pin, rxd_pin;
  Line rts, rts_pin, cts_pin, cts_in;

  // The device on the TxD line.
  void connect(SerialLink* tx) { tx_link_ = tx; }
  // The frame format of the current settings.
  SerialFormat format() const;
  // A frame arriving on RxD.
  void frame(const SerialFrame& f) override;

  // MCLK cycles one byte takes on the line with the current settings.
  uint64_t byte_cycles() const;
  bool tx_idle() const { return tx_.empty() && !shifting_; }
  // How long the transmitter takes to send what its FIFO and shift register
  // hold, at the current settings (0 when they are empty, or when the
  // transmitter is off and nothing is on its way out).
  Time tx_drain_time() const;
  size_t rx_fifo_count() const { return rx_.size(); }

  // nCTS asserted at the UART.
  bool cts() const { return cts_pin.level() && cts_in.level(); }

  void reset() override;
  void reset_lines() override;

  void state(StateArchive& a) override;

 private:
  size_t depth() const;
  uint32_t utrstat() const;
  uint32_t ufstat() const;
  BusValue read_urxh();
  void write_ufcon(uint32_t v);
  void write_utxh(uint32_t v);
  void start_tx();
  void tx_done();
  // A character the receiver read (`looped`: its own, in loopback).
  void accept(const SerialChar& c, bool looped);
  void irq_check_tx();
  void irq_check_rx();
  // The levels of level-type requests and of nRTS after any change.
  void update_lines();
  size_t rx_level() const;
  size_t tx_level() const;
  bool level_type(bool rx) const;
  void rx_timeout();
  void cts_changed();

  int ch_;
  // The byte URXH gave last, which it gives again while the FIFO is empty.
  uint8_t last_rx_ = 0;
  std::deque<uint8_t> tx_, rx_;
  bool shifting_ = false;
  SerialFrame shifter_;  // the character on its way out
  SerialLink* tx_link_ = nullptr;
  Event tx_event_;
  Event rx_timeout_event_;
  bool timed_out_ = false;   // a level-type time-out request is up
  bool delta_cts_ = false;   // UMSTAT.DELTA_CTS
  bool last_cts_ = false;
};

}  // namespace zorl
