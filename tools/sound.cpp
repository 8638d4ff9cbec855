#include "sound.h"

#include <fcntl.h>
#include <sndfile.h>
#include <unistd.h>
#include <soxr.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <memory>

namespace zorl::media {

namespace {

// Some decoders under libsndfile (mpg123's) print their own notes on
// standard error; the tool says what went wrong itself, in one line.
class Hush {
 public:
  Hush() {
    std::fflush(stderr);
    saved_ = dup(2);
    const int null = open("/dev/null", O_WRONLY);
    if (saved_ >= 0 && null >= 0) dup2(null, 2);
    if (null >= 0) close(null);
  }
  ~Hush() {
    std::fflush(stderr);
    if (saved_ >= 0) {
      dup2(saved_, 2);
      close(saved_);
    }
  }
  Hush(const Hush&) = delete;
  Hush& operator=(const Hush&) = delete;

 private:
  int saved_ = -1;
};

struct SfClose {
  void operator()(SNDFILE* f) const { sf_close(f); }
};
using SfHandle = std::unique_ptr<SNDFILE, SfClose>;

// libsndfile's reason, without its trailing full stop.
std::string sf_reason(SNDFILE* f) {
  std::string s = sf_strerror(f);
  while (!s.empty() && (s.back() == '.' || s.back() == '\n')) s.pop_back();
  return s;
}

std::string format_name(int format) {
  SF_FORMAT_INFO major{}, minor{};
  major.format = format & SF_FORMAT_TYPEMASK;
  minor.format = format & SF_FORMAT_SUBMASK;
  std::string name = "sound";
  if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &major, sizeof major) == 0 && major.name) name = major.name;
  if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &minor, sizeof minor) == 0 && minor.name)
    name += std::string(" (") + minor.name + ")";
  return name;
}

SfHandle open_sound(const std::string& path, SF_INFO& sfi) {
  // A regular file of a sensible size (the bounded reader's checks), which
  // libsndfile then reads as far as it needs.
  if (check_input(path, MAX_SOUND_INPUT) == 0) throw MediaError("is empty");
  if (FILE* probe = std::fopen(path.c_str(), "rb")) {
    std::fclose(probe);
  } else {
    throw MediaError("cannot open it: " + std::string(std::strerror(errno)));
  }
  sfi = SF_INFO{};
  SfHandle f;
  {
    Hush hush;
    f.reset(sf_open(path.c_str(), SFM_READ, &sfi));
  }
  if (!f) {
    // The file exists and is readable (checked above), so a "system" error
    // here means only that no decoder took it.
    const int code = sf_error(nullptr);
    std::string why = sf_reason(nullptr);
    if (code == SF_ERR_UNRECOGNISED_FORMAT || code == SF_ERR_SYSTEM || why.find("regular file") != std::string::npos)
      throw MediaError("not a sound file this tool decodes");
    if (why.rfind("Error : ", 0) == 0) why.erase(0, 8);
    throw MediaError("corrupt or unsupported (" + why + ")");
  }
  if (sfi.channels < 1 || sfi.samplerate < 1) throw MediaError("its header gives no channels or rate");
  return f;
}

