// The interrupt controller on its own: which request reaches the core, where
// the core is sent, and what acknowledging does.
#include <gtest/gtest.h>

#include "chip_rig.h"

using namespace zorl;

namespace {

// Registers restated from the chip's manual.
constexpr uint32_t INTCON = 0x00, INTPND = 0x04, INTMOD = 0x08, INTMSK = 0x0c, I_PSLV = 0x10,
                   I_PMST = 0x14, I_ISPR = 0x20, I_ISPC = 0x24;
constexpr uint32_t GLOBAL = 1u << 26;

struct Fixture : ::testing::Test {
  test::HardwareRig m;
  InterruptController& ic = m.hw.chip.intc;
  void w(uint32_t off, uint32_t v) { ic.write(off, v, 4); }
  uint32_t r(uint32_t off) { return ic.read(off, 4); }
};

}  // namespace

using Intc = Fixture;

TEST_F(Intc, RequestReachesTheCoreOnlyWhenEverythingLetsItThrough) {
  struct Case {
    uint32_t intcon, intmsk, intmod;
    bool irq, fiq;
  } cases[] = {
      {1, ~(GLOBAL | (1u << 24)) & 0x7ffffff, 0, true, false},   // vectored, unmasked
      {1, ~(1u << 24) & 0x7ffffff, 0, false, false},             // global mask set
      {1, ~GLOBAL & 0x7ffffff, 0, false, false},                 // source masked
      {3, ~(GLOBAL | (1u << 24)) & 0x7ffffff, 0, false, false},  // IRQ line disabled
      {0, ~(GLOBAL | (1u << 24)) & 0x7ffffff, 1u << 24, false, true},  // an FIQ source
      {1, ~(GLOBAL | (1u << 24)) & 0x7ffffff, 1u << 24, false, false}, // FIQ line disabled
  };
  for (auto& c : cases) {
    ic.reset();
    w(INTCON, c.intcon);
    w(INTMOD, c.intmod);
    w(INTMSK, c.intmsk);
    ic.pulse(24);
    EXPECT_EQ(ic.irq_asserted(), c.irq) << std::hex << c.intcon << " " << c.intmsk;
    EXPECT_EQ(ic.fiq_asserted(), c.fiq) << std::hex << c.intcon << " " << c.intmsk;
    EXPECT_EQ(r(INTPND), 1u << 24) << "a request latches whatever the mask";
  }
}

TEST_F(Intc, VectoredEntryGoesToTheSourcesVectorAndAckClearsBoth) {
  w(INTCON, 1);
  w(INTMSK, 0);
  struct Case {
    int bit;
    uint32_t vector;
  } cases[] = {{25, 0x20}, {24, 0x24}, {21, 0x30}, {17, 0x48}, {13, 0x60},
               {10, 0x6c}, {7, 0x80},  {3, 0x90},  {1, 0xa0},  {0, 0xc0}};
  for (auto c : cases) {
    ic.pulse(c.bit);
    ASSERT_TRUE(ic.irq_asserted());
    EXPECT_EQ(ic.take_irq(), c.vector) << c.bit;
    EXPECT_EQ(r(I_ISPR), 1u << c.bit);
    w(I_ISPC, 1u << c.bit);
    EXPECT_EQ(r(I_ISPR), 0u);
    EXPECT_EQ(r(INTPND), 0u);
    EXPECT_FALSE(ic.irq_asserted());
  }
  w(INTCON, 5);  // non-vectored: always the IRQ vector
  ic.pulse(24);
  EXPECT_EQ(ic.take_irq(), 0x18u);
  EXPECT_EQ(r(I_ISPR), 1u << 24);
}

TEST_F(Intc, DefaultPrioritiesFollowVectorOrderAndIPslvReordersASlave) {
  w(INTCON, 1);
  w(INTMSK, 0);
  // EINT0 (bit 25, vector 0x20) beats EINT1, TIMER0 and ADC.
  for (int b : {0, 13, 24, 25}) ic.pulse(b);
  EXPECT_EQ(ic.take_irq(), 0x20u);
  w(I_ISPC, 1u << 25);
  EXPECT_EQ(ic.take_irq(), 0x24u);  // then EINT1
  w(I_ISPC, 1u << 24);
  EXPECT_EQ(ic.take_irq(), 0x60u);  // then TIMER0, ADC last
  w(I_ISPC, 1u << 13);
  EXPECT_EQ(ic.take_irq(), 0xc0u);
  w(I_ISPC, 1u);

  // Timer slave reversed (TIMER3 first), timer group before EINT group.
  w(I_PSLV, 0x1b1be41b);
  w(I_PMST, 0x1f00 | (1 << 6) | (2 << 4) | (0 << 2) | 3);
  for (int b : {13, 10, 25}) ic.pulse(b);
  EXPECT_EQ(ic.take_irq(), 0x6cu);  // TIMER3
  w(I_ISPC, 1u << 10);
  EXPECT_EQ(ic.take_irq(), 0x60u);  // TIMER0 before EINT0
}

