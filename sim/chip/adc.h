// A/D converter, 0x01d40000..0x01d4000b.
//   ADCCON 00  ADCPSR 04  ADCDAT 08 (RO)
//
// One 10-bit converter behind an eight-way multiplexer (AIN0..AIN7,
// ADCCON.CHANNEL). A conversion takes 16 clocks of MCLK / (2 x (ADCPSR + 1)),
// that is 32 x (ADCPSR + 1) MCLK cycles at the MCLK of its start; it takes
// the input's level at its start and, at its end, puts the code in ADCDAT,
// sets ADCCON.FLAG and pulses `irq` ("ADC"). It starts on a write of
// ADCCON.START (which reads 0 again at once: the conversion has begun), or,
// with ADCCON.READ_START, on every read of ADCDAT (that read gives the code
// of the conversion before; START is then not taken). FLAG is 0 from a
// start to its end. A start while a conversion runs is not taken; a start
// in standby (ADCCON.SLEEP, 1 after reset) is not taken and is reported.
//
// The inputs are what the board's wires carry, as 10-bit codes
// (0..1023): set_input feeds one (--adc, the scenario step set-adc); an
// input nothing feeds reads 0. Nothing is known here of what the board
// puts on its AIN pins, so 0 is a choice (a floating input on a real
// board reads whatever it picks up).
//
// The registers are reached only while `clock` (CLKCON bit 12) is up; a
// conversion under way when it goes down is abandoned, and reported.
#pragma once
#include <array>

#include "../core/line.h"
#include "../core/register_device.h"
#include "../core/state.h"

namespace zorl {

class Adc : public RegisterDevice {
 public:
  static constexpr uint32_t BASE = 0x01d40000, SIZE = 0x0c;
  static constexpr int CHANNELS = 8;
  static constexpr uint32_t MAX_CODE = 1023;

  explicit Adc(Context& ctx);

  Line irq{"ADC end of conversion"};

  // What input `channel` carries from now on: a code 0..1023 (larger ones
  // are held at 1023).
  void set_input(int channel, uint32_t code);
  uint32_t input(int channel) const { return input_[size_t(channel & 7)]; }
  // MCLK cycles one conversion takes with the current ADCPSR.
  uint64_t conversion_cycles() const;
  bool converting() const { return done_.pending(); }

  void reset() override;

  void state(StateArchive& a) override;

 private:
  void start();
  void finish();

  std::array<uint32_t, CHANNELS> input_{};
  uint32_t sample_ = 0;  // the level the conversion under way took
  Event done_;
};

}  // namespace zorl