// Mixes `channels` interleaved channels down to left and right. The weights
// follow the channel map when the file has one, else the usual order of its
// container for that many channels; the low-frequency channel is left out.
std::vector<std::pair<float, float>> downmix_weights(SNDFILE* f, const SF_INFO& sfi) {
  const int n = sfi.channels;
  if (n == 1) return {{1.f, 1.f}};
  if (n == 2) return {{1.f, 0.f}, {0.f, 1.f}};
  std::vector<int> map(size_t(n), SF_CHANNEL_MAP_INVALID);
  if (sf_command(f, SFC_GET_CHANNEL_MAP_INFO, map.data(), int(sizeof(int)) * n) != SF_TRUE) {
    enum { L = SF_CHANNEL_MAP_LEFT, R = SF_CHANNEL_MAP_RIGHT, C = SF_CHANNEL_MAP_CENTER,
           LFE = SF_CHANNEL_MAP_LFE, RL = SF_CHANNEL_MAP_REAR_LEFT, RR = SF_CHANNEL_MAP_REAR_RIGHT,
           RC = SF_CHANNEL_MAP_REAR_CENTER, SL = SF_CHANNEL_MAP_SIDE_LEFT, SR = SF_CHANNEL_MAP_SIDE_RIGHT };
    const bool vorbis = (sfi.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG;
    static const std::vector<std::vector<int>> wave = {
        {L, R, C}, {L, R, RL, RR}, {L, R, C, RL, RR}, {L, R, C, LFE, RL, RR},
        {L, R, C, LFE, RC, SL, SR}, {L, R, C, LFE, RL, RR, SL, SR}};
    static const std::vector<std::vector<int>> ogg = {
        {L, C, R}, {L, R, RL, RR}, {L, C, R, RL, RR}, {L, C, R, RL, RR, LFE},
        {L, C, R, SL, SR, RC, LFE}, {L, C, R, SL, SR, RL, RR, LFE}};
    if (n <= 8) {
      map = (vorbis ? ogg : wave)[size_t(n - 3)];
    } else {
      for (int c = 0; c < n; ++c) map[size_t(c)] = c % 2 ? R : L;
    }
  }
  constexpr float H = 0.70710678f;
  std::vector<std::pair<float, float>> w;
  for (int m : map) {
    switch (m) {
      case SF_CHANNEL_MAP_LEFT: case SF_CHANNEL_MAP_FRONT_LEFT: case SF_CHANNEL_MAP_FRONT_LEFT_OF_CENTER:
        w.push_back({1.f, 0.f}); break;
      case SF_CHANNEL_MAP_RIGHT: case SF_CHANNEL_MAP_FRONT_RIGHT: case SF_CHANNEL_MAP_FRONT_RIGHT_OF_CENTER:
        w.push_back({0.f, 1.f}); break;
      case SF_CHANNEL_MAP_REAR_LEFT: case SF_CHANNEL_MAP_SIDE_LEFT: case SF_CHANNEL_MAP_TOP_FRONT_LEFT:
      case SF_CHANNEL_MAP_TOP_REAR_LEFT:
        w.push_back({H, 0.f}); break;
      case SF_CHANNEL_MAP_REAR_RIGHT: case SF_CHANNEL_MAP_SIDE_RIGHT: case SF_CHANNEL_MAP_TOP_FRONT_RIGHT:
      case SF_CHANNEL_MAP_TOP_REAR_RIGHT:
        w.push_back({0.f, H}); break;
      case SF_CHANNEL_MAP_LFE:
        w.push_back({0.f, 0.f}); break;
      default:  // centre, mono, and anything without a side
        w.push_back({H, H}); break;
    }
  }
  return w;
}

}  // namespace

SoundInfo probe_sound(const std::string& path) {
  SF_INFO sfi;
  SfHandle f = open_sound(path, sfi);
  // Decode a little, so that a file whose header is fine but whose data is
  // not is refused before any long work.
  std::vector<float> buf(size_t(sfi.channels) * 1024);
  sf_count_t got;
  {
    Hush hush;
    got = sf_readf_float(f.get(), buf.data(), 1024);
  }
  if (sf_error(f.get()) != SF_ERR_NO_ERROR) throw MediaError("corrupt: " + sf_reason(f.get()));
  if (got <= 0) throw MediaError("holds no sound");
  return {format_name(sfi.format), sfi.samplerate, sfi.channels,
          sfi.frames > 0 && sfi.frames != SF_COUNT_MAX ? int64_t(sfi.frames) : -1};
}

