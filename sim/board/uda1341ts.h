// The board's UDA1341TS codec: its L3 control port on three chip pins and
// its audio port at the far end of the chip's IIS lines.
//
// Control. L3DATA, L3MODE and L3CLOCK, three chip pins watched as levels.
// A byte is eight clock pulses, least significant bit first, each bit taken
// on the rising edge of L3CLOCK; L3MODE low marks an address byte, high a
// data byte. Every L3MODE edge starts a new byte, so a MODE pulse between
// data bytes and a MODE line held high between them both work; bits begin
// only with a clock pulse that starts after the edge. The bus counts as
// started once both MODE and CLOCK have been high (its idle state), which
// keeps the pins' first configuration from reading as bits.
// Address byte: bits 7:2 the device (000101 is this codec), bits 1:0 the
// type: 00 DATA0, 01 DATA1 (a read-back, not modelled), 10 STATUS. Another
// device address deselects the codec until it is addressed again. Data
// bytes go to the selected type for as long as no new address comes:
//   STATUS: bit 7 = 0 status 0 (reset 6, system clock 5:4 = 512/384/256 fs,
//           input format 3:1, DC filter 0); bit 7 = 1 status 1 (DAC gain 6,
//           ADC gain 5, ADC polarity 4, DAC polarity 3, double speed 2, ADC
//           power 1, DAC power 0).
//   DATA0:  00vvvvvv volume, 01bbbbtt bass/treble, 10pddmMM peak position,
//           de-emphasis, mute, mode; 11000aaa selects extended register
//           aaa; 111ddddd writes it.
// A status 0 byte with the reset bit set returns every other register to
// its default and holds the converters stopped until a byte clears the bit.
// The register defaults here are a plausible image, not confirmed ones.
// The L3 timing minima (clock phases 250 ns, cycle 500 ns, set-up 190 ns,
// data hold 30 ns) are recollections, not confirmed figures: violations
// are reported, never enforced.
//
// Audio. The codec needs its system clock (CODECLK) and follows LRCK: a low
// level is the left channel (I2S bus). It hears the interface one way: the
// interface delivers its slots (IisLink), lazily and in time order, and the
// codec applies each register change to the slots after it. The DAC, while
// powered and out of reset, plays each frame after polarity, volume (codes
// 0 and 1 0 dB, then 1 dB per step, 62 and up silent), output gain and
// mute; bass, treble, de-emphasis and double speed are stored and
// reported, not applied. Frames that carried samples from the interface go
// to the `played` sink; every clocked frame, silent or not, to the optional
// `output` sink (a recording of the line output). The ADC, while powered
// and out of reset, sends its input: a source given with set_input (asked
// for frame after frame by its index since power-on), else a test tone
// (left 15 625/32 Hz, right 15 625/48 Hz at 15 625 frames/s).
//
// The ADC's two stereo inputs: input 1 (VINL1/VINR1), taken here as the
// board's microphone, is `set_input`'s source (the test tone without one);
// input 2 (VINL2/VINR2), taken as its line-in jack, is `set_input2`'s
// (silence without one: nothing plugged in). The mixer mode (EA2 MM)
// picks what is converted: 01 input 1, 10 input 2, 11 both, each scaled
// by its mixer gain (EA0 MA, EA1 MB: 1.5 dB a step down from 0 dB, 31
// silent), and summed; 00 (double differential) half the difference of
// input 1 and input 2. Input 1 goes through the microphone amplifier (EA2
// MS: -3, 0, +3, +9, +15, +21, +27 dB; 111, not used, as +27), both through
// the ADC gain switch (STATUS 1 IGS, +6 dB); input 2's own amplifier gain
// (EA4, EA5) and the AGC are stored and reported, not applied. A source's
// level is taken as what is converted with input 1 at MS -3 dB and IGS on
// (the setting the board's firmware records with): those codes leave the
// samples exactly as given, and every other setting scales them by its
// difference in dB (in half-dB steps), saturating at full scale.
//
// Lines: `l3_data`, `l3_mode`, `l3_clock`, the L3 pins' levels.
#pragma once
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "../chip/iis.h"
#include "../core/context.h"
#include "../core/line.h"
#include "../core/state.h"

