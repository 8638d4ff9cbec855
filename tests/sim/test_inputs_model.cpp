// The keypad matrix, the push buttons and contact bounce on their own,
// without a CPU: what a row read gives, the lines they pull on port G and the
// external interrupts those raise.
#include <gtest/gtest.h>

#include <stdexcept>

#include "chip_rig.h"

using namespace zorl;

namespace {

// Registers restated from the chip's manual (port block offsets).
constexpr uint32_t PCONB = 0x08, PCONG = 0x40, PUPG = 0x48, EXTINT = 0x50, EXTINTPND = 0x54;
constexpr uint32_t KEYPAD = 0x06000000;
constexpr uint32_t BIT_EINT1 = 1u << 24, BIT_EINT4567 = 1u << 21;

struct InputsModel : ::testing::Test {
  test::HardwareRig m;
  InterruptController& ic = m.hw.chip.intc;
  ClockPower& clk = m.hw.chip.clock;
  Ports& ports = m.hw.chip.ports;
  Keypad& kp = m.hw.keypad;
  PushButtons& pbs = m.hw.buttons;
  std::vector<std::pair<Time, bool>> pg1;  // PG1 level changes

  void SetUp() override {
    m.reset_devices();
    // As the drivers set them up: PG1, PG6, PG7 as EINT1/6/7 with pull-ups,
    // falling edge.
    ports.write(PCONG, 0xf00c, 4);
    ports.write(PUPG, 0, 4);
    ports.write(EXTINT, 0x22000020, 4);
    ports.write(EXTINTPND, 0xf, 4);
    ic.write(0x24, 0x3ffffff, 4);
    ports.level_line(PORT_G, 1).on_change([this](bool level) { pg1.emplace_back(m.now(), level); });
  }
  uint8_t row(uint32_t offset) { return uint8_t(m.read(KEYPAD + offset, 1)); }
  uint64_t warnings(const char* category) {
    auto c = m.warning_counts();
    return c.count(category) ? c[category] : 0;
  }
};

}  // namespace

TEST_F(InputsModel, EachKeyReadsOnItsOwnRowAndColumn) {
  // Row offsets and, for each key, the byte its own row reads: bit 3 low for
  // the row's first code down to bit 0 for its last.
  const uint32_t offsets[4] = {0xfd, 0xfb, 0xf7, 0xef};
  const uint8_t own[4] = {0xf7, 0xfb, 0xfd, 0xfe};
  for (int k = 0; k < 16; ++k) {
    SCOPED_TRACE(testing::Message() << "key " << k);
    kp.key(k).set(true);
    for (int r = 0; r < 4; ++r)
      EXPECT_EQ(row(offsets[r]), r == k / 4 ? own[k % 4] : 0xff) << "row offset " << offsets[r];
    kp.key(k).set(false);
  }
}

TEST_F(InputsModel, SelectedRowsAreWiredAndOntoTheColumns) {
  struct Case {
    std::vector<int> keys;
    uint32_t offset;
    uint8_t byte;
  } cases[] = {
      {{}, 0xfd, 0xff},
      {{0, 5}, 0xf9, 0xf3},    // rows 0 and 1 selected: columns of both
      {{0, 5}, 0xfb, 0xfb},    // row 1 only
      {{3, 15}, 0xe1, 0xfe},   // every row selected, both on bit 0
      {{1, 10}, 0xe1, 0xf9},
      {{0, 1, 2, 3}, 0xff, 0xff},  // no row selected
      {{6}, 0x1fb, 0xfd},      // higher address lines are not decoded
  };
  for (auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "offset " << std::hex << c.offset);
    for (int k : c.keys) kp.key(k).set(true);
    EXPECT_EQ(row(c.offset), c.byte);
    for (int k : c.keys) kp.key(k).set(false);
  }
}

TEST_F(InputsModel, AnyKeyPullsPg1LowAndRaisesEint1) {
  EXPECT_TRUE(ports.level(PORT_G, 1));
  kp.key(9).set(true);
  kp.key(2).set(true);
  EXPECT_FALSE(ports.level(PORT_G, 1));
  EXPECT_EQ(ic.pending(), BIT_EINT1);
  ic.write(0x24, BIT_EINT1, 4);
  kp.key(9).set(false);
  EXPECT_FALSE(ports.level(PORT_G, 1)) << "key 2 still holds the line";
  kp.key(2).set(false);
  EXPECT_TRUE(ports.level(PORT_G, 1)) << "let go: the pull-up";
  EXPECT_EQ(ic.pending(), 0u) << "the rising edge raises nothing";
}

