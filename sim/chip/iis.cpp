#include "iis.h"

#include <algorithm>
#include <cstdio>

namespace zorl {

namespace {

constexpr Access RW = Access::ReadWrite, RO = Access::ReadOnly;
// Start, prescaler, each channel's idle and DMA request bits; then, read
// only, the FIFOs' ready flags and the channel of the slot on the line.
constexpr Field IISCON_F[] = {{"START", 0},           {"PRESCALER", 1},       {"RX_IDLE", 2},
                              {"TX_IDLE", 3},         {"RX_DMA", 4},          {"TX_DMA", 5},
                              {"RX_READY", 6, 1, RO}, {"TX_READY", 7, 1, RO},
                              {"LR_INDEX", 8, 1, RO}};
// Bit clock (00 16 fs, 01 32 fs, 10 48 fs), CODECLK 256 or 384 fs, 8 or
// 16 bits a channel, IIS-compatible or MSB-justified, which LRCK level is
// left, receive and transmit (the mode, 7:6), master or slave.
constexpr Field IISMOD_F[] = {{"BITCLK", 0, 2}, {"FS384", 2},     {"BITS16", 3},
                              {"MSB_JUSTIFIED", 4}, {"LEFT_HIGH", 5}, {"RX", 6},
                              {"TX", 7},        {"SLAVE", 8}};
// Prescaler B (CODECLK) and A (LRCK and the bit clock).
constexpr Field IISPSR_F[] = {{"B", 0, 4}, {"A", 4, 4}};
// The FIFOs' counts (read only), their enables and their DMA access modes.
constexpr Field IISFCON_F[] = {{"RX_COUNT", 0, 4, RO}, {"TX_COUNT", 4, 4, RO}, {"RX_EN", 8},
                               {"TX_EN", 9},           {"RX_DMA", 10},         {"TX_DMA", 11}};

constexpr Reg REG_TABLE[] = {
    {"IISCON", 0x00, 0x100, 0x3f, RW, true, IISCON_F},  // bits 8:6 are status, read-only
    {"IISMOD", 0x04, 0, 0x1ff, RW, true, IISMOD_F},
    {"IISPSR", 0x08, 0, 0xff, RW, true, IISPSR_F},
    {"IISFCON", 0x0c, 0, 0xf00, RW, true, IISFCON_F},  // bits 7:0 are the counts, read-only
    {"IISFIF", 0x10, 0, 0xffff},  // a FIFO entry; only the half-word at 0x10 reaches it
};
constexpr RegisterMap REGS(REG_TABLE);
constexpr unsigned IISCON = REGS.index("IISCON"), IISMOD = REGS.index("IISMOD"),
                   IISPSR = REGS.index("IISPSR"), IISFCON = REGS.index("IISFCON"),
                   IISFIF = REGS.index("IISFIF");
constexpr uint32_t FIFO_PORT = REGS[IISFIF].offset;

constexpr Field START = REGS.field("IISCON", "START"),
                PRESCALER = REGS.field("IISCON", "PRESCALER"),
                RX_IDLE = REGS.field("IISCON", "RX_IDLE"),
                TX_IDLE = REGS.field("IISCON", "TX_IDLE"),
                CON_RX_DMA = REGS.field("IISCON", "RX_DMA"),
                CON_TX_DMA = REGS.field("IISCON", "TX_DMA"),
                RX_READY = REGS.field("IISCON", "RX_READY"),
                TX_READY = REGS.field("IISCON", "TX_READY"),
                LR_INDEX = REGS.field("IISCON", "LR_INDEX");
constexpr Field BITCLK = REGS.field("IISMOD", "BITCLK"), FS384 = REGS.field("IISMOD", "FS384"),
                BITS16 = REGS.field("IISMOD", "BITS16"),
                MSB_JUSTIFIED = REGS.field("IISMOD", "MSB_JUSTIFIED"),
                LEFT_HIGH = REGS.field("IISMOD", "LEFT_HIGH"), MOD_RX = REGS.field("IISMOD", "RX"),
                MOD_TX = REGS.field("IISMOD", "TX"), SLAVE = REGS.field("IISMOD", "SLAVE");
constexpr Field PSR_A = REGS.field("IISPSR", "A"), PSR_B = REGS.field("IISPSR", "B");
constexpr Field RX_COUNT = REGS.field("IISFCON", "RX_COUNT"),
                TX_COUNT = REGS.field("IISFCON", "TX_COUNT"),
                RX_EN = REGS.field("IISFCON", "RX_EN"), TX_EN = REGS.field("IISFCON", "TX_EN"),
                FCON_RX_DMA = REGS.field("IISFCON", "RX_DMA"),
                FCON_TX_DMA = REGS.field("IISFCON", "TX_DMA");

// Prescaler code -> division factor; 0 marks the codes with no known factor.
constexpr int DIVISOR[16] = {2, 4, 6, 8, 10, 12, 14, 16, 1, 0, 3, 0, 5, 0, 7, 0};

}  // namespace

Iis::Iis(Context& ctx)
    : RegisterDevice(ctx, "iis", BASE, 0x14, REGS, {.category = "iis", .gate = "CLKCON bit 14"}),
      slot_event_(ctx, "iis-slot", [this](Time) {
        catch_up(ctx_.now());
        after_change();
      }) {
  // A new MCLK: the slots so far ran at the old rate.
  ctx.on_clock_change([this] { resync(); });
  clock.on_change([this](bool on) {
    if (on != clock_on_) resync();
  });
  // The far end hears its master clock from the next slot on.
  codeclk_pin.on_change([this](bool) {
    catch_up(ctx_.now());
    tell_format();
  });
  for (Line* pin : {&lrck_pin, &sdo_pin, &sdi_pin, &sclk_pin})
    pin->on_change([this](bool) { pins_changed_ = true; });

  // Every access first brings the slots up to the present, under the
  // settings they ran with: a write takes the register's old value through
  // its on_peek before it stores the new one.
  on_peek(IISCON, [this] {
    sync();
    return con();
  });
  on_peek(IISMOD, [this] {
    sync();
    return value(IISMOD);
  });
  on_peek(IISPSR, [this] {
    sync();
    return value(IISPSR);
  });
  on_peek(IISFCON, [this] {
    sync();
    return fcon();
  });
  on_peek(IISFIF, [this] {
    sync();
    return rx_.empty() ? 0u : uint16_t(rx_.front());
  });
  on_read(IISCON, [this] { return status_read(IISCON); });
  on_read(IISFCON, [this] { return status_read(IISFCON); });
  on_read(IISFIF, [this] { return fifo_read(); });

  on_write(IISCON, [this](uint32_t, uint32_t) {
    reevaluate();
    after_write();
  });
  on_write(IISMOD, [this](uint32_t, uint32_t) {
    reevaluate();
    if (running_) check_mode();
    after_write();
  });
  on_write(IISPSR, [this](uint32_t v, uint32_t) {
    if (!divisor(PSR_A.get(v)) || !divisor(PSR_B.get(v)))
      ctx_.warn("iis-mode", "IISPSR " + hex32(v) +
                              ": a prescaler code with no known division factor; that clock stops");
    reevaluate();
    after_write();
  });
  on_write(IISFCON, [this](uint32_t v, uint32_t old) { fcon_written(v, old); });
  on_write(IISFIF, [this](uint32_t v, uint32_t) { fifo_write(v); });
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

bool Iis::msb_justified() const { return MSB_JUSTIFIED(value(IISMOD)); }

uint64_t Iis::frame_rate() const {
  int div = divisor(PSR_A.get(value(IISPSR)));
  if (!div) return 0;
  return ctx_.mclk_hz() / (uint64_t(div) * (FS384(value(IISMOD)) ? 384 : 256));
}

uint64_t Iis::codeclk_hz() const {
  if (!clock_on_ || !PRESCALER(value(IISCON)) || !codeclk_pin.level()) return 0;
  int div = divisor(PSR_B.get(value(IISPSR)));
  return div ? ctx_.mclk_hz() / uint64_t(div) : 0;
}

bool Iis::tx_moves() const {
  return running_ && MOD_TX(value(IISMOD)) && TX_EN(value(IISFCON)) && !TX_IDLE(value(IISCON));
}

bool Iis::rx_moves() const {
  return running_ && MOD_RX(value(IISMOD)) && RX_EN(value(IISFCON)) && !RX_IDLE(value(IISCON));
}

bool Iis::wants_dma() const {
  uint32_t con = value(IISCON), fcon = value(IISFCON);
  bool tx = CON_TX_DMA(con) && FCON_TX_DMA(fcon) && tx_moves() && tx_.size() < FIFO_DEPTH;
  bool rx = CON_RX_DMA(con) && FCON_RX_DMA(fcon) && rx_moves() && !rx_.empty();
  return tx || rx;
}

// --- the serial side ---------------------------------------------------------------

void Iis::reevaluate() {
  bool was = running_;
  clock_on_ = clock_on();
  uint32_t con = value(IISCON), mod = value(IISMOD);
  int div = divisor(PSR_A.get(value(IISPSR)));
  // Half an LRCK period: div x (256 or 384) / 2 MCLK cycles.
  period_ = div ? uint64_t(div) * (FS384(mod) ? 192 : 128) * ctx_.cycle_time() : 0;
  running_ = clock_on_ && START(con) && PRESCALER(con) && !SLAVE(mod) && div;
  if (running_ && !was) {
    // LRCK starts with a left slot, now.
    next_slot_ = ctx_.now();
    slot_ = 0;
    rx_pending_ = false;
    check_mode();
  } else if (!running_ && was) {
    rx_pending_ = false;  // the sample half shifted in is lost
  }
  if (tx_moves()) reported_[1] = 0;
  if (rx_moves()) reported_[0] = 0;
  tell_format();
}

void Iis::catch_up(Time t) {
  if (!running_ || next_slot_ > t || catching_up_) return;
  catching_up_ = true;
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{catching_up_};
  if (pins_changed_) check_pins();
  while (next_slot_ <= t) {
    bool tx_idle = !tx_moves() || tx_.empty();
    bool rx_idle = !rx_moves() || rx_.size() >= FIFO_DEPTH;
    uint64_t due = (t - next_slot_) / period_ + 1;
    if (tx_idle && rx_idle && due > 2) {
      // Nothing can enter or leave a FIFO until the processor or the DMA
      // acts, which can only be after `t`: all but the last slot at once.
      bulk_idle(due - 1);
      continue;
    }
    process_slot(next_slot_);
  }
}

void Iis::process_slot(Time t) {
  bool right = slot_ & 1;
  bool left_high = LEFT_HIGH(value(IISMOD));
  bool lrck = right ? !left_high : left_high;
  store(IISCON, LR_INDEX.put(value(IISCON), right));
  // The sample shifted in during the previous slot is complete.
  if (rx_pending_) {
    rx_pending_ = false;
    if (rx_moves()) rx_push(rx_value_, rx_value_right_);
  }
  int16_t out = 0;
  bool valid = false;
  if (tx_moves()) {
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
    uint32_t mod = value(IISMOD);
    if (!BITS16(mod)) out = int16_t(uint16_t(out) << 8);
    else if (BITCLK.get(mod) == 0) out = int16_t(uint16_t(out) & 0xff00);
  }
  int16_t in = 0;
  if (link_ && link_lines_) in = link_->slot(t, lrck, link_tx_ ? out : 0, valid && link_tx_);
  if (rx_moves()) {
    rx_pending_ = true;
    rx_value_ = link_rx_ && link_lines_ ? in : 0;
    rx_value_right_ = right;
  }
  ++slot_;
  next_slot_ = t + period_;
}

void Iis::bulk_idle(uint64_t n) {
  bool right = slot_ & 1;
  bool left_high = LEFT_HIGH(value(IISMOD));
  if (tx_moves() && observer_) observer_->slots_empty(n);
  if (rx_moves()) {
    // The receive FIFO is full throughout: every sample completed is lost,
    // and so will be the one of the last of these slots.
    if (observer_) observer_->samples_dropped((rx_pending_ ? 1 : 0) + (n - 1));
    rx_pending_ = true;
    rx_value_ = 0;
    rx_value_right_ = (slot_ + n - 1) & 1;
  } else {
    rx_pending_ = false;
  }
  if (link_ && link_lines_) link_->idle_slots(next_slot_, period_, n, right ? !left_high : left_high);
  slot_ += n;
  next_slot_ += n * period_;
  store(IISCON, LR_INDEX.put(value(IISCON), (slot_ - 1) & 1));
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
  uint32_t mod = value(IISMOD);
  if (mod == mode_reported_) return;
  mode_reported_ = mod;
  unsigned bitclk = BITCLK.get(mod);
  unsigned fsdiv = FS384(mod) ? 384 : 256;
  static const unsigned PER_FS[4] = {16, 32, 48, 0};
  unsigned per_fs = PER_FS[bitclk];
  if (per_fs == 0 || fsdiv % per_fs != 0)
    ctx_.warn("iis-mode", "IISMOD " + hex32(mod) + ": a bit clock of " +
                            (per_fs ? std::to_string(per_fs) + " fs" : std::string("code 11")) +
                            " cannot be made from " + std::to_string(fsdiv) +
                            " fs; the serial data is garbled on the chip");
  if (!BITS16(mod))
    ctx_.warn("iis-mode", "IISMOD " + hex32(mod) +
                            ": 8-bit channels; each entry's low byte goes out as a sample's top byte");
  else if (bitclk == 0)
    ctx_.warn("iis-mode", "IISMOD " + hex32(mod) +
                            ": a 16 fs bit clock carries 8 bits per channel; 16-bit samples lose "
                            "their low byte");
}

unsigned Iis::blocked(bool tx) const {
  uint32_t con = value(IISCON), mod = value(IISMOD), fcon = value(IISFCON);
  unsigned b = 0;
  if (!clock_on_) b |= B_CLOCK;
  if (!START(con)) b |= B_STOPPED;
  if (!PRESCALER(con)) b |= B_PRESCALER;
  if (SLAVE(mod)) b |= B_SLAVE;
  if (!divisor(PSR_A.get(value(IISPSR)))) b |= B_DIVISOR;
  if (!(tx ? MOD_TX : MOD_RX)(mod)) b |= B_DIRECTION;
  if (!(tx ? TX_EN : RX_EN)(fcon)) b |= B_FIFO;
  if ((tx ? TX_IDLE : RX_IDLE)(con)) b |= B_IDLE;
  return b;
}

void Iis::report_blocked(bool tx) {
  unsigned b = blocked(tx);
  unsigned fresh = b & ~reported_[tx];
  if (!fresh) return;
  reported_[tx] |= b;
  const std::string WHY[8] = {
      "the IIS clock is off (CLKCON bit 14)",
      "the interface is stopped (" + field_name(IISCON, START) + ")",
      "the prescaler is off (" + field_name(IISCON, PRESCALER) + ")",
      "the interface is a slave (" + field_name(IISMOD, SLAVE) +
          ") and nothing on the board drives LRCK",
      "prescaler A has a code with no division factor (" + field_name(IISPSR, PSR_A) + ")",
      std::string(tx ? "transmit" : "receive") + " is not enabled (" +
          field_name(IISMOD, tx ? MOD_TX : MOD_RX) + ")",
      std::string(tx ? "the transmit" : "the receive") + " FIFO is disabled (" +
          field_name(IISFCON, tx ? TX_EN : RX_EN) + ")",
      std::string(tx ? "the transmit" : "the receive") + " channel is idle (" +
          field_name(IISCON, tx ? TX_IDLE : RX_IDLE) + ")",
  };
  std::string why;
  for (int i = 0; i < 8; ++i)
    if (b & (1u << i)) why += std::string(why.empty() ? "" : "; ") + WHY[i];
  ctx_.warn(tx ? "iis-tx-stalled" : "iis-rx-stalled",
          std::string(tx ? "samples wait in the transmit FIFO" : "nothing reaches the receive FIFO") +
              ": " + why);
}

void Iis::schedule_slot_event() {
  uint32_t con = value(IISCON), fcon = value(IISFCON);
  bool dma = running_ && ((CON_TX_DMA(con) && FCON_TX_DMA(fcon)) ||
                          (CON_RX_DMA(con) && FCON_RX_DMA(fcon)));
  if (!dma) {
    slot_event_.cancel();
    return;
  }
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

uint32_t Iis::con() const {
  uint32_t v = TX_READY.put(value(IISCON), !tx_.empty());
  return RX_READY.put(v, rx_.size() < FIFO_DEPTH);
}

uint32_t Iis::fcon() const {
  return TX_COUNT.put(RX_COUNT.put(value(IISFCON), uint32_t(rx_.size())), uint32_t(tx_.size()));
}

BusValue Iis::status_read(unsigned reg) {
  sync();
  uint32_t v = reg == IISCON ? con() : fcon();
  // The flags, counts and channel index can change at the next slot.
  Time valid = running_ ? next_slot_ : TIME_MAX;
  // A processor waiting on a direction that cannot move waits for ever.
  uint32_t mod = value(IISMOD), fc = value(IISFCON);
  if (!tx_.empty() && !tx_moves() && !FCON_TX_DMA(fc) && MOD_TX(mod)) report_blocked(true);
  if (rx_.size() < FIFO_DEPTH && !rx_moves() && !FCON_RX_DMA(fc) && MOD_RX(mod))
    report_blocked(false);
  return {v, valid};
}

BusValue Iis::fifo_read() {
  Time now = ctx_.now();
  sync();
  if (access_offset() != FIFO_PORT) {
    ctx_.warn("iis", "read of " + hex32(BASE + access_offset()) +
                         ": the FIFO port is the half-word at 0x01d18010 on this little-endian board");
    return stable(0);
  }
  // A read takes an entry: no spin over it may be skipped.
  if (rx_.empty()) {
    ctx_.warn("iis-rx-empty", "IISFIF read with the receive FIFO empty: reads 0");
    if (!rx_moves() && !FCON_RX_DMA(value(IISFCON))) report_blocked(false);
    return {0, now};
  }
  if (observer_) observer_->entry_read(now, frame_rate());
  uint16_t v = uint16_t(rx_.front());
  rx_.pop_front();
  if (access_size() == 1)
    ctx_.warn("iis", "byte read of IISFIF: one whole entry is taken, its low byte read");
  after_change();
  return {v, now};
}

void Iis::fifo_write(uint32_t v) {
  Time now = ctx_.now();
  if (access_offset() != FIFO_PORT) {
    ctx_.warn("iis", "write to " + hex32(BASE + access_offset()) +
                         ": the FIFO port is the half-word at 0x01d18010 on this little-endian "
                         "board; the write is lost");
    return;
  }
  if (!TX_EN(value(IISFCON))) {
    ctx_.warn("iis", "IISFIF write with the transmit FIFO disabled (" +
                         field_name(IISFCON, TX_EN) + "): lost");
    return;
  }
  // A byte write stores its byte alone, not merged into the entry it replaces.
  uint16_t entry = uint16_t(access_size() == 1 ? v & 0xff : v);
  if (observer_) observer_->entry_written(now);
  if (tx_.size() >= FIFO_DEPTH) {
    if (observer_) observer_->entry_lost(entry);
    ctx_.warn("iis-tx-full", "IISFIF write with the transmit FIFO full: the sample is lost");
    return;
  }
  if (access_size() == 1) ctx_.warn("iis", "byte write of IISFIF: stored as a whole entry");
  if (access_size() == 4) check_word(access_value());
  tx_.push_back(int16_t(entry));
  if (!tx_moves()) report_blocked(true);
  after_write();
}

// A 32-bit write puts one entry in the FIFO, its low half-word. A word that
// is one sample, sign- or zero-extended, loses nothing; one whose upper
// half carries more (two packed samples, as a word-wide DMA unit or a word
// store of a 16-bit buffer moves them) loses that half.
void Iis::check_word(uint32_t word) {
  uint32_t low = word & 0xffff, high = word >> 16;
  if (high == 0 || high == ((low & 0x8000) ? 0xffffu : 0u)) return;
  char buf[96];
  std::snprintf(buf, sizeof buf, "0x%08x: the FIFO takes the low half-word 0x%04x and loses 0x%04x",
                word, low, high);
  ctx_.warn("iis", std::string("32-bit write of IISFIF, a 16-bit FIFO port, with ") + buf +
                       " (one entry per access: a word-wide DMA unit, BDISRCn.DST = 10, or a word "
                       "store of packed samples loses every other sample)");
}

void Iis::fcon_written(uint32_t v, uint32_t old) {
  // A disabled FIFO loses its entries; the next sample in is a left one.
  if (TX_EN(old) && !TX_EN(v)) {
    tx_.clear();
    tx_next_right_ = false;
  }
  if (RX_EN(old) && !RX_EN(v)) {
    rx_.clear();
    rx_next_right_ = false;
    rx_pending_ = false;
  }
  reevaluate();
  after_write();
}

// A sample written at the start of its slot can leave at once.
void Iis::after_write() {
  catch_up(ctx_.now());
  after_change();
}

void Iis::reset() {
  RegisterDevice::reset();
  tx_.clear();
  rx_.clear();
  tx_next_right_ = rx_next_right_ = false;
  running_ = false;
  clock_on_ = clock_on();
  period_ = 0;
  next_slot_ = 0;
  slot_ = 0;
  rx_pending_ = false;
  slot_event_.cancel();
  if (observer_) observer_->interface_reset();
  reported_[0] = reported_[1] = 0;
  pins_reported_ = false;
  pins_changed_ = true;
  mode_reported_ = 0xffffffff;
}

void Iis::state(StateArchive& a) {
  RegisterDevice::state(a);
  a(dma_request, lrck_pin, sdo_pin, sdi_pin, sclk_pin, codeclk_pin, told_, tx_, rx_);
  a(tx_next_right_, rx_next_right_, running_, clock_on_, period_, next_slot_, slot_, rx_pending_,
    rx_value_, rx_value_right_, link_lines_, link_tx_, link_rx_, slot_event_, reported_,
    pins_reported_, pins_changed_, mode_reported_);
}

}  // namespace zorl
