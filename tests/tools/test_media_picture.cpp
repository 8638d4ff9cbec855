// zorl-media's picture path: the BMP the firmware reads, PNG and JPEG in
// linear light, scaling to the screen (crop or letter-box), transparency,
// orientation, and the dither to 16 greys keeping every area's brightness.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "media_files.h"
#include "picture.h"
#include "tools/media_inputs.h"

using namespace zorl::media;
using namespace zorl::test;

namespace {

double mean_light(const std::vector<uint8_t>& idx, int x0, int y0, int x1, int y1) {
  double sum = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) sum += index_light(idx[size_t(y) * PIC_W + size_t(x)]);
  return sum / double((x1 - x0) * (y1 - y0));
}

}  // namespace

TEST(MediaBmp, TheHeaderIsTheOneTheFirmwareExpectsByteForByte) {
  std::vector<uint8_t> px(size_t(PIC_W) * PIC_H, 0);
  px[0] = 15;                             // top left: white
  px[1] = 1;
  px[size_t(PIC_H - 1) * PIC_W] = 7;      // bottom left
  px[size_t(PIC_H - 1) * PIC_W + 319] = 9;  // bottom right
  const auto bmp = encode_bmp(px);
  ASSERT_EQ(bmp.size(), 38518u);
  std::vector<uint8_t> header = {
      'B', 'M', 0x76, 0x96, 0, 0, 0, 0, 0, 0, 118, 0, 0, 0,  // file: size 38518, pixels at 118
      40, 0, 0, 0, 0x40, 1, 0, 0, 240, 0, 0, 0,              // 40-byte header, 320 x 240 (bottom-up)
      1, 0, 4, 0, 0, 0, 0, 0, 0, 0x96, 0, 0,                 // 1 plane, 4 bits, no compression, 38400
      0x13, 0x0b, 0, 0, 0x13, 0x0b, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0};  // 72 dpi, 16 colours
  for (int i = 0; i < 16; ++i) header.insert(header.end(), {uint8_t(17 * i), uint8_t(17 * i), uint8_t(17 * i), 0});
  EXPECT_EQ(std::vector<uint8_t>(bmp.begin(), bmp.begin() + 118), header);
  // Bottom row first, the left pixel in the high nibble.
  EXPECT_EQ(bmp[118], 0x70);
  EXPECT_EQ(bmp[118 + 159], 0x09);
  EXPECT_EQ(bmp[118 + 239 * 160], 0xf1);
  EXPECT_EQ(decode_bmp(bmp), px);
}

TEST(MediaPicture, AGreyRampKeepsItsMeanLevelsAfterDithering) {
  // 320x240, so nothing is scaled: each column a grey from black to white.
  const std::string dir = media_temp_dir("ramp");
  write_grey_png(dir + "/ramp.png", PIC_W, PIC_H, [](int x, int) { return uint8_t(x * 255 / (PIC_W - 1)); });
  const auto idx = convert_picture(dir + "/ramp.png", Fit::Crop);
  std::set<uint8_t> used(idx.begin(), idx.end());
  EXPECT_EQ(used.size(), 16u);
  for (int x0 = 0; x0 < PIC_W; x0 += 20) {
    double want = 0;
    for (int x = x0; x < x0 + 20; ++x) want += srgb_to_linear(float(x * 255 / (PIC_W - 1)) / 255.f);
    want /= 20;
    EXPECT_NEAR(mean_light(idx, x0, 4, x0 + 20, PIC_H - 4), want, 0.01) << "columns " << x0;
  }
  // The exact greys of the panel stay exact, with no dither noise on them.
  write_grey_png(dir + "/flat.png", PIC_W, PIC_H, [](int x, int) { return uint8_t(17 * (x / 20)); });
  const auto flat = convert_picture(dir + "/flat.png", Fit::Crop);
  for (int y = 0; y < PIC_H; y += 7)
    for (int x = 0; x < PIC_W; x += 3) ASSERT_EQ(flat[size_t(y) * PIC_W + size_t(x)], x / 20) << x << "," << y;
}

TEST(MediaPicture, ScalingAveragesLightNotItsCodedValues) {
  // A black and white checkerboard at twice the screen's size shrinks to a
  // grey of half the light (sRGB 188), not to the coded middle (128, which
  // has a fifth of the light).
  const std::string dir = media_temp_dir("checker");
  write_grey_png(dir + "/check.png", 2 * PIC_W, 2 * PIC_H, [](int x, int y) { return uint8_t((x + y) % 2 ? 255 : 0); });
  const auto idx = convert_picture(dir + "/check.png", Fit::Crop);
  EXPECT_NEAR(mean_light(idx, 10, 10, PIC_W - 10, PIC_H - 10), 0.5, 0.02);
}