Decoded decode_sound(const std::string& path, double from, double seconds) {
  SF_INFO sfi;
  SfHandle f = open_sound(path, sfi);
  Decoded d;
  d.info = {format_name(sfi.format), sfi.samplerate, sfi.channels,
            sfi.frames > 0 && sfi.frames != SF_COUNT_MAX ? int64_t(sfi.frames) : -1};
  const int n = sfi.channels;
  const auto weights = downmix_weights(f.get(), sfi);
  Hush hush;
  from = std::max(0.0, from);
  auto past_end = [&](int64_t frames) {
    return MediaError("starts at " + format_time(from) + " but lasts only " +
                      format_time(double(frames) / sfi.samplerate));
  };
  // Compared as times first: a time past any sound (1e18 seconds) does not
  // fit the frame count.
  if (d.info.frames >= 0 && from * sfi.samplerate >= double(d.info.frames)) throw past_end(d.info.frames);
  const double skip_frames = std::round(from * sfi.samplerate);
  const int64_t skip = skip_frames < 9e18 ? int64_t(skip_frames) : std::numeric_limits<int64_t>::max();
  std::vector<float> buf(size_t(n) * 16384);
  // Seek when the format can; else decode and drop what comes before.
  if (skip > 0 && sf_seek(f.get(), skip, SEEK_SET) < 0) {
    int64_t dropped = 0;
    for (int64_t left = skip; left > 0;) {
      const sf_count_t got = sf_readf_float(f.get(), buf.data(), std::min<int64_t>(left, 16384));
      if (got <= 0) throw past_end(dropped);
      left -= got;
      dropped += got;
    }
  }
  const int64_t want = seconds < 0 ? std::numeric_limits<int64_t>::max()
                                   : int64_t(std::ceil(seconds * sfi.samplerate));
  d.sound.rate = sfi.samplerate;
  int64_t have = 0;
  while (have < want) {
    const sf_count_t ask = std::min<int64_t>(16384, want - have);
    const sf_count_t got = sf_readf_float(f.get(), buf.data(), ask);
    if (sf_error(f.get()) != SF_ERR_NO_ERROR)
      throw MediaError("corrupt after " + format_time(from + double(have) / sfi.samplerate) + ": " +
                       sf_reason(f.get()));
    if (got <= 0) break;
    for (sf_count_t i = 0; i < got; ++i) {
      float l = 0, r = 0;
      for (int c = 0; c < n; ++c) {
        float v = buf[size_t(i) * size_t(n) + size_t(c)];
        if (!std::isfinite(v)) v = 0;  // a float file may hold anything
        l += weights[size_t(c)].first * v;
        r += weights[size_t(c)].second * v;
      }
      d.sound.lr.push_back(l);
      d.sound.lr.push_back(r);
    }
    have += got;
  }
  if (have == 0) {
    if (skip > 0) throw MediaError("ends before " + format_time(from));
    throw MediaError("holds no sound");
  }
  if (have >= want) d.more = sf_readf_float(f.get(), buf.data(), 1) > 0;
  return d;
}

Stereo resample(const Stereo& in, double rate) {
  if (in.rate == rate || in.frames() == 0) return {rate, in.lr};
  const size_t olen = size_t(std::ceil(double(in.frames()) * rate / in.rate)) + 16;
  Stereo out{rate, std::vector<float>(2 * olen)};
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t q = soxr_quality_spec(SOXR_VHQ, 0);
  size_t idone = 0, odone = 0;
  const soxr_error_t err = soxr_oneshot(in.rate, rate, 2, in.lr.data(), in.frames(), &idone,
                                        out.lr.data(), olen, &odone, &io, &q, nullptr);
  if (err) throw MediaError(std::string("resampling failed: ") + err);
  out.lr.resize(2 * odone);
  return out;
}

namespace {

struct Biquad {
  double b0, b1, b2, a1, a2;
  double z1 = 0, z2 = 0;
  double run(double x) {  // transposed direct form II
    const double y = b0 * x + z1;
    z1 = b1 * x - a1 * y + z2;
    z2 = b2 * x - a2 * y;
    return y;
  }
};

// The two stages of the K-weighting at any rate: a shelf of about +4 dB
// above 1.5 kHz (the head's effect) and a high-pass at about 38 Hz, both
// from their analogue prototypes by the bilinear transform.
std::pair<Biquad, Biquad> k_weighting(double fs) {
  constexpr double PI = 3.14159265358979323846;
  const double f0 = 1681.974450955533, gain_db = 3.999843853973347, q = 0.7071752369554196;
  double k = std::tan(PI * f0 / fs);
  const double vh = std::pow(10.0, gain_db / 20.0);
  const double vb = std::pow(vh, 0.4996667741545416);
  double a0 = 1.0 + k / q + k * k;
  Biquad shelf{(vh + vb * k / q + k * k) / a0, 2.0 * (k * k - vh) / a0, (vh - vb * k / q + k * k) / a0,
               2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0};
  const double f1 = 38.13547087602444, q1 = 0.5003270373238773;
  k = std::tan(PI * f1 / fs);
  a0 = 1.0 + k / q1 + k * k;
  Biquad high{1.0, -2.0, 1.0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / q1 + k * k) / a0};
  return {shelf, high};
}

