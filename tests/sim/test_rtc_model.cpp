// The real-time clock on its own, in virtual time without a CPU: the BCD
// time and date counting seconds into minutes, days, months and years, the
// write enable, the tick and alarm interrupts, the round reset and the
// divider reset, and the time going on through a chip reset.
#include <gtest/gtest.h>

#include "chip_rig.h"

using namespace zorl;

namespace {

// Registers restated from the chip's manual (offsets in the RTC's window).
constexpr uint32_t RTCCON = 0x40, RTCALM = 0x50, ALMSEC = 0x54, ALMMIN = 0x58, RTCRST = 0x6c,
                   BCDSEC = 0x70, BCDMIN = 0x74, BCDHOUR = 0x78, BCDDAY = 0x7c, BCDDATE = 0x80,
                   BCDMON = 0x84, BCDYEAR = 0x88, TICNT = 0x8c;
constexpr uint32_t RTCEN = 1, CLKRST = 8;
constexpr uint32_t ALMEN = 0x40, SECEN = 1, MINEN = 2;
constexpr uint32_t SRSTEN = 8;
constexpr uint32_t TICK_EN = 0x80;
// INTPND bits of the two sources.
constexpr uint32_t INT_RTC = 1u << 1, INT_TICK = 1u << 20;
constexpr uint32_t INTPND = 0x04, I_ISPC = 0x24;

struct RtcModel : ::testing::Test {
  test::HardwareRig m;
  Rtc& rtc = m.hw.chip.rtc;
  InterruptController& ic = m.hw.chip.intc;
  uint64_t ticks = 0, alarms = 0;

  void SetUp() override {
    rtc.tick_irq.on_change([this](bool up) { ticks += up; });
    rtc.alarm_irq.on_change([this](bool up) { alarms += up; });
  }
  uint32_t r(uint32_t off) { return rtc.read(off, 1); }
  void w(uint32_t off, uint32_t v) { rtc.write(off, v, 1); }
  void after(Time d) { m.advance_to(m.now() + d); }
  // The seven BCD registers, year first: "yy-mm-dd w hh:mm:ss" in hex.
  std::string bcd() {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%02x-%02x-%02x %x %02x:%02x:%02x", r(BCDYEAR), r(BCDMON),
                  r(BCDDAY), r(BCDDATE), r(BCDHOUR), r(BCDMIN), r(BCDSEC));
    return buf;
  }
  void start_at(const char* text) { rtc.set_time(*RtcTime::parse(text)); }
  uint64_t warnings(const char* category) {
    auto c = m.warning_counts();
    return c.count(category) ? c[category] : 0;
  }
};

}  // namespace

TEST_F(RtcModel, PowersOnAtTheFixedStartTime) {
  EXPECT_EQ(bcd(), "01-01-01 2 00:00:00") << "Monday 1 January 2001, midnight";
  after(SEC - 1);
  EXPECT_EQ(r(BCDSEC), 0x00u) << "one femtosecond before the first second";
  after(1);
  EXPECT_EQ(r(BCDSEC), 0x01u);
}

TEST_F(RtcModel, TheDateCarriesThroughMonthsAndYears) {
  struct Case {
    const char* start;
    Time after;
    const char* bcd;  // yy-mm-dd weekday hh:mm:ss
  } cases[] = {
      {"2001-01-01T00:00:00", 59 * SEC, "01-01-01 2 00:00:59"},
      {"2001-01-01T00:00:59", 1 * SEC, "01-01-01 2 00:01:00"},
      {"2001-01-01T00:59:59", 1 * SEC, "01-01-01 2 01:00:00"},
      {"2001-01-01T23:59:59", 1 * SEC, "01-01-02 3 00:00:00"},   // Monday to Tuesday
      {"2001-04-30T23:59:59", 1 * SEC, "01-05-01 3 00:00:00"},   // 30 days in April
      {"2003-02-28T23:59:59", 1 * SEC, "03-03-01 7 00:00:00"},   // no 29th
      {"2004-02-28T23:59:59", 1 * SEC, "04-02-29 1 00:00:00"},   // leap year
      {"2000-02-28T23:59:59", 1 * SEC, "00-02-29 3 00:00:00"},   // 2000 is one too
      {"2001-12-31T23:59:59", 1 * SEC, "02-01-01 3 00:00:00"},
      {"2099-12-31T23:59:59", 1 * SEC, "00-01-01 6 00:00:00"},   // the years wrap to 00
      {"2001-01-06T23:59:59", 1 * SEC, "01-01-07 1 00:00:00"},   // Saturday 7 to Sunday 1
      {"2001-01-01T00:00:00", 3 * 3600 * SEC + 25 * 60 * SEC + 7 * SEC, "01-01-01 2 03:25:07"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.start);
    start_at(c.start);
    after(c.after);
    EXPECT_EQ(bcd(), c.bcd);
  }
}

TEST_F(RtcModel, TheTimeIsWrittenOnlyWithRtcen) {
  start_at("2001-01-01T10:20:30");
  w(BCDMIN, 0x45);
  EXPECT_EQ(r(BCDMIN), 0x20u) << "RTCCON.RTCEN is 0: the write is lost";
  EXPECT_EQ(warnings("rtc"), 1u);
  w(RTCCON, RTCEN);
  w(BCDHOUR, 0x23);
  w(BCDMIN, 0x59);
  w(BCDSEC, 0x58);
  w(BCDYEAR, 0x27);
  w(RTCCON, 0);
  EXPECT_EQ(bcd(), "27-01-01 2 23:59:58");
  after(2 * SEC);
  EXPECT_EQ(bcd(), "27-01-02 3 00:00:00") << "counting on from what was written";
  EXPECT_EQ(warnings("rtc"), 1u);
}

