#include "picture.h"

#include <png.h>
// jpeglib.h needs FILE and size_t declared first.
#include <cstdio>
#include <jpeglib.h>
#include <jerror.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <csetjmp>
#include <cerrno>
#include <cstring>

namespace zorl::media {

namespace {

constexpr double PI = 3.14159265358979323846;
// Beyond this a picture would take gigabytes to scale; no screen needs it.
constexpr uint64_t MAX_PIXELS = 64u * 1000 * 1000;

// Linear luminance of an sRGB colour (the Rec. 709 primaries' weights).
float luminance(uint8_t r, uint8_t g, uint8_t b) {
  // Equal channels skip the weighted sum, whose rounding could shift the value slightly. A grey of
  // 136 then goes through the same expression as index_light and matches its level exactly, so it
  // dithers without error.
  if (r == g && g == b) return srgb_to_linear(r / 255.f);
  return 0.2126f * srgb_to_linear(r / 255.f) + 0.7152f * srgb_to_linear(g / 255.f) +
         0.0722f * srgb_to_linear(b / 255.f);
}

// load_jpeg recognises this message by the word "megapixels", so the two must change together.
std::string too_large(uint64_t w, uint64_t h) {
  return "is " + std::to_string(w) + "x" + std::to_string(h) + ", more than the 64 megapixels this tool takes";
}

// A stream over bytes in memory, closed when it goes.
struct MemoryFile {
  explicit MemoryFile(const std::string& data)
      : f(fmemopen(const_cast<char*>(data.data()), data.size(), "rb")) {
    if (!f) throw MediaError(std::string("cannot read it: ") + std::strerror(errno));
  }
  ~MemoryFile() { std::fclose(f); }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;
  std::FILE* f;
};

Luma load_png(const std::string& data) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  MemoryFile in(data);
  if (!png_image_begin_read_from_stdio(&img, in.f))
    throw MediaError(std::string("not a readable PNG (") + img.message + ")");
  if (img.width == 0 || img.height == 0 || uint64_t(img.width) * img.height > MAX_PIXELS) {
    const uint64_t w = img.width, h = img.height;
    png_image_free(&img);
    throw MediaError(w == 0 || h == 0 ? std::string("has no pixels") : too_large(w, h));
  }
  // 8-bit sRGB, whatever the file's own gamma (libpng converts it), made
  // linear here the same way as the LCD's levels are, so that a grey the
  // panel has is taken exactly.
  img.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> buf(size_t(img.width) * img.height * 4);
  if (!png_image_finish_read(&img, nullptr, buf.data(), 0, nullptr)) {
    const std::string why = img.message;
    png_image_free(&img);
    throw MediaError("corrupt PNG (" + why + ")");
  }
  Luma out{int(img.width), int(img.height), std::vector<float>(size_t(img.width) * img.height)};
  for (size_t i = 0; i < out.y.size(); ++i) {
    const uint8_t* p = &buf[4 * i];
    const float y = luminance(p[0], p[1], p[2]);
    const float a = p[3] / 255.f;
    out.y[i] = a * y + (1.f - a);  // over white
  }
  return out;
}

// libjpeg's own allocations for one picture. A progressive (or any
// multi-scan) JPEG keeps every coefficient of the whole picture, two bytes
// a sample whatever the scale it is decoded at: 366 MiB for 64 megapixels
// of full-resolution colour.
constexpr uint64_t JPEG_MEMORY = 384u << 20;

struct JpegError {
  jpeg_error_mgr mgr;
  jpeg_progress_mgr progress;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
  bool corrupt = true;  // else the message is the whole reason
  bool cut = false;     // arithmetic-coded data seen to end early
};

[[noreturn]] void jpeg_fail(j_common_ptr c) {
  auto* e = reinterpret_cast<JpegError*>(c->err);
  if (c->err->msg_code == JERR_OUT_OF_MEMORY || c->err->msg_code == JERR_NO_BACKING_STORE) {
    std::snprintf(e->message, sizeof e->message, "needs more than the %llu MiB this tool gives a JPEG to decode",
                  static_cast<unsigned long long>(JPEG_MEMORY >> 20));
    e->corrupt = false;
  } else {
    (*c->err->format_message)(c, e->message);
  }
  std::longjmp(e->jump, 1);
}
// Warnings (a file that ends early, bad data the decoder papered over) are
// kept: such a file is refused as corrupt rather than shown half grey (an
// error that follows them is the reason given instead).
void jpeg_warning(j_common_ptr c, int level) {
  auto* e = reinterpret_cast<JpegError*>(c->err);
  if (level < 0 && c->err->num_warnings++ == 0) (*c->err->format_message)(c, e->message);
}
// Arithmetic-coded data may stop before the last bytes the decoder reads
// (it then reads zeros), so libjpeg says nothing when a scan's data ends
// early; Huffman-coded data that ends so is the warning "premature end of
// data segment" (its decoder reads ahead, so meeting the next marker early
// is no sign there). The single scan of a sequential arithmetic-coded file
// that meets a marker other than a restart with whole rows of blocks still
// to decode is taken as cut short the same way. (That also refuses the rare
// legal file whose last rows are so flat that its encoder left out their
// bytes. A progressive file's scans often hold next to nothing legally, so
// there the check would refuse good files: it is not made.)
void jpeg_watch(j_common_ptr common) {
  auto* c = reinterpret_cast<j_decompress_ptr>(common);
  const int m = c->unread_marker;
  auto* e = reinterpret_cast<JpegError*>(c->err);
  if (c->arith_code && !c->progressive_mode && !e->cut && m != 0 && (m < JPEG_RST0 || m > JPEG_RST0 + 7) &&
      c->input_iMCU_row < c->total_iMCU_rows) {
    e->cut = true;
    c->err->msg_code = JWRN_HIT_MARKER;
    (*c->err->emit_message)(common, -1);
  }
}

// The bytes libjpeg keeps for the whole picture's coefficients when it must
// read every scan before it can give a row (a progressive or multi-scan
// file), as its coefficient controller allocates them; 0 for a single scan.
uint64_t coefficient_bytes(j_decompress_ptr c) {
  if (!jpeg_has_multiple_scans(c)) return 0;
  uint64_t total = 0;
  for (int i = 0; i < c->num_components; ++i) {
    const jpeg_component_info& k = c->comp_info[i];
    auto up = [](uint64_t v, uint64_t m) { return m ? (v + m - 1) / m * m : v; };
    total += up(k.width_in_blocks, unsigned(k.h_samp_factor)) * up(k.height_in_blocks, unsigned(k.v_samp_factor)) *
             sizeof(JBLOCK);
  }
  return total;
}

// The EXIF orientation (1..8) of a JPEG's APP1 marker; 1 when there is none.
int exif_orientation(const jpeg_saved_marker_ptr markers) {
  for (jpeg_saved_marker_ptr m = markers; m; m = m->next) {
    // APP1 also carries other data such as XMP, hence the signature test. The 14 bytes are the 6
    // of the signature and the 8 of the TIFF header read below.
    if (m->marker != JPEG_APP0 + 1 || m->data_length < 14 || std::memcmp(m->data, "Exif\0\0", 6) != 0) continue;
    const uint8_t* t = m->data + 6;
    const size_t n = m->data_length - 6;
    const bool le = t[0] == 'I' && t[1] == 'I';
    if (!le && !(t[0] == 'M' && t[1] == 'M')) return 1;
    // Offsets count from the TIFF header, and a read past the end gives 0 instead of touching
    // memory outside the marker. The bytes 12 01 are 0x0112 in little-endian order, as 01 12 are
    // in big-endian.
    auto u16 = [&](size_t p) -> uint32_t { return p + 2 > n ? 0 : le ? t[p] | t[p + 1] << 8 : t[p] << 8 | t[p + 1]; };
    auto u32 = [&](size_t p) -> uint32_t { return p + 4 > n ? 0 : le ? u16(p) | u16(p + 2) << 16 : u16(p) << 16 | u16(p + 2); };
    const size_t ifd = u32(4);
    const uint32_t count = u16(ifd);
    for (uint32_t k = 0; k < count; ++k) {
      // A directory is a two-byte count followed by 12-byte entries: with the directory at 8,
      // entry 2 starts at 8 + 2 + 24 = 34. A count larger than the data ends at the check below.
      const size_t e = ifd + 2 + 12 * size_t(k);
      if (e + 12 > n) break;
      if (u16(e) == 0x0112) {
        // The value follows the tag, type and count. A 16-bit value fills the first two bytes of
        // its field in either byte order.
        const uint32_t v = u16(e + 8);
        return v >= 1 && v <= 8 ? int(v) : 1;
      }
    }
  }
  return 1;
}

// Turns a picture as its orientation tag says it was taken.
Luma orient(Luma in, int o) {
  if (o == 1) return in;
  const int w = in.width, h = in.height;
  const bool swap = o >= 5;
  Luma out{swap ? h : w, swap ? w : h, std::vector<float>(in.y.size())};
  for (int y = 0; y < out.height; ++y)
    for (int x = 0; x < out.width; ++x) {
      // Works backwards, finding the source pixel for each output pixel, so no output pixel is
      // left unset. With orientation 6 and a 4x3 source the output is 3x4, and its top right pixel
      // (2,0) reads source (0,0): a quarter turn clockwise.
      int sx = x, sy = y;
      switch (o) {
        case 2: sx = w - 1 - x; break;
        case 3: sx = w - 1 - x; sy = h - 1 - y; break;
        case 4: sy = h - 1 - y; break;
        case 5: sx = y; sy = x; break;
        case 6: sx = y; sy = h - 1 - x; break;
        case 7: sx = w - 1 - y; sy = h - 1 - x; break;
        case 8: sx = w - 1 - y; sy = x; break;
      }
      out.y[size_t(y) * size_t(out.width) + size_t(x)] = in.y[size_t(sy) * size_t(w) + size_t(sx)];
    }
  return out;
}

// Decodes into `out`; false with `why` set on failure. Kept free of objects
// with destructors between setjmp and longjmp.
bool decode_jpeg(const std::string& data, int hint, Luma& out, int& orientation, std::string& why) {
  jpeg_decompress_struct c;
  JpegError err;
  c.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpeg_fail;
  err.mgr.emit_message = jpeg_warning;
  err.progress.progress_monitor = jpeg_watch;
  std::vector<uint8_t>* row = new std::vector<uint8_t>;
  if (setjmp(err.jump)) {
    why = err.corrupt ? "corrupt JPEG (" + std::string(err.message) + ")" : err.message;
    jpeg_destroy_decompress(&c);
    delete row;
    return false;
  }
  jpeg_create_decompress(&c);
  c.mem->max_memory_to_use = long(JPEG_MEMORY);
  c.progress = &err.progress;
  jpeg_mem_src(&c, reinterpret_cast<const unsigned char*>(data.data()), static_cast<unsigned long>(data.size()));
  jpeg_save_markers(&c, JPEG_APP0 + 1, 0xffff);
  jpeg_read_header(&c, TRUE);
  // The size the header declares, before anything is allocated for it.
  if (c.image_width == 0 || c.image_height == 0 || uint64_t(c.image_width) * c.image_height > MAX_PIXELS) {
    why = c.image_width == 0 || c.image_height == 0 ? "has no pixels" : too_large(c.image_width, c.image_height);
    jpeg_destroy_decompress(&c);
    delete row;
    return false;
  }
  if (const uint64_t need = coefficient_bytes(&c); need > JPEG_MEMORY) {
    why = "is a progressive JPEG that needs " + std::to_string((need + (1u << 20) - 1) >> 20) +
          " MiB to decode, more than the " + std::to_string(JPEG_MEMORY >> 20) + " MiB this tool gives it";
    jpeg_destroy_decompress(&c);
    delete row;
    return false;
  }
  orientation = exif_orientation(c.marker_list);
  const bool cmyk = c.jpeg_color_space == JCS_CMYK || c.jpeg_color_space == JCS_YCCK;
  c.out_color_space = cmyk ? JCS_CMYK : c.num_components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  // Decode large pictures at 1/2, 1/4 or 1/8 of their size, keeping at least
  // twice the pixels the screen needs.
  const unsigned small = std::min(c.image_width, c.image_height);
  c.scale_num = 1;
  c.scale_denom = 1;
  if (hint > 0)
    while (c.scale_denom < 8 && small / (c.scale_denom * 2) >= unsigned(2 * hint)) c.scale_denom *= 2;
  jpeg_calc_output_dimensions(&c);
  jpeg_start_decompress(&c);
  out.width = int(c.output_width);
  out.height = int(c.output_height);
  out.y.assign(size_t(out.width) * size_t(out.height), 0.f);
  const int n = c.output_components;
  row->resize(size_t(out.width) * size_t(n));
  const bool adobe = c.saw_Adobe_marker;
  while (c.output_scanline < c.output_height) {
    JSAMPROW r = row->data();
    const size_t y = c.output_scanline;
    jpeg_read_scanlines(&c, &r, 1);
    for (int x = 0; x < out.width; ++x) {
      const uint8_t* p = row->data() + size_t(x) * size_t(n);
      float v;
      if (n == 1) {
        v = srgb_to_linear(p[0] / 255.f);
      } else if (n == 4) {
        // Adobe's files store CMYK inverted.
        auto channel = [&](int k) {
          const int ink = adobe ? p[k] : 255 - p[k], black = adobe ? p[3] : 255 - p[3];
          return uint8_t(ink * black / 255);
        };
        v = luminance(channel(0), channel(1), channel(2));
      } else {
        v = luminance(p[0], p[1], p[2]);
      }
      out.y[y * size_t(out.width) + size_t(x)] = v;
    }
  }
  jpeg_finish_decompress(&c);
  const bool clean = err.mgr.num_warnings == 0;
  if (!clean) why = "corrupt JPEG (" + std::string(err.message) + ")";
  jpeg_destroy_decompress(&c);
  delete row;
  return clean;
}

Luma load_jpeg(const std::string& data, int hint) {
  Luma out;
  int orientation = 1;
  std::string why;
  const bool ok = decode_jpeg(data, hint, out, orientation, why);
  if (!ok) throw MediaError(why);
  return orient(std::move(out), orientation);
}

double lanczos3(double x) {
  x = std::fabs(x);
  // The formula is 0/0 at the centre, where its limit is 1.
  if (x < 1e-9) return 1.0;
  if (x >= 3.0) return 0.0;
  return 3.0 * std::sin(PI * x) * std::sin(PI * x / 3.0) / (PI * PI * x * x);
}

// The taps of one output sample along an axis: source indices and weights.
struct Taps {
  // Marks an output sample in the black border, which has no taps.
  bool pad = false;
  // May be negative, and the taps may run past the far end; fit_to_screen clamps the indices when
  // it reads.
  int first = 0;
  std::vector<float> w;
};

// Computes the weights once per axis, as they are the same for each row or column. The offset is
// where the picture's edge falls in output pixels, negative when that edge is cut off. Halving 640
// to 320 gives radius 6, and output 0 has its centre at source 0.5, so its taps run from -5 to 6.
std::vector<Taps> axis_taps(int n_in, int n_out, double scale, double offset, bool pad) {
  auto all = std::vector<Taps>(size_t(n_out));
  const double stretch = std::min(1.0, scale);  // widen the kernel when shrinking
  const double radius = 3.0 / stretch;
  for (int i = 0; i < n_out; ++i) {
    Taps& t = all[size_t(i)];
    const double pos = double(i) + 0.5 - offset;  // in scaled pixels from the picture's edge
    // A 640x640 picture padded into the screen is 240 wide at offset 40, so columns 0 to 39 and
    // 280 to 319 are border.
    if (pad && (pos < 0 || pos >= double(n_in) * scale)) {
      t.pad = true;
      continue;
    }
    const double c = pos / scale - 0.5;
    const int a = int(std::ceil(c - radius)), b = int(std::floor(c + radius));
    t.first = a;
    double sum = 0;
    for (int j = a; j <= b; ++j) {
      const double w = lanczos3((double(j) - c) * stretch);
      t.w.push_back(float(w));
      sum += w;
    }
    // Scaling the weights to a sum of 1 keeps flat areas at their exact brightness, wherever the
    // sample falls between source pixels.
    for (auto& w : t.w) w = float(w / sum);
  }
  return all;
}

}  // namespace

