#include "files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "elf.h"

namespace zorl {

namespace {

// What a non-regular file is, for the refusal.
std::string kind_problem(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return "is a directory";
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "is a device, not a file";
  if (S_ISSOCK(st.st_mode)) return "is a socket, not a file";
  if (!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode)) return "is not a regular file";
  return {};
}

}  // namespace

std::string directory_of(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

std::string size_words(uint64_t bytes) {
  if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes >> 10) + " KiB";
  return std::to_string(bytes) + " bytes";
}

std::string shown(const std::string& token, size_t max) {
  if (token.size() <= max) return token;
  // Do not cut a UTF-8 sequence in half.
  size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(token[n]) & 0xc0) == 0x80) --n;
  return token.substr(0, n) + "... (" + std::to_string(token.size()) + " bytes)";
}

std::string regular_file_problem(const std::string& path, uint64_t limit, uint64_t* size) {
  struct stat st;
  if (path.empty()) return "no file name given";
  if (::stat(path.c_str(), &st) != 0) return std::string("is missing: ") + std::strerror(errno);
  if (std::string k = kind_problem(st); !k.empty()) return k;
  if (!S_ISREG(st.st_mode)) return "is a pipe, where a file of known size is needed";
  if (uint64_t(st.st_size) > limit) return "is larger than " + size_words(limit);
  if (size) *size = uint64_t(st.st_size);
  return {};
}

std::string output_file_problem(const std::string& path) {
  if (path.empty()) return "no file name given";
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (std::string k = kind_problem(st); !k.empty()) return k;
    if (!S_ISREG(st.st_mode)) return "is a pipe, not a file";
  } else if (errno != ENOENT) {
    return std::string("cannot be written: ") + std::strerror(errno);
  }
  std::string dir = directory_of(path);
  if (dir.empty()) dir = "/";
  if (::stat(dir.c_str(), &st) != 0)
    return "the folder " + shown(dir, 200) + " is missing: " + std::strerror(errno);
  if (!S_ISDIR(st.st_mode)) return shown(dir, 200) + " is not a folder";
  if (::access(dir.c_str(), W_OK | X_OK) != 0)
    return "cannot write in the folder " + shown(dir, 200) + ": " + std::strerror(errno);
  return {};
}

namespace {

// Reads `path` with the checks read_input_file() promises; `into(got)`
// says where the bytes from offset `got` on go and how many fit there,
// and `took(got, n)` that n bytes went there. Returns the size read.
template <class Into, class Took>
uint64_t read_input(const std::string& path, uint64_t limit, const std::string& what, Into into,
                    Took took) {
  std::string name = what.empty() ? path : what + " " + path;
  if (path.empty()) throw InputError(what + ": no file name given");
  // A device is opened without blocking (a serial line would wait for its
  // carrier) and then refused; a pipe is opened as any reader does, waiting
  // for its writer, or it would read as empty.
  struct stat pre;
  bool fifo = ::stat(path.c_str(), &pre) == 0 && S_ISFIFO(pre.st_mode);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (fifo ? 0 : O_NONBLOCK));
  if (fd < 0) throw InputError(name + ": cannot open: " + std::strerror(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st;
  if (::fstat(fd, &st) != 0) throw InputError(name + ": cannot read: " + std::strerror(errno));
  if (std::string k = kind_problem(st); !k.empty()) throw InputError(name + ": " + k);
  if (S_ISREG(st.st_mode) && uint64_t(st.st_size) > limit)
    throw InputError(name + ": is larger than " + size_words(limit));
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  uint64_t got = 0;
  for (;;) {
    auto [at, room] = into(got, S_ISREG(st.st_mode) ? uint64_t(st.st_size) : 0);
    ssize_t n = ::read(fd, at, room);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw InputError(name + ": cannot read: " + std::strerror(errno));
    }
    if (n == 0) break;
    if (got + uint64_t(n) > limit) throw InputError(name + ": is larger than " + size_words(limit));
    took(got, size_t(n));
    got += uint64_t(n);
  }
  return got;
}

}  // namespace

std::string read_input_file(const std::string& path, uint64_t limit, const std::string& what) {
  std::string out;
  char buf[1 << 16];
  read_input(
      path, limit, what,
      [&](uint64_t got, uint64_t size) {
        if (got == 0 && size) out.reserve(size_t(size));
        return std::pair{buf, sizeof buf};
      },
      [&](uint64_t, size_t n) { out.append(buf, n); });
  return out;
}

uint64_t read_input_file(const std::string& path, uint64_t limit, const std::string& what,
                         void* dst, size_t n) {
  // Past `n` the bytes are only counted: the caller learns that the file
  // is longer than it should be.
  char spill[4096];
  return read_input(
      path, limit, what,
      [&](uint64_t got, uint64_t) {
        return got < n ? std::pair{static_cast<char*>(dst) + got, size_t(n - got)}
                       : std::pair{spill, sizeof spill};
      },
      [](uint64_t, size_t) {});
}

}  // namespace zorl
