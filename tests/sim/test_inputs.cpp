// The scenario steps of the board's controls and LEDs on the real image:
// press, hold and release at their times, with and without bounce,
// expect-led, and the place and reason of a bad step.
#include <cstdio>

#include "firmware/io_helpers.h"
#include "harness/scenario.h"
#include "temp_dir.h"

using namespace zorl;
using namespace zorl::test;

TEST(Scenario, ControlStepsAndLedExpectations) {
  auto run = [](const std::string& text) {
    std::string path = test_dir().file("io_steps.scn");
    FILE* f = std::fopen(path.c_str(), "w");
    std::fputs(text.c_str(), f);
    std::fclose(f);
    auto h = io_system();
    ScenarioContext ctx{*h, {}};
    ScenarioResult r = run_scenario(ctx, parse_scenario(path));
    return std::make_pair(r, h->events_of("input"));
  };
  auto [ok, inputs] = run("press key5 20ms\nhold pb-left bounce\nrelease pb-left\n"
                          "expect-led left off\nexpect-led right off\n");
  EXPECT_TRUE(ok.ok) << ok.message;
  ASSERT_EQ(inputs.size(), 4u);
  EXPECT_EQ(inputs[0].get_str("control"), "key5");
  // Released when the run stops, at the first instruction block from 20 ms on.
  EXPECT_GE(inputs[1].t - inputs[0].t, 20 * MS);
  EXPECT_LT(inputs[1].t - inputs[0].t, 20 * MS + 5 * US);
  EXPECT_EQ(inputs[2].get_int("bounce_edges"), 4);
  EXPECT_EQ(inputs[3].get_int("pressed"), 0);

  auto [bad, unused] = run("expect-led right on\n");
  EXPECT_FALSE(bad.ok);
  EXPECT_NE(bad.message.find("io_steps.scn:1: expected the right LED on, saw it off"),
            std::string::npos)
      << bad.message;
  // A bad step is refused when the file is read, before anything runs or
  // is pressed, with its place once.
  for (const char* text : {"press keyg\n", "expect-led middle on\n", "press key1 soon\n"}) {
    std::string path = test_dir().file("io_steps_bad.scn");
    FILE* f = std::fopen(path.c_str(), "w");
    std::fputs(text, f);
    std::fclose(f);
    try {
      parse_scenario(path);
      ADD_FAILURE() << text << ": accepted";
    } catch (const InputError& e) {
      std::string m = e.what();
      EXPECT_EQ(m.find(path + ":1: "), 0u) << m;
      EXPECT_EQ(m.find(".scn:1:", path.size() + 3), std::string::npos) << "the place twice: " << m;
    }
  }
}