namespace zorl {

struct StereoFrame {
  int16_t left = 0, right = 0;
  void state(StateArchive& a) { a(left, right); }
  friend bool operator==(const StereoFrame&, const StereoFrame&) = default;
};

struct PlayedFrame {
  Time t = 0;        // start of the frame's right-channel slot
  StereoFrame in;    // the samples the interface sent
  StereoFrame out;   // what the DAC made of them
};

struct L3Byte {
  Time t = 0;
  uint8_t value = 0;
  bool address = false;
  void state(StateArchive& a) { a(t, value, address); }
};

// Where the codec's sound goes.
class CodecSink {
 public:
  virtual ~CodecSink() = default;
  // A frame the DAC played that carried samples from the interface.
  virtual void played(const PlayedFrame& f) = 0;
};
class CodecOutput {
 public:
  virtual ~CodecOutput() = default;
  // Every clocked frame of the line output, at `rate` frames a second;
  // `silent` frames of nothing at once where the interface sent nothing.
  virtual void output(const StereoFrame& f, uint64_t rate) = 0;
  virtual void silence(uint64_t frames, uint64_t rate) = 0;
};
// What reaches the ADC: frame `n` (counted since power-on) at `rate`.
class CodecInput {
 public:
  virtual ~CodecInput() = default;
  virtual StereoFrame frame(uint64_t n, uint64_t rate) = 0;
};

class Uda1341 : public IisLink {
 public:
  explicit Uda1341(Context& ctx);
  Uda1341(const Uda1341&) = delete;
  Uda1341& operator=(const Uda1341&) = delete;

  Line l3_data{"L3DATA"}, l3_mode{"L3MODE"}, l3_clock{"L3CLOCK"};

  // --- registers --------------------------------------------------------------
  enum Type { DATA0 = 0, DATA1 = 1, STATUS = 2, NONE = -1 };
  int selected() const { return selected_; }
  uint8_t status0() const { return status0_; }
  uint8_t status1() const { return status1_; }
  uint8_t volume_code() const { return volume_; }
  uint8_t tone() const { return tone_; }        // the 01bbbbtt register's low six bits
  uint8_t dsp() const { return dsp_; }          // the 10pddmMM register's low six bits
  uint8_t extended(int i) const { return ext_[i & 7]; }
  uint8_t extended_address() const { return ext_addr_; }
  bool in_reset() const { return status0_ & 0x40; }
  bool dac_on() const { return status1_ & 1; }
  bool adc_on() const { return status1_ & 2; }
  bool muted() const { return dsp_ & 4; }
  // Attenuation of the current volume code in dB; -1 means silent.
  int attenuation_db() const;
  // The volume and the output stages applied to one sample.
  int16_t dac_sample(int16_t s) const;

  // --- what the codec heard and where its sound goes -----------------------------
  const std::vector<L3Byte>& l3_bytes() const { return bytes_; }
  void clear_l3_bytes() { bytes_.clear(); }
  uint64_t frames_clocked() const { return clocked_; }
  uint64_t timing_violations() const { return timing_violations_; }
  // Frames per second the codec is run at (the interface's frame rate).
  uint64_t rate() const { return format_.frame_rate; }
  void set_played_sink(CodecSink* s) { played_ = s; }
  void set_output(CodecOutput* o) { output_ = o; }

