/*
 * Emulates a serial channel a whole frame at a time. A byte written to UTXH waits in `tx_` until
 * start_tx() moves it to the shifter; one frame time later tx_done() hands it to the channel's own
 * receiver, the linked device or the event output, and starts the next. Incoming frames pass
 * through accept() into `rx_`, from which reads of URXH take them. Pulse interrupts are raised
 * where a queue grows or shrinks, while level interrupts and RTS are worked out afresh in
 * update_lines(), which has to follow changes to the queues or control registers.
 */
#include "uart.h"

namespace zorl {

namespace {
constexpr Access RW = Access::ReadWrite, RO = Access::ReadOnly, WO = Access::WriteOnly,
                 RC = Access::ReadClears;
// Word length 5..8 bits (0..3), two stop bits, parity (0xx none, 100 odd,
// 101 even, 110 forced 1, 111 forced 0), infra-red mode.
constexpr Field ULCON_F[] = {{"WORD_LENGTH", 0, 2}, {"STOP_BITS", 2}, {"PARITY", 3, 3},
                             {"INFRARED", 6}};
// Receive and transmit modes: 00 off, 01 interrupt or polling, 10 and 11
// DMA. The interrupt types: 0 pulse, 1 level.
constexpr Field UCON_F[] = {{"RX_MODE", 0, 2},     {"TX_MODE", 2, 2},     {"SEND_BREAK", 4},
                            {"LOOPBACK", 5},       {"RX_ERROR_IRQ", 6},   {"RX_TIMEOUT", 7},
                            {"RX_IRQ_TYPE", 8},    {"TX_IRQ_TYPE", 9}};
// The two FIFO resets clear themselves.
constexpr Field UFCON_F[] = {{"FIFO_ENABLE", 0}, {"RX_FIFO_RESET", 1}, {"TX_FIFO_RESET", 2},
                             {"RX_TRIGGER", 4, 2}, {"TX_TRIGGER", 6, 2}};
constexpr Field UMCON_F[] = {{"RTS", 0}, {"AFC", 4}};
constexpr Field UTRSTAT_F[] = {{"RX_READY", 0, 1, RO}, {"TX_BUFFER_EMPTY", 1, 1, RO},
                               {"TX_EMPTY", 2, 1, RO}};
constexpr Field UERSTAT_F[] = {{"OVERRUN", 0, 1, RC}, {"PARITY_ERROR", 1, 1, RC},
                               {"FRAME_ERROR", 2, 1, RC}, {"BREAK", 3, 1, RC}};
// A full FIFO's count reads 0, with its full flag.
constexpr Field UFSTAT_F[] = {{"RX_COUNT", 0, 4, RO}, {"TX_COUNT", 4, 4, RO},
                              {"RX_FULL", 8, 1, RO}, {"TX_FULL", 9, 1, RO}};
constexpr Field UMSTAT_F[] = {{"CTS", 0, 1, RO}, {"DELTA_CTS", 4, 1, RO}};
// UTRSTAT starts at 0x6, both transmitter-empty flags, which agrees with what utrstat() gives for
// empty queues.
constexpr Reg REG_TABLE[] = {
    {"ULCON", 0x00, 0, 0x7f, RW, true, ULCON_F},
    {"UCON", 0x04, 0, 0x3ff, RW, true, UCON_F},
    {"UFCON", 0x08, 0, 0xf7, RW, true, UFCON_F},
    {"UMCON", 0x0c, 0, 0x11, RW, true, UMCON_F},
    {"UTRSTAT", 0x10, 0x6, 0x7, RO, true, UTRSTAT_F},
    {"UERSTAT", 0x14, 0, 0xf, RC, true, UERSTAT_F},
    {"UFSTAT", 0x18, 0, 0x3ff, RO, true, UFSTAT_F},
    {"UMSTAT", 0x1c, 0, 0x11, RO, true, UMSTAT_F},
    {"UTXH", 0x20, 0, 0xff, WO},
    {"URXH", 0x24, 0, 0xff, RO},
    {"UBRDIV", 0x28, 0, 0xffff, RW},
};
constexpr RegisterMap REGS(REG_TABLE);
constexpr unsigned ULCON = REGS.index("ULCON"), UCON = REGS.index("UCON"),
                   UFCON = REGS.index("UFCON"), UMCON = REGS.index("UMCON"),
                   UMSTAT = REGS.index("UMSTAT"), UTRSTAT = REGS.index("UTRSTAT"),
                   UERSTAT = REGS.index("UERSTAT"), UFSTAT = REGS.index("UFSTAT"),
                   UTXH = REGS.index("UTXH"), URXH = REGS.index("URXH"),
                   UBRDIV = REGS.index("UBRDIV");
constexpr Field WORD_LENGTH = REGS.field("ULCON", "WORD_LENGTH"),
                STOP_BITS = REGS.field("ULCON", "STOP_BITS"),
                PARITY = REGS.field("ULCON", "PARITY"),
                INFRARED = REGS.field("ULCON", "INFRARED");
constexpr Field RX_MODE = REGS.field("UCON", "RX_MODE"), TX_MODE = REGS.field("UCON", "TX_MODE"),
                SEND_BREAK = REGS.field("UCON", "SEND_BREAK"),
                LOOPBACK = REGS.field("UCON", "LOOPBACK"),
                RX_ERROR_IRQ = REGS.field("UCON", "RX_ERROR_IRQ"),
                RX_TIMEOUT = REGS.field("UCON", "RX_TIMEOUT"),
                RX_IRQ_TYPE = REGS.field("UCON", "RX_IRQ_TYPE"),
                TX_IRQ_TYPE = REGS.field("UCON", "TX_IRQ_TYPE");
constexpr Field RTS = REGS.field("UMCON", "RTS"), AFC = REGS.field("UMCON", "AFC");
constexpr Field CTS = REGS.field("UMSTAT", "CTS"), DELTA_CTS = REGS.field("UMSTAT", "DELTA_CTS");
constexpr Field FIFO_ENABLE = REGS.field("UFCON", "FIFO_ENABLE"),
                RX_FIFO_RESET = REGS.field("UFCON", "RX_FIFO_RESET"),
                TX_FIFO_RESET = REGS.field("UFCON", "TX_FIFO_RESET"),
                RX_TRIGGER = REGS.field("UFCON", "RX_TRIGGER"),
                TX_TRIGGER = REGS.field("UFCON", "TX_TRIGGER");
constexpr Field RX_READY = REGS.field("UTRSTAT", "RX_READY"),
                TX_BUFFER_EMPTY = REGS.field("UTRSTAT", "TX_BUFFER_EMPTY"),
                TX_EMPTY = REGS.field("UTRSTAT", "TX_EMPTY");
constexpr Field OVERRUN = REGS.field("UERSTAT", "OVERRUN"),
                PARITY_ERROR = REGS.field("UERSTAT", "PARITY_ERROR"),
                FRAME_ERROR = REGS.field("UERSTAT", "FRAME_ERROR"),
                BREAK = REGS.field("UERSTAT", "BREAK");
constexpr Field RX_COUNT = REGS.field("UFSTAT", "RX_COUNT"),
                TX_COUNT = REGS.field("UFSTAT", "TX_COUNT"),
                RX_FULL = REGS.field("UFSTAT", "RX_FULL"),
                TX_FULL = REGS.field("UFSTAT", "TX_FULL");
constexpr uint32_t MODE_OFF = 0, MODE_IRQ = 1;  // RX_MODE and TX_MODE: off, interrupt or polling
constexpr size_t FIFO_DEPTH = 16;
}  // namespace

// Any channel other than 0 gets the second base address and gate bit. The hooks here tie register
// accesses and pin changes to the methods below.
Uart::Uart(Context& ctx, int channel)
    : RegisterDevice(ctx, "uart" + std::to_string(channel), channel ? 0x01d04000 : 0x01d00000,
                     0x2c, REGS,
                     {.category = "uart", .gate = channel ? "CLKCON bit 9" : "CLKCON bit 8"}),
      ch_(channel),
      tx_event_(ctx, name() + "-tx", [this](Time) { tx_done(); }),
      rx_timeout_event_(ctx, name() + "-rx-timeout", [this](Time) { rx_timeout(); }) {
  // Both status registers are worked out from the queues when looked at, so no code has to keep a
  // stored copy in step.
  on_peek(UTRSTAT, [this] { return utrstat(); });
  on_peek(UFSTAT, [this] { return ufstat(); });
  // A peek shows the byte that a read would return, but leaves it in the queue.
  on_peek(URXH, [this] { return rx_.empty() ? uint32_t(last_rx_) : uint32_t(rx_.front()); });
  on_read(URXH, [this] { return read_urxh(); });
  auto umstat = [this] { return (cts() ? CTS.mask() : 0u) | (delta_cts_ ? DELTA_CTS.mask() : 0u); };
  on_peek(UMSTAT, umstat);
  on_read(UMSTAT, [this, umstat] {
    uint32_t v = umstat();
    delta_cts_ = false;
    return BusValue{v, ctx_.now()};  // the read clears DELTA_CTS
  });
  on_write(UCON, [this](uint32_t, uint32_t) {
    update_lines();
    // Switching the transmitter on must set off bytes that were queued while it was off.
    start_tx();
  });
  on_write(UFCON, [this](uint32_t v, uint32_t) { write_ufcon(v); });
  on_write(UMCON, [this](uint32_t, uint32_t) {
    update_lines();
    // Turning automatic flow control off can release a byte that was waiting for CTS.
    start_tx();
  });
  on_write(UTXH, [this](uint32_t v, uint32_t) { write_utxh(v); });
  cts_pin.on_change([this](bool) { cts_changed(); });
  cts_in.on_change([this](bool) { cts_changed(); });
  rts_pin.on_change([this](bool) { update_lines(); });
  reset();
}

// With the FIFO off each direction still has a one-byte buffer, besides the byte in the shifter.
size_t Uart::depth() const { return FIFO_ENABLE(value(UFCON)) ? FIFO_DEPTH : 1; }

// For a 10-bit frame and UBRDIV = 25 this is 10 * 16 * 26 = 4160 cycles.
uint64_t Uart::byte_cycles() const {
  return uint64_t(format().bits()) * 16 * (uint64_t(value(UBRDIV)) + 1);
}

// UBRDIV: 16 x (UBRDIV + 1) MCLK cycles a bit.
SerialFormat Uart::format() const {
  static const Parity CODES[8] = {Parity::None, Parity::None, Parity::None, Parity::None,
                                  Parity::Odd,  Parity::Even, Parity::Mark, Parity::Space};
  uint32_t ulcon = value(ULCON);
  SerialFormat f;
  // The bit length goes into the frame as time rather than cycles, so it depends on MCLK at the
  // moment of the call.
  f.bit = 16 * (uint64_t(value(UBRDIV)) + 1) * ctx_.cycle_time();
  f.data_bits = 5 + WORD_LENGTH.get(ulcon);
  f.stop_bits = STOP_BITS(ulcon) ? 2 : 1;
  f.parity = CODES[PARITY.get(ulcon)];
  return f;
}

// Starts the next frame if there is one and nothing stands in its way. It checks every condition
// itself, so callers may use it after any change that could let a byte go.
void Uart::start_tx() {
  if (shifting_) return;
  if (TX_MODE.get(value(UCON)) == MODE_OFF) return;  // transmitter off: bytes wait in the FIFO
  if (SEND_BREAK(value(UCON))) {  // the break first: one frame time at 0
    shifting_ = true;
    // The format is captured at the start, so later writes to ULCON or UBRDIV do not alter a frame
    // under way.
    shifter_ = {ctx_.now(), format(), 0, true};
    tx_event_.schedule_cycles(byte_cycles());
    return;
  }
  if (tx_.empty()) return;
  // Tested before a byte is taken from the queue; a frame already in the shifter runs to its end
  // even if CTS drops.
  if (AFC(value(UMCON)) && !cts()) return;  // waits for nCTS
  shifting_ = true;
  shifter_ = {ctx_.now(), format(), tx_.front()};
  tx_.pop_front();
  // Comes after the removal, because the check compares the new queue length with the trigger
  // level.
  irq_check_tx();
  update_lines();
  tx_event_.schedule_cycles(byte_cycles());
}

// The rest of the current frame plus a full frame time for each queued byte. Queued bytes count
// for nothing while the transmitter is off, as they would not move.
Time Uart::tx_drain_time() const {
  Time left = shifting_ ? tx_event_.deadline() - ctx_.now() : 0;
  if (!tx_.empty() && TX_MODE.get(value(UCON)) != MODE_OFF)
    left += Time(tx_.size()) * byte_cycles() * ctx_.cycle_time();
  return left;
}

void Uart::tx_done() {
  shifting_ = false;
  // Must happen before start_tx() below, which would otherwise find the bit still set and send
  // another break.
  if (shifter_.line_break) store(UCON, value(UCON) & ~SEND_BREAK.mask());  // the break is over
  if (LOOPBACK(value(UCON))) {  // to its own receiver; nothing leaves
    for (const SerialChar& c : receive(shifter_, format())) accept(c, true);
  } else if (!txd_pin.level()) {
    ctx_.warn("uart-pin", name() + " sent a byte but its TxD pin is not configured for the UART: "
                                 "nothing left the chip");
  } else if (!INFRARED(value(ULCON))) {  // infra-red: nothing on this board receives it
    // A linked device gets the whole frame with its timing and format; with no link just the byte
    // value is reported.
    if (tx_link_) tx_link_->frame(shifter_);
    else ctx_.emit("serial", {{"port", ch_}, {"byte", unsigned(shifter_.value)}});
  }
  start_tx();
}

void Uart::frame(const SerialFrame& f) {
  if (LOOPBACK(value(UCON))) return;  // RxD is not connected in loopback
  // The frame is read with this side's own line settings, so a mismatch with the sender shows up
  // as errors or wrong characters.
  for (const SerialChar& c : receive(f, format())) accept(c, false);
}

void Uart::accept(const SerialChar& c, bool looped) {
  uint8_t b = c.value;
  // Looped characters skip the RxD pin test, since they do not come in through the pin. Losses
  // here leave UERSTAT untouched, unlike an overrun.
  if (!clock_on() || RX_MODE.get(value(UCON)) == MODE_OFF || (!looped && !rxd_pin.level())) {
    ctx_.warn("uart-rx", name() + " receiver not ready (clock, " + field_name(UCON, RX_MODE) +
                             " or RxD pin): received byte lost");
  } else if (rx_.size() >= depth()) {
    // The newcomer is dropped and the bytes already queued stay as they are.
    store(UERSTAT, value(UERSTAT) | OVERRUN.mask());
    ctx_.warn("uart-overrun", name() + " receive FIFO full: byte lost (overrun, " +
                                  field_name(UERSTAT, OVERRUN) + ")");
    if (RX_ERROR_IRQ(value(UCON))) err_irq.pulse();
  } else {
    // A character read with errors goes into the FIFO all the same, its
    // errors in UERSTAT; a break is a 0 with its own flag.
    if (c.line_break) {
      store(UERSTAT, value(UERSTAT) | BREAK.mask() | FRAME_ERROR.mask());
      if (RX_ERROR_IRQ(value(UCON))) err_irq.pulse();
    } else if (c.parity_error || c.framing_error) {
      store(UERSTAT, value(UERSTAT) | (c.parity_error ? PARITY_ERROR.mask() : 0u) |
                         (c.framing_error ? FRAME_ERROR.mask() : 0u));
      ctx_.warn("uart-rx-error", name() + " received a character with a " +
                                     std::string(c.framing_error ? "framing" : "parity") +
                                     " error: the sender's line settings differ from ULCON/UBRDIV");
      if (RX_ERROR_IRQ(value(UCON))) err_irq.pulse();
    }
    rx_.push_back(b);
    // Has to follow the push, as it tests for the queue length that includes this byte.
    irq_check_rx();
    timed_out_ = false;
    if (FIFO_ENABLE(value(UFCON)) && RX_TIMEOUT(value(UCON)))
      rx_timeout_event_.schedule_cycles(3 * byte_cycles());
  }
  update_lines();
}

// Trigger levels: receive 4/8/12/16 bytes, transmit empty/4/8/12 bytes left.
size_t Uart::rx_level() const {
  return FIFO_ENABLE(value(UFCON)) ? 4 * (RX_TRIGGER.get(value(UFCON)) + 1) : 1;
}

size_t Uart::tx_level() const {
  return FIFO_ENABLE(value(UFCON)) ? 4 * TX_TRIGGER.get(value(UFCON)) : 0;
}

bool Uart::level_type(bool rx) const { return (rx ? RX_IRQ_TYPE : TX_IRQ_TYPE)(value(UCON)); }

// Serves the pulse type alone. With the FIFO on, the test for equality gives one pulse on reaching
// the level: at level 8 the eighth byte pulses and the ninth does not. With it off, each byte
// pulses.
void Uart::irq_check_rx() {
  if (RX_MODE.get(value(UCON)) != MODE_IRQ || level_type(true)) return;
  bool fifo = FIFO_ENABLE(value(UFCON));
  if (rx_.size() == rx_level() || !fifo) rx_irq.pulse();
}

void Uart::irq_check_tx() {
  if (TX_MODE.get(value(UCON)) != MODE_IRQ || level_type(false)) return;
  // The counterpart for a shrinking queue: at level 4 the step from 5 to 4 pulses. With the FIFO
  // off the level is 0, so it pulses when the buffer empties into the shifter.
  if (tx_.size() == tx_level()) tx_irq.pulse();
}

void Uart::update_lines() {
  uint32_t ucon = value(UCON);
  // After a timeout the line goes active below the trigger level too, so that the last few bytes
  // of a message are not left waiting.
  bool rx = level_type(true) && RX_MODE.get(ucon) == MODE_IRQ &&
            (rx_.size() >= rx_level() || timed_out_);
  bool tx = level_type(false) && TX_MODE.get(ucon) == MODE_IRQ && tx_.size() <= tx_level();
  // With automatic flow control RTS stays asserted up to 14 queued bytes and drops at 15, which
  // leaves one place for a byte already on its way.
  bool room = FIFO_ENABLE(value(UFCON)) ? rx_.size() + 2 <= FIFO_DEPTH : rx_.empty();
  bool asserted = AFC(value(UMCON)) ? room : bool(RTS(value(UMCON)));
  // Every line takes its level before anyone hears of it.
  bool r = rx_irq.assign(rx), t = tx_irq.assign(tx), n = rts.assign(asserted && rts_pin.level());
  if (r) rx_irq.notify();
  if (t) tx_irq.notify();
  if (n) rts.notify();
}

// Three frame times after the last byte came in.
void Uart::rx_timeout() {
  // Tested again here, because the queue may have been read empty or the mode changed since the
  // event was armed.
  if (rx_.empty() || RX_MODE.get(value(UCON)) != MODE_IRQ || !RX_TIMEOUT(value(UCON))) return;
  if (level_type(true)) {
    // The flag holds the line active until the queue is emptied or reset, or a new byte arrives.
    timed_out_ = true;
    update_lines();
  } else {
    rx_irq.pulse();
  }
}

void Uart::cts_changed() {
  bool c = cts();
  // Two lines report here, so the combined state is compared with the last one seen; a call that
  // leaves it unchanged does not set DELTA_CTS.
  if (c != last_cts_) delta_cts_ = true;
  last_cts_ = c;
  if (c) start_tx();
}

uint32_t Uart::utrstat() const {
  uint32_t v = 0;
  if (!rx_.empty()) v |= RX_READY.mask();
  // With the last byte in the shifter the buffer already counts as empty, while TX_EMPTY waits for
  // the frame to end.
  if (tx_.empty()) v |= TX_BUFFER_EMPTY.mask();
  if (tx_.empty() && !shifting_) v |= TX_EMPTY.mask();
  return v;
}

uint32_t Uart::ufstat() const {
  uint32_t v = RX_COUNT.put(0, uint32_t(rx_.size())) | TX_COUNT.put(0, uint32_t(tx_.size()));
  // Compared with the FIFO's size and not with depth(), so with the FIFO off a waiting byte shows
  // as a count of 1 without the full flag.
  if (rx_.size() >= FIFO_DEPTH) v |= RX_FULL.mask();
  if (tx_.size() >= FIFO_DEPTH) v |= TX_FULL.mask();
  return v;
}

BusValue Uart::read_urxh() {
  // An empty receiver repeats the last byte and changes nothing, so this value may be treated as
  // stable.
  if (rx_.empty()) return stable(last_rx_);
  last_rx_ = rx_.front();
  rx_.pop_front();
  if (rx_.empty()) timed_out_ = false;
  // Taking a byte may end a level interrupt or make room for RTS to be asserted again.
  update_lines();
  return {last_rx_, ctx_.now()};  // the read takes a byte: no spin on it can be skipped
}

void Uart::write_ufcon(uint32_t v) {
  if (RX_FIFO_RESET(v)) {
    rx_.clear();
    timed_out_ = false;
    rx_timeout_event_.cancel();
  }
  // Empties the queue only; a frame already in the shifter is still sent.
  if (TX_FIFO_RESET(v)) tx_.clear();
  store(UFCON, v & ~(RX_FIFO_RESET.mask() | TX_FIFO_RESET.mask()));  // they clear themselves
  update_lines();
}

void Uart::write_utxh(uint32_t v) {
  // With the FIFO off and the line idle, the first of three quick writes goes to the shifter, the
  // second waits in the buffer and the third is lost.
  if (tx_.size() >= depth()) {
    ctx_.warn("uart-tx-full", name() + ": byte written to a full transmit FIFO is lost");
    return;
  }
  if (TX_MODE.get(value(UCON)) == MODE_OFF)
    ctx_.warn("uart", name() + ": byte written while the transmitter is off (" +
                          field_name(UCON, TX_MODE) + ")");
  tx_.push_back(uint8_t(v));
  // Goes first so that update_lines() judges the queue after the byte has had its chance to move
  // on to the shifter.
  start_tx();
  update_lines();
}

void Uart::reset() {
  RegisterDevice::reset();
  tx_.clear();
  rx_.clear();
  shifting_ = false;
  tx_event_.cancel();
  rx_timeout_event_.cancel();
  timed_out_ = false;
  delta_cts_ = false;
  // Taken from the present CTS state, so that the next report is not mistaken for a change and
  // DELTA_CTS stays clear.
  last_cts_ = cts();
}

// Driving the output lines is a step apart from reset(), which touches just the channel's own
// state.
void Uart::reset_lines() { update_lines(); }

void Uart::state(StateArchive& a) {
  RegisterDevice::state(a);
  a(rx_irq, tx_irq, err_irq, txd_pin, rxd_pin, rts, rts_pin, cts_pin, cts_in);
  // `shifting_` and `tx_event_` belong together: with the flag set and no event pending,
  // start_tx() would return early for good and nothing more would be sent.
  a(last_rx_, tx_, rx_, shifting_, shifter_, tx_event_, rx_timeout_event_, timed_out_, delta_cts_,
    last_cts_);
}

}  // namespace zorl
