// Shared by the tests of the display driver and of the harness's screen
// side: the frame buffer of a booted board, decoded pixel by pixel, with
// the drawing calls and the panel's frames at hand. Internal linkage (an
// unnamed namespace), like any test file's own helpers.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "fixture.h"
#include "harness/screen.h"

namespace zorl::test {
namespace {

constexpr uint32_t BLACK = 15, WHITE = 0;

struct Screen {
  std::unique_ptr<Harness> h;
  uint32_t fb;

  explicit Screen(std::unique_ptr<Harness> harness)
      : h(std::move(harness)), fb(h->symbol("lcd_buffer")) {}
  uint32_t word(uint32_t n) { return h->read32(fb + 4 * n); }
  void fill(uint32_t w) {
    std::vector<uint32_t> words(9600, w);
    h->machine().write_bytes(fb, words.data(), 38400);
  }
  // The frame buffer decoded here, pixel by pixel: (x, y) is word
  // y * 40 + x / 8, its nibble at bits (7 - x % 8) * 4.
  std::vector<uint8_t> levels() {
    auto bytes = h->read_bytes(fb, 38400);
    std::vector<uint8_t> out(320 * 240);
    for (unsigned y = 0; y < 240; ++y)
      for (unsigned x = 0; x < 320; ++x) {
        size_t n = y * 40 + x / 8;
        uint32_t w = uint32_t(bytes[4 * n]) | uint32_t(bytes[4 * n + 1]) << 8 |
                     uint32_t(bytes[4 * n + 2]) << 16 | uint32_t(bytes[4 * n + 3]) << 24;
        out[y * 320 + x] = uint8_t((w >> ((7 - x % 8) * 4)) & 0xf);
      }
    return out;
  }
  uint8_t px(unsigned x, unsigned y) { return uint8_t((word(y * 40 + x / 8) >> ((7 - x % 8) * 4)) & 0xf); }
  void call(const char* fn, std::vector<uint32_t> args = {}) { h->call(fn, std::move(args)); }
  void puts(const char* fn, uint32_t x, uint32_t y, const std::string& s) {
    call(fn, {x, y, BLACK, h->stage_string(s)});
  }
  // Lets the controller send a couple of frames without running main.
  void frames(unsigned n = 2) {
    Time frame = h->board().hw().chip.lcd.frame_time();
    h->machine().advance_to(h->now() + n * (frame ? frame : 10 * MS));
  }
  void show() {
    call("lcd_init");
    call("lcd_on");
    frames();
  }
  ScreenReader reader_of_buffer() {
    ScreenReader r(*h);
    r.load(levels(), 320, 240);
    return r;
  }
};

inline Screen booted() { return Screen(booted_system()); }

inline HarnessOptions with_media() {
  HarnessOptions o = image_options();
  o.media = ZORL_TEST_MEDIA;
  return o;
}

}  // namespace
}  // namespace zorl::test