TEST_F(RtcModel, TheTickComesAtTicntsRate) {
  struct Case {
    uint32_t ticnt;
    Time period;
  } cases[] = {{TICK_EN | 127, SEC}, {TICK_EN | 0, SEC / 128}, {TICK_EN | 15, SEC / 8}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.ticnt);
    ticks = 0;
    w(TICNT, c.ticnt);
    EXPECT_EQ(rtc.tick_period(), c.period);
    after(c.period - 1);
    EXPECT_EQ(ticks, 0u) << "the first tick one period after the write";
    after(1);
    EXPECT_EQ(ticks, 1u);
    after(9 * c.period);
    EXPECT_EQ(ticks, 10u);
    w(TICNT, c.ticnt & ~TICK_EN);
    after(3 * c.period);
    EXPECT_EQ(ticks, 10u) << "TICK_EN 0 stops it";
  }
  EXPECT_NE(ic.read(INTPND, 4) & INT_TICK, 0u) << "the tick reaches the TICK source";
}

TEST_F(RtcModel, TheAlarmComesWhenTheEnabledFieldsMatch) {
  start_at("2001-01-01T12:00:00");
  w(ALMSEC, 0x05);
  w(ALMMIN, 0x01);
  w(RTCALM, ALMEN | SECEN | MINEN);
  after(65 * SEC - 1);
  EXPECT_EQ(alarms, 0u) << "12:00:05 has the seconds but not the minute";
  EXPECT_EQ(ic.read(INTPND, 4) & INT_RTC, 0u);
  after(1);
  EXPECT_EQ(alarms, 1u) << "12:01:05";
  EXPECT_NE(ic.read(INTPND, 4) & INT_RTC, 0u) << "the alarm reaches the RTC source";
  after(60 * SEC);
  EXPECT_EQ(alarms, 1u) << "12:02:05 does not match";
  w(RTCALM, ALMEN | SECEN);  // the seconds alone: once a minute
  after(3 * 60 * SEC);
  EXPECT_EQ(alarms, 4u);
  w(RTCALM, SECEN | MINEN);  // ALMEN 0: no alarm
  after(3600 * SEC);
  EXPECT_EQ(alarms, 4u);
}

TEST_F(RtcModel, TheRoundResetCarriesPastItsBoundary) {
  struct Case {
    uint32_t seconds, seccr;
    uint32_t min_after;  // BCD; the seconds are 00 after every round reset
  } cases[] = {
      {0x35, 3, 0x11}, {0x29, 3, 0x10}, {0x45, 4, 0x11}, {0x39, 4, 0x10},
      {0x50, 5, 0x11}, {0x49, 5, 0x10}, {0x55, 6, 0x10},  // 6: no carry at all
  };
  for (auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.seconds << " SECCR " << c.seccr);
    start_at("2001-01-01T08:10:00");
    w(RTCCON, RTCEN);
    w(BCDSEC, c.seconds);
    after(SEC / 2);
    w(RTCRST, SRSTEN | c.seccr);
    EXPECT_EQ(r(BCDSEC), 0u);
    EXPECT_EQ(r(BCDMIN), c.min_after);
    after(SEC - 1);
    EXPECT_EQ(r(BCDSEC), 0u) << "a whole second starts at the round reset";
    after(1);
    EXPECT_EQ(r(BCDSEC), 1u);
    w(RTCRST, 0);
  }
}

TEST_F(RtcModel, ClkrstHoldsTheClock) {
  start_at("2001-01-01T00:00:00");
  after(SEC + SEC / 2);
  w(RTCCON, CLKRST);
  after(10 * SEC);
  EXPECT_EQ(r(BCDSEC), 1u) << "held while RTCCON.CLKRST is 1";
  w(RTCCON, 0);
  after(SEC - 1);
  EXPECT_EQ(r(BCDSEC), 1u);
  after(1);
  EXPECT_EQ(r(BCDSEC), 2u);
}

TEST_F(RtcModel, TheTimeGoesOnThroughAChipReset) {
  start_at("2001-01-01T00:00:00");
  w(TICNT, TICK_EN | 127);
  w(RTCCON, RTCEN);
  after(3 * SEC);
  m.reset_devices();
  EXPECT_EQ(r(RTCCON), 0u);
  EXPECT_EQ(r(TICNT), 0u);
  after(2 * SEC);
  EXPECT_EQ(bcd(), "01-01-01 2 00:00:05") << "the battery keeps the clock running";
  EXPECT_EQ(ticks, 3u) << "the tick is off after the reset";
}

TEST(RtcTime, ParsesDatesAndTimesOfItsCentury) {
  struct Case {
    const char* text;
    bool ok;
    RtcTime t;
  } cases[] = {
      {"2001-01-01", true, {1, 1, 1, 2, 0, 0, 0}},
      {"2024-02-29T13:45", true, {24, 2, 29, 5, 13, 45, 0}},   // a Thursday
      {"2027-01-02 08:41:01", true, {27, 1, 2, 7, 8, 41, 1}},  // a Saturday
      {"2099-12-31T23:59:59", true, {99, 12, 31, 5, 23, 59, 59}},
      {"1999-12-31", false, {}},
      {"2100-01-01", false, {}},
      {"2023-02-29", false, {}},
      {"2001-13-01", false, {}},
      {"2001-01-01T24:00", false, {}},
      {"2001-01-01T10:60", false, {}},
      {"2001-1-1", false, {}},
      {"2001-01-01T10", false, {}},
      {"2001-01-01T10:00:00Z", false, {}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string why;
    auto t = RtcTime::parse(c.text, &why);
    ASSERT_EQ(t.has_value(), c.ok) << why;
    if (c.ok) EXPECT_EQ(*t, c.t) << t->text();
    else EXPECT_FALSE(why.empty());
  }
}
