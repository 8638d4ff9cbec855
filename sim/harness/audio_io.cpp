#include "audio_io.h"

#include <fstream>
#include <iterator>

namespace zorl {

namespace {

uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

std::optional<std::vector<uint8_t>> slurp(const std::string& path, std::string* error) {
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    if (error) *error = "cannot read " + path;
    return std::nullopt;
  }
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

}  // namespace

Audio& audio(Harness& h) {
  if (!h.board().audio) throw HarnessError("the board has no audio devices");
  return *h.board().audio;
}

const std::vector<PlayedFrame>& played_frames(Harness& h) { return audio(h).codec->frames(); }

std::vector<StereoFrame> played_output(Harness& h, size_t from) {
  std::vector<StereoFrame> out;
  const auto& f = played_frames(h);
  for (size_t i = from; i < f.size(); ++i) out.push_back(f[i].out);
  return out;
}

std::vector<int16_t> played_samples(Harness& h, size_t from) {
  std::vector<int16_t> out;
  const auto& f = played_frames(h);
  for (size_t i = from; i < f.size(); ++i) {
    out.push_back(f[i].in.left);
    out.push_back(f[i].in.right);
  }
  return out;
}

const std::vector<L3Byte>& l3_bytes(Harness& h) { return audio(h).codec->l3_bytes(); }

std::vector<uint8_t> l3_values(Harness& h, size_t from) {
  std::vector<uint8_t> out;
  const auto& b = l3_bytes(h);
  for (size_t i = from; i < b.size(); ++i) out.push_back(b[i].value);
  return out;
}

const IisStats& audio_stats(Harness& h) {
  Audio& a = audio(h);
  a.iis.sync();
  return a.iis.stats();
}

void feed_audio(Harness& h, std::vector<StereoFrame> frames, uint32_t rate, InputCue cue) {
  audio(h).codec->set_input(std::move(frames), rate, cue);
}

bool write_wav(const std::string& path, const Wav& wav, std::string* error) {
  std::vector<uint8_t> b;
  auto put16 = [&](uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
  };
  auto put32 = [&](uint32_t v) {
    put16(v & 0xffff);
    put16(v >> 16);
  };
  auto tag = [&](const char* t) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(t[i]));
  };
  uint32_t data = uint32_t(wav.frames.size() * 4);
  tag("RIFF");
  put32(36 + data);
  tag("WAVE");
  tag("fmt ");
  put32(16);
  put16(1);
  put16(2);
  put32(wav.rate);
  put32(wav.rate * 4);
  put16(4);
  put16(16);
  tag("data");
  put32(data);
  for (auto& f : wav.frames) {
    put16(uint16_t(f.left));
    put16(uint16_t(f.right));
  }
  std::ofstream o(path, std::ios::binary);
  if (!o || !o.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()))) {
    if (error) *error = "cannot write " + path;
    return false;
  }
  return true;
}

