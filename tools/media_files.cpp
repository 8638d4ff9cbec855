#include "media_files.h"

#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "core/elf.h"

namespace zorl::media {

namespace {

void put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(uint8_t(v & 0xff));
  out.push_back(uint8_t((v >> 8) & 0xff));
}

void put32(std::vector<uint8_t>& out, uint32_t v) {
  put16(out, v & 0xffff);
  put16(out, v >> 16);
}

uint32_t le32(const std::vector<uint8_t>& d, size_t p) {
  return d[p] | d[p + 1] << 8 | d[p + 2] << 16 | uint32_t(d[p + 3]) << 24;
}

}  // namespace

std::vector<uint8_t> encode_bmp(const std::vector<uint8_t>& indices) {
  if (indices.size() != size_t(PIC_W) * PIC_H) throw MediaError("a picture must be 320x240");
  auto at = [&](int x, int y) { return std::min<uint8_t>(indices[size_t(y) * PIC_W + size_t(x)], 15); };
  std::vector<uint8_t> out;
  out.reserve(BMP_SIZE);
  // File header.
  out.push_back('B');
  out.push_back('M');
  put32(out, BMP_SIZE);
  put32(out, 0);  // reserved
  put32(out, BMP_HEADER);
  // Information header.
  put32(out, 40);
  put32(out, PIC_W);
  put32(out, PIC_H);  // positive: rows stored bottom-up
  put16(out, 1);      // planes
  put16(out, 4);      // bits per pixel
  put32(out, 0);      // no compression
  put32(out, BMP_ROW * PIC_H);
  put32(out, 2835);  // 72 dpi, as pixels per metre
  put32(out, 2835);
  put32(out, 16);  // palette entries used
  put32(out, 0);   // all of them important
  // Palette: ascending grey ramp, blue-green-red-zero.
  for (int i = 0; i < 16; ++i) {
    const uint8_t g = index_grey(uint8_t(i));
    out.push_back(g);
    out.push_back(g);
    out.push_back(g);
    out.push_back(0);
  }
  for (int y = PIC_H - 1; y >= 0; --y)
    for (int x = 0; x < PIC_W; x += 2) out.push_back(uint8_t((at(x, y) << 4) | at(x + 1, y)));
  return out;
}

std::optional<std::vector<uint8_t>> decode_bmp(const std::vector<uint8_t>& d) {
  if (d.size() < 54 || d[0] != 'B' || d[1] != 'M') return std::nullopt;
  const uint32_t offset = le32(d, 10);
  if (le32(d, 18) != uint32_t(PIC_W) || le32(d, 22) != uint32_t(PIC_H) || (d[28] | d[29] << 8) != 4 ||
      le32(d, 30) != 0 || uint64_t(offset) + uint64_t(BMP_ROW) * PIC_H > d.size())
    return std::nullopt;
  std::vector<uint8_t> px(size_t(PIC_W) * PIC_H);
  for (int y = 0; y < PIC_H; ++y)
    for (int x = 0; x < PIC_W; ++x) {
      const uint8_t b = d[offset + size_t(PIC_H - 1 - y) * BMP_ROW + size_t(x / 2)];
      px[size_t(y) * PIC_W + size_t(x)] = (x & 1) ? (b & 0xf) : (b >> 4);
    }
  return px;
}

void write_preview_png(const std::filesystem::path& path, const std::vector<uint8_t>& indices) {
  std::vector<uint8_t> grey(indices.size());
  std::transform(indices.begin(), indices.end(), grey.begin(), index_grey);
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  img.width = PIC_W;
  img.height = PIC_H;
  img.format = PNG_FORMAT_GRAY;
  // Made in memory, then written as any other output is.
  png_alloc_size_t size = 0;
  if (!png_image_write_get_memory_size(img, size, 0, grey.data(), PIC_W, nullptr))
    throw MediaError("cannot write " + path.string() + ": " + img.message);
  std::vector<uint8_t> png(size);
  if (!png_image_write_to_memory(&img, png.data(), &size, 0, grey.data(), PIC_W, nullptr))
    throw MediaError("cannot write " + path.string() + ": " + img.message);
  png.resize(size);
  write_file(path, png);
}

std::vector<uint8_t> encode_clip(const std::vector<int16_t>& interleaved, int64_t bytes) {
  if (bytes < 0 || bytes % 2 != 0) throw MediaError("a clip's size must be an even number of bytes");
  std::vector<uint8_t> out;
  out.reserve(size_t(bytes));
  for (size_t i = 0; int64_t(out.size()) < bytes; ++i)
    put16(out, i < interleaved.size() ? uint16_t(interleaved[i]) : 0u);
  return out;
}

