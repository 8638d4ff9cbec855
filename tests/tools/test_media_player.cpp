// A set made by zorl-media, run by the real firmware in the simulator: the
// welcome screen shows exactly the picture's preview, and the codec plays
// the greeting clip that the tool wrote.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "fixture.h"
#include "harness/scenario.h"
#include "harness/screen.h"
#include "tools/media_inputs.h"

using namespace zorl;
using namespace zorl::test;

TEST(MediaOnThePlayer, AConvertedSetShowsItsPictureAndPlaysItsGreeting) {
  const std::string dir = media_temp_dir("player");
  // A picture of another shape than the screen's, with soft shading and
  // hard edges, and a greeting of two notes at 48 kHz.
  write_png(dir + "/sun.png", 640, 400, [](int x, int y) {
    const double d = std::hypot(x - 320.0, y - 200.0);
    const uint8_t sky = uint8_t(40 + y * 180 / 400);
    if (d < 90) return Rgba{255, 230, 120, 255};
    if (y > 300) return Rgba{20, uint8_t(60 + (x % 64)), 30, 255};
    return Rgba{sky, sky, 255, 255};
  });
  write_sound(dir + "/hi.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 48000, 1, 48000 * 2, [](long i, int) {
    const double t = double(i) / 48000;
    return 0.4 * std::sin(TWO_PI * (t < 1 ? 523.25 : 659.25) * t);
  });
  const std::string set = dir + "/set";
  const auto made = run_media_tool({"make-set", "--welcome", dir + "/sun.png", "--greeting", dir + "/hi.flac", "-o", set}, dir);
  ASSERT_EQ(made.status, 0) << made.err;

  std::ofstream(set + "/welcome.scn") << "wait 1s\n"
                                         "press pb-left\n"
                                         "wait-sound hola.raw 10s\n"
                                         "screenshot shown.png\n";
  HarnessOptions o = image_options();
  o.media = set + "/manifest";
  Harness h(o);
  ScenarioContext ctx{h, set};  // the screenshot into the set's folder
  const ScenarioResult r = run_scenario(ctx, parse_scenario(set + "/welcome.scn"));
  ASSERT_TRUE(r.ok) << r.message;
  // The picture stays up for a second after the greeting: the screenshot is
  // the welcome picture alone, pixel for pixel the preview.
  const GreyImage shown = load_png_grey(set + "/shown.png");
  const GreyImage preview = load_png_grey(set + "/yeha.png");
  ASSERT_EQ(shown.width, 320u);
  ASSERT_EQ(shown.height, 240u);
  ASSERT_EQ(preview.width, 320u);
  EXPECT_EQ(shown.grey, preview.grey);
}
