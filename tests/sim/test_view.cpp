// The front ends' view of the board: it tells its listener what the event
// stream carries, in the same order; its picture count and 7-segment value
// follow the board; and once its run returns, a listener on the line output
// has every frame the codec made up to the end of the run.
#include <gtest/gtest.h>

#include "fixture.h"
#include "harness/audio_io.h"
#include "harness/inputs.h"
#include "harness/screen.h"
#include "harness/view.h"

using namespace zorl;

namespace {

// Everything a listener is told, one line each.
struct Told : BoardView::Listener {
  std::vector<std::string> lines;
  void serial(int port, uint8_t byte) override {
    lines.push_back("serial " + std::to_string(port) + " " + std::to_string(byte));
  }
  void led(const std::string& which, bool on) override {
    lines.push_back("led " + which + (on ? " on" : " off"));
  }
  void segs(uint8_t value, const std::string& glyph) override {
    lines.push_back("segs " + std::to_string(value) + " " + glyph);
  }
  void warning(Time t, const std::string& message, const std::string& func) override {
    lines.push_back("warning " + format_time(t) + " " + message + " [" + func + "]");
  }
  void fatal(Time t, const std::string& message) override {
    lines.push_back("fatal " + format_time(t) + " " + message);
  }
};

// The same lines from the harness's record of the event stream.
std::vector<std::string> expected_lines(const Harness& h, size_t from) {
  std::vector<std::string> out;
  const auto& events = h.events();
  for (size_t i = from; i < events.size(); ++i) {
    const TraceEvent& e = events[i];
    if (e.type == "serial")
      out.push_back("serial " + std::to_string(e.get_int("port")) + " " + std::to_string(e.get_int("byte")));
    else if (e.type == "led")
      out.push_back("led " + e.get_str("led") + (e.get_int("on") ? " on" : " off"));
    else if (e.type == "segs")
      out.push_back("segs " + std::to_string(e.get_int("value")) + " " + e.get_str("glyph"));
    else if (e.type == "warning")
      out.push_back("warning " + format_time(e.t) + " " + e.get_str("message") + " [" + e.get_str("func") + "]");
    else if (e.type == "fatal")
      out.push_back("fatal " + format_time(e.t) + " " + e.get_str("message"));
  }
  return out;
}

size_t count_of(const std::vector<std::string>& lines, const std::string& prefix) {
  size_t n = 0;
  for (auto& l : lines) n += l.compare(0, prefix.size(), prefix) == 0;
  return n;
}

struct FrameCount : CodecOutput {
  uint64_t frames = 0;
  void output(const StereoFrame&, uint64_t) override { ++frames; }
  void silence(uint64_t n, uint64_t) override { frames += n; }
};

}  // namespace

// The fatal-error stop flashes the LEDs and the 7-segment display and
// prints its message: the listener hears all of it as the stream carries it.
TEST(BoardView, TellsTheListenerWhatTheEventStreamCarriesInOrder) {
  auto h = test::booted_system();
  h->expect_warning("l3-timing");
  Told told;
  size_t from = h->events().size();
  BoardView view(*h, &told);
  EXPECT_EQ(view.segs(), h->board().hw().segs.value()) << "the latch as the view found it";
  h->machine().set_reg(CpuReg::R0, h->stage_string("stop"));
  h->machine().set_reg(CpuReg::PC, h->symbol("fatalerror"));
  while (view.now() < 2 * SEC) view.run_for(10 * MS);

  EXPECT_EQ(told.lines, expected_lines(*h, from));
  EXPECT_GE(count_of(told.lines, "led "), 4u);
  EXPECT_GE(count_of(told.lines, "segs "), 4u);
  EXPECT_EQ(count_of(told.lines, "fatal "), 1u);
  EXPECT_GT(count_of(told.lines, "serial 0 "), 0u);
  EXPECT_EQ(view.segs(), h->board().hw().segs.value()) << "the latch as it is now";
}

// Switched on with the media, the player shows its welcome picture and
// plays the greeting: the view counts each picture, and after every run
// the sound has reached the listener up to its end (looking again brings
// nothing more).
TEST(BoardView, CountsPicturesAndLeavesTheSoundUpToDateAfterEachRun) {
  HarnessOptions o = test::image_options();
  o.media = ZORL_TEST_MEDIA;
  Harness h(o);
  BoardView view(h);
  FrameCount out;
  view.listen(&out);
  tap_at(h, Control::pb_left(), 1 * SEC, DEFAULT_HOLD);
  size_t behind = 0, slices = 0;
  while (view.now() < 3 * SEC) {
    view.run_for(5 * MS);
    ++slices;
    uint64_t heard = out.frames;
    audio(h).iis.sync();
    if (out.frames != heard) ++behind;
  }
  EXPECT_EQ(behind, 0u) << "of " << slices << " slices";
  EXPECT_GT(out.frames, 15625u) << "more than a second of line output";

  auto screens = h.events_of("screen");
  ASSERT_FALSE(screens.empty());
  EXPECT_EQ(view.picture_changes(), screens.size());
  EXPECT_EQ(view.picture_changed_at(), screens.back().t);
  EXPECT_EQ(view.picture(), screen_levels(h));
  EXPECT_TRUE(view.showing());

  // Without a listener the view leaves the interface as the harness does.
  view.listen(nullptr);
  uint64_t heard = out.frames;
  view.run_for(100 * MS);
  audio(h).iis.sync();
  EXPECT_EQ(out.frames, heard) << "no longer listening";
}
