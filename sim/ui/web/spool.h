// Frames kept for as long as a session lasts without keeping them in
// memory: an append-only store of stereo frames in a temporary file that is
// unlinked the moment it is made, so that it goes away with the process
// however that ends. What stays in memory is a write buffer.
//
// One thread appends (the simulation thread); any thread may read the
// frames that were there at the last flush(), while appends go on, as the
// downloads do.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "board/uda1341ts.h"

namespace zorl::web {

class FrameSpool {
 public:
  FrameSpool();
  ~FrameSpool();
  FrameSpool(const FrameSpool&) = delete;
  FrameSpool& operator=(const FrameSpool&) = delete;

  void append(const StereoFrame& f, uint64_t n = 1);
  // Frames appended so far.
  uint64_t size() const { return size_; }
  // Writes out the buffer: frames [0, stored()) can then be read.
  void flush();
  // Frames in the file: all of them unless a write failed (error()).
  uint64_t stored() const { return written_; }
  // Frames [from, from + n) as 16-bit little-endian samples, left then
  // right, appended to `out`; false when they cannot be read back (see
  // error()). Any thread; only frames before the last flush().
  bool read(uint64_t from, uint64_t n, std::string& out) const;
  std::vector<StereoFrame> frames(uint64_t from, uint64_t n) const;
  // Why frames could not be kept or read (no temporary file, a full disk);
  // empty while all is well.
  std::string error() const;

 private:
  void write_out();
  int fd_ = -1;
  uint64_t size_ = 0;
  std::atomic<uint64_t> written_{0};  // frames in the file
  bool failed_ = false;               // a write failed: nothing more is kept
  std::vector<uint8_t> buf_;
  mutable std::mutex err_mu_;
  std::string error_;
  static constexpr size_t BUFFER_FRAMES = 16384;
};

}  // namespace zorl::web
