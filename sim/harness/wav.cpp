#include "wav.h"

#include <fstream>
#include <iterator>
#include <span>

#include "../core/elf.h"
#include "../core/files.h"

namespace zorl {

namespace {

void put16(std::vector<uint8_t>& b, uint16_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
void put32(std::vector<uint8_t>& b, uint32_t v) {
  put16(b, uint16_t(v));
  put16(b, uint16_t(v >> 16));
}
void tag(std::vector<uint8_t>& b, const char* t) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(t[i]));
}
uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

}  // namespace

std::vector<uint8_t> wav_header(uint32_t rate, uint64_t frames) {
  uint32_t data = uint32_t(std::min<uint64_t>(frames * 4, 0xffffffffu - 36));
  std::vector<uint8_t> h;
  tag(h, "RIFF");
  put32(h, 36 + data);
  tag(h, "WAVE");
  tag(h, "fmt ");
  put32(h, 16);
  put16(h, 1);  // PCM
  put16(h, 2);
  put32(h, rate);
  put32(h, rate * 4);
  put16(h, 4);
  put16(h, 16);
  tag(h, "data");
  put32(h, data);
  return h;
}

bool write_wav(const std::string& path, const Wav& wav, std::string* error) {
  std::vector<uint8_t> b = wav_header(wav.rate, wav.frames.size());
  for (auto& f : wav.frames) {
    put16(b, uint16_t(f.left));
    put16(b, uint16_t(f.right));
  }
  std::ofstream o(path, std::ios::binary);
  if (!o || !o.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()))) {
    if (error) *error = "cannot write " + path;
    return false;
  }
  return true;
}

std::optional<Wav> read_wav(const std::string& path, std::string* error) {
  std::string bytes;
  try {
    bytes = read_input_file(path, MAX_WAV_INPUT, "WAV file");
  } catch (const InputError& e) {
    if (error) *error = e.what();
    return std::nullopt;
  }
  return parse_wav(bytes, path, error);
}

std::optional<Wav> parse_wav(const std::string& bytes, const std::string& path, std::string* error) {
  const std::span<const uint8_t> d(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  auto fail = [&](const std::string& why) -> std::optional<Wav> {
    if (error) *error = path + ": " + why;
    return std::nullopt;
  };
  if (d.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0)
    return fail("not a WAV file");
  Wav w;
  unsigned channels = 0;
  bool have_fmt = false;
  for (size_t p = 12; p + 8 <= d.size();) {
    std::string id = bytes.substr(p, 4);
    for (char& ch : id)
      if (static_cast<unsigned char>(ch) < 0x20 || static_cast<unsigned char>(ch) > 0x7e) ch = '?';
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
      w.frames.reserve(len / step);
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

// --- WavWriter ---------------------------------------------------------------------

WavWriter::~WavWriter() { close(15625, nullptr); }

bool WavWriter::open(const std::string& path, std::string* error) {
  if (f_) {
    if (error) *error = "a WAV output is already open (" + path_ + ")";
    return false;
  }
  std::FILE* f = std::fopen(path.c_str(), "wb");
  std::vector<uint8_t> h = wav_header(15625, 0);
  if (!f || std::fwrite(h.data(), 1, h.size(), f) != h.size()) {
    if (f) std::fclose(f);
    if (error) *error = "cannot write " + path;
    return false;
  }
  f_ = f;
  path_ = path;
  frames_ = 0;
  buf_.clear();
  failed_ = false;
  return true;
}

void WavWriter::flush_if_full() {
  if (buf_.size() >= 1 << 16) {
    // A failed write (a full disk) is remembered and reported by close().
    if (!failed_ && std::fwrite(buf_.data(), 1, buf_.size(), f_) != buf_.size()) failed_ = true;
    buf_.clear();
  }
}

void WavWriter::put(const StereoFrame& f) {
  put16(buf_, uint16_t(f.left));
  put16(buf_, uint16_t(f.right));
  ++frames_;
  flush_if_full();
}

void WavWriter::put_silence(uint64_t n) {
  for (uint64_t i = 0; i < n; ++i) put({});
}

bool WavWriter::close(uint32_t rate, std::string* error) {
  if (!f_) return true;
  std::vector<uint8_t> h = wav_header(rate, frames_);
  bool ok = !failed_ && (buf_.empty() || std::fwrite(buf_.data(), 1, buf_.size(), f_) == buf_.size());
  ok = ok && std::fflush(f_) == 0;
  ok = ok && std::fseek(f_, 0, SEEK_SET) == 0 && std::fwrite(h.data(), 1, h.size(), f_) == h.size();
  ok = (std::fclose(f_) == 0) && ok;
  f_ = nullptr;
  buf_.clear();
  failed_ = false;
  if (!ok && error) *error = "writing " + path_ + " failed";
  return ok;
}

}  // namespace zorl
