/*
 * Runs the A/D converter as one timed event. A write of ADCCON or a read of ADCDAT can lead to
 * start(), which latches the selected input in sample_, clears FLAG and schedules done_; when that
 * fires, finish() publishes the sample and pulses irq. A pending done_ is the sole record that a
 * conversion runs, so reset and loss of the clock need only cancel it.
 */
#include "adc.h"

namespace zorl {

namespace {

constexpr Access RW = Access::ReadWrite, RO = Access::ReadOnly;
constexpr Field ADCCON_F[] = {{"START", 0},  {"READ_START", 1}, {"CHANNEL", 2, 3},
                              {"SLEEP", 5}, {"FLAG", 6, 1, RO}};
constexpr Field ADCDAT_F[] = {{"DATA", 0, 10, RO}};
constexpr Reg REG_TABLE[] = {
    {"ADCCON", 0x0, 0x20, 0x3f, RW, true, ADCCON_F},
    {"ADCPSR", 0x4, 0, 0xff, RW, true},
    {"ADCDAT", 0x8, 0, 0, RO, true, ADCDAT_F},
};
constexpr RegisterMap REGS(REG_TABLE);
constexpr unsigned ADCCON = REGS.index("ADCCON"), ADCPSR = REGS.index("ADCPSR"),
                   ADCDAT = REGS.index("ADCDAT");
constexpr Field START = REGS.field("ADCCON", "START"),
                READ_START = REGS.field("ADCCON", "READ_START"),
                CHANNEL = REGS.field("ADCCON", "CHANNEL"), SLEEP = REGS.field("ADCCON", "SLEEP"),
                FLAG = REGS.field("ADCCON", "FLAG");
constexpr Field DATA = REGS.field("ADCDAT", "DATA");

}  // namespace

Adc::Adc(Context& ctx)
    : RegisterDevice(ctx, "adc", BASE, SIZE, REGS, {.category = "adc", .gate = "CLKCON bit 12"}),
      done_(ctx, "adc", [this](Time) { finish(); }) {
  on_write(ADCCON, [this](uint32_t v, uint32_t) {
    if (!START(v)) return;
    store(ADCCON, v & ~START.mask());  // taken, or not valid with READ_START
    if (!READ_START(v)) start();
  });
  on_read(ADCDAT, [this] {
    uint32_t v = value(ADCDAT);
    if (!READ_START(value(ADCCON))) return stable(v);
    start();
    return BusValue{v, ctx_.now()};  // the read starts a conversion
  });
  clock.on_change([this](bool on) {
    if (on || !done_.pending()) return;
    done_.cancel();
    ctx_.warn("adc", "the ADC's clock (" + clock.name() +
                         ") was switched off during a conversion: it is abandoned, " +
                         field_name(ADCCON, FLAG) + " stays 0");
  });
  reset();
}

void Adc::set_input(int channel, uint32_t code) {
  // Just the low three bits of the channel count, so channel 9 sets input 1.
  input_[size_t(channel & 7)] = code > MAX_CODE ? MAX_CODE : code;
}

// ADCPSR 19 gives 32 x 20 = 640 cycles.
uint64_t Adc::conversion_cycles() const { return 32 * (uint64_t(value(ADCPSR)) + 1); }

void Adc::start() {
  uint32_t con = value(ADCCON);
  if (SLEEP(con)) {
    ctx_.warn("adc", "conversion started while " + field_name(ADCCON, SLEEP) +
                         " is 1 (standby, as after reset): the converter does not run");
    return;
  }
  if (done_.pending()) return;
  sample_ = input_[CHANNEL.get(con)];
  store(ADCCON, con & ~FLAG.mask());
  done_.schedule_cycles(conversion_cycles());
}

void Adc::finish() {
  // Data and FLAG are stored before the pulse, so a listener on irq finds both in place.
  store(ADCDAT, DATA.put(0, sample_));
  store(ADCCON, value(ADCCON) | FLAG.mask());
  irq.pulse();
}

void Adc::reset() {
  RegisterDevice::reset();
  // Otherwise a conversion begun before the reset would still set FLAG after it. The input levels
  // are kept, as they belong to the board.
  done_.cancel();
}

void Adc::state(StateArchive& a) {
  RegisterDevice::state(a);
  a(irq, input_, sample_, done_);
}

}  // namespace zorl