std::optional<Wav> read_wav(const std::string& path, std::string* error) {
  auto bytes = slurp(path, error);
  if (!bytes) return std::nullopt;
  const std::vector<uint8_t>& d = *bytes;
  auto fail = [&](const std::string& why) -> std::optional<Wav> {
    if (error) *error = path + ": " + why;
    return std::nullopt;
  };
  if (d.size() < 12 || std::string(d.begin(), d.begin() + 4) != "RIFF" ||
      std::string(d.begin() + 8, d.begin() + 12) != "WAVE")
    return fail("not a WAV file");
  Wav w;
  unsigned channels = 0;
  bool have_fmt = false;
  for (size_t p = 12; p + 8 <= d.size();) {
    std::string id(d.begin() + long(p), d.begin() + long(p) + 4);
    size_t len = le32(&d[p + 4]);
    size_t body = p + 8;
    if (body + len > d.size()) {
      if (id != "data") return fail("chunk '" + id + "' runs past the end of the file");
      len = d.size() - body;  // a writer that never patched its sizes
    }
    if (id == "fmt ") {
      if (len < 16) return fail("fmt chunk too short");
      unsigned format = le16(&d[body]);
      channels = le16(&d[body + 2]);
      w.rate = le32(&d[body + 4]);
      unsigned bits = le16(&d[body + 14]);
      if (format == 0xfffe && len >= 26) format = le16(&d[body + 24]);
      if (format != 1 || bits != 16 || (channels != 1 && channels != 2))
        return fail("only 16-bit PCM WAV files, mono or stereo, are supported (this one: format " +
                    std::to_string(format) + ", " + std::to_string(bits) + " bits, " +
                    std::to_string(channels) + " channels)");
      if (w.rate == 0) return fail("a sample rate of 0");
      have_fmt = true;
    } else if (id == "data") {
      if (!have_fmt) return fail("data before the fmt chunk");
      size_t step = 2 * channels;
      for (size_t i = body; i + step <= body + len; i += step) {
        int16_t l = int16_t(le16(&d[i]));
        int16_t r = channels == 2 ? int16_t(le16(&d[i + 2])) : l;
        w.frames.push_back({l, r});
      }
      return w;
    }
    p = body + len + (len & 1);
  }
  return fail(have_fmt ? "no data chunk" : "no fmt chunk");
}

std::optional<std::vector<int16_t>> read_raw_clip(const std::string& path, std::string* error) {
  auto bytes = slurp(path, error);
  if (!bytes) return std::nullopt;
  std::vector<int16_t> s(bytes->size() / 2);
  for (size_t i = 0; i < s.size(); ++i) s[i] = int16_t(le16(&(*bytes)[2 * i]));
  return s;
}

bool apply_audio_options(Harness& h,
                         const std::vector<std::pair<std::string, std::string>>& options,
                         std::string* error) {
  for (auto& [opt, path] : options) {
    if (opt == "--audio-in") {
      std::string why;
      auto w = read_wav(path, &why);
      if (!w) {
        if (error) *error = "--audio-in: " + why;
        return false;
      }
      feed_audio(h, std::move(w->frames), w->rate, InputCue::EachRecording);
    } else if (opt == "--audio-out") {
      std::string why;
      if (!audio(h).codec->open_wav(path, &why)) {
        if (error) *error = "--audio-out: " + why;
        return false;
      }
    } else {
      if (error) *error = "unknown audio option " + opt;
      return false;
    }
  }
  return true;
}

bool finish_audio_out(Harness& h, std::string* error) {
  return audio(h).codec->close_wav(error);
}

// --- ClipMatcher: Knuth-Morris-Pratt over the stream of samples --------------

ClipMatcher::ClipMatcher(std::vector<int16_t> clip) : clip_(std::move(clip)), fail_(clip_.size(), 0) {
  for (size_t i = 1, k = 0; i < clip_.size(); ++i) {
    while (k > 0 && clip_[i] != clip_[k]) k = fail_[k - 1];
    if (clip_[i] == clip_[k]) ++k;
    fail_[i] = k;
  }
}

bool ClipMatcher::step(int16_t s) {
  while (matched_ > 0 && s != clip_[matched_]) matched_ = fail_[matched_ - 1];
  if (s == clip_[matched_]) ++matched_;
  best_ = std::max(best_, matched_);
  return matched_ == clip_.size();
}

bool ClipMatcher::feed(const std::vector<PlayedFrame>& frames, size_t from, size_t to) {
  if (found_) return true;
  if (clip_.empty()) {
    found_ = true;
    end_frame_ = from;
    return true;
  }
  for (size_t i = from; i < to && i < frames.size(); ++i) {
    if (step(frames[i].in.left) || step(frames[i].in.right)) {
      found_ = true;
      end_frame_ = i + 1;
      return true;
    }
  }
  return false;
}

}  // namespace zorl