TEST_F(InputsModel, KeypadIsOnlySelectedWhilePb8CarriesNgcs3) {
  kp.key(0).set(true);
  ports.write(PCONB, 0x7ff & ~0x100u, 4);
  EXPECT_EQ(row(0xfd), 0x00) << "the floating bus";
  EXPECT_EQ(warnings("keypad"), 1u);
  ports.write(PCONB, 0x7ff, 4);
  EXPECT_EQ(row(0xfd), 0xf7);
}

TEST_F(InputsModel, BounceFlipsTheContactAtItsOffsetsAndSettles) {
  Time t0 = m.now();
  Bounce b{{1 * MS, 2 * MS, 3500 * US, 4 * MS}};
  kp.key(7).set(true, b);
  m.advance_to(t0 + 10 * MS);
  kp.key(7).set(false, b);
  m.advance_to(t0 + 20 * MS);
  std::vector<std::pair<Time, bool>> expect = {
      {t0, false},           {t0 + 1 * MS, true},   {t0 + 2 * MS, false},
      {t0 + 3500 * US, true}, {t0 + 4 * MS, false},  // settled: pressed
      {t0 + 10 * MS, true},  {t0 + 11 * MS, false}, {t0 + 12 * MS, true},
      {t0 + 13500 * US, false}, {t0 + 14 * MS, true},  // settled: released
  };
  EXPECT_EQ(pg1, expect);
  EXPECT_FALSE(kp.key(7).held());
}

TEST_F(InputsModel, NewChangeCancelsTheRestOfABounce) {
  Time t0 = m.now();
  kp.key(4).set(true, Bounce::standard());
  m.advance_to(t0 + 500 * US);  // in the middle of the bounce: open now
  EXPECT_FALSE(kp.key(4).closed());
  kp.key(4).set(false);
  m.advance_to(t0 + 10 * MS);
  EXPECT_FALSE(kp.key(4).closed()) << "the press's remaining flips were dropped";
  EXPECT_TRUE(ports.level(PORT_G, 1));
}

TEST_F(InputsModel, MalformedBounceIsRefused) {
  EXPECT_THROW(kp.key(1).set(true, Bounce{{1 * MS}}), std::invalid_argument);
  EXPECT_THROW(kp.key(1).set(true, Bounce{{2 * MS, 1 * MS}}), std::invalid_argument);
  EXPECT_THROW(kp.key(1).set(true, Bounce{{0, 1 * MS}}), std::invalid_argument);
  EXPECT_FALSE(kp.key(1).closed());
}

TEST_F(InputsModel, ScheduledChangesHappenAtTheirTime) {
  Time t0 = m.now();
  kp.key(3).set_at(t0 + 5 * MS, true);
  kp.key(3).set_at(t0 + 8 * MS, false);
  m.advance_to(t0 + 5 * MS - 1);
  EXPECT_FALSE(kp.key(3).closed());
  m.advance_to(t0 + 5 * MS);
  EXPECT_TRUE(kp.key(3).closed());
  m.advance_to(t0 + 8 * MS);
  EXPECT_FALSE(kp.key(3).closed());
}

TEST_F(InputsModel, ButtonsGroundTheirPinAndRaiseTheSharedSource) {
  struct Case {
    int button, pin;
    uint32_t subpending;
  } cases[] = {{PushButtons::LEFT, 6, 1u << 2}, {PushButtons::RIGHT, 7, 1u << 3}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.pin);
    ports.write(EXTINTPND, 0xf, 4);
    ic.write(0x24, BIT_EINT4567, 4);
    pbs.button(c.button).set(true);
    EXPECT_FALSE(ports.level(PORT_G, c.pin));
    EXPECT_TRUE(ports.level(PORT_G, 13 - c.pin)) << "the other button is not touched";
    EXPECT_EQ(ports.read(EXTINTPND, 4), c.subpending);
    EXPECT_EQ(ic.pending(), BIT_EINT4567);
    pbs.button(c.button).set(false);
    EXPECT_TRUE(ports.level(PORT_G, c.pin));
  }
}

TEST_F(InputsModel, ReleasedButtonLeavesTheLevelToThePinsPullUp) {
  ports.write(PUPG, 1u << 6, 4);  // PG6's pull-up off
  pbs.left().set(true);
  pbs.left().set(false);
  EXPECT_FALSE(ports.level(PORT_G, 6)) << "nothing drives the line: it floats low";
  ports.write(PUPG, 0, 4);
  EXPECT_TRUE(ports.level(PORT_G, 6));
}

