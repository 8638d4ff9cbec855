/*
 * Models the serial audio interface lazily: LRCK slots are worked out when something looks at or
 * changes the state, not one by one as time passes. catch_up() plays the slots due so far, moving
 * samples between the FIFOs and the link. Every change therefore follows one order: catch up under
 * the old settings, change the state, call reevaluate() if the rate or the running state may
 * differ, then after_change() to renew the slot event and the DMA request. slot_, next_slot_ and
 * period_ hold the position in time that these steps share.
 */
#include "iis.h"

#include "../core/regs.h"

#include <algorithm>

namespace zorl {

namespace {

enum : uint32_t { IISCON = 0x00, IISMOD = 0x04, IISPSR = 0x08, IISFCON = 0x0c, IISFIF = 0x10 };

// IISCON.
constexpr uint32_t CON_START = 1u << 0, CON_PRESCALER = 1u << 1, CON_RX_IDLE = 1u << 2,
                   CON_TX_IDLE = 1u << 3, CON_RX_DMA = 1u << 4, CON_TX_DMA = 1u << 5,
                   CON_RX_READY = 1u << 6, CON_TX_READY = 1u << 7, CON_LR_INDEX = 1u << 8;
// Bits 8:6 are never stored: read_reg() works them out from the FIFOs and the current slot.
constexpr uint32_t CON_WRITABLE = 0x3f;  // the rest is status
// IISMOD.
constexpr uint32_t MOD_BITCLK = 3u << 0, MOD_384FS = 1u << 2, MOD_16BIT = 1u << 3,
                   MOD_LEFT_HIGH = 1u << 5, MOD_RX = 1u << 6, MOD_TX = 1u << 7,
                   MOD_SLAVE = 1u << 8;
// IISFCON.
constexpr uint32_t FCON_RX_EN = 1u << 8, FCON_TX_EN = 1u << 9, FCON_RX_DMA = 1u << 10,
                   FCON_TX_DMA = 1u << 11, FCON_WRITABLE = 0xf00;

constexpr Reg REG_TABLE[] = {
    {"IISCON", IISCON, 0x100, 0x3f},  // bits 8:6 are status, read-only
    {"IISMOD", IISMOD, 0, 0x1ff},
    {"IISPSR", IISPSR, 0, 0xff},
    {"IISFCON", IISFCON, 0, 0xf00},  // bits 7:0 are the FIFO counts, read-only
    {"IISFIF", IISFIF, 0, 0xffff},
};
constexpr RegisterMap REGS(REG_TABLE);

// Prescaler code -> division factor; 0 marks the codes with no known factor.
constexpr int DIVISOR[16] = {2, 4, 6, 8, 10, 12, 14, 16, 1, 0, 3, 0, 5, 0, 7, 0};

}  // namespace

Iis::Iis(Context& ctx)
    : Device(ctx, "iis"), slot_event_(ctx, "iis-slot", [this](Time) {
        catch_up(ctx_.now());
        after_change();
      }) {
  // A new MCLK: the slots so far ran at the old rate.
  ctx.on_clock_change([this] { resync(); });
  // Nothing to do if the level matches what reevaluate() last took in.
  clock.on_change([this](bool on) {
    if (on != clock_on_) resync();
  });
  clock.assign(true);  // clocked at power-on
  // The far end hears its master clock from the next slot on.
  codeclk_pin.on_change([this](bool) {
    // Slots that began before this change are played first, so the link receives them under the
    // format it was told earlier.
    catch_up(ctx_.now());
    tell_format();
  });
  // A pin change only sets a flag. The levels are looked at when the next slot is played, so a
  // program that sets up its pins one after another gets no warning for each step in between.
  for (Line* pin : {&lrck_pin, &sdo_pin, &sdi_pin, &sclk_pin})
    pin->on_change([this](bool) { pins_changed_ = true; });
  reset();
}

// The order matters: reevaluate() overwrites period_, and the slots already past have to be
// counted with the old one.
void Iis::resync() {
  catch_up(ctx_.now());
  reevaluate();
  after_change();
}

void Iis::connect(IisLink* link) {
  link_ = link;
  // Recorded before the call, so tell_format() stays quiet until the format really differs.
  told_ = current_format();
  if (link_) link_->format(told_);
}

void Iis::tell_format() {
  IisFormat f = current_format();
  if (f == told_) return;
  told_ = f;
  if (link_) link_->format(f);
}

void Iis::reset_lines() {
  reevaluate();
  // reset() leaves the DMA line alone, so its level is brought up to date here.
  dma_request.set(wants_dma());
}

int Iis::divisor(uint32_t code) { return DIVISOR[code & 0xf]; }

// MCLK over the high prescaler's factor and the fs multiple. At 64 MHz, code 3 (factor 8) and 256
// fs give 64000000 / 2048 = 31250 frames per second. A code without a factor gives 0.
uint64_t Iis::frame_rate() const {
  int div = divisor(iispsr_ >> 4);
  if (!div) return 0;
  return ctx_.mclk_hz() / (uint64_t(div) * ((iismod_ & MOD_384FS) ? 384 : 256));
}

uint64_t Iis::codeclk_hz() const {
  if (!clock_on_ || !(iiscon_ & CON_PRESCALER) || !codeclk_pin.level()) return 0;
  // The codec clock uses the low prescaler code, while LRCK uses the high one, so either can stop
  // without the other.
  int div = divisor(iispsr_ & 0xf);
  return div ? ctx_.mclk_hz() / uint64_t(div) : 0;
}

// A direction moves only when the interface runs, IISMOD selects it, its FIFO is enabled and its
// idle bit is clear. blocked() tests the same conditions one by one to name the reason for a
// stall, so the two must be changed together.
bool Iis::tx_moves() const {
  return running_ && (iismod_ & MOD_TX) && (iisfcon_ & FCON_TX_EN) && !(iiscon_ & CON_TX_IDLE);
}

bool Iis::rx_moves() const {
  return running_ && (iismod_ & MOD_RX) && (iisfcon_ & FCON_RX_EN) && !(iiscon_ & CON_RX_IDLE);
}

// A direction needs its DMA bit in both IISCON and IISFCON. Transmit asks while there is room,
// receive while an entry waits, and both share one request line.
bool Iis::wants_dma() const {
  bool tx = (iiscon_ & CON_TX_DMA) && (iisfcon_ & FCON_TX_DMA) && tx_moves() &&
            tx_.size() < FIFO_DEPTH;
  bool rx = (iiscon_ & CON_RX_DMA) && (iisfcon_ & FCON_RX_DMA) && rx_moves() && !rx_.empty();
  return tx || rx;
}

// --- the serial side ---------------------------------------------------------------

void Iis::reevaluate() {
  bool was = running_;
  clock_on_ = clock.level();
  int div = divisor(iispsr_ >> 4);
  // Half an LRCK period: div x (256 or 384) / 2 MCLK cycles.
  period_ = div ? uint64_t(div) * ((iismod_ & MOD_384FS) ? 192 : 128) * ctx_.cycle_time() : 0;
  // div must be non-zero here: catch_up() divides by period_ whenever running_ is set.
  running_ = clock_on_ && (iiscon_ & (CON_START | CON_PRESCALER)) == (CON_START | CON_PRESCALER) &&
             !(iismod_ & MOD_SLAVE) && div;
  if (running_ && !was) {
    // LRCK starts with a left slot, now.
    next_slot_ = ctx_.now();
    // The parity of slot_ is the channel: even is left, odd is right.
    slot_ = 0;
    rx_pending_ = false;
    check_mode();
  } else if (!running_ && was) {
    rx_pending_ = false;  // the sample half shifted in is lost
  }
  // Once a direction moves, its stall reasons are forgotten, so a later stall is reported anew.
  if (tx_moves()) reported_[1] = 0;
  if (rx_moves()) reported_[0] = 0;
  tell_format();
}

void Iis::catch_up(Time t) {
  if (!running_ || next_slot_ > t) return;
  if (pins_changed_) check_pins();
  while (next_slot_ <= t) {
    bool tx_idle = !tx_moves() || tx_.empty();
    bool rx_idle = !rx_moves() || rx_.size() >= FIFO_DEPTH;
    // Counts the slot starts from next_slot_ up to and including t. With next_slot_ 100, a period
    // of 40 and t 190: 90 / 40 + 1 = 3, for the slots at 100, 140 and 180.
    uint64_t due = (t - next_slot_) / period_ + 1;
    if (tx_idle && rx_idle && due > 2) {
      // Nothing can enter or leave a FIFO until the processor or the DMA
      // acts, which can only be after `t`: all but the last slot at once.
      bulk_idle(due - 1);
      continue;
    }
    // The last due slot goes through here even after a bulk skip, so the sample pending from the
    // skipped slots is settled in the usual way.
    process_slot(next_slot_);
  }
}

void Iis::process_slot(Time t) {
  bool right = slot_ & 1;
  bool left_high = iismod_ & MOD_LEFT_HIGH;
  bool lrck = right ? !left_high : left_high;
  lr_index_ = right;
  // The sample shifted in during the previous slot is complete.
  if (rx_pending_) {
    // A received sample enters the FIFO one slot after it began, when its last bit has arrived. If
    // receive was turned off meanwhile, it is dropped.
    rx_pending_ = false;
    if (rx_moves()) rx_push(rx_value_, rx_value_right_);
  }
  int16_t out = 0;
  bool valid = false;
  if (tx_moves()) {
    // An entry leaves only in a slot of its own side. If the FIFO runs dry after a left sample,
    // the next entry waits for a right slot, so the channels do not swap.
    if (!tx_.empty() && tx_next_right_ == right) {
      out = tx_.front();
      tx_.pop_front();
      valid = true;
      tx_next_right_ = !right;
      tx_taken(t);
    } else if (observer_) {
      observer_->slots_empty(1);
    }
  }
  if (valid) {
    // 8-bit channels carry an entry's low byte; a 16 fs bit clock has room
    // for the top 8 bits of a 16-bit sample only.
    if (!(iismod_ & MOD_16BIT)) out = int16_t(uint16_t(out) << 8);
    else if ((iismod_ & MOD_BITCLK) == 0) out = int16_t(uint16_t(out) & 0xff00);
  }
  int16_t in = 0;
  // With SDO disconnected the entry has still left the FIFO, but the link hears 0 marked as not
  // valid.
  if (link_ && link_lines_) in = link_->slot(t, lrck, link_tx_ ? out : 0, valid && link_tx_);
  if (rx_moves()) {
    rx_pending_ = true;
    // Without the data or clock pins the receiver still shifts, and takes in zeros.
    rx_value_ = link_rx_ && link_lines_ ? in : 0;
    rx_value_right_ = right;
  }
  ++slot_;
  next_slot_ = t + period_;
}

// Has to leave the same state as n calls of process_slot() in which no entry moves, including the
// pending sample and the channel index. The caller makes sure of the conditions.
void Iis::bulk_idle(uint64_t n) {
  bool right = slot_ & 1;
  bool left_high = iismod_ & MOD_LEFT_HIGH;
  // Transmit is either not moving or has an empty FIFO here, so all n slots count as empty.
  if (tx_moves() && observer_) observer_->slots_empty(n);
  if (rx_moves()) {
    // The receive FIFO is full throughout: every sample completed is lost,
    // and so will be the one of the last of these slots.
    if (observer_) observer_->samples_dropped((rx_pending_ ? 1 : 0) + (n - 1));
    // The sample of the last skipped slot is still being shifted in. For n = 5 with a sample
    // already pending, 1 + 4 = 5 are counted as dropped and this one is left for process_slot().
    rx_pending_ = true;
    rx_value_ = 0;
    rx_value_right_ = (slot_ + n - 1) & 1;
  } else {
    rx_pending_ = false;
  }
  if (link_ && link_lines_) link_->idle_slots(next_slot_, period_, n, right ? !left_high : left_high);
  slot_ += n;
  next_slot_ += n * period_;
  // slot_ now points at the next slot, so the one before it gives the channel under way.
  lr_index_ = (slot_ - 1) & 1;
}

void Iis::tx_taken(Time t) {
  if (observer_) observer_->sample_sent(t, frame_rate());
}

void Iis::rx_push(int16_t v, bool right) {
  // Accepts a sample only on the expected side. When a left sample finds no room, rx_next_right_
  // stays false and its right partner is refused as well, so the FIFO goes on holding left and
  // right in turn.
  if (right == rx_next_right_ && rx_.size() < FIFO_DEPTH) {
    rx_.push_back(v);
    rx_next_right_ = !right;
    if (observer_) observer_->sample_stored();
  } else if (observer_) {
    observer_->samples_dropped(1);  // no room, or the partner of a sample that found none
  }
}

void Iis::check_pins() {
  pins_changed_ = false;
  // Without LRCK and SCLK nothing gets across; SDO and SDI each affect one direction.
  link_lines_ = lrck_pin.level() && sclk_pin.level();
  link_tx_ = sdo_pin.level();
  link_rx_ = sdi_pin.level();
  bool ok = link_lines_ && link_tx_ && link_rx_;
  if (ok) {
    // All pins are back, so a later loss is reported again.
    pins_reported_ = false;
  } else if (!pins_reported_) {
    pins_reported_ = true;
    std::string missing;
    for (const Line* pin : {&lrck_pin, &sdo_pin, &sdi_pin, &sclk_pin})
      if (!pin->level()) missing += std::string(missing.empty() ? "" : ", ") + pin->name();
    ctx_.warn("iis-pins", "the interface runs but " + missing +
                              " not in the IIS function: the codec does not hear " +
                              (link_lines_ ? "that line" : "the interface at all"));
  }
}

void Iis::check_mode() {
  // One check per distinct setting in a row. reset() stores 0xffffffff, which no 9-bit IISMOD
  // value equals, so the first start is checked.
  if (iismod_ == mode_reported_) return;
  mode_reported_ = iismod_;
  unsigned bitclk = iismod_ & MOD_BITCLK;
  unsigned fsdiv = (iismod_ & MOD_384FS) ? 384 : 256;
  static const unsigned PER_FS[4] = {16, 32, 48, 0};
  unsigned per_fs = PER_FS[bitclk];
  // The bit clock must divide the master rate evenly: 384 / 48 = 8 works, but 256 / 48 leaves 16
  // over and is reported. Code 11 has the entry 0, which is tested first to avoid a division by
  // zero.
  if (per_fs == 0 || fsdiv % per_fs != 0)
    ctx_.warn("iis-mode", "IISMOD " + hex32(iismod_) + ": a bit clock of " +
                            (per_fs ? std::to_string(per_fs) + " fs" : std::string("code 11")) +
                            " cannot be made from " + std::to_string(fsdiv) +
                            " fs; the serial data is garbled on the chip");
  if (!(iismod_ & MOD_16BIT))
    ctx_.warn("iis-mode", "IISMOD " + hex32(iismod_) +
                            ": 8-bit channels; each entry's low byte goes out as a sample's top byte");
  else if (bitclk == 0)
    ctx_.warn("iis-mode", "IISMOD " + hex32(iismod_) +
                            ": a 16 fs bit clock carries 8 bits per channel; 16-bit samples lose "
                            "their low byte");
}

// Each reason sets its own bit. report_blocked() pairs bit i with WHY[i], so the B_ values and
// that list must keep the same order.
unsigned Iis::blocked(bool tx) const {
  unsigned b = 0;
  if (!clock_on_) b |= B_CLOCK;
  if (!(iiscon_ & CON_START)) b |= B_STOPPED;
  if (!(iiscon_ & CON_PRESCALER)) b |= B_PRESCALER;
  if (iismod_ & MOD_SLAVE) b |= B_SLAVE;
  if (!divisor(iispsr_ >> 4)) b |= B_DIVISOR;
  if (!(iismod_ & (tx ? MOD_TX : MOD_RX))) b |= B_DIRECTION;
  if (!(iisfcon_ & (tx ? FCON_TX_EN : FCON_RX_EN))) b |= B_FIFO;
  if (iiscon_ & (tx ? CON_TX_IDLE : CON_RX_IDLE)) b |= B_IDLE;
  return b;
}

void Iis::report_blocked(bool tx) {
  unsigned b = blocked(tx);
  // Warns only when a reason has not been given since the direction last moved, but the text then
  // names every present reason. A polling loop thus gives one warning and not thousands.
  unsigned fresh = b & ~reported_[tx];
  if (!fresh) return;
  reported_[tx] |= b;
  const char* const WHY[8] = {
      "the IIS clock is off (CLKCON bit 14)",
      "the interface is stopped (IISCON bit 0)",
      "the prescaler is off (IISCON bit 1)",
      "the interface is a slave (IISMOD bit 8) and nothing on the board drives LRCK",
      "prescaler A has a code with no division factor (IISPSR)",
      tx ? "transmit is not enabled in IISMOD bits 7:6" : "receive is not enabled in IISMOD bits 7:6",
      tx ? "the transmit FIFO is disabled (IISFCON bit 9)" : "the receive FIFO is disabled (IISFCON bit 8)",
      tx ? "the transmit channel is idle (IISCON bit 3)" : "the receive channel is idle (IISCON bit 2)",
  };
  std::string why;
  for (int i = 0; i < 8; ++i)
    if (b & (1u << i)) why += std::string(why.empty() ? "" : "; ") + WHY[i];
  ctx_.warn(tx ? "iis-tx-stalled" : "iis-rx-stalled",
          std::string(tx ? "samples wait in the transmit FIFO" : "nothing reaches the receive FIFO") +
              ": " + why);
}

// Without DMA nothing needs to be told about a slot as it happens, since a register access catches
// up by itself; the event is then cancelled to save the work.
void Iis::schedule_slot_event() {
  bool dma = running_ && (((iiscon_ & CON_TX_DMA) && (iisfcon_ & FCON_TX_DMA)) ||
                          ((iiscon_ & CON_RX_DMA) && (iisfcon_ & FCON_RX_DMA)));
  if (!dma) {
    slot_event_.cancel();
    return;
  }
  // Already set for the right time, so frequent register accesses do not keep rescheduling it.
  if (slot_event_.pending() && slot_event_.deadline() == next_slot_) return;
  // DMA needs to hear of room in the FIFO when it appears: one event per slot.
  slot_event_.schedule_at(next_slot_);
}

// Called after anything that may alter the FIFOs or the settings. The slot event calls it too,
// which sets up the event for the following slot.
void Iis::after_change() {
  if (tx_moves()) reported_[1] = 0;
  if (rx_moves()) reported_[0] = 0;
  schedule_slot_event();
  dma_request.set(wants_dma());
}

// --- registers -----------------------------------------------------------------------

uint32_t Iis::read_reg(uint32_t reg) {
  switch (reg) {
    case IISCON: {
      uint32_t v = iiscon_ & CON_WRITABLE;
      if (!tx_.empty()) v |= CON_TX_READY;
      // The receive flag is set while the FIFO has room, so it clears when the FIFO is full.
      if (rx_.size() < FIFO_DEPTH) v |= CON_RX_READY;
      if (lr_index_) v |= CON_LR_INDEX;
      return v;
    }
    case IISMOD: return iismod_;
    case IISPSR: return iispsr_;
    // Transmit count in bits 7:4, receive count in bits 3:0: three and two entries read as 0x32 in
    // the low byte.
    case IISFCON: return (iisfcon_ & FCON_WRITABLE) | uint32_t(tx_.size() << 4) | uint32_t(rx_.size());
    // Looks at the oldest entry without removing it, so peek() does not disturb the FIFO; read()
    // handles this port itself and takes the entry.
    case IISFIF: return rx_.empty() ? 0 : uint16_t(rx_.front());
    default: return 0;
  }
}

uint32_t Iis::peek(uint32_t off) {
  // Plays the slots due so far, as the stored state may lag behind the present time.
  catch_up(ctx_.now());
  return read_reg(off & ~3u);
}

BusValue Iis::read(uint32_t off, unsigned size) {
  uint32_t reg = off & ~3u;
  Time now = ctx_.now();
  if (!clock.level()) {
    ctx_.warn("clock-off", "IIS register " + hex32(BASE + off) +
                               " read while the IIS clock is off (CLKCON bit 14): reads 0");
    return {0, now};  // every read is reported: none may be skipped
  }
  catch_up(now);
  if (reg == IISFIF) {
    if (off != IISFIF) {
      ctx_.warn("iis", "read of " + hex32(BASE + off) +
                           ": the FIFO port is the half-word at 0x01d18010 on this little-endian board");
      return stable(0);
    }
    // A read takes an entry: no spin over it may be skipped.
    if (rx_.empty()) {
      ctx_.warn("iis-rx-empty", "IISFIF read with the receive FIFO empty: reads 0");
      if (!rx_moves() && !(iisfcon_ & FCON_RX_DMA)) report_blocked(false);
      return {0, now};
    }
    if (observer_) observer_->entry_read(now, frame_rate());
    uint16_t v = uint16_t(rx_.front());
    rx_.pop_front();
    if (size == 1) ctx_.warn("iis", "byte read of IISFIF: one whole entry is taken, its low byte read");
    // The entry taken may have been the last one, which ends the receive side's DMA request.
    after_change();
    return {size == 1 ? (v & 0xffu) : v, now};
  }
  uint32_t v = read_reg(reg);
  // The second part of the result is the time until which the value holds. A plain register
  // changes by a write only, so it holds without limit; flags and counts hold until the next slot
  // while the interface runs.
  Time valid = TIME_MAX;
  if (reg == IISCON || reg == IISFCON) {
    // The flags, counts and channel index can change at the next slot.
    if (running_) valid = next_slot_;
    // A processor waiting on a direction that cannot move waits for ever.
    if (!tx_.empty() && !tx_moves() && !(iisfcon_ & FCON_TX_DMA) && (iismod_ & MOD_TX))
      report_blocked(true);
    if (rx_.size() < FIFO_DEPTH && !rx_moves() && !(iisfcon_ & FCON_RX_DMA) && (iismod_ & MOD_RX))
      report_blocked(false);
  }
  if (reg > IISFIF) ctx_.warn("iis", "read of unassigned IIS offset " + hex32(off));
  return {lane_read(v, off, size), valid};
}

void Iis::write(uint32_t off, uint32_t value, unsigned size) {
  uint32_t reg = off & ~3u;
  if (!clock.level()) {
    ctx_.warn("clock-off", "IIS register " + hex32(BASE + off) +
                             " written while the IIS clock is off (CLKCON bit 14): ignored");
    return;
  }
  Time now = ctx_.now();
  // Slots up to now must see the old register values, so this comes before any change below.
  catch_up(now);
  switch (reg) {
    case IISCON:
      // The merge starts from the full read value, so a byte write keeps the other bits, and the
      // mask then removes the status bits again.
      iiscon_ = lane_merge(read_reg(IISCON), off, value, size) & CON_WRITABLE;
      reevaluate();
      break;
    case IISMOD:
      iismod_ = lane_merge(iismod_, off, value, size) & REGS.named("IISMOD").mask;
      reevaluate();
      if (running_) check_mode();
      break;
    case IISPSR:
      iispsr_ = lane_merge(iispsr_, off, value, size) & REGS.named("IISPSR").mask;
      if (!divisor(iispsr_ >> 4) || !divisor(iispsr_ & 0xf))
        ctx_.warn("iis-mode", "IISPSR " + hex32(iispsr_) +
                                ": a prescaler code with no known division factor; that clock stops");
      reevaluate();
      break;
    case IISFCON: {
      uint32_t v = lane_merge(read_reg(IISFCON), off, value, size) & FCON_WRITABLE;
      // The bits that go from 1 to 0: 0x300 rewritten as 0x100 gives 0x200, so only the transmit
      // FIFO is emptied.
      uint32_t off_now = iisfcon_ & ~v;
      iisfcon_ = v;
      // A disabled FIFO loses its entries; the next sample in is a left one.
      if (off_now & FCON_TX_EN) {
        tx_.clear();
        tx_next_right_ = false;
      }
      if (off_now & FCON_RX_EN) {
        rx_.clear();
        rx_next_right_ = false;
        rx_pending_ = false;
      }
      reevaluate();
      break;
    }
    case IISFIF: {
      if (off != IISFIF) {
        ctx_.warn("iis", "write to " + hex32(BASE + off) +
                           ": the FIFO port is the half-word at 0x01d18010 on this little-endian "
                           "board; the write is lost");
        return;
      }
      if (!(iisfcon_ & FCON_TX_EN)) {
        ctx_.warn("iis", "IISFIF write with the transmit FIFO disabled (IISFCON bit 9): lost");
        return;
      }
      // Told before the test for room, so the observer hears of a write that is then lost,
      // followed by entry_lost().
      if (observer_) observer_->entry_written(now);
      if (tx_.size() >= FIFO_DEPTH) {
        if (observer_) observer_->entry_lost(uint16_t(value));
        ctx_.warn("iis-tx-full", "IISFIF write with the transmit FIFO full: the sample is lost");
        return;
      }
      if (size == 1) ctx_.warn("iis", "byte write of IISFIF: stored as a whole entry");
      tx_.push_back(int16_t(uint16_t(size == 1 ? value & 0xff : value)));
      // The sample is stored all the same and leaves once the direction moves; the report says
      // what holds it up.
      if (!tx_moves()) report_blocked(true);
      break;
    }
    default:
      ctx_.warn("iis", "write to unassigned IIS offset " + hex32(off));
      return;
  }
  // A sample written at the start of its slot can leave at once.
  catch_up(now);
  // A write may fill the FIFO or switch DMA on or off, so the event and the request line are
  // worked out again.
  after_change();
}

// Sets the state only; reset_lines() brings the DMA line and the running state up to date. The
// observer and the link stay attached.
void Iis::reset() {
  iiscon_ = REGS.reset_of("IISCON") & CON_WRITABLE;
  iismod_ = REGS.reset_of("IISMOD");
  iispsr_ = REGS.reset_of("IISPSR");
  iisfcon_ = REGS.reset_of("IISFCON");
  tx_.clear();
  rx_.clear();
  tx_next_right_ = rx_next_right_ = false;
  running_ = false;
  clock_on_ = clock.level();
  period_ = 0;
  next_slot_ = 0;
  slot_ = 0;
  // Makes bit 8 of IISCON read as 1, in line with the table's reset value 0x100, whose status bit
  // the mask above removes.
  lr_index_ = true;
  rx_pending_ = false;
  slot_event_.cancel();
  if (observer_) observer_->interface_reset();
  reported_[0] = reported_[1] = 0;
  pins_reported_ = false;
  // Forces the pin levels to be read at the first slot played after a reset.
  pins_changed_ = true;
  mode_reported_ = 0xffffffff;
}

}  // namespace zorl