const Slot* find_slot(std::string_view name, std::optional<Kind> kind) {
  for (const auto& s : SLOTS) {
    if (kind && s.kind != *kind) continue;
    const std::string_view file = s.file;
    if (name == s.name || name == file || name == file.substr(0, file.find('.'))) return &s;
  }
  return nullptr;
}

const Slot* slot_at(uint32_t address) {
  for (const auto& s : SLOTS)
    if (s.address == address) return &s;
  return nullptr;
}

std::optional<std::string> layout_problem(std::vector<Placed> regions) {
  regions.push_back({RECORD_ADDRESS, RECORD_BYTES, "the recording buffer"});
  std::sort(regions.begin(), regions.end(),
            [](const Placed& a, const Placed& b) { return a.address < b.address; });
  for (size_t i = 0; i < regions.size(); ++i) {
    const Placed& r = regions[i];
    const uint64_t end = uint64_t(r.address) + uint64_t(std::max<int64_t>(r.bytes, 0));
    if (end > HANDLER_SLOTS)
      return r.name + " (" + hex_address(r.address) + ", " + std::to_string(r.bytes) +
             " bytes) runs into the handler slots at " + hex_address(HANDLER_SLOTS);
    if (i + 1 < regions.size() && end > regions[i + 1].address)
      return r.name + " (" + hex_address(r.address) + ", " + std::to_string(r.bytes) + " bytes) overlaps " +
             regions[i + 1].name + " at " + hex_address(regions[i + 1].address);
  }
  return std::nullopt;
}

std::string hex_address(uint32_t a) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08x", a);
  return buf;
}

void check_output(const std::filesystem::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return;  // a new file (a failure to make it is told then)
  const char* why = S_ISREG(st.st_mode)                          ? nullptr
                    : S_ISDIR(st.st_mode)                        ? "it is a directory"
                    : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? "it is a device, not a file"
                    : S_ISFIFO(st.st_mode)                       ? "it is a pipe, not a file"
                    : S_ISSOCK(st.st_mode)                       ? "it is a socket, not a file"
                                                                 : "it is not a regular file";
  if (why) throw MediaError("cannot write " + path.string() + ": " + why);
}

void write_file(const std::filesystem::path& path, const std::vector<uint8_t>& data) {
  check_output(path);
  // A name of its own beside the file (two runs never share one), renamed
  // over it once every byte is written.
  std::string part = path.string() + ".XXXXXX.part";
  const int fd = ::mkstemps(part.data(), 5);
  if (fd < 0) throw MediaError("cannot create " + path.string() + ": " + std::strerror(errno));
  auto failed = [&](int err) {
    ::unlink(part.c_str());
    return MediaError("cannot write " + path.string() + ": " + std::strerror(err));
  };
  // mkstemps makes the file for its owner only; the output gets the mode a
  // new file would have.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
  for (size_t done = 0; done < data.size();) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int err = n < 0 ? errno : EIO;
      ::close(fd);
      throw failed(err);
    }
    done += size_t(n);
  }
  if (::close(fd) != 0) throw failed(errno);
  try {
    check_output(path);  // again: it may have been replaced while this one was written
  } catch (const MediaError&) {
    ::unlink(part.c_str());
    throw;
  }
  if (::rename(part.c_str(), path.c_str()) != 0) throw failed(errno);
}

void write_file(const std::filesystem::path& path, std::string_view text) {
  write_file(path, std::vector<uint8_t>(text.begin(), text.end()));
}

uint64_t check_input(const std::filesystem::path& path, uint64_t limit) {
  uint64_t size = 0;
  const std::string why = zorl::regular_file_problem(path.string(), limit, &size);
  if (why.empty()) return size;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) throw MediaError("no such file");
  throw MediaError(why);
}

std::string read_input(const std::filesystem::path& path, uint64_t limit) {
  check_input(path, limit);
  try {
    return zorl::read_input_file(path.string(), limit, "");
  } catch (const zorl::InputError& e) {
    // The reader's "PATH: reason", told here as the reason alone: the
    // callers name the input themselves.
    std::string why = e.what();
    const std::string prefix = path.string() + ": ";
    if (why.compare(0, prefix.size(), prefix) == 0) why.erase(0, prefix.size());
    throw MediaError(why);
  }
}

void write_set_index(const std::filesystem::path& dir_arg, std::string_view what) {
  const std::filesystem::path dir = std::filesystem::absolute(dir_arg);
  std::string manifest, gdb;
  gdb += "# " + std::string(what) + "\n";
  gdb += "# tools/board/zorl-load makes the same commands from any manifest.\n";
  for (const auto& r : SLOTS) {
    manifest += hex_address(r.address) + " " + r.file + "\n";
    gdb += "restore " + (dir / r.file).string() + " binary " + hex_address(r.address) + "\n";
  }
  write_file(dir / "manifest", manifest);
  write_file(dir / "load-media.gdb", gdb);
}

}  // namespace zorl::media