float srgb_to_linear(float v) {
  // The clamp also keeps a negative base away from pow.
  v = std::clamp(v, 0.f, 1.f);
  return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
}

float index_light(int index) { return srgb_to_linear(index_grey(uint8_t(std::clamp(index, 0, 15))) / 255.f); }

Luma load_picture(const std::string& path, int hint_w, int hint_h) {
  // Read whole, with the bounded reader, and decoded from memory.
  const std::string data = read_input(path, MAX_PICTURE_INPUT);
  if (data.empty()) throw MediaError("is empty");
  const auto* magic = reinterpret_cast<const uint8_t*>(data.data());
  if (data.size() >= 8 && png_sig_cmp(magic, 0, 8) == 0) return load_png(data);
  if (data.size() >= 3 && magic[0] == 0xff && magic[1] == 0xd8 && magic[2] == 0xff)
    return load_jpeg(data, std::max(hint_w, hint_h));
  throw MediaError("not a picture this tool reads (PNG or JPEG)");
}

Luma fit_to_screen(const Luma& in, Fit fit) {
  const double sx = double(PIC_W) / in.width, sy = double(PIC_H) / in.height;
  // For 640x640 the ratios are 0.5 and 0.375. Crop takes 0.5, giving 320x320 with oy = -40, so 40
  // rows are lost at top and bottom; Pad takes 0.375, giving 240x240 with ox = 40.
  const double s = fit == Fit::Crop ? std::max(sx, sy) : std::min(sx, sy);
  const double ox = (PIC_W - in.width * s) / 2, oy = (PIC_H - in.height * s) / 2;
  const bool pad = fit == Fit::Pad;
  const auto tx = axis_taps(in.width, PIC_W, s, ox, pad);
  const auto ty = axis_taps(in.height, PIC_H, s, oy, pad);
  // Taps beyond the picture read its edge pixel again, so borders are not darkened.
  auto clampi = [](int v, int n) { return std::clamp(v, 0, n - 1); };
  // Rows first, then columns.
  std::vector<float> rows(size_t(in.height) * PIC_W, 0.f);
  for (int y = 0; y < in.height; ++y) {
    const float* src = in.y.data() + size_t(y) * size_t(in.width);
    for (int x = 0; x < PIC_W; ++x) {
      const Taps& t = tx[size_t(x)];
      // Border columns keep the 0 they were created with, which is black.
      if (t.pad) continue;
      double acc = 0;
      for (size_t k = 0; k < t.w.size(); ++k) acc += t.w[k] * src[clampi(t.first + int(k), in.width)];
      rows[size_t(y) * PIC_W + size_t(x)] = float(acc);
    }
  }
  Luma out{PIC_W, PIC_H, std::vector<float>(size_t(PIC_W) * PIC_H, 0.f)};
  for (int y = 0; y < PIC_H; ++y) {
    const Taps& t = ty[size_t(y)];
    if (t.pad) continue;
    for (int x = 0; x < PIC_W; ++x) {
      if (tx[size_t(x)].pad) continue;
      double acc = 0;
      for (size_t k = 0; k < t.w.size(); ++k)
        acc += t.w[k] * rows[size_t(clampi(t.first + int(k), in.height)) * PIC_W + size_t(x)];
      // The filter's lobes overshoot at edges; light is never below 0 or above white.
      out.y[size_t(y) * PIC_W + size_t(x)] = std::clamp(float(acc), 0.f, 1.f);
    }
  }
  return out;
}

