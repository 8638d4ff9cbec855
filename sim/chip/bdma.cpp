/*
 * Moves data between memory and peripheral registers on two independent channels, one unit per
 * timed event. A write of BDICNT with EN set reaches start(), which copies the initial registers
 * to the current ones and calls kick(); a rising request, a BDCON write, the clock's return and a
 * finished unit call it too. kick() schedules a unit if the channel may run and has none pending.
 * The event runs unit(), which checks again, moves the data, steps the current registers and calls
 * terminal() when the count reaches 0.
 */
#include "bdma.h"

#include <algorithm>

namespace zorl {

namespace {

constexpr Access RW = Access::ReadWrite, RO = Access::ReadOnly;
// Command (self-clearing), request-input disable, status (read only) and
// the "INT" field, whose meaning is not known here.
constexpr Field BDCON_F[] = {{"CMD", 0, 2}, {"QDS", 2, 2}, {"STE", 4, 2, RO}, {"INT", 6, 2}};
// Address, its step (01 up, 10 down, 11 fixed) and the unit size.
constexpr Field BDISRC_F[] = {{"ADDR", 0, 28}, {"DAL", 28, 2}, {"DST", 30, 2}};
// Address, its step and which side of the bridge each address is on.
constexpr Field BDIDES_F[] = {{"ADDR", 0, 28}, {"DAS", 28, 2}, {"TDM", 30, 2}};
// Byte count, enable, auto-reload, interrupt mode, transfer mode, request
// source (bits 25:24 and 29:28 have no use in the BDMA).
constexpr Field BDICNT_F[] = {{"ICNT", 0, 20}, {"EN", 20},      {"AR", 21},
                              {"INTS", 22, 2}, {"TMD", 26, 2},  {"QSC", 30, 2}};
// The current registers: the initial ones as they count.
constexpr Field BDCSRC_F[] = {{"ADDR", 0, 28, RO}, {"DAL", 28, 2, RO}, {"DST", 30, 2, RO}};
constexpr Field BDCDES_F[] = {{"ADDR", 0, 28, RO}, {"DAS", 28, 2, RO}, {"TDM", 30, 2, RO}};
constexpr Field BDCCNT_F[] = {{"CCNT", 0, 20, RO}, {"EN", 20, 1, RO},  {"AR", 21, 1, RO},
                              {"INTS", 22, 2, RO}, {"TMD", 26, 2, RO}, {"QSC", 30, 2, RO}};

// Channel n's registers at 0x20 x n. BDCON's status bits are the model's
// to set, not the processor's.
#define BDMA_CHANNEL(n, o)                                       \
  {"BDCON" #n, o + 0x00, 0, 0xcf, RW, true, BDCON_F},            \
      {"BDISRC" #n, o + 0x04, 0, ~0u, RW, true, BDISRC_F},       \
      {"BDIDES" #n, o + 0x08, 0, ~0u, RW, true, BDIDES_F},       \
      {"BDICNT" #n, o + 0x0c, 0, 0xccffffff, RW, true, BDICNT_F}, \
      {"BDCSRC" #n, o + 0x10, 0, ~0u, RO, true, BDCSRC_F},       \
      {"BDCDES" #n, o + 0x14, 0, ~0u, RO, true, BDCDES_F},       \
      {"BDCCNT" #n, o + 0x18, 0, ~0u, RO, true, BDCCNT_F}
constexpr Reg REG_TABLE[] = {BDMA_CHANNEL(0, 0x00), BDMA_CHANNEL(1, 0x20)};
#undef BDMA_CHANNEL
constexpr RegisterMap REGS(REG_TABLE);
constexpr unsigned CON[2] = {REGS.index("BDCON0"), REGS.index("BDCON1")},
                   ISRC[2] = {REGS.index("BDISRC0"), REGS.index("BDISRC1")},
                   IDES[2] = {REGS.index("BDIDES0"), REGS.index("BDIDES1")},
                   ICNT[2] = {REGS.index("BDICNT0"), REGS.index("BDICNT1")},
                   CSRC[2] = {REGS.index("BDCSRC0"), REGS.index("BDCSRC1")},
                   CDES[2] = {REGS.index("BDCDES0"), REGS.index("BDCDES1")},
                   CCNT[2] = {REGS.index("BDCCNT0"), REGS.index("BDCCNT1")};

// These fields are looked up in channel 0's registers but serve both channels, since BDMA_CHANNEL
// gives both the same layout.
constexpr Field CMD = REGS.field("BDCON0", "CMD"), QDS = REGS.field("BDCON0", "QDS"),
                STE = REGS.field("BDCON0", "STE");
constexpr Field ADDR = REGS.field("BDISRC0", "ADDR"), DST = REGS.field("BDISRC0", "DST"),
                DAL = REGS.field("BDISRC0", "DAL");
constexpr Field TDM = REGS.field("BDIDES0", "TDM"), DAS = REGS.field("BDIDES0", "DAS");
constexpr Field COUNT = REGS.field("BDICNT0", "ICNT"), EN = REGS.field("BDICNT0", "EN"),
                AR = REGS.field("BDICNT0", "AR"), INTS = REGS.field("BDICNT0", "INTS"),
                TMD = REGS.field("BDICNT0", "TMD"), QSC = REGS.field("BDICNT0", "QSC");
// An address field's step: the same bits in BDISRC and BDIDES.
static_assert(DAL.mask() == DAS.mask() && ADDR.mask() == REGS.field("BDIDES0", "ADDR").mask());
// STE codes.
constexpr uint32_t READY = 0, RUNNING = 1, TERMINAL = 2;

const char* const SOURCE_NAMES[2][4] = {{"none", "IIS", "UART0", "SIO"},
                                        {"none", "timer", "UART1", "SIO"}};

// The size is a power of two in bytes, which the alignment test in unit() relies on: code 2 gives
// 1 << 2 = 4.
uint32_t unit_size(uint32_t isrc) { return 1u << DST.get(isrc); }

// Next address after one unit, for a step code (01 up, 10 down, 11 fixed).
uint32_t stepped(uint32_t reg, uint32_t size) {
  // Serves source and destination alike, as the assertion above ties their layouts together. Just
  // the address changes and the attribute bits stay: 0x9c000100 (word, step up) with size 4
  // becomes 0x9c000104. Code 00 leaves the address alone, as 11 does.
  uint32_t a = ADDR.get(reg);
  switch (DAL.get(reg)) {
    case 1: a += size; break;
    case 2: a -= size; break;
    default: break;
  }
  return ADDR.put(reg, a);
}

}  // namespace

Bdma::Bdma(Context& ctx, Bus& bus)
    : RegisterDevice(ctx, "bdma", BASE, 0x40, REGS, {.category = "bdma", .gate = "CLKCON bit 7"}),
      bus_(bus) {
  for (int c = 0; c < 2; ++c) {
    event_[size_t(c)] = std::make_unique<Event>(ctx, c == 0 ? "bdma0-unit" : "bdma1-unit",
                                                [this, c](Time) { unit(c); });
    irq[size_t(c)].set_name(c == 0 ? "BDMA0" : "BDMA1");
    // Source code 0 means no hardware request, so it has no line to name or watch.
    for (unsigned q = 1; q < 4; ++q) {
      request[size_t(c)][q].set_name(SOURCE_NAMES[c][q]);
      request[size_t(c)][q].on_change([this, c, q](bool level) {
        if (!level) return;
        // pulsed_ is looked up at each change, so set_pulsed() may be called after construction. A
        // rise on a source that is not selected does no harm in kick(), because requested() looks
        // at the selected one alone.
        if (pulsed_[c][q]) request_pulse(c, q);
        else kick(c);
      });
    }
    on_write(CON[c], [this, c](uint32_t v, uint32_t) { con_written(c, v); });
    on_write(ICNT[c], [this, c](uint32_t v, uint32_t) { icnt_written(c, v); });
    // The count left, with the initial count's attribute bits and whether
    // the channel runs.
    on_peek(CCNT[c], [this, c] {
      // The stored BDCCNT holds the bare count, without attribute bits, which lets unit() compare
      // it with 0 directly; the full register is put together here when it is looked at.
      return COUNT.put(EN.put(value(ICNT[c]), ch_[c].active), value(CCNT[c]));
    });
  }
  // Units wait while the block's clock is off and go on when it is back.
  clock.on_change([this](bool on) {
    if (on) {
      kick(0);
      kick(1);
    }
  });
}

// Bytes left to move, not units.
uint32_t Bdma::remaining(int ch) const { return value(CCNT[ch]); }

void Bdma::set_status(int c, uint32_t ste) { store(CON[c], STE.put(value(CON[c]), ste)); }

// Counts a pulse as one unit owed, provided the channel is active and has this source selected;
// other pulses are dropped. Pulses that come while a unit is pending or the channel is paused add
// up: with three counted, unit() serves one and its closing kick() schedules the next, until none
// is left.
void Bdma::request_pulse(int ch, unsigned qsc) {
  Channel& c = ch_[ch];
  if (!c.active || QSC.get(value(ICNT[ch])) != (qsc & 3)) return;
  ++pulses_[ch];
  kick(ch);
}

// Tells whether a unit may move now. QDS is tested first, so it also holds back a channel with
// source 00. A pulsed source counts as requesting while pulses are owed, a level source while its
// line is high. A source line that nothing drives is reported once per start, not at each attempt.
bool Bdma::requested(int c) {
  Channel& ch = ch_[c];
  if (QDS.get(value(CON[c]))) return false;  // the request input is disabled
  unsigned qsc = QSC.get(value(ICNT[c]));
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

// The single place that schedules a unit, so it can be called after any change that might let the
// channel go on. The pending test keeps a channel to one event; without it, extra calls would move
// extra units.
void Bdma::kick(int c) {
  Channel& ch = ch_[c];
  if (!ch.active || ch.paused || event_[size_t(c)]->pending()) return;
  if (!clock_on()) {
    if (!ch.clock_reported) {
      ch.clock_reported = true;
      ctx_.warn("clock-off", "BDMA" + std::to_string(c) +
                               " has a transfer to make while the BDMA clock is off (CLKCON bit 7): "
                               "it waits");
    }
    return;
  }
  // The clock is on again, so a later loss of it is reported anew.
  ch.clock_reported = false;
  if (!requested(c)) return;
  event_[size_t(c)]->schedule_cycles(UNIT_CYCLES);
}

void Bdma::unit(int c) {
  Channel& ch = ch_[c];
  if (!ch.active || ch.paused) return;
  // UNIT_CYCLES have passed since kick() looked, and the clock or the request may have gone in
  // that time.
  if (!clock_on() || !requested(c)) {
    kick(c);  // reports the clock; otherwise the request has fallen meanwhile
    return;
  }
  uint32_t size = unit_size(value(ISRC[c]));
  uint32_t src = ADDR.get(value(CSRC[c])), dst = ADDR.get(value(CDES[c]));
  // Size 4 gives the mask 3, so an address ending in 2 on either side is caught. The unit is moved
  // all the same.
  if ((src | dst) & (size - 1))
    ctx_.warn("bdma", "BDMA" + std::to_string(c) + " unit of " + std::to_string(size) +
                        " bytes at an unaligned address (" + hex32(src) + " -> " + hex32(dst) + ")");
  // The transfer direction says which side of the bridge each address is
  // on; the peripheral side reaches only the register window.
  unsigned dir = TDM.get(value(IDES[c]));
  bool src_io = dir == 2 || dir == 3, dst_io = dir == 1 || dir == 3;
  auto io = [](uint32_t a) { return a >= SFR_BASE && a - SFR_BASE < SFR_SIZE; };
  // With direction 01 the destination must lie in the register window, with 10 outside it, with 11
  // both addresses inside. Direction 00 leaves dst_ok false, so its writes are dropped. A memory
  // source under 01 is not checked.
  bool src_ok = !src_io || io(src), dst_ok = (dst_io && io(dst)) || (dir == 2 && !io(dst));
  if ((!src_ok || !dst_ok) && !ch.direction_reported) {
    ch.direction_reported = true;
    static const char* const DIR[4] = {"00 (not valid)", "01 (memory to I/O)", "10 (I/O to memory)",
                                       "11 (I/O to I/O)"};
    ctx_.warn("bdma", "BDMA" + std::to_string(c) + ": direction " + field_name(IDES[c], TDM) +
                          " " + DIR[dir] + " does not fit " +
                          (src_ok ? "the destination " + hex32(dst) : "the source " + hex32(src)) +
                          ": the peripheral side reaches only the registers at 0x01c00000; " +
                          (src_ok ? "the writes are lost" : "the reads give 0"));
  }
  uint32_t v = src_ok ? bus_.read(src, size) : 0;
  if (dst_ok) bus_.write(dst, v, size);
  // Addresses and count advance even if the read or write was dropped, so a misdirected transfer
  // still reaches its terminal count.
  store(CSRC[c], stepped(value(CSRC[c]), size));
  store(CDES[c], stepped(value(CDES[c]), size));
  uint32_t left = value(CCNT[c]);
  // Taking the smaller of the two keeps the count from wrapping below 0: 10 bytes in words go 10,
  // 6, 2, 0, and the third unit still moves a whole word.
  store(CCNT[c], left - std::min(size, left));
  ++ch.units;
  uint32_t icnt = value(ICNT[c]);
  if (pulsed_[c][QSC.get(icnt)] && pulses_[c] > 0) --pulses_[c];
  // Mode 10 also covers the last unit here; terminal() pulses for mode 11 alone, so no unit
  // interrupts twice.
  if (INTS.get(icnt) == 2) irq[size_t(c)].pulse();
  // This comes before kick(), which must see the channel either reloaded or inactive.
  if (value(CCNT[c]) == 0) terminal(c);
  kick(c);
}

void Bdma::terminal(int c) {
  Channel& ch = ch_[c];
  uint32_t icnt = value(ICNT[c]);
  bool reload = AR(icnt);
  ctx_.emit("bdma", {{"channel", c}, {"event", "terminal-count"}, {"reload", reload}});
  if (INTS.get(icnt) == 3) irq[size_t(c)].pulse();
  if (reload) {
    store(CSRC[c], value(ISRC[c]));
    store(CDES[c], value(IDES[c]));
    store(CCNT[c], COUNT.get(icnt));
    set_status(c, RUNNING);
    // With a count of 0 each further unit would hit terminal count again without end.
    if (value(CCNT[c]) == 0) stop(c);
  } else {
    set_status(c, TERMINAL);
    ch.active = false;
    // Software that reads BDICNT sees the channel disabled. STE tells this end from a cancel or
    // disable, which leave it at READY.
    store(ICNT[c], EN.put(icnt, 0));
  }
}

void Bdma::start(int c) {
  Channel& ch = ch_[c];
  // On a restart, a unit scheduled under the old setting would otherwise move early with the new
  // registers.
  event_[size_t(c)]->cancel();
  uint32_t isrc = value(ISRC[c]), ides = value(IDES[c]), icnt = value(ICNT[c]);
  store(CSRC[c], isrc);
  store(CDES[c], ides);
  uint32_t count = COUNT.get(icnt);
  store(CCNT[c], count);
  ch.paused = false;
  ch.source_reported = false;
  ch.direction_reported = false;
  // Pulses owed to the previous transfer are not carried over. The units total is kept; reset() is
  // what clears it.
  pulses_[c] = 0;
  std::string name = "BDMA" + std::to_string(c);
  uint32_t size = unit_size(isrc);
  // The checks from here to the byte count only report; the channel is started with the setting as
  // it stands.
  if (DST.get(isrc) == 3)
    ctx_.warn("bdma", name + ": unit size code 11 (" + field_name(ISRC[c], DST) + ") is undefined");
  std::string no_step;
  if (DAL.get(isrc) == 0) no_step = field_name(ISRC[c], DAL);
  // Both step fields are gathered first, so that one warning can name either or both.
  if (DAS.get(ides) == 0) no_step += (no_step.empty() ? "" : ", ") + field_name(IDES[c], DAS);
  if (!no_step.empty())
    ctx_.warn("bdma", name + ": address step code 00 is not valid (" + no_step + ")");
  if (TDM.get(ides) == 0)
    ctx_.warn("bdma", name + ": transfer direction 00 (" + field_name(IDES[c], TDM) +
                          ") is not valid");
  // TMD 01 (handshake: one unit per request) is the mode modelled; 00
  // selects none, and 11 is the ZDMA's on-the-fly mode.
  if (TMD.get(icnt) == 0 || TMD.get(icnt) == 3)
    ctx_.warn("bdma", name + ": transfer mode " + (TMD.get(icnt) == 0 ? "00" : "11") + " (" +
                          field_name(ICNT[c], TMD) +
                          ") is not a BDMA transfer mode (01: handshake, a unit per request); "
                          "what the channel does then is not known, and it is run as in "
                          "handshake mode here");
  if (INTS.get(icnt) == 1)
    ctx_.warn("bdma", name + ": interrupt mode 01 (" + field_name(ICNT[c], INTS) +
                          ") has no known meaning; no interrupt");
  if (count % size)
    ctx_.warn("bdma", name + ": byte count " + std::to_string(count) +
                        " is not a whole number of " + std::to_string(size) + "-byte units");
  ctx_.emit("bdma", {{"channel", c},
                   {"event", "start"},
                   {"source", SOURCE_NAMES[c][QSC.get(icnt)]},
                   {"src", isrc},
                   {"dst", ides},
                   {"count", count}});
  if (count == 0) {
    ctx_.warn("bdma", name + " enabled with a byte count of 0: nothing to move");
    ch.active = false;
    set_status(c, READY);
    return;
  }
  ch.active = true;
  set_status(c, RUNNING);
  kick(c);
}

// Ends a transfer short of its terminal count. The current registers are left as they are, so
// software can still read how far the channel got.
void Bdma::stop(int c) {
  Channel& ch = ch_[c];
  event_[size_t(c)]->cancel();
  ch.active = false;
  ch.paused = false;
  store(ICNT[c], EN.put(value(ICNT[c]), 0));
  set_status(c, READY);
}

// The command takes effect and clears itself; the rest of BDCON stays.
void Bdma::con_written(int c, uint32_t v) {
  Channel& ch = ch_[c];
  // The command is cleared in the register first; the switch below works from the written value v.
  store(CON[c], CMD.put(v, 0));
  switch (CMD.get(v)) {
    case 0:
      ch.paused = false;  // how a pause ends is not documented here: any write of 00
      break;
    case 1:
      ctx_.warn("bdma", field_name(CON[c], CMD) + " 01 (start) is a ZDMA command: ignored");
      break;
    case 2:
      ctx_.warn("bdma", "BDMA" + std::to_string(c) + " paused (" + field_name(CON[c], CMD) +
                          " 10); a BDCON" + std::to_string(c) +
                          " write with command 00 resumes it in this model");
      ch.paused = true;
      event_[size_t(c)]->cancel();
      break;
    case 3:
      if (ch.active)
        ctx_.emit("bdma", {{"channel", c}, {"event", "cancel"}, {"left", value(CCNT[c])}});
      stop(c);
      break;
  }
  // A write that clears QDS needs this: a request line that is already high gives no new edge to
  // wake the channel. After a pause or cancel the call returns at once.
  kick(c);
}

void Bdma::icnt_written(int c, uint32_t v) {
  if (EN(v)) {
    start(c);
  } else if (ch_[c].active) {
    ctx_.emit("bdma", {{"channel", c}, {"event", "disable"}, {"left", value(CCNT[c])}});
    stop(c);
  }
}

void Bdma::reset() {
  RegisterDevice::reset();
  for (int c = 0; c < 2; ++c) {
    event_[size_t(c)]->cancel();
    // This clears the unit totals and the flags for reports already made. pulsed_ is kept, since
    // it describes how the sources are wired and not what the channel is doing.
    ch_[size_t(c)] = Channel{};
  }
  pulses_[0] = pulses_[1] = 0;
}

void Bdma::state(StateArchive& a) {
  RegisterDevice::state(a);
  a(irq, request, ch_, event_, pulsed_, pulses_);
}

}  // namespace zorl
