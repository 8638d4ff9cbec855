// The same inputs give the same run, to the bit: twice the same, and the same
// again with the busy-wait fast-forward turned off, down to the instruction
// count after every step of a scenario.
#include <fstream>

#include "fixture.h"
#include "temp_dir.h"
#include "harness/audio_io.h"
#include "harness/scenario.h"

using namespace zorl;
using namespace zorl::test;

namespace {

struct BootRun {
  std::string serial, trace;
  uint64_t instructions;
  Time end;
};

BootRun run_boot(bool fast_forward) {
  HarnessOptions o = image_options();
  o.machine.fast_forward = fast_forward;
  Harness h(o);
  h.expect_warning("uart-rx");  // typed before the firmware's receiver is ready
  std::string trace;
  h.machine().trace().subscribe([&](const TraceEvent& e) { trace += e.to_json() + "\n"; });
  h.uart_send("typed while booting\r");
  // Past the banner and the driver start-up, into the wait for a button.
  h.run_for(700 * MS);
  return {h.serial(), trace, h.machine().instructions(), h.now()};
}

}  // namespace

TEST(Determinism, SameRunTwiceAndWithoutFastForward) {
  BootRun a = run_boot(true), b = run_boot(true), c = run_boot(false);
  ASSERT_GT(a.serial.size(), 600u);
  ASSERT_GT(a.trace.size(), 0u);
  EXPECT_EQ(a.serial, b.serial);
  EXPECT_EQ(a.trace, b.trace);
  EXPECT_EQ(a.instructions, b.instructions);
  EXPECT_EQ(a.serial, c.serial);
  EXPECT_EQ(a.trace, c.trace) << "skipping spins must not move any event in time";
  EXPECT_EQ(a.instructions, c.instructions);
  EXPECT_EQ(a.end, c.end);
}

namespace {

// The player's start-up, greeting and menus: every delay of the firmware
// (the pauses, the debounce of the keys and of the push button, the
// calibration), its idle menus and their redraws, with screens checked on
// the way.
constexpr const char* MENUS_SCENARIO = R"(wait-serial "Zorl Firmware 0.01" 1s
wait 1s
press pb-left
wait-screen "MENU PRINCIPAL" at 60,0 x2 8s
wait 200ms
press key4
wait 300ms
press key4
wait 300ms
press key0
wait 300ms
expect-screen "--->Grabar" at 88,64
press key0
wait 300ms
press key2
wait-screen "PISTAS DE AUDIO" at 40,0 x2 1s
wait 500ms
press key1
wait-screen "MENU PRINCIPAL" at 60,0 x2 1s
wait 2s
)";

struct StepMark {
  uint64_t instructions;
  Time t;
  bool operator==(const StepMark&) const = default;
};

struct MenusRun {
  std::vector<StepMark> steps;
  std::string serial, trace;
  std::vector<PlayedFrame> sound;
  uint64_t counted = 0, idle = 0;
  bool ok = true;
  std::string message;
};

MenusRun run_menus(bool fast_forward) {
  std::string path = test_dir().file("determinism_menus.scn");
  {
    std::ofstream f(path);
    f << MENUS_SCENARIO;
  }
  HarnessOptions o = image_options();
  o.media = ZORL_TEST_MEDIA;
  o.machine.fast_forward = fast_forward;
  Harness h(o);
  MenusRun r;
  h.machine().trace().subscribe([&](const TraceEvent& e) { r.trace += e.to_json() + "\n"; });
  ScenarioContext ctx{h, test_dir().path()};
  for (const ScenarioStep& s : parse_scenario(path)) {
    ScenarioResult res = run_scenario(ctx, {s});
    r.steps.push_back({h.machine().instructions(), h.now()});
    if (!res.ok) {
      r.ok = false;
      r.message = res.message;
      break;
    }
  }
  r.serial = h.serial();
  r.sound = played_frames(h);
  r.counted = h.machine().cpu().fast_forward().counted_stats().instructions;
  r.idle = h.machine().cpu().fast_forward().idle_stats().instructions;
  return r;
}

}  // namespace

TEST(Determinism, MenusAndDelaysStepByStepWithoutFastForward) {
  MenusRun a = run_menus(true), b = run_menus(false);
  ASSERT_TRUE(a.ok) << a.message;
  ASSERT_TRUE(b.ok) << b.message;
  EXPECT_GT(a.counted, 0u) << "the delays were skipped";
  EXPECT_GT(a.idle, 0u) << "the idle menus were skipped";
  ASSERT_EQ(a.steps.size(), b.steps.size());
  for (size_t i = 0; i < a.steps.size(); ++i) {
    EXPECT_EQ(a.steps[i].instructions, b.steps[i].instructions) << "after step " << i + 1;
    EXPECT_EQ(a.steps[i].t, b.steps[i].t) << "after step " << i + 1;
  }
  EXPECT_EQ(a.serial, b.serial);
  EXPECT_EQ(a.trace, b.trace);
  ASSERT_GT(a.sound.size(), 0u) << "the greeting played";
  ASSERT_EQ(a.sound.size(), b.sound.size());
  for (size_t i = 0; i < a.sound.size(); ++i) {
    ASSERT_EQ(a.sound[i].t, b.sound[i].t) << i;
    ASSERT_EQ(a.sound[i].out, b.sound[i].out) << i;
  }
}
