// Pictures for the player: a PNG or JPEG of any size and shape, in linear
// light, scaled to 320x240 with a Lanczos filter (cropped to fill the screen
// or letter-boxed into it), and error-diffused to the LCD's 16 greys.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "media_files.h"

namespace zorl::media {

// Luminance in linear light, 0 black .. 1 white, row by row; transparency
// already composited on white.
struct Luma {
  int width = 0, height = 0;
  std::vector<float> y;
};

// Reads a PNG or a JPEG (told apart by their first bytes, whatever the name),
// taking their colour encoding into account (a PNG's gamma or sRGB chunk; a
// JPEG's sRGB, its EXIF orientation). `hint_w` x `hint_h` is the size the
// picture is wanted at: a large JPEG is decoded at a fraction of its size
// when that still leaves at least twice as many pixels. Throws MediaError.
Luma load_picture(const std::string& path, int hint_w = 0, int hint_h = 0);

enum class Fit { Crop, Pad };

// The picture at the screen's size: scaled so that it covers the screen and
// cut to it at the centre (Crop), or so that all of it shows, centred on
// black (Pad).
Luma fit_to_screen(const Luma& in, Fit fit);

// The linear light of each LCD level's palette index (0 black .. 15 white),
// taking the panel's 16 greys as the sRGB greys 17 i, as the simulator shows them.
float index_light(int index);
float srgb_to_linear(float coded);

// Error diffusion (Floyd-Steinberg weights, serpentine rows) in linear
// light, so that every area keeps its brightness: the palette indices.
std::vector<uint8_t> dither_to_indices(const Luma& screen);

// A whole conversion: the BMP's indices (write them with encode_bmp).
std::vector<uint8_t> convert_picture(const std::string& path, Fit fit);

}  // namespace zorl::media