// Windowed-sinc interpolation at quarter-sample steps, for true peaks.
constexpr int TP_HALF = 16;
struct Oversampler {
  std::array<std::array<double, 2 * TP_HALF>, 3> taps{};
  Oversampler() {
    constexpr double PI = 3.14159265358979323846;
    for (int p = 1; p <= 3; ++p) {
      const double t = p / 4.0;
      double sum = 0;
      for (int j = 0; j < 2 * TP_HALF; ++j) {
        const double u = double(j - TP_HALF + 1) - t;  // tap j reads sample n - TP_HALF + 1 + j
        const double sinc = std::sin(PI * u) / (PI * u);
        const double win = 0.5 * (1.0 + std::cos(PI * u / TP_HALF));
        taps[size_t(p - 1)][size_t(j)] = sinc * win;
        sum += sinc * win;
      }
      for (auto& v : taps[size_t(p - 1)]) v /= sum;
    }
  }
};

// Per frame, the highest magnitude at it and in the three quarter steps after
// it, over both channels.
std::vector<float> frame_peaks(const Stereo& s) {
  static const Oversampler os;
  const size_t n = s.frames();
  std::vector<float> peak(n, 0.f);
  for (int ch = 0; ch < 2; ++ch) {
    auto x = [&](long i) -> double { return i < 0 || i >= long(n) ? 0.0 : s.lr[size_t(i) * 2 + size_t(ch)]; };
    for (size_t i = 0; i < n; ++i) {
      double m = std::fabs(x(long(i)));
      for (const auto& t : os.taps) {
        double acc = 0;
        for (int j = 0; j < 2 * TP_HALF; ++j) acc += t[size_t(j)] * x(long(i) - TP_HALF + 1 + j);
        m = std::max(m, std::fabs(acc));
      }
      peak[i] = std::max(peak[i], float(m));
    }
  }
  return peak;
}

constexpr double PI = 3.14159265358979323846;

// Raised-cosine gain from 0 to 1 over `len` frames.
double rise(double i, double len) { return len <= 0 ? 1.0 : 0.5 - 0.5 * std::cos(PI * std::clamp(i / len, 0.0, 1.0)); }

// A look-ahead limiter: the gain each frame needs to keep its true peak at
// the ceiling, spread by a minimum over +-w frames and smoothed by a mean
// over the same window, so the gain never exceeds what any frame in reach
// needs and never jumps.
void limit(Stereo& s, double ceiling) {
  const size_t n = s.frames();
  const long w = std::max<long>(1, long(s.rate * 0.008));
  for (int pass = 0; pass < 4; ++pass) {
    const auto peak = frame_peaks(s);
    const double over = *std::max_element(peak.begin(), peak.end());
    if (over <= ceiling) return;
    // Aim a little lower on later passes: smoothing leaves some overshoot.
    const double aim = ceiling * (1.0 - 0.003 * pass);
    std::vector<double> need(n), spread(n);
    for (size_t i = 0; i < n; ++i) need[i] = peak[i] > aim ? aim / peak[i] : 1.0;
    for (size_t i = 0; i < n; ++i) {
      double m = 1.0;
      for (long j = std::max<long>(0, long(i) - w); j <= std::min<long>(long(n) - 1, long(i) + w); ++j)
        m = std::min(m, need[size_t(j)]);
      spread[i] = m;
    }
    std::vector<double> sum(n + 1, 0.0);
    for (size_t i = 0; i < n; ++i) sum[i + 1] = sum[i] + spread[i];
    for (size_t i = 0; i < n; ++i) {
      // Beyond the clip's ends the window reads the end frames again.
      const long a = long(i) - w, b = long(i) + w + 1;
      const size_t ca = size_t(std::max<long>(0, a)), cb = size_t(std::min<long>(long(n), b));
      const double before = double(std::max<long>(0, -a)) * spread[0];
      const double after = double(std::max<long>(0, b - long(n))) * spread[n - 1];
      const double g = (sum[cb] - sum[ca] + before + after) / double(2 * w + 1);
      s.lr[2 * i] = float(s.lr[2 * i] * g);
      s.lr[2 * i + 1] = float(s.lr[2 * i + 1] * g);
    }
  }
}

}  // namespace