// UART0 and UART1 share the UERR01 source (INTPND bit 14): an error request
// from either latches it.
TEST_F(Intc, EitherUartsErrorRequestLatchesUerr01) {
  constexpr uint32_t UERR01 = 1u << 14;
  for (Uart* u : {&m.hw.chip.uart0, &m.hw.chip.uart1}) {
    ic.reset();
    u->err_irq.pulse();
    EXPECT_EQ(r(INTPND), UERR01) << u->name();
  }
}

TEST_F(Intc, HeldLevelRequestLatchesAgainAfterAcknowledge) {
  w(INTMSK, 0);
  ic.set_level(21, true);
  w(I_ISPC, 1u << 21);
  EXPECT_EQ(r(INTPND), 1u << 21);
  ic.set_level(21, false);
  w(I_ISPC, 1u << 21);
  EXPECT_EQ(r(INTPND), 0u);
}

namespace {

// The messages of one warning category, in order.
std::vector<std::string> messages(const std::vector<TraceEvent>& events, const char* category) {
  std::vector<std::string> out;
  for (auto& e : events)
    if (e.type == "warning" && e.get_str("category") == category)
      out.push_back(e.get_str("message"));
  return out;
}

}  // namespace

// A handler acknowledges the source in service. An I_ISPC write of another
// source while one is in service is reported by both fields; the same
// write with nothing in service (dropping a stale request before
// unmasking) is not.
TEST_F(Intc, AcknowledgingASourceNotInServiceIsReported) {
  std::vector<TraceEvent> events;
  m.trace().subscribe([&](const TraceEvent& e) { events.push_back(e); });
  constexpr uint32_t TIMER0 = 1u << 13, TIMER1 = 1u << 12;
  w(INTCON, 1);
  w(INTMSK, 0);
  w(I_ISPC, 0x3ffffff);  // nothing in service: a clean-up, not a mistake
  ic.pulse(12);
  w(I_ISPC, TIMER1);     // likewise: the stale request goes, unseen
  EXPECT_TRUE(messages(events, "intc").empty());

  ic.pulse(13);
  ASSERT_EQ(ic.take_irq(), 0x60u);
  w(I_ISPC, TIMER1);
  auto wrong = messages(events, "intc");
  ASSERT_EQ(wrong.size(), 1u);
  EXPECT_NE(wrong[0].find("I_ISPC.TIMER1 written while I_ISPR.TIMER0 is in service"),
            std::string::npos) << wrong[0];
  EXPECT_EQ(r(I_ISPR), TIMER0) << "the source in service stays in service";
  EXPECT_TRUE(ic.irq_asserted()) << "and its request is taken again";
  w(I_ISPC, TIMER0);  // the right bit
  EXPECT_EQ(messages(events, "intc").size(), 1u);
  EXPECT_EQ(r(I_ISPR), 0u);
  EXPECT_FALSE(ic.irq_asserted());
}

// A storm: one source taken over and over with nothing new. Each case
// runs a few times the storm window of entries: a handler that never
// acknowledges, one that acknowledges a level request whose cause stays,
// and (no storm) one that acknowledges each of a stream of requests.
TEST_F(Intc, ASourceTakenAgainAndAgainWithNothingNewIsAStorm) {
  enum Handler { NoAcknowledge, LevelStaysUp, NewRequestEachTime };
  struct Case {
    Handler handler;
    bool storm;
    const char* why;
  } cases[] = {
      {NoAcknowledge, true, "I_ISPC.TIMER0 is not written"},
      {LevelStaysUp, true, "still stands after the acknowledge (I_ISPC.TIMER0)"},
      {NewRequestEachTime, false, ""},
  };
  constexpr uint32_t TIMER0 = 1u << 13;
  for (auto& c : cases) {
    test::HardwareRig rig;
    InterruptController& ic = rig.hw.chip.intc;
    std::vector<TraceEvent> events;
    rig.trace().subscribe([&](const TraceEvent& e) { events.push_back(e); });
    ic.write(INTCON, 1, 4);
    ic.write(INTMSK, 0, 4);
    if (c.handler == LevelStaysUp) ic.set_level(13, true);
    else ic.pulse(13);
    for (unsigned n = 0; n < 3 * InterruptController::STORM_ENTRIES; ++n) {
      ASSERT_TRUE(ic.irq_asserted()) << c.handler << " entry " << n;
      ASSERT_EQ(ic.take_irq(), 0x60u);
      if (c.handler == NoAcknowledge) {
        ic.pulse(13);  // the timer goes on requesting: nothing changes
        continue;
      }
      ic.write(I_ISPC, TIMER0, 4);
      if (c.handler == NewRequestEachTime) ic.pulse(13);
    }
    auto storms = messages(events, "intc");
    if (!c.storm) {
      EXPECT_TRUE(storms.empty()) << storms.front();
      continue;
    }
    ASSERT_EQ(storms.size(), 1u) << c.handler << ": reported once";
    EXPECT_NE(storms[0].find("interrupt storm: TIMER0 taken 1000 times"), std::string::npos)
        << storms[0];
    EXPECT_NE(storms[0].find(c.why), std::string::npos) << storms[0];
  }
}
