/*
 * Runs two DMA channels as chains of timed units. A BDICNT write with the enable bit set reaches
 * start(), which loads the current registers from the initial ones. kick() then schedules one unit
 * if the channel is active, not paused, clocked and requested; unit() moves it, advances the
 * current registers, goes through terminal() when the count is used up, and calls kick() again.
 * Request lines, the clock gate and BDCON writes wake a waiting channel through the same kick().
 * The pending event is what carries a channel forward, so pausing, stopping and restarting cancel
 * it.
 */
#include "bdma.h"

#include "../core/regs.h"

#include <algorithm>

namespace zorl {

namespace {

// Offsets within one channel's block of 0x20 bytes. Bit 5 of a full offset picks the channel, so
// 0x34 is channel 1, BDCDES.
enum : uint32_t {
  BDCON = 0x00, BDISRC = 0x04, BDIDES = 0x08, BDICNT = 0x0c, BDCSRC = 0x10, BDCDES = 0x14,
  BDCCNT = 0x18,
};
constexpr uint32_t ADDR_MASK = 0x0fffffff;
constexpr uint32_t CNT_MASK = 0xfffff;
constexpr uint32_t CNT_ENABLE = 1u << 20, CNT_RELOAD = 1u << 21;
// CON_KEPT covers bits 7:6 and 3:2 of BDCON. The command bits are acted on and not stored, and the
// status bits 5:4 are built from `ste` on each read.
constexpr uint32_t CON_CMD = 3u, CON_QDS = 3u << 2, CON_KEPT = 0xcc;

// Channel n's registers at 0x20 x n.
constexpr Reg REG_TABLE[] = {
    {"BDCON0", 0x00, 0, 0xff},        {"BDISRC0", 0x04, 0, ~0u},
    {"BDIDES0", 0x08, 0, ~0u},        {"BDICNT0", 0x0c, 0, ~0u},
    {"BDCSRC0", 0x10, 0, ~0u, Access::ReadOnly}, {"BDCDES0", 0x14, 0, ~0u, Access::ReadOnly},
    {"BDCCNT0", 0x18, 0, ~0u, Access::ReadOnly},
    {"BDCON1", 0x20, 0, 0xff},        {"BDISRC1", 0x24, 0, ~0u},
    {"BDIDES1", 0x28, 0, ~0u},        {"BDICNT1", 0x2c, 0, ~0u},
    {"BDCSRC1", 0x30, 0, ~0u, Access::ReadOnly}, {"BDCDES1", 0x34, 0, ~0u, Access::ReadOnly},
    {"BDCCNT1", 0x38, 0, ~0u, Access::ReadOnly},
};
constexpr RegisterMap REGS(REG_TABLE);

// Indexed by channel, then by the request source code in BDICNT bits 31:30.
const char* const SOURCE_NAMES[2][4] = {{"none", "IIS", "UART0", "SIO"},
                                        {"none", "timer", "UART1", "SIO"}};

// The code is a power of two: 10 gives 1 << 2 = 4 bytes. The callers use the result as an
// alignment mask too, which needs a power of two.
uint32_t unit_size(uint32_t isrc) { return 1u << ((isrc >> 30) & 3); }

// Next address after one unit, for a step code (01 up, 10 down, 11 fixed).
uint32_t stepped(uint32_t reg, uint32_t size) {
  uint32_t a = reg & ADDR_MASK;
  switch ((reg >> 28) & 3) {
    case 1: a += size; break;
    case 2: a -= size; break;
    default: break;
  }
  // The address wraps within its 28 bits and the four control bits above stay as they were:
  // 0x1fffffff stepped up by 1 gives 0x10000000, not a changed step code.
  return (reg & ~ADDR_MASK) | (a & ADDR_MASK);
}

}  // namespace

Bdma::Bdma(Context& ctx, Bus& bus) : Device(ctx, "bdma"), bus_(bus) {
  for (int c = 0; c < 2; ++c) {
    event_[size_t(c)] = std::make_unique<Event>(ctx, c == 0 ? "bdma0-unit" : "bdma1-unit",
                                                [this, c](Time) { unit(c); });
    irq[size_t(c)].set_name(c == 0 ? "BDMA0" : "BDMA1");
    for (unsigned q = 1; q < 4; ++q) {
      request[size_t(c)][q].set_name(SOURCE_NAMES[c][q]);
      request[size_t(c)][q].on_change([this, c, q](bool level) {
        // Only a rising edge starts anything. A level source that stays high is sampled again by
        // kick() after each unit, while a pulsed one is counted here.
        if (!level) return;
        if (pulsed_[c][q]) request_pulse(c, q);
        else kick(c);
      });
    }
  }
  // Units wait while the block's clock is off and go on when it is back.
  clock.on_change([this](bool on) {
    if (on) {
      kick(0);
      kick(1);
    }
  });
  clock.assign(true);  // clocked at power-on
}

void Bdma::request_pulse(int ch, unsigned qsc) {
  Channel& c = ch_[ch];
  // A pulse counts only if the channel is active and has this source selected; otherwise it is
  // lost. A paused channel is still active, so pulses that arrive during a pause are served after
  // it.
  if (!c.active || (c.icnt >> 30) != (qsc & 3)) return;
  ++pulses_[ch];
  kick(ch);
}

// Tells whether the selected source wants a unit now: source 0 does at once, a pulsed source while
// uncounted-off pulses remain, a level source while its line is high. An undriven line would wait
// for ever, so it is reported, once per start.
bool Bdma::requested(int c) {
  Channel& ch = ch_[c];
  if (ch.con & CON_QDS) return false;  // the request input is disabled
  unsigned qsc = ch.icnt >> 30;
  if (qsc == 0) return true;  // no hardware request: the channel runs by itself
  if (pulsed_[c][qsc]) return pulses_[c] > 0;
  if (!request[size_t(c)][qsc].driven()) {
    if (!ch.source_reported) {
      ch.source_reported = true;
      ctx_.warn("bdma", "BDMA" + std::to_string(c) + " waits for requests from " +
                          SOURCE_NAMES[c][qsc] + ", which this board model does not wire to it");
    }
    return false;
  }
  return request[size_t(c)][qsc].level();
}

// Schedules the next unit if nothing stands in its way. It may be called at any time and any
// number of times: the pending test keeps a channel to one unit in flight, so a second request
// edge cannot double the rate.
void Bdma::kick(int c) {
  Channel& ch = ch_[c];
  if (!ch.active || ch.paused || event_[size_t(c)]->pending()) return;
  if (!clock.level()) {
    if (!ch.clock_reported) {
      ch.clock_reported = true;
      ctx_.warn("clock-off", "BDMA" + std::to_string(c) +
                               " has a transfer to make while the BDMA clock is off (CLKCON bit 7): "
                               "it waits");
    }
    return;
  }
  // Reaching this point means the clock is on, so a later loss of the clock is reported again.
  ch.clock_reported = false;
  if (!requested(c)) return;
  event_[size_t(c)]->schedule_cycles(UNIT_CYCLES);
}

void Bdma::unit(int c) {
  Channel& ch = ch_[c];
  // UNIT_CYCLES have passed since kick() looked, so the channel state, the clock and the request
  // are tested again before anything moves.
  if (!ch.active || ch.paused) return;
  if (!clock.level() || !requested(c)) {
    kick(c);  // reports the clock; otherwise the request has fallen meanwhile
    return;
  }
  uint32_t size = unit_size(ch.isrc);
  uint32_t src = ch.csrc & ADDR_MASK, dst = ch.cdes & ADDR_MASK;
  // The size is a power of two, so size - 1 masks the bits that must be 0. ORing the addresses
  // tests both at once: with 4-byte units, 0x1000 and 0x2002 give 0x3002 & 3 = 2, which is
  // reported; the unit still goes ahead.
  if ((src | dst) & (size - 1))
    ctx_.warn("bdma", "BDMA" + std::to_string(c) + " unit of " + std::to_string(size) +
                        " bytes at an unaligned address (" + hex32(src) + " -> " + hex32(dst) + ")");
  // The transfer direction says which side of the bridge each address is
  // on; the peripheral side reaches only the register window.
  unsigned dir = ch.ides >> 30;
  bool src_io = dir == 2 || dir == 3, dst_io = dir == 1 || dir == 3;
  // The first comparison keeps the subtraction from wrapping for addresses below the window.
  auto io = [](uint32_t a) { return a >= SFR_BASE && a - SFR_BASE < SFR_SIZE; };
  // Direction 00 leaves dst_ok false, so its writes are dropped. Direction 10 needs a destination
  // outside the register window, and directions 01 and 11 need one inside it.
  bool src_ok = !src_io || io(src), dst_ok = (dst_io && io(dst)) || (dir == 2 && !io(dst));
  if ((!src_ok || !dst_ok) && !ch.direction_reported) {
    ch.direction_reported = true;
    static const char* const DIR[4] = {"00 (not valid)", "01 (memory to I/O)", "10 (I/O to memory)",
                                       "11 (I/O to I/O)"};
    ctx_.warn("bdma", "BDMA" + std::to_string(c) + ": BDIDES direction " + DIR[dir] + " does not fit " +
                          (src_ok ? "the destination " + hex32(dst) : "the source " + hex32(src)) +
                          ": the peripheral side reaches only the registers at 0x01c00000; " +
                          (src_ok ? "the writes are lost" : "the reads give 0"));
  }
  uint32_t v = src_ok ? bus_.read(src, size) : 0;
  if (dst_ok) bus_.write(dst, v, size);
  // Addresses and count advance even when the read or the write was suppressed, so a transfer with
  // a wrong direction still reaches its terminal count.
  ch.csrc = stepped(ch.csrc, size);
  ch.cdes = stepped(ch.cdes, size);
  // The minimum stops the unsigned count from wrapping: with 2 bytes left and a 4-byte unit, the
  // count goes to 0 and the transfer ends.
  ch.ccnt -= std::min(size, ch.ccnt);
  ++ch.units;
  if (pulsed_[c][ch.icnt >> 30] && pulses_[c] > 0) --pulses_[c];
  if (((ch.icnt >> 22) & 3) == 2) irq[size_t(c)].pulse();
  // This comes before kick() because it either reloads the count or makes the channel inactive,
  // and kick() decides on the result.
  if (ch.ccnt == 0) terminal(c);
  kick(c);
}

void Bdma::terminal(int c) {
  Channel& ch = ch_[c];
  bool reload = ch.icnt & CNT_RELOAD;
  ctx_.emit("bdma", {{"channel", c}, {"event", "terminal-count"}, {"reload", reload}});
  if (((ch.icnt >> 22) & 3) == 3) irq[size_t(c)].pulse();
  if (reload) {
    ch.csrc = ch.isrc;
    ch.cdes = ch.ides;
    ch.ccnt = ch.icnt & CNT_MASK;
    ch.ste = 1;
    if (ch.ccnt == 0) stop(c);
  } else {
    // stop() is not used here because it would set the status to 00 (ready); the end of a transfer
    // must read as 10. Clearing the enable bit lets a program polling BDICNT see the end.
    ch.ste = 2;
    ch.active = false;
    ch.icnt &= ~CNT_ENABLE;
  }
}

// Restarts from the initial registers whatever the channel was doing. The old event is cancelled,
// uncounted pulses are dropped and the once-only reports are armed again. The doubtful settings
// are reported but do not prevent the start; a byte count of 0 does.
void Bdma::start(int c) {
  Channel& ch = ch_[c];
  event_[size_t(c)]->cancel();
  ch.csrc = ch.isrc;
  ch.cdes = ch.ides;
  ch.ccnt = ch.icnt & CNT_MASK;
  ch.paused = false;
  ch.source_reported = false;
  ch.direction_reported = false;
  pulses_[c] = 0;
  std::string name = "BDMA" + std::to_string(c);
  uint32_t size = unit_size(ch.isrc);
  if (((ch.isrc >> 30) & 3) == 3) ctx_.warn("bdma", name + ": unit size code 11 in BDISRC is undefined");
  if (((ch.isrc >> 28) & 3) == 0 || ((ch.ides >> 28) & 3) == 0)
    ctx_.warn("bdma", name + ": address step code 00 is not valid (BDISRC/BDIDES bits 29:28)");
  if ((ch.ides >> 30) == 0) ctx_.warn("bdma", name + ": transfer direction 00 in BDIDES is not valid");
  if (((ch.icnt >> 22) & 3) == 1)
    ctx_.warn("bdma", name + ": interrupt mode 01 in BDICNT has no known meaning; no interrupt");
  if (ch.ccnt % size)
    ctx_.warn("bdma", name + ": byte count " + std::to_string(ch.ccnt) +
                        " is not a whole number of " + std::to_string(size) + "-byte units");
  ctx_.emit("bdma", {{"channel", c},
                   {"event", "start"},
                   {"source", SOURCE_NAMES[c][ch.icnt >> 30]},
                   {"src", ch.isrc},
                   {"dst", ch.ides},
                   {"count", ch.ccnt}});
  if (ch.ccnt == 0) {
    ctx_.warn("bdma", name + " enabled with a byte count of 0: nothing to move");
    ch.active = false;
    ch.ste = 0;
    return;
  }
  ch.active = true;
  ch.ste = 1;
  kick(c);
}

// Leaves the current registers alone, so software can still read how far a cancelled transfer got.
void Bdma::stop(int c) {
  Channel& ch = ch_[c];
  event_[size_t(c)]->cancel();
  ch.active = false;
  ch.paused = false;
  ch.icnt &= ~CNT_ENABLE;
  ch.ste = 0;
}

uint32_t Bdma::reg_value(int c, uint32_t reg) const {
  const Channel& ch = ch_[c];
  switch (reg) {
    case BDCON: return (ch.con & CON_KEPT) | (ch.ste << 4);
    case BDISRC: return ch.isrc;
    case BDIDES: return ch.ides;
    case BDICNT: return ch.icnt;
    case BDCSRC: return ch.csrc;
    case BDCDES: return ch.cdes;
    // Joins the control bits of BDICNT with the live enable state and the bytes left. With BDICNT
    // 0x40300010 and 8 bytes to go on an active channel: 0x40200000 | 0x00100000 | 8 = 0x40300008.
    case BDCCNT: return (ch.icnt & ~(CNT_MASK | CNT_ENABLE)) | (ch.active ? CNT_ENABLE : 0) | ch.ccnt;
    default: return 0;
  }
}

// Unlike read(), this neither tests the clock nor warns.
uint32_t Bdma::peek(uint32_t off) {
  off &= ~3u;
  return off < 0x40 ? reg_value(int(off >> 5), off & 0x1f) : 0;
}

BusValue Bdma::read(uint32_t off, unsigned size) {
  if (!clock.level()) {
    ctx_.warn("clock-off", "BDMA register " + hex32(BASE + off) +
                               " read while the BDMA clock is off (CLKCON bit 7): reads 0");
    return stable(0);
  }
  // This test also guards the channel index: offsets beyond the table must not reach ch_[off >>
  // 5], which has two entries.
  if (!REGS.at(off)) {
    ctx_.warn("bdma", "read of unassigned BDMA offset " + hex32(off));
    return stable(0);
  }
  return stable(lane_read(reg_value(int(off >> 5), off & 0x1c), off, size));
}

void Bdma::write(uint32_t off, uint32_t value, unsigned size) {
  if (!clock.level()) {
    ctx_.warn("clock-off", "BDMA register " + hex32(BASE + off) +
                             " written while the BDMA clock is off (CLKCON bit 7): ignored");
    return;
  }
  uint32_t reg = off & 0x1c;
  const Reg* r = REGS.at(off);
  if (!r || !r->writable()) {
    ctx_.warn("bdma", "write to " + std::string(r ? "read-only" : "unassigned") + " BDMA offset " +
                          hex32(off) + ": ignored");
    return;
  }
  int c = int(off >> 5);
  Channel& ch = ch_[c];
  // A narrow write is completed from the present register value. For BDICNT that includes the
  // enable bit, so a byte write to the count of a running channel keeps the bit set and restarts
  // the channel.
  uint32_t v = lane_merge(reg_value(c, reg), off, value, size);
  switch (reg) {
    case BDCON: {
      ch.con = v & CON_KEPT;
      switch (v & CON_CMD) {
        case 0:
          ch.paused = false;  // how a pause ends is not documented here: any write of 00
          break;
        case 1:
          ctx_.warn("bdma", "BDCON" + std::to_string(c) + " command 01 (start) is a ZDMA command: ignored");
          break;
        case 2:
          ctx_.warn("bdma", "BDMA" + std::to_string(c) +
                              " paused (BDCON command 10); a BDCON write with command 00 resumes it "
                              "in this model");
          ch.paused = true;
          // The unit in flight is dropped before it moves anything. The current registers keep
          // their place, so the transfer resumes where it stood.
          event_[size_t(c)]->cancel();
          break;
        case 3:
          if (ch.active) ctx_.emit("bdma", {{"channel", c}, {"event", "cancel"}, {"left", ch.ccnt}});
          stop(c);
          break;
      }
      // Needed for more than resuming: if this write enabled the request input while the line was
      // already high, no edge would come to wake the channel.
      kick(c);
      break;
    }
    // The current address and step change only at the next start or reload, but unit() takes the
    // unit size from BDISRC and the direction from BDIDES, so those two apply from the next unit
    // on.
    case BDISRC: ch.isrc = v; break;
    case BDIDES: ch.ides = v; break;
    case BDICNT:
      ch.icnt = v;
      if (v & CNT_ENABLE) {
        start(c);
      } else if (ch.active) {
        ctx_.emit("bdma", {{"channel", c}, {"event", "disable"}, {"left", ch.ccnt}});
        stop(c);
      }
      break;
  }
}

void Bdma::reset() {
  for (int c = 0; c < 2; ++c) {
    event_[size_t(c)]->cancel();
    // Also zeroes the unit counter. `pulsed_` is kept, since it describes how the sources are
    // wired and not the state of a transfer.
    Channel& ch = ch_[size_t(c)] = Channel{};
    uint32_t base = 0x20 * uint32_t(c);
    ch.con = REGS.at(base + BDCON)->reset;
    ch.isrc = REGS.at(base + BDISRC)->reset;
    ch.ides = REGS.at(base + BDIDES)->reset;
    ch.icnt = REGS.at(base + BDICNT)->reset;
  }
  pulses_[0] = pulses_[1] = 0;
}

}  // namespace zorl