double loudness_lufs(const Stereo& s) {
  const size_t n = s.frames();
  if (n == 0) return -std::numeric_limits<double>::infinity();
  std::vector<double> power(n);
  for (int ch = 0; ch < 2; ++ch) {
    auto [shelf, high] = k_weighting(s.rate);
    for (size_t i = 0; i < n; ++i) {
      const double y = high.run(shelf.run(s.lr[2 * i + size_t(ch)]));
      power[i] = (ch ? power[i] : 0.0) + y * y;
    }
  }
  std::vector<double> sum(n + 1, 0.0);
  for (size_t i = 0; i < n; ++i) sum[i + 1] = sum[i] + power[i];
  const size_t block = std::min(n, size_t(std::llround(0.4 * s.rate)));
  const size_t step = std::max<size_t>(1, size_t(std::llround(0.1 * s.rate)));
  std::vector<double> z;
  for (size_t a = 0; a + block <= n; a += step) z.push_back((sum[a + block] - sum[a]) / double(block));
  auto lufs = [](double p) { return -0.691 + 10.0 * std::log10(p); };
  auto gated_mean = [&](double gate) {
    double acc = 0;
    size_t k = 0;
    for (double p : z)
      if (p > 0 && lufs(p) > gate) acc += p, ++k;
    return k ? acc / double(k) : 0.0;
  };
  const double absolute = gated_mean(-70.0);
  if (absolute <= 0) return -std::numeric_limits<double>::infinity();
  const double relative = gated_mean(lufs(absolute) - 10.0);
  return lufs(relative > 0 ? relative : absolute);
}

double true_peak(const Stereo& s) {
  if (s.frames() == 0) return 0;
  const auto p = frame_peaks(s);
  return *std::max_element(p.begin(), p.end());
}

