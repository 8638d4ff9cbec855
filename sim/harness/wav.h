// WAV files: 16-bit PCM, stereo, the one format the simulator writes. A
// whole file at once (write_wav), or a recording that grows frame by frame
// and gets its sizes when it is closed (WavWriter); and reading one back.
#pragma once
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "../board/uda1341ts.h"

namespace zorl {

struct Wav {
  uint32_t rate = 0;
  std::vector<StereoFrame> frames;
};

// The 44-byte header of a 16-bit stereo PCM file of `frames` frames.
std::vector<uint8_t> wav_header(uint32_t rate, uint64_t frames);

// 16-bit PCM, stereo.
bool write_wav(const std::string& path, const Wav& wav, std::string* error = nullptr);
// 16-bit PCM, mono (both channels the same) or stereo.
// At most MAX_WAV_INPUT bytes; a directory or a device is refused by name.
std::optional<Wav> read_wav(const std::string& path, std::string* error = nullptr);
// The same from the file's bytes (`path` names it in messages).
std::optional<Wav> parse_wav(const std::string& bytes, const std::string& path,
                             std::string* error = nullptr);

class WavWriter {
 public:
  WavWriter() = default;
  ~WavWriter();  // an open file is completed (its errors are lost: call close)
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;

  bool open(const std::string& path, std::string* error);
  bool is_open() const { return f_ != nullptr; }
  const std::string& path() const { return path_; }
  void put(const StereoFrame& f);
  void put_silence(uint64_t n);
  uint64_t frames() const { return frames_; }
  // Writes what is buffered and the header with the final sizes.
  bool close(uint32_t rate, std::string* error);

 private:
  void flush_if_full();
  std::FILE* f_ = nullptr;
  std::string path_;
  uint64_t frames_ = 0;
  std::vector<uint8_t> buf_;
  bool failed_ = false;  // a write failed; close() says so
};

}  // namespace zorl
