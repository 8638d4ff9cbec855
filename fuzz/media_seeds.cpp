// Writes the media fuzz targets' seeds, made at build time from formulas:
//   media_seeds DIR   ->  DIR/png/, DIR/jpeg/, DIR/sound/
// small pictures of every kind the tool reads (grey, colour, alpha, palette,
// 16 bits; baseline, progressive, arithmetic, CMYK, EXIF-turned JPEGs) and a
// tenth of a second of sound in each of libsndfile's formats it reads.
#include <png.h>
#include <sndfile.h>
#include <sys/stat.h>

#include <cmath>
// jpeglib.h needs FILE and size_t declared first.
#include <cstdio>
#include <jpeglib.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

int failures = 0;
void fail(const std::string& what) {
  std::fprintf(stderr, "media_seeds: %s\n", what.c_str());
  ++failures;
}

uint8_t pattern(int x, int y, int k) { return uint8_t(x * (7 + k) + y * (13 - k) + (x * y) / 3); }

void png(const std::string& path, int w, int h, png_uint_32 format) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  img.width = png_uint_32(w);
  img.height = png_uint_32(h);
  img.format = format;
  std::vector<uint8_t> px(PNG_IMAGE_SIZE(img));
  for (size_t i = 0; i < px.size(); ++i) px[i] = pattern(int(i % 97), int(i / 97), int(i % 5));
  std::vector<png_color> colours(256);
  for (int i = 0; i < 256; ++i) colours[size_t(i)] = {uint8_t(i), uint8_t(255 - i), uint8_t(i * 3)};
  const void* map = (format & PNG_FORMAT_FLAG_COLORMAP) ? colours.data() : nullptr;
  if (format & PNG_FORMAT_FLAG_COLORMAP) img.colormap_entries = 16;
  if (format & PNG_FORMAT_FLAG_COLORMAP)
    for (auto& v : px) v &= 15;
  if (!png_image_write_to_file(&img, path.c_str(), 0, px.data(), 0, map)) fail(path + ": " + img.message);
}

struct Jpeg {
  const char* name;
  int components;  // 1, 3 or 4
  bool progressive, arithmetic;
  int restart_rows;  // 0: no restart markers
  int orientation;   // 0: no EXIF
};

void jpeg(const std::string& path, int w, int h, const Jpeg& j) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return fail(path);
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  jpeg_stdio_dest(&c, f);
  c.image_width = JDIMENSION(w);
  c.image_height = JDIMENSION(h);
  c.input_components = j.components;
  c.in_color_space = j.components == 1 ? JCS_GRAYSCALE : j.components == 4 ? JCS_CMYK : JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 80, TRUE);
  c.arith_code = j.arithmetic ? TRUE : FALSE;
  c.restart_in_rows = j.restart_rows;
  if (j.progressive) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  if (j.orientation) {
    const uint8_t o = uint8_t(j.orientation);
    const uint8_t exif[] = {'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1,
                            0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, o, 0, 0, 0, 0, 0, 0};
    jpeg_write_marker(&c, JPEG_APP0 + 1, exif, sizeof exif);
  }
  std::vector<uint8_t> row(size_t(w) * size_t(j.components));
  while (c.next_scanline < c.image_height) {
    for (size_t i = 0; i < row.size(); ++i)
      row[i] = pattern(int(i) / j.components, int(c.next_scanline), int(i) % j.components);
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::fclose(f);
}

void sound(const std::string& path, int format, int rate, int channels) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = format;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!f) return fail(path + ": " + sf_strerror(nullptr));
  const long frames = rate / 10;
  std::vector<float> buf(size_t(frames) * size_t(channels));
  for (long i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c)
      buf[size_t(i * channels + c)] = float(0.4 * std::sin(6.283185307179586 * (440.0 + 110 * c) * double(i) / rate));
  if (sf_writef_float(f, buf.data(), frames) != frames) fail(path + ": " + sf_strerror(f));
  sf_close(f);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: media_seeds DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  for (const char* sub : {"", "/png", "/jpeg", "/sound"}) ::mkdir((dir + sub).c_str(), 0777);

  png(dir + "/png/grey.png", 24, 16, PNG_FORMAT_GRAY);
  png(dir + "/png/grey-alpha.png", 16, 24, PNG_FORMAT_GA);
  png(dir + "/png/rgb.png", 40, 30, PNG_FORMAT_RGB);
  png(dir + "/png/rgba.png", 33, 17, PNG_FORMAT_RGBA);
  png(dir + "/png/palette.png", 20, 20, PNG_FORMAT_RGB_COLORMAP);
  png(dir + "/png/linear16.png", 12, 9, PNG_FORMAT_LINEAR_RGB);

  const Jpeg jpegs[] = {
      {"baseline", 3, false, false, 0, 0},     {"grey", 1, false, false, 0, 0},
      {"progressive", 3, true, false, 0, 0},   {"arithmetic", 3, false, true, 0, 0},
      {"arithmetic-progressive", 1, true, true, 0, 0}, {"cmyk", 4, false, false, 0, 0},
      {"restarts", 3, false, false, 1, 0},     {"turned", 3, false, false, 0, 6},
  };
  for (const Jpeg& j : jpegs) jpeg(dir + "/jpeg/" + j.name + ".jpg", 40, 24, j);

  struct Sound {
    const char* name;
    int format, rate, channels;
  };
  const Sound sounds[] = {
      {"pcm16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 22050, 2},
      {"u8.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 8000, 1},
      {"float.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 44100, 1},
      {"ima.wav", SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, 11025, 1},
      {"six.wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_16, 8000, 6},
      {"pcm24.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 32000, 2},
      {"ulaw.au", SF_FORMAT_AU | SF_FORMAT_ULAW, 8000, 1},
      {"pcm16.caf", SF_FORMAT_CAF | SF_FORMAT_PCM_16, 16000, 2},
      {"pcm16.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 2},
      {"vorbis.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 22050, 1},
      {"opus.opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, 48000, 1},
      {"layer3.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 22050, 1},
  };
  for (const Sound& s : sounds) sound(dir + "/sound/" + s.name, s.format, s.rate, s.channels);
  return failures ? 1 : 0;
}
