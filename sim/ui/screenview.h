// Draws the panel's picture in a terminal: each character cell shows two
// pixels of a downscaled image (upper and lower half block, 24-bit grey),
// so a 320x240 screen fits in 80 columns and 30 lines at scale 4.
#pragma once
#include <cstdint>
#include <string>

namespace zorl {

// `levels` is width x height grey levels, 0 white .. 15 black, row-major.
// Returns the ANSI text, one line per two pixel rows, each ending in "\r\n".
std::string render_screen_ansi(const uint8_t* levels, int width, int height, int scale);

// The largest scale (1..8) that fits `columns` terminal columns.
int screen_scale_for(int columns, int width);

}  // namespace zorl