  // --- input --------------------------------------------------------------------
  // Input 1 (the microphone); nullptr: the test tone.
  void set_input(CodecInput* in) { input_ = in; }
  // Input 2 (line-in); nullptr: silence.
  void set_input2(CodecInput* in) { input2_ = in; }
  // The gain from a source's samples to the converted ones, in half-dB
  // steps, for input 1 or 2 under the current registers (mixer gain
  // included where the mixer mode applies it).
  int input_gain_half_db(int input) const;
  // `s` scaled by `half_db` half-decibels, rounded, saturated.
  static int16_t scale(int16_t s, int half_db);
  // ADC frames made since power-on (the index of the next one asked for).
  uint64_t adc_frames() const { return adc_frames_; }
  static StereoFrame test_tone(uint64_t frame);

  // --- IisLink ----------------------------------------------------------------------
  void format(const IisFormat& f) override { format_ = f; }
  // Its registers, the L3 bus's decoder and the slots' progress (state.h).
  void state(StateArchive& a);
  int16_t slot(Time t, bool lrck, int16_t tx, bool tx_valid) override;
  void idle_slots(Time t, Time period, uint64_t n, bool lrck) override;

 private:
  // The registers that shape the sound, as of some moment.
  struct Sound {
    uint8_t status0 = 0, status1 = 0, volume = 0, dsp = 0;
    bool status0_written = false;  // the system clock or format may have changed
    uint8_t ext0 = 0, ext1 = 0, ext2 = 0;  // mixer gains, sensitivity and mode
    void state(StateArchive& a) {
      a(status0, status1, volume, dsp, status0_written, ext0, ext1, ext2);
    }
  };
  static int input_gain_half_db(const Sound& r, int input);
  Sound current(bool status0 = false) const;
  static int attenuation_db(uint8_t volume);
  static int16_t dac_out(const Sound& r, int16_t s);
  // Register changes not yet reached by the slots delivered.
  void changed(bool status0 = false);
  void catch_up(Time t);

  // L3
  void on_mode(bool level);
  void on_clock(bool level);
  void on_data(bool level);
  void violation(const std::string& what, Time seen, Time minimum);
  void deliver(uint8_t byte, bool address);
  void status_byte(uint8_t b);
  void data0_byte(uint8_t b);
  void defaults();
  void codec_event(const char* reg, unsigned value, std::string text);
  // audio
  bool clocked();
  bool dac_running();
  bool adc_running();
  StereoFrame next_input();
  int16_t adc_out(int16_t s) const;
  void finish_frame(Time t, int16_t right, bool right_valid);
  void check_agreement();

  Context& ctx_;
  IisFormat format_;
  Sound sound_;                               // what the slots delivered so far were played with
  std::deque<std::pair<Time, Sound>> later_;  // register changes the slots have not reached

  // L3 lines and decoder.
  bool data_ = false, mode_ = false, clock_ = false;
  bool started_ = false;  // the bus has been idle (MODE and CLOCK high)
  bool pulse_ = false;    // a clock pulse began since the last MODE edge
  unsigned bits_ = 0, count_ = 0;
  bool rose_since_mode_ = false;
  Time t_mode_ = 0, t_fall_ = 0, t_rise_ = 0, t_data_ = 0;
  bool seen_fall_ = false, seen_rise_ = false, seen_data_ = false;
  uint64_t timing_violations_ = 0;
  std::vector<L3Byte> bytes_;

  // Registers.
  int selected_ = NONE;
  uint8_t status0_ = 0, status1_ = 0, volume_ = 0, tone_ = 0, dsp_ = 0, ext_addr_ = 0;
  uint8_t ext_[8] = {};
  bool data1_reported_ = false;

  // Audio.
  bool have_left_ = false, left_valid_ = false;
  int16_t left_ = 0;
  StereoFrame adc_frame_;
  uint64_t clocked_ = 0;
  bool clock_reported_ = false;
  uint64_t agreement_key_ = ~uint64_t(0);
  uint64_t adc_frames_ = 0;
  CodecSink* played_ = nullptr;
  CodecOutput* output_ = nullptr;
  CodecInput* input_ = nullptr;
  CodecInput* input2_ = nullptr;
  bool input2_gain_reported_ = false, agc_reported_ = false;
};

}  // namespace zorl
