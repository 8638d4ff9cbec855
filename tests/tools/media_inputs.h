// Synthetic inputs for the media tool's tests: sounds written through
// libsndfile in any of its formats, pictures through libpng and libjpeg, all
// made here from formulas.
#pragma once
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <png.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace zorl::test {

constexpr double TWO_PI = 6.283185307179586;

// A fresh directory for one test, inside the process's own (test_dir(),
// removed with everything in it when the process ends, pass or fail).
inline std::string media_temp_dir(const std::string& name) {
  const std::string d = test_dir().file("media-" + name);
  std::filesystem::remove_all(d);
  std::filesystem::create_directories(d);
  return d;
}

// Writes `frames` frames of `channels` channels; sample(frame, channel) in +-1.
inline void write_sound(const std::string& path, int format, int rate, int channels, long frames,
                        const std::function<double(long, int)>& sample) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = format;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(f, nullptr) << path << ": " << sf_strerror(nullptr);
  std::vector<double> buf;
  for (long i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c) buf.push_back(sample(i, c));
  ASSERT_EQ(sf_writef_double(f, buf.data(), frames), frames);
  sf_close(f);
}

inline void write_tone(const std::string& path, int format, int rate, double hz, double seconds,
                       double amplitude, int channels = 2) {
  write_sound(path, format, rate, channels, long(seconds * rate),
              [&](long i, int) { return amplitude * std::sin(TWO_PI * hz * double(i) / rate); });
}

constexpr int WAV16 = SF_FORMAT_WAV | SF_FORMAT_PCM_16;

// An 8-bit sRGB picture, pixel(x, y) giving {r, g, b, a}.
struct Rgba {
  uint8_t r, g, b, a;
};
inline void write_png(const std::string& path, int w, int h, const std::function<Rgba(int, int)>& pixel) {
  std::vector<uint8_t> px;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const Rgba p = pixel(x, y);
      px.insert(px.end(), {p.r, p.g, p.b, p.a});
    }
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  img.width = unsigned(w);
  img.height = unsigned(h);
  img.format = PNG_FORMAT_RGBA;
  ASSERT_TRUE(png_image_write_to_file(&img, path.c_str(), 0, px.data(), 0, nullptr)) << img.message;
}

inline void write_grey_png(const std::string& path, int w, int h, const std::function<uint8_t(int, int)>& grey) {
  write_png(path, w, h, [&](int x, int y) {
    const uint8_t g = grey(x, y);
    return Rgba{g, g, g, 255};
  });
}

// How write_jpeg codes a picture.
struct JpegCoding {
  bool progressive = false;
  bool arithmetic = false;  // arithmetic coding instead of Huffman's
  int components = 3;       // 1 grey (the red), 3 colour, 4 CMYK (inverted red, green, blue; no black)
};

// A JPEG of RGB pixels, with an EXIF orientation tag when `orientation` > 0.
inline void write_jpeg(const std::string& path, int w, int h, const std::function<Rgba(int, int)>& pixel,
                       int orientation = 0, const JpegCoding& coding = {}) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  jpeg_stdio_dest(&c, f);
  c.image_width = JDIMENSION(w);
  c.image_height = JDIMENSION(h);
  const int n = coding.components;
  c.input_components = n;
  c.in_color_space = n == 1 ? JCS_GRAYSCALE : n == 4 ? JCS_CMYK : JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 95, TRUE);
  c.arith_code = coding.arithmetic ? TRUE : FALSE;
  if (coding.progressive) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  if (orientation > 0) {
    // "Exif\0\0", a little-endian TIFF header, one IFD with the orientation.
    const uint8_t o = uint8_t(orientation);
    const std::vector<uint8_t> exif = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0,
                                       0x12, 0x01, 3, 0, 1, 0, 0, 0, o, 0, 0, 0, 0, 0, 0, 0};
    jpeg_write_marker(&c, JPEG_APP0 + 1, exif.data(), unsigned(exif.size()));
  }
  std::vector<uint8_t> row(size_t(w) * size_t(n));
  while (c.next_scanline < c.image_height) {
    for (int x = 0; x < w; ++x) {
      const Rgba p = pixel(x, int(c.next_scanline));
      const uint8_t values[4] = {p.r, p.g, p.b, 0};
      for (int k = 0; k < n; ++k) row[size_t(x) * size_t(n) + size_t(k)] = n == 4 ? uint8_t(255 - values[k]) : values[k];
    }
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::fclose(f);
}

// A JPEG's bytes with the size its frame header (SOFn) declares changed to
// `w` x `h`, and nothing else: the data is then short of what the header says.
inline std::string with_declared_size(std::string jpeg, unsigned w, unsigned h) {
  for (size_t i = 2; i + 9 < jpeg.size();) {
    const uint8_t m = uint8_t(jpeg[i + 1]);
    const size_t len = size_t(uint8_t(jpeg[i + 2])) << 8 | uint8_t(jpeg[i + 3]);
    if (m >= 0xc0 && m <= 0xcf && m != 0xc4 && m != 0xc8 && m != 0xcc) {
      jpeg[i + 5] = char(h >> 8), jpeg[i + 6] = char(h);
      jpeg[i + 7] = char(w >> 8), jpeg[i + 8] = char(w);
      return jpeg;
    }
    i += 2 + len;
  }
  ADD_FAILURE() << "no frame header";
  return jpeg;
}

inline void write_bytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct ToolRun {
  int status = -1;
  std::string out, err;
};

// Runs zorl-media with arguments (each quoted for the shell), after the
// shell commands `before` when given (a limit to run it under).
inline ToolRun run_media_tool(const std::vector<std::string>& args, const std::string& dir,
                              const std::string& before = "") {
  std::string cmd = (before.empty() ? "" : before + "; ") + ZORL_TEST_MEDIA_TOOL;
  for (const auto& a : args) cmd += " '" + a + "'";
  cmd += " >'" + dir + "/tool.out' 2>'" + dir + "/tool.err' </dev/null";
  const int st = std::system(cmd.c_str());
  ToolRun r;
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  r.out = read_bytes(dir + "/tool.out");
  r.err = read_bytes(dir + "/tool.err");
  return r;
}

}  // namespace zorl::test