TEST(MediaPicture, CropFillsTheScreenAndPadShowsAllOfItOnBlack) {
  const std::string dir = media_temp_dir("fit");
  // A wide picture: white, with a black bar down the middle tenth.
  write_grey_png(dir + "/wide.png", 960, 240, [](int x, int) { return uint8_t(std::abs(x - 480) < 48 ? 0 : 255); });
  const auto crop = convert_picture(dir + "/wide.png", Fit::Crop);
  const auto pad = convert_picture(dir + "/wide.png", Fit::Pad);
  auto at = [](const std::vector<uint8_t>& v, int x, int y) { return v[size_t(y) * PIC_W + size_t(x)]; };
  // Crop: 240 rows high at scale 1, the middle 320 columns; the bar is 96 wide.
  EXPECT_EQ(at(crop, 160, 120), 0);
  EXPECT_EQ(at(crop, 100, 120), 15);
  EXPECT_EQ(at(crop, 100, 0), 15);
  EXPECT_EQ(at(crop, 0, 120), 15);
  // Pad: a third of the size, 80 rows in the middle, black above and below.
  EXPECT_EQ(at(pad, 50, 20), 0);
  EXPECT_EQ(at(pad, 50, 220), 0);
  EXPECT_EQ(at(pad, 50, 120), 15);
  EXPECT_EQ(at(pad, 160, 120), 0);
  EXPECT_EQ(at(pad, 140, 120), 15);  // the bar is 32 columns wide now
  EXPECT_NEAR(mean_light(pad, 0, 0, PIC_W, 79), 0.0, 1e-6);
  EXPECT_NEAR(mean_light(pad, 0, 161, PIC_W, PIC_H), 0.0, 1e-6);
}

TEST(MediaPicture, TransparencyIsCompositedOnWhite) {
  const std::string dir = media_temp_dir("alpha");
  // Left half fully transparent black, right half half-transparent black.
  write_png(dir + "/a.png", PIC_W, PIC_H, [](int x, int) { return Rgba{0, 0, 0, uint8_t(x < 160 ? 0 : 128)}; });
  const auto idx = convert_picture(dir + "/a.png", Fit::Crop);
  EXPECT_NEAR(mean_light(idx, 0, 0, 150, PIC_H), 1.0, 1e-6);
  EXPECT_NEAR(mean_light(idx, 170, 0, PIC_W, PIC_H), 1.0 - 128.0 / 255.0, 0.02);
}

TEST(MediaPicture, AJpegIsTurnedAsItsOrientationTagSays) {
  // Taken sideways: stored 320 wide and 240 high, black on the left, with
  // the tag for "turn 90 degrees clockwise to view". Viewed, the black is at
  // the top.
  const std::string dir = media_temp_dir("jpeg");
  auto half = [](int x, int) { return x < 160 ? Rgba{0, 0, 0, 255} : Rgba{255, 255, 255, 255}; };
  write_jpeg(dir + "/plain.jpg", PIC_W, PIC_H, half);
  write_jpeg(dir + "/turned.jpg", PIC_W, PIC_H, half, 6);
  const auto plain = convert_picture(dir + "/plain.jpg", Fit::Crop);
  EXPECT_LT(mean_light(plain, 0, 0, 150, PIC_H), 0.01);
  EXPECT_GT(mean_light(plain, 170, 0, PIC_W, PIC_H), 0.97);
  const auto turned = convert_picture(dir + "/turned.jpg", Fit::Crop);
  EXPECT_LT(mean_light(turned, 0, 0, PIC_W, 110), 0.01);
  EXPECT_GT(mean_light(turned, 0, 130, PIC_W, PIC_H), 0.97);
}

TEST(MediaPicture, ALargeJpegIsDecodedSmallerAndStillFillsTheScreen) {
  const std::string dir = media_temp_dir("bigjpeg");
  write_jpeg(dir + "/big.jpg", 4000, 3000, [](int x, int y) {
    return ((x / 500) + (y / 500)) % 2 ? Rgba{255, 255, 255, 255} : Rgba{0, 0, 0, 255};
  });
  const Luma l = load_picture(dir + "/big.jpg", PIC_W, PIC_H);
  EXPECT_EQ(l.width, 1000);  // a quarter: still over twice the screen
  EXPECT_EQ(l.height, 750);
  const auto idx = dither_to_indices(fit_to_screen(l, Fit::Crop));
  // 8 x 6 squares, 40 pixels each on the screen.
  EXPECT_LT(mean_light(idx, 5, 5, 35, 35), 0.01);
  EXPECT_GT(mean_light(idx, 45, 5, 75, 35), 0.97);
}