// A change of a pin's direction takes effect on the wire at once, on every
// port: ports A and B have no pull-up register, so PCONB and PCONC sit where
// another port's PUPx would be.
TEST_F(InputsModel, DirectionChangesReachTheWireAtOnce) {
  constexpr uint32_t PDATB = 0x0c, PCONC = 0x10, PDATC = 0x14;
  Leds& leds = m.hw.leds;
  ports.write(PDATB, 0, 4);  // PB9 low while it is still nGCS4: the LED stays dark
  EXPECT_FALSE(leds.left_lit());
  ports.write(PCONB, 0x7ff & ~(1u << 9), 4);
  EXPECT_TRUE(leds.left_lit()) << "PB9 an output driving low: lit by the PCONB write alone";
  ports.write(PDATC, 1u << 4, 4);
  ports.write(PCONC, 1u << 8, 4);  // PC4 an output
  EXPECT_TRUE(ports.level(PORT_C, 4)) << "PC4 drives its latch by the PCONC write alone";
}

// The shared EINT4-7 request follows EXTINTPND: acknowledged in the
// controller while its sub-pending bit is still set, it is pending again at
// once; cleared in EXTINTPND first, it is gone.
TEST_F(InputsModel, SharedExternalRequestFollowsItsSubPendingBits) {
  constexpr uint32_t INTPND = 0x04, I_ISPC = 0x24, EINT6 = 1u << 2;
  struct Case {
    const char* order;
    bool extintpnd_first;
    uint32_t pending_after;
  } cases[] = {{"EXTINTPND, then I_ISPC", true, 0}, {"I_ISPC, then EXTINTPND", false, BIT_EINT4567}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.order);
    pbs.left().set(true);
    ASSERT_EQ(ports.read(EXTINTPND, 4) & 0xf, EINT6);
    ASSERT_EQ(ic.read(INTPND, 4), BIT_EINT4567);
    if (c.extintpnd_first) ports.write(EXTINTPND, EINT6, 4);
    ic.write(I_ISPC, BIT_EINT4567, 4);
    if (!c.extintpnd_first) ports.write(EXTINTPND, EINT6, 4);
    EXPECT_EQ(ic.read(INTPND, 4), c.pending_after) << "a stale request shows as pending";
    pbs.left().set(false);
    ports.write(EXTINTPND, 0xf, 4);
    ic.write(I_ISPC, BIT_EINT4567, 4);
    ASSERT_EQ(ic.read(INTPND, 4), 0u);
  }
}

// A pin that reads its wire (an input, or an EINT pin) with its pull-up
// off and nothing on the board driving it floats: its level is undefined
// on the board, and a read of its port is reported, by the pins and their
// PUPx fields. A pressed button drives its pin; an output drives its own.
TEST_F(InputsModel, ReadingAPortWithAFloatingInputIsReported) {
  constexpr uint32_t PDATG = 0x44;
  struct Case {
    const char* what;
    uint32_t pcong, pupg;
    bool pressed;
    const char* floating;  // nullptr: no report
  } cases[] = {
      {"EINT pins, pull-ups on", 0xf00c, 0, false, nullptr},
      {"PG6's pull-up off, released", 0xf00c, 1u << 6, false, "PG6 floats"},
      {"PG6's pull-up off, pressed", 0xf00c, 1u << 6, true, nullptr},
      {"PG6 an output, pull-up off", 0x500c, 1u << 6, false, nullptr},
      {"PG2 and PG6 inputs, pull-ups off", 0x000c, 0x44, false, "PG2, PG6 float"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::HardwareRig rig;
    Ports& p = rig.hw.chip.ports;
    std::vector<std::string> warned;
    rig.trace().subscribe([&](const TraceEvent& e) {
      if (e.type == "warning" && e.get_str("category") == "ports")
        warned.push_back(e.get_str("message"));
    });
    p.write(PCONG, c.pcong, 4);
    p.write(PUPG, c.pupg, 4);
    if (c.pressed) rig.hw.buttons.left().set(true);
    EXPECT_TRUE(warned.empty()) << "configuring is not reading";
    uint32_t v = p.read(PDATG, 4);
    if (!c.floating) {
      EXPECT_TRUE(warned.empty()) << warned.front();
      continue;
    }
    EXPECT_EQ(v & (1u << 6), 0u) << "a floating pin reads 0 here";
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_NE(warned[0].find(std::string("PDATG read while ") + c.floating), std::string::npos)
        << warned[0];
    EXPECT_NE(warned[0].find("PUPG.PG6"), std::string::npos) << warned[0];
  }
}
