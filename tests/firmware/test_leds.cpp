// The LED driver on the real image: each operation's state, pins and
// events.
#include "fixture.h"
#include "harness/inputs.h"

using namespace zorl;
using namespace zorl::test;

TEST(Leds, StateAndPinsAfterEachOperation) {
  auto h = booted_system();
  // PB9 and PB10 in their bus function (nGCS4, nGCS5), as another program
  // may leave them: leds_init makes them outputs, and only them.
  h->write32(rPCONB, h->read32(rPCONB) | 0x600);
  // The L3 lines (PB4, PB5) and the other pins keep their levels throughout.
  h->write32(rPDATB, 0x7ff & ~(1u << 4));
  const uint32_t others = h->read32(rPDATB) & ~0x600u;
  ASSERT_EQ(others & 0x30, 0x20u);
  struct Step {
    const char* fn;
    uint32_t arg;
    bool left, right;  // lit afterwards
  } steps[] = {
      {"leds_init", 0, false, false}, {"led_on", 2, false, true},
      {"led_toggle", 1, true, true},  {"led_toggle", 1, false, true},
      {"led_off", 2, false, false},   {"led_on", 3, true, true},
      {"led_off", 1, false, true},    {"led_toggle", 3, true, false},
      {"led_off", 3, false, false},   {"led_toggle", 2, false, true},
  };
  size_t changes = 0;
  bool was_left = false, was_right = false;
  for (auto& s : steps) {
    SCOPED_TRACE(testing::Message() << s.fn << "(" << s.arg << ")");
    h->call(s.fn, {s.arg});
    EXPECT_EQ(h->read32(rPCONB), 0x14fu) << "PB9 and PB10 outputs, the bus pins kept";
    uint32_t pdatb = h->read32(rPDATB);
    EXPECT_EQ((pdatb >> 9) & 1, s.left ? 0u : 1u) << "PB9, lit when low";
    EXPECT_EQ((pdatb >> 10) & 1, s.right ? 0u : 1u) << "PB10";
    EXPECT_EQ(pdatb & ~0x600u, others) << "no other pin changed";
    EXPECT_EQ(h->call("led_status", {1}), s.left ? 1u : 0u);
    EXPECT_EQ(h->call("led_status", {2}), s.right ? 1u : 0u);
    EXPECT_EQ(h->call("led_status", {3}), (s.left ? 1u : 0u) | (s.right ? 2u : 0u));
    EXPECT_EQ(led_lit(*h, false), s.left);
    EXPECT_EQ(led_lit(*h, true), s.right);
    changes += (s.left != was_left) + (s.right != was_right);
    was_left = s.left;
    was_right = s.right;
  }
  auto history = led_history(*h);
  EXPECT_EQ(history.size(), changes) << "one event per change, none for no change";
  ASSERT_FALSE(history.empty());
  EXPECT_TRUE(history.back().right);
  EXPECT_TRUE(history.back().on);
}
