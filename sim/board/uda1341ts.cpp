#include "uda1341ts.h"

#include <algorithm>
#include <array>

namespace zorl {

namespace {

// L3 timing minima (recollections, see the header).
constexpr Time T_CLOCK_LOW = 250 * NS, T_CLOCK_HIGH = 250 * NS, T_CLOCK_CYCLE = 500 * NS;
constexpr Time T_SETUP = 190 * NS, T_DATA_HOLD = 30 * NS, T_MODE_HOLD = 190 * NS;

constexpr uint8_t CODEC_ADDRESS = 0x05;

// Register image after power-on and after a reset (not confirmed).
constexpr uint8_t STATUS0_DEFAULT = 0x00, STATUS1_DEFAULT = 0x83;
constexpr uint8_t EXT_DEFAULT[8] = {4, 4, 4, 0, 0, 0, 0, 0};

// 10^(-dB/20) in units of 2^-15, for 0..60 dB.
constexpr int32_t GAIN[61] = {
    32768, 29205, 26029, 23198, 20675, 18427, 16423, 14637, 13045, 11627, 10362, 9235, 8231,
    7336,  6538,  5827,  5193,  4629,  4125,  3677,  3277,  2920,  2603,  2320,  2068, 1843,
    1642,  1464,  1305,  1163,  1036,  924,   823,   734,   654,   583,   519,   463,  413,
    368,   328,   292,   260,   232,   207,   184,   164,   146,   130,   116,   104,  92,
    82,    73,    65,    58,    52,    46,    41,    37,    33};

int16_t saturate(int32_t v) { return int16_t(std::clamp(v, -32768, 32767)); }

// 10^(h/40) (h half-decibels) in units of 2^-16, for h from -120 to +66
// (-60 dB to +33 dB), worked out when the simulator is built, so that the
// scaling is the same on every host.
constexpr int MIN_HALF_DB = -120, MAX_HALF_DB = 66;
constexpr double exp_of(double x) {
  // exp(x) = exp(x / 2^10)^(2^10), the small argument by its series.
  double y = x / 1024, term = 1, sum = 1;
  for (int k = 1; k < 12; ++k) {
    term *= y / k;
    sum += term;
  }
  for (int k = 0; k < 10; ++k) sum *= sum;
  return sum;
}
constexpr auto INPUT_GAIN = [] {
  std::array<int64_t, MAX_HALF_DB - MIN_HALF_DB + 1> g{};
  constexpr double LN10_OVER_40 = 2.302585092994045684 / 40;
  for (int h = MIN_HALF_DB; h <= MAX_HALF_DB; ++h)
    g[size_t(h - MIN_HALF_DB)] = int64_t(exp_of(h * LN10_OVER_40) * 65536 + 0.5);
  return g;
}();
static_assert(INPUT_GAIN[size_t(-MIN_HALF_DB)] == 65536, "0 dB leaves a sample as it is");

// The microphone amplifier's codes (EA2 MS) in half-decibels; 111 is not
// used, taken as the largest.
constexpr int MIC_HALF_DB[8] = {-6, 0, 6, 18, 30, 42, 54, 54};
constexpr int IGS_HALF_DB = 12;
// What input 1 is converted with when a source's samples come out as
// they are: MS -3 dB with the ADC gain switch on (+6 dB).
constexpr int REFERENCE_HALF_DB = MIC_HALF_DB[0] + IGS_HALF_DB;
constexpr int SILENT = MIN_HALF_DB - 1;

// sin(2 pi i / n) in units of 2^-30, from its Taylor series on a quarter
// turn: integer arithmetic only, so every host makes the same tone.
int64_t sine_q30(uint64_t i, uint64_t n) {
  constexpr int64_t HALF_PI_Q30 = 1686629713;
  uint64_t q4 = (i % n) * 4;
  unsigned quadrant = unsigned(q4 / n);
  uint64_t r = q4 % n;
  if (quadrant & 1) r = n - r;
  int64_t y = (int64_t((r << 30) / n) * HALF_PI_Q30) >> 30;
  int64_t y2 = (y * y) >> 30;
  int64_t term = y, sum = y;
  for (int k = 1; k <= 4; ++k) {
    term = -((term * y2) >> 30) / ((2 * k) * (2 * k + 1));
    sum += term;
  }
  return quadrant >= 2 ? -sum : sum;
}

const char* format_name(unsigned code) {
  static const char* const N[8] = {"I2S bus", "LSB-justified 16 bits", "LSB-justified 18 bits",
                                   "LSB-justified 20 bits", "MSB-justified",
                                   "LSB-justified 16 bits in, MSB-justified out",
                                   "LSB-justified 18 bits in, MSB-justified out",
                                   "LSB-justified 20 bits in, MSB-justified out"};
  return N[code & 7];
}

}  // namespace

Uda1341::Uda1341(Context& ctx) : ctx_(ctx) {
  l3_data.on_change([this](bool level) { on_data(level); });
  l3_mode.on_change([this](bool level) { on_mode(level); });
  l3_clock.on_change([this](bool level) { on_clock(level); });
  status0_ = STATUS0_DEFAULT;
  defaults();
  sound_ = current();
}

Uda1341::Sound Uda1341::current(bool status0) const {
  return {status0_, status1_, volume_, dsp_, status0, ext_[0], ext_[1], ext_[2]};
}

// --- the registers as the sound hears them -------------------------------------

void Uda1341::changed(bool status0) {
  later_.emplace_back(ctx_.now(), current(status0));
}

// A change at time c shapes the slots that start after c.
void Uda1341::catch_up(Time t) {
  while (!later_.empty() && later_.front().first < t) {
    bool status0 = later_.front().second.status0_written;
    sound_ = later_.front().second;
    later_.pop_front();
    if (status0) agreement_key_ = ~uint64_t(0);
  }
}

void Uda1341::defaults() {
  status1_ = STATUS1_DEFAULT;
  volume_ = 0;
  tone_ = 0;
  dsp_ = 0;
  ext_addr_ = 0;
  std::copy(std::begin(EXT_DEFAULT), std::end(EXT_DEFAULT), ext_);
}

// --- L3 bus ---------------------------------------------------------------------

void Uda1341::violation(const std::string& what, Time seen, Time minimum) {
  ++timing_violations_;
  ctx_.warn("l3-timing", what + " lasted " + std::to_string(seen / NS) + "." +
                           std::to_string(seen % NS / (100 * PS)) + " ns, below " +
                           std::to_string(minimum / NS) +
                           " ns (an unconfirmed minimum: reported, the bit is still taken)");
}

void Uda1341::on_data(bool level) {
  Time now = ctx_.now();
  if (started_ && clock_ && seen_rise_ && now - t_rise_ < T_DATA_HOLD)
    violation("L3DATA hold after the rising clock edge", now - t_rise_, T_DATA_HOLD);
  data_ = level;
  t_data_ = now;
  seen_data_ = true;
}

void Uda1341::on_mode(bool level) {
  Time now = ctx_.now();
  mode_ = level;
  if (!started_) {
    started_ = mode_ && clock_;
    return;
  }
  if (count_ > 0)
    ctx_.warn("l3", "an L3MODE edge ended a byte after " + std::to_string(count_) +
                      " of its 8 bits: the bits are dropped");
  if (rose_since_mode_ && now - t_rise_ < T_MODE_HOLD)
    violation("L3MODE hold after the last rising clock edge", now - t_rise_, T_MODE_HOLD);
  count_ = 0;
  bits_ = 0;
  pulse_ = false;
  rose_since_mode_ = false;
  t_mode_ = now;
}

void Uda1341::on_clock(bool level) {
  Time now = ctx_.now();
  bool was = clock_;
  clock_ = level;
  if (!started_) {
    started_ = mode_ && clock_;
    return;
  }
  if (was == level) return;
  if (!level) {
    if (seen_rise_ && now - t_rise_ < T_CLOCK_HIGH)
      violation("L3CLOCK high phase", now - t_rise_, T_CLOCK_HIGH);
    if (!pulse_ && now - t_mode_ < T_SETUP)
      violation("L3MODE set-up before the first clock pulse", now - t_mode_, T_SETUP);
    pulse_ = true;
    t_fall_ = now;
    seen_fall_ = true;
    return;
  }
  // Rising edge: the codec takes L3DATA.
  if (seen_fall_ && now - t_fall_ < T_CLOCK_LOW)
    violation("L3CLOCK low phase", now - t_fall_, T_CLOCK_LOW);
  if (seen_rise_ && now - t_rise_ < T_CLOCK_CYCLE)
    violation("L3CLOCK cycle", now - t_rise_, T_CLOCK_CYCLE);
  if (pulse_ && seen_data_ && now - t_data_ < T_SETUP)
    violation("L3DATA set-up before the rising clock edge", now - t_data_, T_SETUP);
  t_rise_ = now;
  seen_rise_ = true;
  if (!pulse_) return;  // no pulse began since the MODE edge: no bit
  rose_since_mode_ = true;
  if (data_) bits_ |= 1u << count_;
  if (++count_ == 8) {
    uint8_t b = uint8_t(bits_);
    count_ = 0;
    bits_ = 0;
    deliver(b, !mode_);
  }
}

void Uda1341::codec_event(const char* reg, unsigned value, std::string text) {
  ctx_.emit("codec", {{"reg", reg}, {"value", value}, {"text", std::move(text)}});
}

void Uda1341::deliver(uint8_t b, bool address) {
  bytes_.push_back({ctx_.now(), b, address});
  if (address) {
    int type = (b >> 2) == CODEC_ADDRESS ? (b & 3) : NONE;
    static const char* const TARGET[4] = {"DATA0", "DATA1", "STATUS", "unused type 11"};
    ctx_.emit("l3", {{"byte", unsigned(b)},
                   {"mode", "address"},
                   {"target", type == NONE ? std::string("another device") : std::string(TARGET[b & 3])}});
    if (type == 3) {
      ctx_.warn("codec", "L3 address " + hex32(b) + " selects transfer type 11, which the codec does not use");
      type = NONE;
    }
    selected_ = type;
    data1_reported_ = false;
    return;
  }
  ctx_.emit("l3", {{"byte", unsigned(b)}, {"mode", "data"}});
  switch (selected_) {
    case STATUS: status_byte(b); break;
    case DATA0: data0_byte(b); break;
    case DATA1:
      if (!data1_reported_) {
        data1_reported_ = true;
        ctx_.warn("codec", "L3 clocks after a DATA1 address: the peak-level read-back is not modelled, "
                         "the codec does not drive L3DATA");
      }
      break;
    default: break;  // addressed to another device
  }
}

void Uda1341::status_byte(uint8_t b) {
  if (!(b & 0x80)) {
    bool reset = b & 0x40;
    if (reset) defaults();
    status0_ = b;
    static const unsigned SC[4] = {512, 384, 256, 0};
    codec_event("status0", b,
                std::string(reset ? "reset; " : "") + "system clock " +
                    (SC[(b >> 4) & 3] ? std::to_string(SC[(b >> 4) & 3]) + " fs" : std::string("code 11")) +
                    ", " + format_name(b >> 1) + (b & 1 ? ", DC filter on" : ", DC filter off"));
    if (((b >> 4) & 3) == 3) ctx_.warn("codec", "status 0 system clock code 11 is not used by the codec");
    if (b & 1) ctx_.warn("codec", "the ADC's DC filter is switched on: not modelled");
    changed(true);
    return;
  }
  status1_ = b;
  changed();
  codec_event("status1", b,
              std::string("DAC ") + (b & 1 ? "on" : "off") + ", ADC " + (b & 2 ? "on" : "off") +
                  (b & 0x40 ? ", DAC gain +6 dB" : "") + (b & 0x20 ? ", ADC gain +6 dB" : "") +
                  (b & 0x10 ? ", ADC inverted" : "") + (b & 0x08 ? ", DAC inverted" : "") +
                  (b & 0x04 ? ", double speed" : ""));
  if (b & 0x04) ctx_.warn("codec", "double-speed playback (status 1 bit 2) is not modelled");
}

void Uda1341::data0_byte(uint8_t b) {
  switch (b >> 6) {
    case 0:
      volume_ = b & 0x3f;
      changed();
      codec_event("volume", volume_,
                  attenuation_db() < 0 ? std::string("silent")
                                       : "attenuation " + std::to_string(attenuation_db()) + " dB");
      return;
    case 1:
      tone_ = b & 0x3f;
      codec_event("tone", tone_,
                  "bass boost " + std::to_string(tone_ >> 2) + ", treble " + std::to_string(tone_ & 3));
      if ((dsp_ & 3) && tone_) ctx_.warn("codec", "bass and treble are stored, not applied to the sound");
      return;
    case 2:
      dsp_ = b & 0x3f;
      changed();
      codec_event("dsp", dsp_,
                  std::string(muted() ? "muted" : "not muted") + ", de-emphasis " +
                      std::to_string((dsp_ >> 3) & 3) + ", mode " + std::to_string(dsp_ & 3) +
                      ", peak detection " + (dsp_ & 0x20 ? "after" : "before") + " the tone stage");
      if ((dsp_ >> 3) & 3) ctx_.warn("codec", "de-emphasis is stored, not applied to the sound");
      if ((dsp_ & 3) && tone_) ctx_.warn("codec", "bass and treble are stored, not applied to the sound");
      return;
    default:
      if ((b & 0xe0) == 0xe0) {
        ext_[ext_addr_] = b & 0x1f;
        codec_event("extended", ext_[ext_addr_],
                    "extended register " + std::to_string(ext_addr_) + " = " + std::to_string(b & 0x1f));
        if (ext_addr_ <= 2) changed();  // the mixer and the microphone amplifier shape the input
        if (ext_addr_ == 2 && ((b >> 2) & 7) == 7)
          ctx_.warn("codec", "microphone sensitivity code 111 (EA2) is not used by the codec");
        if ((ext_addr_ == 4 && (b & 3)) || (ext_addr_ == 5 && (b & 0x1f))) {
          if (!input2_gain_reported_)
            ctx_.warn("not-modelled", "the channel 2 input amplifier gain (EA4, EA5) is stored, "
                                      "not applied to input 2");
          input2_gain_reported_ = true;
        }
        if (ext_addr_ == 4 && (b & 0x10) && !agc_reported_) {
          agc_reported_ = true;
          ctx_.warn("not-modelled", "the codec's AGC (EA4 bit 4) is stored, not applied");
        }
      } else if ((b & 0xf8) == 0xc0) {
        ext_addr_ = b & 7;
        codec_event("extended-address", ext_addr_, "extended register " + std::to_string(ext_addr_));
      } else {
        ctx_.warn("codec", "DATA0 byte " + hex32(b) + " matches no register (110xxxxx other than 11000aaa)");
      }
      return;
  }
}

int Uda1341::attenuation_db(uint8_t volume) {
  if (volume >= 62) return -1;
  return volume <= 1 ? 0 : volume - 1;
}

int Uda1341::attenuation_db() const { return attenuation_db(volume_); }

int16_t Uda1341::dac_out(const Sound& r, int16_t s) {
  if (r.dsp & 4) return 0;  // muted
  int db = attenuation_db(r.volume);
  if (db < 0) return 0;
  int32_t v = s;
  if (r.status1 & 0x08) v = -v;
  int32_t g = GAIN[db];
  int32_t mag = ((v < 0 ? -v : v) * g + (1 << 14)) >> 15;
  v = v < 0 ? -mag : mag;
  if (r.status1 & 0x40) v *= 2;
  return saturate(v);
}

int16_t Uda1341::dac_sample(int16_t s) const {
  return dac_out({status0_, status1_, volume_, dsp_, false}, s);
}

// --- audio ------------------------------------------------------------------------

bool Uda1341::clocked() {
  bool on = format_.codeclk_hz != 0;
  if (on) {
    clock_reported_ = false;
  } else if (!clock_reported_) {
    clock_reported_ = true;
    ctx_.warn("codec", "LRCK reaches the codec but its system clock does not (CODECLK: its pin "
                       "in that function, the IIS prescaler on): it converts nothing");
  }
  return on;
}

bool Uda1341::dac_running() { return (sound_.status1 & 1) && !(sound_.status0 & 0x40) && clocked(); }
bool Uda1341::adc_running() { return (sound_.status1 & 2) && !(sound_.status0 & 0x40) && clocked(); }

void Uda1341::check_agreement() {
  uint64_t codeclk = format_.codeclk_hz, fs = format_.frame_rate;
  unsigned sc_code = (sound_.status0 >> 4) & 3, fmt = (sound_.status0 >> 1) & 7;
  uint64_t key = codeclk ^ (fs << 32) ^ (uint64_t(sc_code) << 60) ^ (uint64_t(fmt) << 56) ^
                 (uint64_t(format_.msb_justified) << 55);
  if (key == agreement_key_) return;
  agreement_key_ = key;
  static const unsigned SC[4] = {512, 384, 256, 0};
  unsigned sc = SC[sc_code];
  if (codeclk && sc && codeclk / sc != fs)
    ctx_.warn("codec", "the codec's system clock setting (" + std::to_string(sc) + " fs of " +
                         std::to_string(codeclk) + " Hz = " + std::to_string(codeclk / sc) +
                         " frames/s) disagrees with the interface's " + std::to_string(fs) +
                         " frames/s: on the board the sound is distorted");
  bool codec_msb = fmt == 4;
  if ((fmt != 0 && !codec_msb) || codec_msb != format_.msb_justified)
    ctx_.warn("codec", std::string("the codec expects ") + format_name(fmt) + " data, the interface sends " +
                         (format_.msb_justified ? "MSB-justified" : "IIS-compatible") +
                         " data: on the board the samples are garbled");
}

StereoFrame Uda1341::test_tone(uint64_t frame) {
  // The two tones meet again every 96 frames: one period, computed once.
  static const auto PERIOD = [] {
    std::array<StereoFrame, 96> p;
    for (uint64_t n = 0; n < p.size(); ++n)
      p[n] = {int16_t((sine_q30(n, 32) * 8192) >> 30), int16_t((sine_q30(n, 48) * 8192) >> 30)};
    return p;
  }();
  return PERIOD[frame % PERIOD.size()];
}

int Uda1341::input_gain_half_db(const Sound& r, int input) {
  unsigned mode = r.ext2 & 3;
  if ((mode == 1 && input != 1) || (mode == 2 && input != 2)) return SILENT;
  int g = (input == 1 ? MIC_HALF_DB[(r.ext2 >> 2) & 7] : 0) +
          (r.status1 & 0x20 ? IGS_HALF_DB : 0) - REFERENCE_HALF_DB;
  if (mode == 3) {
    unsigned code = (input == 1 ? r.ext0 : r.ext1) & 0x1f;
    if (code == 31) return SILENT;
    g -= int(3 * code);
  }
  if (mode == 0) g -= 12;  // half the difference: -6 dB each
  return g < MIN_HALF_DB ? SILENT : g;
}

int Uda1341::input_gain_half_db(int input) const {
  return input_gain_half_db(current(), input);
}

int16_t Uda1341::scale(int16_t s, int half_db) {
  if (half_db == 0) return s;
  if (half_db < MIN_HALF_DB) return 0;
  if (half_db > MAX_HALF_DB) half_db = MAX_HALF_DB;
  int64_t v = (int64_t(s) * INPUT_GAIN[size_t(half_db - MIN_HALF_DB)] + 32768) >> 16;
  return int16_t(std::clamp<int64_t>(v, -32768, 32767));
}

StereoFrame Uda1341::next_input() {
  uint64_t n = adc_frames_++;
  StereoFrame in1 = input_ ? input_->frame(n, format_.frame_rate) : test_tone(n);
  int g1 = input_gain_half_db(sound_, 1), g2 = input_gain_half_db(sound_, 2);
  if (g2 < MIN_HALF_DB) return {scale(in1.left, g1), scale(in1.right, g1)};
  StereoFrame in2 = input2_ ? input2_->frame(n, format_.frame_rate) : StereoFrame{};
  // Each input at its own gain; double differential takes input 2 in antiphase.
  int sign = (sound_.ext2 & 3) == 0 ? -1 : 1;
  auto mix = [&](int16_t a, int16_t b) {
    return saturate(int32_t(scale(a, g1)) + sign * int32_t(scale(b, g2)));
  };
  return {mix(in1.left, in2.left), mix(in1.right, in2.right)};
}

int16_t Uda1341::adc_out(int16_t s) const {
  if (sound_.status1 & 0x10) return saturate(-int32_t(s));
  return s;
}

int16_t Uda1341::slot(Time t, bool lrck, int16_t tx, bool tx_valid) {
  catch_up(t);
  if (!lrck) {
    // A left slot begins a frame; a frame whose right slot never came ends here.
    if (have_left_) finish_frame(t, 0, false);
    have_left_ = true;
    left_ = tx;
    left_valid_ = tx_valid;
    adc_frame_ = next_input();
    return adc_running() ? adc_out(adc_frame_.left) : 0;
  }
  if (!have_left_) {
    left_ = 0;
    left_valid_ = false;
    adc_frame_ = next_input();
  }
  have_left_ = false;
  finish_frame(t, tx, tx_valid);
  return adc_running() ? adc_out(adc_frame_.right) : 0;
}

void Uda1341::idle_slots(Time t, Time period, uint64_t n, bool lrck) {
  // A frame in progress, or a right slot that starts the run.
  if (n > 0 && (have_left_ || lrck)) {
    slot(t, lrck, 0, false);
    t += period;
    --n;
    lrck = !lrck;
  }
  if (n > 0 && lrck) {
    slot(t, lrck, 0, false);
    t += period;
    --n;
    lrck = !lrck;
  }
  // Whole silent frames, left slot first.
  uint64_t whole = n / 2;
  if (whole > 0) {
    catch_up(t);
    clocked_ += whole;
    adc_frames_ += whole;
    if (output_) {
      clocked();
      // (Muted while the board runs again what it played once: reverse execution.)
      if (!ctx_.trace().muted()) output_->silence(whole, format_.frame_rate);
    }
    t += 2 * whole * period;
    n -= 2 * whole;
  }
  if (n > 0) slot(t, lrck, 0, false);
}

void Uda1341::finish_frame(Time t, int16_t right, bool right_valid) {
  ++clocked_;
  StereoFrame in{left_, right}, out{};
  bool playing = dac_running();
  if (playing) {
    check_agreement();
    out = {dac_out(sound_, in.left), dac_out(sound_, in.right)};
  }
  if (ctx_.trace().muted()) return;  // played once already: reverse execution runs it again
  if (output_) output_->output(out, format_.frame_rate);
  if (playing && (left_valid_ || right_valid) && played_) played_->played({t, in, out});
}

void Uda1341::state(StateArchive& a) {
  a(l3_data, l3_mode, l3_clock, format_, sound_, later_, data_, mode_, clock_, started_, pulse_);
  a(bits_, count_, rose_since_mode_, t_mode_, t_fall_, t_rise_, t_data_, seen_fall_, seen_rise_,
    seen_data_, timing_violations_, bytes_, selected_, status0_, status1_, volume_, tone_, dsp_,
    ext_addr_, ext_, data1_reported_, have_left_, left_valid_, left_, adc_frame_, clocked_,
    clock_reported_, adc_frames_, input2_gain_reported_, agc_reported_);
}

}  // namespace zorl
