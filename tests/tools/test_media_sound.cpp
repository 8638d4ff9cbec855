// zorl-media's sound path: decoding any format through libsndfile, the
// band-limited resampling to the player's rate, the loudness meter and
// true-peak limit, and the clip's size, fades and padding.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>

#include "sound.h"
#include "tools/media_inputs.h"

using namespace zorl::media;
using namespace zorl::test;

namespace {

double energy(const std::vector<float>& lr, size_t from = 0, size_t to = SIZE_MAX) {
  to = std::min(to, lr.size());
  double e = 0;
  for (size_t i = from; i < to; ++i) e += double(lr[i]) * lr[i];
  return e;
}

// A linear sweep, faded in and out over 50 ms so that its ends are no
// clicks (whose spectrum would reach into every band).
Stereo sweep(double rate, double f0, double f1, double seconds, double amplitude) {
  Stereo s{rate, {}};
  const size_t n = size_t(seconds * rate);
  const double fade = 0.05 * rate;
  double phase = 0;
  for (size_t i = 0; i < n; ++i) {
    const double f = f0 + (f1 - f0) * double(i) / double(n);
    phase += TWO_PI * f / rate;
    const double edge = std::min({1.0, double(i) / fade, double(n - 1 - i) / fade});
    const float v = float(amplitude * (0.5 - 0.5 * std::cos(3.141592653589793 * edge)) * std::sin(phase));
    s.lr.push_back(v);
    s.lr.push_back(v);
  }
  return s;
}

// The frequency of a tone from the spacing of its rising zero crossings,
// interpolated between samples, over one channel of interleaved samples.
double tone_frequency(const std::vector<int16_t>& lr, size_t from, size_t to, double rate) {
  double first = -1, last = -1;
  int crossings = 0;
  for (size_t i = from + 1; i < to; ++i) {
    const double a = lr[2 * (i - 1)], b = lr[2 * i];
    if (a < 0 && b >= 0) {
      const double t = double(i - 1) + (-a) / (b - a);
      if (first < 0) first = t;
      last = t;
      ++crossings;
    }
  }
  return crossings > 1 ? double(crossings - 1) * rate / (last - first) : 0;
}

Stereo as_stereo(const std::vector<int16_t>& s) {
  Stereo out{CLIP_RATE, {}};
  for (int16_t v : s) out.lr.push_back(float(v) / 32768.f);
  return out;
}

std::vector<int16_t> clip_samples(const std::vector<uint8_t>& bytes) {
  std::vector<int16_t> s;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) s.push_back(int16_t(bytes[i] | bytes[i + 1] << 8));
  return s;
}

}  // namespace

TEST(MediaResample, NothingAboveTheNewNyquistFoldsBackIntoTheClip) {
  // A sweep from 8 kHz to 20 kHz at 44.1 kHz lies wholly above 7 812.5 Hz;
  // a resampler without a proper low-pass would fold it back down into the
  // band. What comes out must be at least 90 dB below what went in.
  const Stereo in = sweep(44100, 8000, 20000, 2.0, 0.5);
  const Stereo out = resample(in, CLIP_RATE);
  ASSERT_NEAR(double(out.frames()), 2.0 * CLIP_RATE, 2);
  const double in_power = energy(in.lr) / double(in.lr.size());
  const double out_power = energy(out.lr) / double(out.lr.size());
  EXPECT_LT(10 * std::log10(out_power / in_power), -90.0);
}

TEST(MediaResample, TheBandBelowSevenKilohertzPassesUntouched) {
  const Stereo in = sweep(44100, 100, 7000, 2.0, 0.5);
  const Stereo out = resample(in, CLIP_RATE);
  // Away from the ends, where the filter starts and stops.
  const double in_power = energy(in.lr, 2 * 4410, in.lr.size() - 2 * 4410) / double(in.lr.size() - 4 * 4410);
  const double out_power = energy(out.lr, 2 * 1563, out.lr.size() - 2 * 1563) / double(out.lr.size() - 4 * 1563);
  EXPECT_NEAR(10 * std::log10(out_power / in_power), 0.0, 0.1);
}

