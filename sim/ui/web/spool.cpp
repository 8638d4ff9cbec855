#include "spool.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace zorl::web {

FrameSpool::FrameSpool() {
  const char* dir = std::getenv("TMPDIR");
  std::string tmpl = std::string(dir && *dir ? dir : "/tmp") + "/zorl-web-XXXXXX";
  std::vector<char> path(tmpl.begin(), tmpl.end());
  path.push_back('\0');
  fd_ = mkostemp(path.data(), O_CLOEXEC);
  if (fd_ < 0) {
    error_ = "no temporary file in " + std::string(dir && *dir ? dir : "/tmp") + ": " +
             std::strerror(errno);
    return;
  }
  // Nothing names the file from now on: it goes with the descriptor.
  unlink(path.data());
  buf_.reserve(4 * BUFFER_FRAMES);
}

FrameSpool::~FrameSpool() {
  if (fd_ >= 0) close(fd_);
}

void FrameSpool::append(const StereoFrame& f, uint64_t n) {
  size_ += n;
  if (fd_ < 0 || failed_) return;
  uint8_t b[4] = {uint8_t(f.left), uint8_t(uint16_t(f.left) >> 8), uint8_t(f.right),
                  uint8_t(uint16_t(f.right) >> 8)};
  while (n > 0) {
    uint64_t room = BUFFER_FRAMES - buf_.size() / 4;
    uint64_t k = n < room ? n : room;
    for (uint64_t i = 0; i < k; ++i) buf_.insert(buf_.end(), b, b + 4);
    n -= k;
    if (buf_.size() / 4 >= BUFFER_FRAMES) write_out();
  }
}

void FrameSpool::write_out() {
  if (buf_.empty() || fd_ < 0 || failed_) return;
  size_t done = 0;
  while (done < buf_.size()) {
    ssize_t w = pwrite(fd_, buf_.data() + done, buf_.size() - done, off_t(written_ * 4 + done));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      std::lock_guard<std::mutex> l(err_mu_);
      error_ = std::string("the temporary file could not take more: ") + std::strerror(errno);
      // Readers may be in the file: it stays open, and takes nothing more.
      failed_ = true;
      buf_.clear();
      return;
    }
    done += size_t(w);
  }
  written_ += buf_.size() / 4;
  buf_.clear();
}

void FrameSpool::flush() { write_out(); }

bool FrameSpool::read(uint64_t from, uint64_t n, std::string& out) const {
  if (n == 0) return true;
  if (fd_ < 0 || from + n > written_) return false;
  size_t at = out.size();
  out.resize(at + n * 4);
  uint64_t got = 0;
  while (got < n * 4) {
    ssize_t r = pread(fd_, out.data() + at + got, n * 4 - got, off_t(from * 4 + got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      out.resize(at);
      return false;
    }
    got += uint64_t(r);
  }
  return true;
}

std::vector<StereoFrame> FrameSpool::frames(uint64_t from, uint64_t n) const {
  std::string b;
  std::vector<StereoFrame> out;
  if (!read(from, n, b)) return out;
  out.resize(n);
  auto* p = reinterpret_cast<const uint8_t*>(b.data());
  for (uint64_t i = 0; i < n; ++i, p += 4)
    out[i] = {int16_t(p[0] | p[1] << 8), int16_t(p[2] | p[3] << 8)};
  return out;
}

std::string FrameSpool::error() const {
  std::lock_guard<std::mutex> l(err_mu_);
  return error_;
}

}  // namespace zorl::web
