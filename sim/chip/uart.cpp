/*
 * Moves bytes between register accesses and the serial line, with one scheduled event timing the
 * outgoing side. A byte written to UTXH queues in tx_, start_tx() moves it to the shifter, and
 * tx_done() delivers it one character time later and starts the next. Incoming frames are decoded
 * with the current settings in frame(), queued in rx_ by accept() and taken out by reads of URXH.
 * UTRSTAT and UFSTAT are not stored but worked out from the queues and shifting_. While the
 * block's clock is off, reads give 0 and writes are dropped.
 */
#include "uart.h"

#include "../core/regs.h"

namespace zorl {

namespace {
enum : uint32_t {
  ULCON = 0x00, UCON = 0x04, UFCON = 0x08, UMCON = 0x0c, UTRSTAT = 0x10, UERSTAT = 0x14,
  UFSTAT = 0x18, UMSTAT = 0x1c, UTXH = 0x20, URXH = 0x24, UBRDIV = 0x28,
};
// Columns are name, offset, reset value and the mask of bits a write can set; reset() and write()
// both work from these rows.
constexpr Reg REG_TABLE[] = {
    {"ULCON", ULCON, 0, 0x7f},
    {"UCON", UCON, 0, 0x3ff},
    {"UFCON", UFCON, 0, 0xf7},  // bits 2:1 reset the FIFOs and clear themselves
    {"UMCON", UMCON, 0, 0x11},
    {"UTRSTAT", UTRSTAT, 0x6, 0x7, Access::ReadOnly},
    {"UERSTAT", UERSTAT, 0, 0xf, Access::ReadClears},
    {"UFSTAT", UFSTAT, 0, 0x3ff, Access::ReadOnly},
    {"UMSTAT", UMSTAT, 0, 0x11, Access::ReadOnly},
    {"UTXH", UTXH, 0, 0xff, Access::WriteOnly},
    {"URXH", URXH, 0, 0xff, Access::ReadOnly},
    {"UBRDIV", UBRDIV, 0, 0xffff},
};
constexpr RegisterMap REGS(REG_TABLE);
}

Uart::Uart(Context& ctx, int channel)
    : Device(ctx, "uart" + std::to_string(channel)),
      ch_(channel),
      tx_event_(ctx, name() + "-tx", [this](Time) { tx_done(); }) {
  // Must come after tx_event_ is constructed, because reset() cancels it.
  reset();
}

// With 8 data bits, no parity and one stop bit a character is 10 bits, so UBRDIV 26 gives 10 x 16
// x 27 = 4320 cycles.
uint64_t Uart::byte_cycles() const {
  return uint64_t(format().bits()) * 16 * (uint64_t(ubrdiv_ & 0xffff) + 1);
}

// ULCON: word length 1:0 (5..8 bits), stop bits 2, parity 5:3 (0xx none,
// 100 odd, 101 even, 110 forced 1, 111 forced 0); UBRDIV: 16 x (UBRDIV + 1)
// MCLK cycles a bit.
SerialFormat Uart::format() const {
  static const Parity PARITY[8] = {Parity::None, Parity::None, Parity::None, Parity::None,
                                   Parity::Odd,  Parity::Even, Parity::Mark, Parity::Space};
  SerialFormat f;
  f.bit = 16 * (uint64_t(ubrdiv_ & 0xffff) + 1) * ctx_.cycle_time();
  // For example, ULCON 0x2b selects 5 + 3 = 8 data bits, one stop bit and PARITY[5], even.
  f.data_bits = 5 + (ulcon_ & 3);
  f.stop_bits = (ulcon_ & 4) ? 2 : 1;
  f.parity = PARITY[(ulcon_ >> 3) & 7];
  return f;
}

void Uart::start_tx() {
  if (shifting_ || tx_.empty()) return;
  if (((ucon_ >> 2) & 3) == 0) return;  // transmitter off: bytes wait in the FIFO
  shifting_ = true;
  // Format and duration are both fixed here, so a ULCON or UBRDIV write during a character affects
  // only the following one.
  shifter_ = {ctx_.now(), format(), tx_.front()};
  tx_.pop_front();
  irq_check_tx();
  tx_event_.schedule_cycles(byte_cycles());
}

void Uart::tx_done() {
  // Cleared first because start_tx() returns while it is set. The frame must also be handed over
  // before that call, which overwrites shifter_. The TxD pin is sampled here, at the end of the
  // character.
  shifting_ = false;
  if (!txd_pin.level()) {
    ctx_.warn("uart-pin", name() + " sent a byte but its TxD pin is not configured for the UART: "
                                 "nothing left the chip");
  } else if (!(ulcon_ & 0x40)) {  // infrared mode: nothing on this board receives it
    if (tx_link_) tx_link_->frame(shifter_);
    else ctx_.emit("serial", {{"port", ch_}, {"byte", unsigned(shifter_.value)}});
  }
  start_tx();
}

void Uart::frame(const SerialFrame& f) {
  for (const SerialChar& c : receive(f, format())) accept(c);
}

void Uart::accept(const SerialChar& c) {
  uint8_t b = c.value;
  if (!clock_on() || (ucon_ & 3) == 0 || !rxd_pin.level()) {
    ctx_.warn("uart-rx", name() + " receiver not ready (clock, UCON receive mode or RxD pin): "
                                "received byte lost");
  } else if (rx_.size() >= depth()) {
    // Error bits accumulate until UERSTAT is read. The new byte is the one dropped; those already
    // queued stay.
    uerstat_ |= 1;  // overrun
    ctx_.warn("uart-overrun", name() + " receive FIFO full: byte lost (overrun)");
    if (ucon_ & 0x40) err_irq.pulse();
  } else {
    // A character read with errors goes into the FIFO all the same, its
    // errors in UERSTAT: parity bit 1, framing bit 2.
    if (c.parity_error || c.framing_error) {
      uerstat_ |= (c.parity_error ? 2u : 0u) | (c.framing_error ? 4u : 0u);
      ctx_.warn("uart-rx-error", name() + " received a character with a " +
                                     std::string(c.framing_error ? "framing" : "parity") +
                                     " error: the sender's line settings differ from ULCON/UBRDIV");
      if (ucon_ & 0x40) err_irq.pulse();
    }
    rx_.push_back(b);
    irq_check_rx();
  }
}

// Trigger levels: receive 4/8/12/16 bytes, transmit empty/4/8/12 bytes left.
void Uart::irq_check_rx() {
  // Any nonzero receive mode lets accept() queue bytes, but only mode 1 raises the request.
  if ((ucon_ & 3) != 1) return;
  size_t level = (ufcon_ & 1) ? 4 * (((ufcon_ >> 4) & 3) + 1) : 1;
  // With UFCON 0x21 the level is 4 x (2 + 1) = 12: the 12th queued byte pulses the line, and a
  // 13th does not pulse it again.
  if (rx_.size() == level || !(ufcon_ & 1)) rx_irq.pulse();
}

// Called only after start_tx() has taken a byte out, so the request comes as the queue drains to
// the level, not as it fills. UFCON 0x81 gives level 8; without the FIFO the level is 0, reached
// once the holding byte moves to the shifter.
void Uart::irq_check_tx() {
  if (((ucon_ >> 2) & 3) != 1) return;
  size_t level = (ufcon_ & 1) ? 4 * ((ufcon_ >> 6) & 3) : 0;
  if (tx_.size() == level) tx_irq.pulse();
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
      // Bit 2 also waits for the shifter. A single byte sent from idle reads 0x2 while it shifts
      // out and 0x6 afterwards.
      if (tx_.empty() && !shifting_) v |= 4;
      return v;
    }
    case UERSTAT: return uerstat_;
    case UFSTAT: {
      // Sixteen received bytes and three waiting to go read as 0x130: receive count 0, full flag
      // bit 8, transmit count 3.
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

BusValue Uart::read(uint32_t off, unsigned size) {
  uint32_t a = off & ~3u;
  if (!clock_on()) {
    ctx_.warn("clock-off", name() + " register read while its clock is off in CLKCON");
    return stable(0);
  }
  if (a == URXH) {
    // An empty queue repeats the last byte taken, with no warning.
    if (rx_.empty()) return stable(last_rx_);
    last_rx_ = rx_.front();
    rx_.pop_front();
    return {last_rx_, ctx_.now()};  // the read takes a byte: no spin on it can be skipped
  }
  if (a == UERSTAT) {
    uint32_t v = uerstat_;
    uerstat_ = 0;  // error bits clear when read
    return {v, ctx_.now()};
  }
  const Reg* r = REGS.at(a);
  if (r && !r->readable()) ctx_.warn("uart", name() + ": read of write-only " + r->name);
  return stable(lane_read(peek(a), off, size));
}

void Uart::write(uint32_t off, uint32_t value, unsigned size) {
  uint32_t a = off & ~3u;
  if (!clock_on()) {
    ctx_.warn("clock-off", name() + " register " + hex32(off) +
                             " written while its clock is off in CLKCON: ignored");
    return;
  }
  const Reg* r = REGS.at(a);
  if (!r || !r->writable()) {
    ctx_.warn("uart", name() + ": write to read-only or unassigned offset " + hex32(off));
    return;
  }
  // A narrow write keeps the register's other byte lanes. UTXH has no stored value to merge with,
  // so its data is used as written.
  if (a != UTXH) value = lane_merge(peek(a), off, value, size);
  switch (a) {
    case ULCON: ulcon_ = value & r->mask; break;
    // Switching the transmitter on sends whatever was queued while it was off. Switching it off
    // lets the character in the shifter finish, as its event stays scheduled.
    case UCON: ucon_ = value & r->mask; start_tx(); break;
    case UFCON:
      ufcon_ = value & r->mask & ~6u;  // the two reset bits clear themselves
      if (value & 2) rx_.clear();
      // Empties only the queue; a character already in the shifter still goes out.
      if (value & 4) tx_.clear();
      break;
    case UMCON: umcon_ = value & r->mask; break;
    case UTXH:
      // Without the FIFO the depth is 1: from idle, a first byte goes straight to the shifter, a
      // second waits here and a third is lost.
      if (tx_.size() >= depth()) {
        ctx_.warn("uart-tx-full", name() + ": byte written to a full transmit FIFO is lost");
        return;
      }
      if (((ucon_ >> 2) & 3) == 0)
        ctx_.warn("uart", name() + ": byte written while the transmitter is off (UCON bits 3:2)");
      tx_.push_back(uint8_t(value));
      start_tx();
      break;
    case UBRDIV: ubrdiv_ = value & r->mask; break;
    default: break;
  }
}

void Uart::reset() {
  ulcon_ = REGS.reset_of("ULCON");
  ucon_ = REGS.reset_of("UCON");
  ufcon_ = REGS.reset_of("UFCON");
  umcon_ = REGS.reset_of("UMCON");
  ubrdiv_ = REGS.reset_of("UBRDIV");
  uerstat_ = REGS.reset_of("UERSTAT");
  tx_.clear();
  rx_.clear();
  shifting_ = false;
  // Without this, a character cut off by the reset would still be delivered by tx_done().
  tx_event_.cancel();
}

}  // namespace zorl
