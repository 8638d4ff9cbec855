#include "screenview.h"

#include <cstdio>

namespace zorl {

int screen_scale_for(int columns, int width) {
  for (int s = 1; s <= 8; ++s)
    if (width / s + 2 <= columns) return s;
  return 8;
}

std::string render_screen_ansi(const uint8_t* levels, int width, int height, int scale) {
  if (scale < 1) scale = 1;
  int w = width / scale, h = height / scale;
  // Average a scale x scale block into one grey value (255 white .. 0 black).
  auto grey = [&](int x, int y) {
    int sum = 0;
    for (int dy = 0; dy < scale; ++dy)
      for (int dx = 0; dx < scale; ++dx) sum += levels[(y * scale + dy) * width + x * scale + dx];
    int avg = (sum * 17 + scale * scale / 2) / (scale * scale);
    return 255 - avg;
  };
  std::string out;
  out.reserve(size_t(w) * size_t(h) * 20);
  char buf[64];
  for (int y = 0; y + 1 < h + 1; y += 2) {
    out += ' ';
    int last_fg = -1, last_bg = -1;
    for (int x = 0; x < w; ++x) {
      int top = grey(x, y);
      int bottom = y + 1 < h ? grey(x, y + 1) : 0;
      if (top != last_fg) {
        std::snprintf(buf, sizeof buf, "\x1b[38;2;%d;%d;%dm", top, top, top);
        out += buf;
        last_fg = top;
      }
      if (bottom != last_bg) {
        std::snprintf(buf, sizeof buf, "\x1b[48;2;%d;%d;%dm", bottom, bottom, bottom);
        out += buf;
        last_bg = bottom;
      }
      out += "\u2580";  // upper half block
    }
    out += "\x1b[0m\r\n";
  }
  return out;
}

}  // namespace zorl
