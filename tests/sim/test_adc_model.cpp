// The A/D converter on its own: the conversion's length from ADCPSR, the
// end-of-conversion flag and interrupt, the channel's input, the start by
// reading ADCDAT, and standby.
#include <gtest/gtest.h>

#include "chip_rig.h"

using namespace zorl;

namespace {

// Registers restated from the chip's manual.
constexpr uint32_t ADCCON = 0x0, ADCPSR = 0x4, ADCDAT = 0x8;
constexpr uint32_t START = 1, READ_START = 2, SLEEP = 0x20, FLAG = 0x40;
constexpr uint32_t CHANNEL(uint32_t n) { return n << 2; }
constexpr uint32_t INTPND = 0x04, INT_ADC = 1u << 0;

struct AdcModel : ::testing::Test {
  test::HardwareRig m;
  Adc& adc = m.hw.chip.adc;
  InterruptController& ic = m.hw.chip.intc;
  uint64_t ends = 0;

  void SetUp() override {
    adc.irq.on_change([this](bool up) { ends += up; });
  }
  uint32_t r(uint32_t off) { return adc.read(off, 4); }
  void w(uint32_t off, uint32_t v) { adc.write(off, v, 4); }
  void after(Time d) { m.advance_to(m.now() + d); }
  Time cycles(uint64_t n) { return n * m.cycle_time(); }
  uint64_t warnings(const char* category) {
    auto c = m.warning_counts();
    return c.count(category) ? c[category] : 0;
  }
};

}  // namespace

TEST_F(AdcModel, AConversionLasts16ClocksOfItsPrescaledClock) {
  struct Case {
    uint32_t psr;
    uint64_t mclk;
    uint64_t cycles;  // MCLK cycles: 16 x 2 x (ADCPSR + 1)
  } cases[] = {{0, 8000000, 32}, {19, 8000000, 640}, {255, 8000000, 8192}, {49, 64000000, 1600}};
  uint32_t code = 100;
  for (auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "ADCPSR " << c.psr << " at " << c.mclk);
    m.set_mclk(c.mclk);
    adc.set_input(3, ++code);
    w(ADCPSR, c.psr);
    w(ADCCON, CHANNEL(3) | START);
    EXPECT_EQ(r(ADCCON), CHANNEL(3)) << "START reads 0 at once; FLAG is 0 while converting";
    uint64_t before = ends;
    after(cycles(c.cycles) - 1);
    EXPECT_EQ(r(ADCCON) & FLAG, 0u);
    EXPECT_NE(r(ADCDAT), code) << "the code is in ADCDAT only at the end";
    EXPECT_EQ(ends, before);
    after(1);
    EXPECT_EQ(r(ADCCON), CHANNEL(3) | FLAG);
    EXPECT_EQ(r(ADCDAT), code);
    EXPECT_EQ(ends, before + 1) << "one end-of-conversion interrupt";
  }
  EXPECT_NE(ic.read(INTPND, 4) & INT_ADC, 0u) << "it reaches the ADC source";
}

TEST_F(AdcModel, EachChannelReadsItsOwnInput) {
  const uint32_t inputs[8] = {0, 1023, 512, 7, 0, 300, 0, 2000};  // 2000: held at 1023
  for (int ch = 0; ch < 8; ++ch)
    if (ch != 4 && ch != 6) adc.set_input(ch, inputs[ch]);  // AIN4, AIN6: nothing connected
  w(ADCCON, 0);
  for (uint32_t ch = 0; ch < 8; ++ch) {
    SCOPED_TRACE(ch);
    w(ADCCON, CHANNEL(ch) | START);
    after(cycles(32));
    EXPECT_EQ(r(ADCDAT), std::min<uint32_t>(inputs[ch], 1023));
  }
}

TEST_F(AdcModel, TheLevelIsTakenAtTheStart) {
  w(ADCCON, 0);
  adc.set_input(1, 200);
  w(ADCCON, CHANNEL(1) | START);
  after(cycles(10));
  adc.set_input(1, 900);
  w(ADCCON, CHANNEL(1) | START);  // not taken: a conversion runs
  after(cycles(22));
  EXPECT_EQ(r(ADCDAT), 200u);
  EXPECT_EQ(ends, 1u);
}

TEST_F(AdcModel, StandbyAfterResetTakesNoStart) {
  EXPECT_EQ(r(ADCCON), SLEEP) << "the reset value";
  adc.set_input(0, 321);
  w(ADCCON, SLEEP | START);
  after(cycles(1000));
  EXPECT_EQ(r(ADCCON) & FLAG, 0u);
  EXPECT_EQ(r(ADCDAT), 0u);
  EXPECT_EQ(ends, 0u);
  EXPECT_EQ(warnings("adc"), 1u) << "a start in standby is reported";
}

TEST_F(AdcModel, ReadStartConvertsOnEveryReadOfAdcdat) {
  adc.set_input(2, 11);
  w(ADCCON, CHANNEL(2) | READ_START);
  EXPECT_EQ(r(ADCDAT), 0u) << "this read starts the first conversion";
  adc.set_input(2, 22);
  after(cycles(32));
  EXPECT_EQ(r(ADCDAT), 11u) << "the code of the conversion before; the next one starts";
  after(cycles(32));
  EXPECT_EQ(r(ADCDAT), 22u);
  EXPECT_EQ(ends, 2u);
  w(ADCCON, CHANNEL(2) | READ_START | START);
  EXPECT_EQ(r(ADCCON) & START, 0u) << "START is not taken with READ_START";
}
