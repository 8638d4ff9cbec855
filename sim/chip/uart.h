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
// inputs `clock` (its gate, CLKCON bit 8 or 9) and `txd_pin` / `rxd_pin`,
// high while a pin carries TxD / RxD. Each character leaves as a frame in
// the format ULCON and UBRDIV give (serial_line.h) to the device on the TxD
// line, and frames arriving on RxD are read in the same format: a sender
// with other settings gives wrong characters with framing and parity errors
// (UERSTAT). With nothing on TxD the character is the "serial" event as
// sent.
#pragma once
#include <deque>
#include <string>

#include "../core/line.h"
#include "../core/register_device.h"
#include "serial_line.h"

namespace zorl {

class Uart : public RegisterDevice, public SerialLink {
 public:
  Uart(Context& ctx, int channel);

  Line rx_irq, tx_irq, err_irq;
  Line txd_pin, rxd_pin;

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

  void reset() override;

 private:
  size_t depth() const;
  uint32_t utrstat() const;
  uint32_t ufstat() const;
  BusValue read_urxh();
  void write_ufcon(uint32_t v);
  void write_utxh(uint32_t v);
  void start_tx();
  void tx_done();
  void accept(const SerialChar& c);
  void irq_check_tx();
  void irq_check_rx();

  int ch_;
  // The byte URXH gave last, which it gives again while the FIFO is empty.
  uint8_t last_rx_ = 0;
  std::deque<uint8_t> tx_, rx_;
  bool shifting_ = false;
  SerialFrame shifter_;  // the character on its way out
  SerialLink* tx_link_ = nullptr;
  Event tx_event_;
};

}  // namespace zorl