std::vector<int16_t> finish_clip(Stereo s, bool mid_song, bool cut, const ClipOptions& o, ClipReport* report) {
  ClipReport r;
  if (report) r.info = report->info;
  const size_t out_frames = size_t(clip_frames(o.bytes));
  const size_t sound_frames = std::min(s.frames(), out_frames);
  s.lr.resize(2 * sound_frames);
  r.clip_seconds = double(o.bytes) / CLIP_BYTES_PER_SECOND;
  r.sound_seconds = double(sound_frames) / CLIP_RATE;
  r.padded = sound_frames < out_frames;
  r.cut = cut;
  r.faded_in = mid_song;
  // Fades: in where the song is entered mid-way, out where the slot cuts it,
  // and a few milliseconds at any other edge so that nothing clicks.
  const double len = double(sound_frames);
  const double fade_in = mid_song ? std::min(0.5 * CLIP_RATE, len / 4) : 0.005 * CLIP_RATE;
  const double fade_out = r.cut ? std::min(2.0 * CLIP_RATE, len / 4) : 0.005 * CLIP_RATE;
  for (size_t i = 0; i < sound_frames; ++i) {
    const double g = rise(double(i), fade_in) * rise(len - 1 - double(i), fade_out);
    s.lr[2 * i] = float(s.lr[2 * i] * g);
    s.lr[2 * i + 1] = float(s.lr[2 * i + 1] * g);
  }
  // Loudness: a gain to the target, then the limiter; the limiter takes a
  // little loudness off, so the gain is corrected and both redone.
  const double measured = loudness_lufs(s);
  const double ceiling = std::pow(10.0, o.ceiling_dbtp / 20.0);
  Stereo out = s;
  if (!std::isfinite(measured)) {
    r.silent = true;
  } else {
    double gain_db = o.target_lufs - measured;
    for (int round = 0; round < 5; ++round) {
      if (gain_db > MAX_GAIN_DB) {
        gain_db = MAX_GAIN_DB;
        r.gain_capped = true;
      }
      const float g = float(std::pow(10.0, gain_db / 20.0));
      out = s;
      for (auto& v : out.lr) v *= g;
      limit(out, ceiling);
      const double got = loudness_lufs(out);
      if (std::fabs(got - o.target_lufs) < 0.05 || r.gain_capped) break;
      gain_db += o.target_lufs - got;
    }
    r.gain_db = gain_db;
  }
  // 16-bit samples with triangular dither over the song (padding stays exact
  // silence), from a fixed seed so that a file converts to the same bytes.
  std::vector<int16_t> samples(2 * out_frames, 0);
  uint32_t seed = 0x2545F491u;
  auto uniform = [&] {
    seed = seed * 1664525u + 1013904223u;
    return double(seed >> 8) / double(1u << 24);
  };
  for (size_t i = 0; i < 2 * sound_frames; ++i) {
    const double d = r.silent ? 0.0 : uniform() - uniform();
    const double v = std::round(double(out.lr[i]) * 32767.0 + d);
    samples[i] = int16_t(std::clamp(v, -32768.0, 32767.0));
  }
  Stereo written{CLIP_RATE, std::vector<float>(samples.size())};
  for (size_t i = 0; i < samples.size(); ++i) written.lr[i] = float(samples[i]) / 32768.f;
  r.lufs = loudness_lufs(written);
  r.peak_dbtp = to_db(true_peak(written));
  if (report) *report = r;
  return samples;
}

std::vector<uint8_t> make_clip(const std::string& path, const ClipOptions& o, ClipReport* report) {
  if (o.bytes <= 0 || o.bytes % 2 != 0) throw MediaError("a clip's size must be a positive even number of bytes");
  const double seconds = double(clip_frames(o.bytes)) / CLIP_RATE;
  // A little more than the slot, so the resampler's filter sees past the cut.
  Decoded d = decode_sound(path, o.from, seconds + 0.05);
  Stereo at_rate = resample(d.sound, CLIP_RATE);
  const bool cut = d.more || at_rate.frames() > size_t(clip_frames(o.bytes));
  ClipReport r;
  r.info = d.info;
  auto samples = finish_clip(std::move(at_rate), o.from > 0, cut, o, &r);
  if (report) *report = r;
  return encode_clip(samples, o.bytes);
}

double parse_time(const std::string& text) {
  double total = 0;
  size_t pos = 0;
  int fields = 0;
  while (true) {
    const size_t colon = text.find(':', pos);
    const std::string part = text.substr(pos, colon == std::string::npos ? std::string::npos : colon - pos);
    char* end = nullptr;
    const double v = std::strtod(part.c_str(), &end);
    const bool last = colon == std::string::npos;
    if (part.empty() || end != part.c_str() + part.size() || v < 0 || !std::isfinite(v) ||
        (!last && part.find('.') != std::string::npos) || (fields > 0 && v >= 60) || ++fields > 3)
      throw MediaError("'" + text + "' is not a time (42, 42.5, 0:42 or 1:02:03)");
    total = total * 60 + v;
    if (last) break;
    pos = colon + 1;
  }
  return total;
}

std::string format_time(double seconds) {
  // Beyond a few years (a time given by mistake), in seconds.
  if (!(std::fabs(seconds) < 1e8)) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3g s", seconds);
    return buf;
  }
  const long tenths = std::lround(seconds * 10);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%ld:%02ld.%ld", tenths / 600, (tenths / 10) % 60, tenths % 10);
  return buf;
}

}  // namespace zorl::media