std::vector<uint8_t> dither_to_indices(const Luma& screen) {
  const int w = screen.width, h = screen.height;
  std::array<float, 16> level{};
  // The levels must rise with the index, because lower_bound below searches them as a sorted list.
  for (int i = 0; i < 16; ++i) level[size_t(i)] = index_light(i);
  std::vector<uint8_t> out(size_t(w) * size_t(h));
  // Error carried to this row and the next, with a margin of one each side.
  std::vector<float> cur(size_t(w) + 2, 0.f), next(size_t(w) + 2, 0.f);
  for (int y = 0; y < h; ++y) {
    const bool ltr = y % 2 == 0;
    // After the swap this buffer still holds the errors of the row just finished, so it is cleared
    // before collecting new ones.
    std::fill(next.begin(), next.end(), 0.f);
    for (int k = 0; k < w; ++k) {
      const int x = ltr ? k : w - 1 - k;
      // The direction alternates from row to row and the weights are mirrored with it, which keeps
      // the error from drifting to one side.
      const int d = ltr ? 1 : -1;
      const size_t e = size_t(x + 1);
      // A little headroom either side, but no run-away error on black or white.
      const float v = std::clamp(screen.y[size_t(y) * size_t(w) + size_t(x)] + cur[e], -0.1f, 1.1f);
      // Nearest level in light.
      int best = int(std::lower_bound(level.begin(), level.end(), v) - level.begin());
      // A value above white finds no level and gives 16, hence the cap.
      if (best > 15) best = 15;
      // The search gives the first level not below v, so the one beneath may be nearer: 0.20 lies
      // between index 7 (about 0.184) and index 8 (about 0.246), and 7 is chosen. A tie keeps the
      // lighter level.
      if (best > 0 && v - level[size_t(best - 1)] < level[size_t(best)] - v) --best;
      out[size_t(y) * size_t(w) + size_t(x)] = uint8_t(best);
      const float err = v - level[size_t(best)];
      // The four shares add up to 16/16, so the error is passed on whole. At the row ends some of
      // it lands in the margin cells, which are written without a bounds test and not read back.
      cur[size_t(long(e) + d)] += err * 7.f / 16.f;
      next[size_t(long(e) - d)] += err * 3.f / 16.f;
      next[e] += err * 5.f / 16.f;
      next[size_t(long(e) + d)] += err * 1.f / 16.f;
    }
    std::swap(cur, next);
  }
  return out;
}

std::vector<uint8_t> convert_picture(const std::string& path, Fit fit) {
  // The screen size is passed as the hint, so a large JPEG is decoded at reduced size before the
  // filter does the exact scaling.
  return dither_to_indices(fit_to_screen(load_picture(path, PIC_W, PIC_H), fit));
}

}  // namespace zorl::media