// A 1 kHz tone in many formats, rates, depths and channel counts comes out
// at 1 kHz in both channels.
struct ToneCase {
  const char* name;
  int format;
  int rate;
  int channels;
};

class MediaToneFormats : public ::testing::TestWithParam<ToneCase> {};

TEST_P(MediaToneFormats, AThousandHertzToneKeepsItsFrequency) {
  const ToneCase& c = GetParam();
  const std::string dir = media_temp_dir(std::string("tone-") + c.name);
  const std::string path = dir + "/tone." + c.name;
  write_tone(path, c.format, c.rate, 1000.0, 3.0, 0.5, c.channels);
  ClipOptions o;
  o.bytes = 2 * CLIP_BYTES_PER_SECOND;  // two seconds
  ClipReport r;
  const auto s = clip_samples(make_clip(path, o, &r));
  ASSERT_EQ(s.size(), size_t(o.bytes / 2));
  EXPECT_EQ(r.info.rate, c.rate);
  EXPECT_EQ(r.info.channels, c.channels);
  EXPECT_TRUE(r.cut);
  EXPECT_FALSE(r.padded);
  const double f = tone_frequency(s, CLIP_RATE / 4, CLIP_RATE * 3 / 2, CLIP_RATE);
  EXPECT_NEAR(f, 1000.0, 0.5) << c.name;
  // Mono and multi-channel files reach both sides alike.
  std::vector<int16_t> right(s.begin() + 1, s.end());
  EXPECT_NEAR(tone_frequency(right, CLIP_RATE / 4, CLIP_RATE * 3 / 2 - 1, CLIP_RATE), 1000.0, 0.5);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, MediaToneFormats,
    ::testing::Values(ToneCase{"wav", WAV16, 44100, 2}, ToneCase{"u8.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 8000, 1},
                      ToneCase{"f32.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 96000, 2},
                      ToneCase{"flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 48000, 2},
                      ToneCase{"ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 22050, 1},
                      ToneCase{"opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, 48000, 2},
                      ToneCase{"mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 44100, 2},
                      ToneCase{"6ch.wav", WAV16, 32000, 6}),
    [](const auto& info) {
      std::string n = info.param.name;
      std::replace(n.begin(), n.end(), '.', '_');
      return n;
    });

TEST(MediaLoudness, TheMeterReadsAToneAtItsKnownLoudness) {
  // A 1 kHz sine at -20 dBFS in both channels measures -20 LUFS (the
  // K-weighting is within a few hundredths of a dB of flat at 1 kHz), at
  // any rate.
  for (double rate : {48000.0, 44100.0, double(CLIP_RATE)}) {
    Stereo s{rate, {}};
    for (size_t i = 0; i < size_t(rate * 3); ++i) {
      const float v = float(0.1 * std::sin(TWO_PI * 1000.0 * double(i) / rate));
      s.lr.push_back(v);
      s.lr.push_back(v);
    }
    EXPECT_NEAR(loudness_lufs(s), -20.0, 0.15) << rate;
  }
  // The high-pass weighting: 20 Hz counts for much less than 1 kHz.
  Stereo low{48000, {}};
  for (size_t i = 0; i < 48000 * 3; ++i) {
    const float v = float(0.1 * std::sin(TWO_PI * 20.0 * double(i) / 48000));
    low.lr.push_back(v);
    low.lr.push_back(v);
  }
  EXPECT_LT(loudness_lufs(low), -30.0);
  EXPECT_TRUE(std::isinf(loudness_lufs(Stereo{CLIP_RATE, std::vector<float>(2 * CLIP_RATE, 0.f)})));
}

TEST(MediaLoudness, TruePeakSeesThePeaksBetweenTheSamples) {
  // A sine at a quarter of the rate, sampled 45 degrees off its peaks: every
  // sample is at 0.707, the wave itself reaches 1.
  Stereo s{CLIP_RATE, {}};
  for (int i = 0; i < 4000; ++i) {
    const float v = float(std::sin(TWO_PI * i / 4.0 + TWO_PI / 8));
    s.lr.push_back(v);
    s.lr.push_back(v);
  }
  const float sample_peak = *std::max_element(s.lr.begin(), s.lr.end());
  EXPECT_NEAR(sample_peak, 0.7071, 0.001);
  EXPECT_NEAR(true_peak(s), 1.0, 0.02);
}

TEST(MediaLoudness, AQuietAndALoudFileComeOutEquallyLoudBelowTheCeiling) {
  // Music-like: a chord with a beat, one file 30 dB below the other, the
  // loud one with square-ish peaks that overshoot between samples.
  const std::string dir = media_temp_dir("loudness");
  auto music = [](double gain, bool squared) {
    return [=](long i, int ch) {
      const double t = double(i) / 44100;
      const double beat = 0.6 + 0.4 * std::pow(std::sin(TWO_PI * 2 * t), 2);
      double v = 0;
      for (double f : {220.0, 277.2, 329.6, 440.0 * (ch ? 1.01 : 1.0)}) v += std::sin(TWO_PI * f * t);
      v = squared ? std::clamp(v * 0.9, -1.0, 1.0) : v / 4;
      return gain * beat * v;
    };
  };
  write_sound(dir + "/quiet.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 44100, 2, 44100 * 12, music(0.03, false));
  write_sound(dir + "/loud.wav", WAV16, 44100, 2, 44100 * 12, music(0.99, true));
  ClipOptions o;
  o.bytes = 620878;
  ClipReport quiet, loud;
  const Stereo q = as_stereo(clip_samples(make_clip(dir + "/quiet.flac", o, &quiet)));
  const Stereo l = as_stereo(clip_samples(make_clip(dir + "/loud.wav", o, &loud)));
  const double lq = loudness_lufs(q), ll = loudness_lufs(l);
  EXPECT_NEAR(lq, ll, 1.0);
  EXPECT_NEAR(lq, TARGET_LUFS, 0.5);
  EXPECT_NEAR(ll, TARGET_LUFS, 0.5);
  EXPECT_LE(to_db(true_peak(l)), CEILING_DBTP + 0.1);
  EXPECT_LE(to_db(true_peak(q)), CEILING_DBTP + 0.1);
  EXPECT_GT(quiet.gain_db, 20.0);
  EXPECT_LT(loud.gain_db, 0.0);
}

TEST(MediaClip, ASongShorterThanItsSlotIsPaddedWithSilenceAndSaysSo) {
  const std::string dir = media_temp_dir("short");
  write_tone(dir + "/short.wav", WAV16, 44100, 440.0, 1.0, 0.5);
  ClipOptions o;
  o.bytes = 45002;  // 11 250 frames and a lone left sample
  ClipReport r;
  const auto bytes = make_clip(dir + "/short.wav", o, &r);
  ASSERT_EQ(bytes.size(), 45002u);
  const auto s = clip_samples(bytes);
  EXPECT_FALSE(r.padded);  // 1 s fills 0.72 s
  EXPECT_TRUE(r.cut);

  o.bytes = 4 * CLIP_BYTES_PER_SECOND + 2;
  const auto long_slot = clip_samples(make_clip(dir + "/short.wav", o, &r));
  ASSERT_EQ(long_slot.size(), size_t(o.bytes / 2));
  EXPECT_TRUE(r.padded);
  EXPECT_FALSE(r.cut);
  EXPECT_NEAR(r.sound_seconds, 1.0, 0.01);
  // After the song, exact silence (no dither noise) to the last sample.
  const size_t song_end = 2 * size_t(CLIP_RATE) + 2 * 100;
  EXPECT_TRUE(std::all_of(long_slot.begin() + long(song_end), long_slot.end(), [](int16_t v) { return v == 0; }));
  EXPECT_GT(energy(as_stereo(long_slot).lr, 0, 2 * size_t(CLIP_RATE)), 100.0);
}

TEST(MediaClip, TheSlotsEndFadesOutAndAMidSongStartFadesIn) {
  const std::string dir = media_temp_dir("fades");
  // 440 Hz for the first five seconds, then 880 Hz.
  write_sound(dir + "/two.wav", WAV16, 48000, 2, 48000 * 20, [](long i, int) {
    const double t = double(i) / 48000;
    return 0.5 * std::sin(TWO_PI * (t < 5 ? 440.0 : 880.0) * t);
  });
  ClipOptions o;
  o.bytes = 495616;  // 7.9 s
  o.from = parse_time("0:05.5");
  ClipReport r;
  const auto s = clip_samples(make_clip(dir + "/two.wav", o, &r));
  EXPECT_TRUE(r.faded_in);
  EXPECT_TRUE(r.cut);
  EXPECT_NEAR(tone_frequency(s, CLIP_RATE, 3 * CLIP_RATE, CLIP_RATE), 880.0, 0.5);
  const Stereo st = as_stereo(s);
  auto rms = [&](size_t frame, size_t frames) {
    return std::sqrt(energy(st.lr, 2 * frame, 2 * (frame + frames)) / double(2 * frames));
  };
  const size_t n = s.size() / 2, ms20 = CLIP_RATE / 50;
  const double middle = rms(n / 2, ms20);
  EXPECT_LT(rms(0, ms20), middle * 0.05);          // the first 20 ms, fading in
  EXPECT_LT(rms(n - ms20, ms20), middle * 0.05);   // the last 20 ms, faded out
  EXPECT_GT(rms(CLIP_RATE, ms20), middle * 0.9);   // one second in: full level
  EXPECT_LT(rms(n - CLIP_RATE, ms20), middle * 0.8);  // a second before the end: fading
}

TEST(MediaClip, SurroundFilesMixDownToTheirSides) {
  // Six channels in the usual order L R C LFE Ls Rs: a tone on the left
  // surround only reaches the left; one on the centre reaches both alike; the
  // low-frequency channel alone is silent.
  const std::string dir = media_temp_dir("surround");
  auto only = [](int which) {
    return [=](long i, int ch) { return ch == which ? 0.5 * std::sin(TWO_PI * 500.0 * double(i) / 48000) : 0.0; };
  };
  ClipOptions o;
  o.bytes = CLIP_BYTES_PER_SECOND;
  for (int which : {4, 2, 3}) {
    write_sound(dir + "/s.wav", WAV16, 48000, 6, 48000 * 2, only(which));
    ClipReport r;
    const auto s = clip_samples(make_clip(dir + "/s.wav", o, &r));
    double left = 0, right = 0;
    for (size_t i = 0; i + 1 < s.size(); i += 2) left += double(s[i]) * s[i], right += double(s[i + 1]) * s[i + 1];
    if (which == 4) {
      EXPECT_GT(left, 1e9);
      EXPECT_LT(right, left * 1e-6);
    } else if (which == 2) {
      EXPECT_NEAR(left / right, 1.0, 0.01);
    } else {
      EXPECT_TRUE(r.silent);
      EXPECT_EQ(left + right, 0.0);
    }
  }
}

TEST(MediaClip, TimesReadAsSecondsOrMinutesAndSeconds) {
  const std::vector<std::pair<const char*, double>> good = {
      {"42", 42}, {"42.5", 42.5}, {"0:42", 42}, {"1:02.25", 62.25}, {"1:02:03", 3723}, {"0", 0}};
  for (const auto& [text, want] : good) EXPECT_DOUBLE_EQ(parse_time(text), want) << text;
  for (const char* bad : {"", "-1", "1:", ":5", "1:60", "a", "1.5:00", "1:2:3:4", "nan", "inf"})
    EXPECT_THROW(parse_time(bad), MediaError) << bad;
}
