// The board's UDA1341TS codec: its L3 control port on three chip pins and
// its audio port at the far end of the chip's IIS lines.
//
// Control. L3DATA on PA9, L3MODE on PB4, L3CLOCK on PB5, watched as levels.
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
// Audio. The codec needs its system clock (CODECLK on PE8) and follows
// LRCK: a low level is the left channel (I2S bus). The DAC, while powered
// and out of reset, plays each frame after polarity, volume (codes 0 and 1
// 0 dB, then 1 dB per step, 62 and up silent), output gain and mute; bass,
// treble, de-emphasis and double speed are stored and reported, not
// applied. Frames that carried samples from the interface are kept as the
// frames played; every clocked frame, silent or not, goes to the optional
// WAV output. The ADC, while powered and out of reset, sends the input
// source: a test tone (left 15 625/32 Hz, right 15 625/48 Hz at 15 625
// frames/s) unless frames were given; given frames start at once or at the
// start of each recording, and silence follows them. The input is taken as
// the level that reaches the converter: the analogue gain stages (ADC gain
// switch, microphone sensitivity, mixer) are stored, not applied.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

#include "../chip/iis.h"
#include "../chip/ports.h"
#include "../core/machine.h"

namespace zorl {

struct StereoFrame {
  int16_t left = 0, right = 0;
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
};

enum class InputCue {
  Now,            // from the next frame on
  EachRecording,  // from its start at the start of every recording
};

class Uda1341 : public IisLink {
 public:
  Uda1341(Machine& m, Ports& ports, Iis& iis);
  ~Uda1341() override;
  Uda1341(const Uda1341&) = delete;
  Uda1341& operator=(const Uda1341&) = delete;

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

  // --- what the codec heard and played ----------------------------------------
  // Frames that carried samples, after the interface has been brought up to now.
  const std::vector<PlayedFrame>& frames();
  const std::vector<L3Byte>& l3_bytes() const { return bytes_; }
  void clear_history();
  // Frames kept at most (the rest are counted, not kept).
  void set_frame_limit(size_t n) { frame_limit_ = n; }
  uint64_t frames_clocked() const { return clocked_; }
  uint64_t timing_violations() const { return timing_violations_; }
  // Frames per second the codec is run at (the interface's frame rate).
  uint64_t rate() const { return iis_.frame_rate(); }

  // --- input --------------------------------------------------------------------
  // `rate`: the frames' own rate (0: the codec's); they are stretched or
  // squeezed to the codec's rate by taking the nearest frame.
  void set_input(std::vector<StereoFrame> frames, uint32_t rate, InputCue cue);
  void set_test_tone();
  static StereoFrame test_tone(uint64_t frame);

  // --- WAV output of everything the codec puts out -------------------------------
  bool open_wav(const std::string& path, std::string* error);
  bool close_wav(std::string* error);  // brings the interface up to now first
  bool wav_open() const { return wav_ != nullptr; }

  // --- IisLink ----------------------------------------------------------------------
  int16_t slot(Time t, bool lrck, int16_t tx, bool tx_valid) override;
  void idle_slots(Time t, Time period, uint64_t n, bool lrck) override;

 private:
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
  void wav_put(StereoFrame f);
  void check_agreement();

  Machine& m_;
  Ports& ports_;
  Iis& iis_;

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
  std::vector<PlayedFrame> frames_;
  size_t frame_limit_ = size_t(1) << 22;
  bool limit_reported_ = false;
  bool clock_reported_ = false;
  uint64_t agreement_key_ = ~uint64_t(0);

  // Input source.
  bool tone_input_ = true;
  std::vector<StereoFrame> input_;
  uint32_t input_rate_ = 0;
  InputCue cue_ = InputCue::Now;
  bool cued_ = false;
  uint64_t adc_frames_ = 0, input_origin_ = 0;

  // WAV output.
  std::FILE* wav_ = nullptr;
  std::string wav_path_;
  uint64_t wav_frames_ = 0;
  uint64_t wav_rate_ = 0;
  bool wav_rate_reported_ = false;
  std::vector<uint8_t> wav_buf_;
};

}  // namespace zorl
