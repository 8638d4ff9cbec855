#include "uart.h"

namespace zorl {

namespace {
enum : uint32_t {
  ULCON = 0x00, UCON = 0x04, UFCON = 0x08, UMCON = 0x0c, UTRSTAT = 0x10, UERSTAT = 0x14,
  UFSTAT = 0x18, UMSTAT = 0x1c, UTXH = 0x20, URXH = 0x24, UBRDIV = 0x28,
};
}

Uart::Uart(Machine& m, int channel, InterruptController& intc, ClockPower& clock, Ports& ports)
    : Device(m, "uart" + std::to_string(channel)), ch_(channel), intc_(intc), clock_(clock),
      ports_(ports) {
  m.map_device(channel == 0 ? 0x01d00000 : 0x01d04000, 0x2c, this);
  m.add_reset_device(this);
}

bool Uart::clock_on() const { return clock_.clock_enabled(ch_ == 0 ? CLK_UART0 : CLK_UART1); }

// UART0 leaves the chip on PE1 (TxD0) / PE2 (RxD0), both function code 2.
// UART1's pins are PC12/PC13 (code 3) or PF6/PF7 (code 2).
bool Uart::txd_connected() const {
  if (ch_ == 0) return ports_.config(PORT_E, 1) == 2;
  return ports_.config(PORT_C, 12) == 3 || ports_.config(PORT_F, 6) == 2;
}
bool Uart::rxd_connected() const {
  if (ch_ == 0) return ports_.config(PORT_E, 2) == 2;
  return ports_.config(PORT_C, 13) == 3 || ports_.config(PORT_F, 7) == 2;
}

uint64_t Uart::byte_cycles() const {
  uint64_t data = 5 + (ulcon_ & 3);
  uint64_t stop = (ulcon_ & 4) ? 2 : 1;
  uint64_t parity = (ulcon_ & 0x20) ? 1 : 0;
  return (1 + data + parity + stop) * 16 * (uint64_t(ubrdiv_ & 0xffff) + 1);
}

void Uart::start_tx() {
  if (shifting_ || tx_.empty()) return;
  if (((ucon_ >> 2) & 3) == 0) return;  // transmitter off: bytes wait in the FIFO
  shifting_ = true;
  shifter_ = tx_.front();
  tx_.pop_front();
  irq_check_tx();
  tx_event_ = m_.schedule_cycles(byte_cycles(), ch_ == 0 ? "uart0-tx" : "uart1-tx",
                                 [this](Time) { tx_done(); });
}

void Uart::tx_done() {
  tx_event_ = NO_EVENT;
  shifting_ = false;
  if (!txd_connected()) {
    m_.warn("uart-pin", name() + " sent a byte but its TxD pin is not configured for the UART: "
                                 "nothing left the chip");
  } else if (!(ulcon_ & 0x40)) {
    for (auto& fn : sinks_) fn(shifter_);
    m_.emit("serial", {{"port", ch_}, {"byte", unsigned(shifter_)}});
  }
  start_tx();
}

void Uart::send_to_chip(const std::string& bytes) {
  for (char c : bytes) host_.push_back(uint8_t(c));
  schedule_rx();
}

void Uart::schedule_rx() {
  if (rx_event_ != NO_EVENT || host_.empty()) return;
  rx_event_ = m_.schedule_cycles(byte_cycles(), ch_ == 0 ? "uart0-rx" : "uart1-rx",
                                 [this](Time) { rx_arrive(); });
}

void Uart::rx_arrive() {
  rx_event_ = NO_EVENT;
  if (host_.empty()) return;
  uint8_t b = host_.front();
  host_.pop_front();
  if (!clock_on() || (ucon_ & 3) == 0 || !rxd_connected()) {
    m_.warn("uart-rx", name() + " receiver not ready (clock, UCON receive mode or RxD pin): "
                                "received byte lost");
  } else if (rx_.size() >= depth()) {
    uerstat_ |= 1;  // overrun
    m_.warn("uart-overrun", name() + " receive FIFO full: byte lost (overrun)");
    if (ucon_ & 0x40) intc_.pulse(14);
  } else {
    rx_.push_back(b);
    irq_check_rx();
  }
  schedule_rx();
}

// Trigger levels: receive 4/8/12/16 bytes, transmit empty/4/8/12 bytes left.
void Uart::irq_check_rx() {
  if ((ucon_ & 3) != 1) return;
  size_t level = (ufcon_ & 1) ? 4 * (((ufcon_ >> 4) & 3) + 1) : 1;
  if (rx_.size() == level || !(ufcon_ & 1)) intc_.pulse(ch_ == 0 ? 7 : 6);
}

void Uart::irq_check_tx() {
  if (((ucon_ >> 2) & 3) != 1) return;
  size_t level = (ufcon_ & 1) ? 4 * ((ufcon_ >> 6) & 3) : 0;
  if (tx_.size() == level) intc_.pulse(ch_ == 0 ? 3 : 2);
}

uint32_t Uart::peek(uint32_t off) {
  switch (off & ~3u) {
    case ULCON: return ulcon_;
    case UCON: return ucon_;
    case UFCON: return ufcon_;
    case UMCON: return umcon_;
    case UTRSTAT: {
      uint32_t v = 0;
      if (!rx_.empty()) v |= 1;
      if (tx_.empty()) v |= 2;
      if (tx_.empty() && !shifting_) v |= 4;
      return v;
    }
    case UERSTAT: return uerstat_;
    case UFSTAT: {
      uint32_t v = uint32_t(rx_.size() & 0xf) | uint32_t((tx_.size() & 0xf) << 4);
      if (rx_.size() >= 16) v |= 1u << 8;
      if (tx_.size() >= 16) v |= 1u << 9;
      return v;
    }
    case UMSTAT: return 0;
    case URXH: return rx_.empty() ? last_rx_ : rx_.front();
    case UBRDIV: return ubrdiv_;
    default: return 0;
  }
}

uint32_t Uart::read(uint32_t off, unsigned size) {
  uint32_t a = off & ~3u;
  if (!clock_on()) {
    m_.warn("clock-off", name() + " register read while its clock is off in CLKCON");
    return 0;
  }
  if (a == URXH) {
    if (rx_.empty()) return last_rx_;
    m_.value_valid_until(m_.now());  // the read takes a byte: no spin on it can be skipped
    last_rx_ = rx_.front();
    rx_.pop_front();
    return last_rx_;
  }
  if (a == UERSTAT) {
    m_.value_valid_until(m_.now());
    uint32_t v = uerstat_;
    uerstat_ = 0;  // error bits clear when read
    return v;
  }
  if (a == UTXH) m_.warn("uart", name() + ": read of write-only UTXH");
  return lane_read(peek(a), off, size);
}

void Uart::write(uint32_t off, uint32_t value, unsigned size) {
  uint32_t a = off & ~3u;
  if (!clock_on()) {
    m_.warn("clock-off", name() + " register " + hex32(off) +
                             " written while its clock is off in CLKCON: ignored");
    return;
  }
  if (a != UTXH) value = lane_merge(peek(a), off, value, size);
  switch (a) {
    case ULCON: ulcon_ = value & 0x7f; break;
    case UCON: ucon_ = value & 0x3ff; start_tx(); break;
    case UFCON:
      ufcon_ = value & 0xf1;  // the two reset bits clear themselves
      if (value & 2) rx_.clear();
      if (value & 4) tx_.clear();
      break;
    case UMCON: umcon_ = value & 0x11; break;
    case UTXH:
      if (tx_.size() >= depth()) {
        m_.warn("uart-tx-full", name() + ": byte written to a full transmit FIFO is lost");
        return;
      }
      if (((ucon_ >> 2) & 3) == 0)
        m_.warn("uart", name() + ": byte written while the transmitter is off (UCON bits 3:2)");
      tx_.push_back(uint8_t(value));
      start_tx();
      break;
    case UBRDIV: ubrdiv_ = value & 0xffff; break;
    default:
      m_.warn("uart", name() + ": write to read-only or unassigned offset " + hex32(off));
      break;
  }
}

void Uart::reset() {
  ulcon_ = ucon_ = ufcon_ = umcon_ = ubrdiv_ = uerstat_ = 0;
  tx_.clear();
  rx_.clear();
  shifting_ = false;
  m_.cancel(tx_event_);
  m_.cancel(rx_event_);
  tx_event_ = rx_event_ = NO_EVENT;
}

}  // namespace zorl
