// The media tool reads its inputs from files (with the simulator's bounded
// reader), so its fuzz targets hand it each input as a file: one of the
// target's own, in a folder removed when the run ends.
#pragma once
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "temp_folder.h"

namespace zorl::fuzz {

// `data` as the file `name` in the target's folder; its path.
inline const std::string& as_file(const uint8_t* data, size_t size, const char* name) {
  static const TempFolder folder("media-input");
  static const std::string path = folder.path() + "/" + name;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) __builtin_trap();
  for (size_t done = 0; done < size;) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n <= 0) __builtin_trap();
    done += size_t(n);
  }
  ::close(fd);
  return path;
}

}  // namespace zorl::fuzz
