// The audio blocks on their own, without a CPU: the IIS FIFOs' flags, counts
// and drain rate, channel order, underrun and overrun accounting, the
// bridge DMA paced by the IIS, and the codec's L3 decoder and volume.
#include <gtest/gtest.h>

#include <cmath>

#include "chip_rig.h"
#include "harness/sound.h"

using namespace zorl;

namespace {

// Registers restated from the chip's manual, as offsets in their blocks.
constexpr uint32_t IISCON = 0x00, IISMOD = 0x04, IISPSR = 0x08, IISFCON = 0x0c, IISFIF = 0x10;
constexpr uint32_t PCONA = 0x00, PDATA = 0x04, PCONB = 0x08, PDATB = 0x0c, PCONC = 0x10,
                   PCONE = 0x28;
constexpr uint32_t PLLCON = 0x0, CLKCON = 0x4, CLKSLOW = 0x8, LOCKTIME = 0xc;
constexpr uint32_t BDCON0 = 0x00, BDISRC0 = 0x04, BDIDES0 = 0x08, BDICNT0 = 0x0c, BDCSRC0 = 0x10,
                   BDCDES0 = 0x14, BDCCNT0 = 0x18;
constexpr uint32_t INT_BDMA0 = 1u << 17;
// 64 MHz / 16 (IISPSR 0x77) / 256 = 15 625 frames/s: one channel slot is 32 us.
constexpr Time SLOT = 32 * US;
constexpr uint32_t BUF = 0x0c100000;

struct AudioModel : ::testing::Test {
  test::HardwareRig m;
  InterruptController& ic = m.hw.chip.intc;
  ClockPower& clk = m.hw.chip.clock;
  Ports& ports = m.hw.chip.ports;
  Iis& iis = m.hw.chip.iis;
  Bdma& bdma = m.hw.chip.bdma;
  Uda1341& codec = m.hw.codec;
  PlayedFrames sound{m.ctx};
  AudioStreams streams{m.ctx};
  uint64_t warnings(const char* category) {
    auto c = m.warning_counts();
    return c.count(category) ? c[category] : 0;
  }
  // The interface's streams, with the interface brought up to now.
  const IisStats& stats() {
    iis.sync();
    return streams.stats();
  }
  void reset_stats() {
    iis.sync();
    streams.reset_stats();
  }
  // What the codec played, with the interface brought up to now.
  const std::vector<PlayedFrame>& played() {
    iis.sync();
    return sound.frames();
  }

  void clear_history() {
    iis.sync();
    sound.clear();
    codec.clear_l3_bytes();
  }

  void SetUp() override {
    codec.set_played_sink(&sound);
    iis.set_observer(&streams);
    m.reset_devices();
    clk.write(LOCKTIME, 1, 4);
    clk.write(PLLCON, 0x38021, 4);  // 8 MHz x 64 / 8 = 64 MHz
    m.advance_to(m.now() + 1 * US);
    ASSERT_EQ(m.mclk_hz(), 64000000u);
    ports.write(PCONC, 0xff, 4);     // PC0..PC3: IISLRCK, IISDO, IISDI, IISCLK
    ports.write(PCONE, 2u << 16, 4);  // PE8: CODECLK
  }
  void w(uint32_t off, uint32_t v) { iis.write(off, v, 4); }
  uint32_t r(uint32_t off) { return iis.read(off, 4); }
  uint32_t tx_count() { return (r(IISFCON) >> 4) & 0xf; }
  uint32_t rx_count() { return r(IISFCON) & 0xf; }
  void at(Time t) { m.advance_to(t); }
  // Transmit only, the interface stopped but clocked: nothing leaves yet.
  void tx_stopped() {
    w(IISPSR, 0x77);
    w(IISMOD, 0x89);
    w(IISFCON, 0x200);
    w(IISCON, 0x02);
  }
  // What a polling driver does: each sample waits for an empty FIFO.
  void feed(const std::vector<int16_t>& s) {
    for (int16_t v : s) {
      while (r(IISCON) & 0x80) at(m.now() + SLOT / 4);
      w(IISFIF, uint16_t(v));
    }
  }
};

}  // namespace

TEST_F(AudioModel, TransmitFlagAndCount) {
  tx_stopped();
  struct Case {
    int writes;
    uint32_t ready, count;
  } cases[] = {{0, 0, 0}, {1, 0x80, 1}, {7, 0x80, 7}, {8, 0x80, 8}, {9, 0x80, 8}};
  for (auto c : cases) {
    w(IISFCON, 0);  // a disabled FIFO loses its entries
    w(IISFCON, 0x200);
    uint64_t lost = stats().tx_overflows;
    for (int i = 0; i < c.writes; ++i) w(IISFIF, 100 + i);
    EXPECT_EQ(r(IISCON) & 0x80, c.ready) << c.writes << " writes";
    EXPECT_EQ(tx_count(), c.count) << c.writes << " writes";
    EXPECT_EQ(stats().tx_overflows - lost, uint64_t(c.writes > 8 ? c.writes - 8 : 0));
  }
}

TEST_F(AudioModel, ReceiveFlagAndCountFillAtTheSlotRate) {
  w(IISPSR, 0x77);
  w(IISMOD, 0x49);  // receive only
  w(IISFCON, 0x100);
  Time t0 = m.now();
  w(IISCON, 0x03);
  // One sample completes at the end of every slot.
  struct Case {
    Time when;
    uint32_t count, ready;
  } cases[] = {{0, 0, 0x40},
               {1 * SLOT, 1, 0x40},
               {7 * SLOT, 7, 0x40},
               {8 * SLOT - 1, 7, 0x40},
               {8 * SLOT, 8, 0},
               {20 * SLOT, 8, 0}};
  for (auto c : cases) {
    at(t0 + c.when);
    EXPECT_EQ(rx_count(), c.count) << format_time(c.when);
    EXPECT_EQ(r(IISCON) & 0x40, c.ready) << format_time(c.when);
  }
  r(IISFIF);
  EXPECT_EQ(rx_count(), 7u);
  EXPECT_EQ(r(IISCON) & 0x40, 0x40u);
}

TEST_F(AudioModel, SlotRateFollowsPrescalerModeAndClock) {
  struct Case {
    uint32_t psr, mod;
    Time slot;
    uint64_t fs;
  } cases[] = {
      {0x77, 0x09, 32 * US, 15625},       // divide by 16, 256 fs
      {0x33, 0x09, 16 * US, 31250},       // divide by 8
      {0x77, 0x0d, 48 * US, 10416},       // 384 fs
      {0x88, 0x09, 2 * US, 250000},       // code 8 divides by 1
      {0xee, 0x09, 14 * US, 35714},       // code 14 divides by 7
  };
  for (auto c : cases) {
    w(IISPSR, c.psr);
    w(IISMOD, c.mod);
    EXPECT_EQ(iis.slot_period(), c.slot) << std::hex << c.psr << " " << c.mod;
    EXPECT_EQ(iis.frame_rate(), c.fs) << std::hex << c.psr << " " << c.mod;
  }
  w(IISPSR, 0x99);  // a code with no division factor: no clock
  w(IISCON, 0x03);
  EXPECT_FALSE(iis.running());
}

TEST_F(AudioModel, TransmitDrains31250EntriesASecond) {
  tx_stopped();
  for (int i = 0; i < 8; ++i) w(IISFIF, i);
  Time t0 = m.now();
  w(IISCON, 0x03);
  // One entry leaves at the start of every slot, the first at once.
  EXPECT_EQ(tx_count(), 7u);
  at(t0 + 7 * SLOT - 1);
  EXPECT_EQ(tx_count(), 1u);
  EXPECT_EQ(r(IISCON) & 0x80, 0x80u);
  at(t0 + 7 * SLOT);
  EXPECT_EQ(tx_count(), 0u);
  EXPECT_EQ(r(IISCON) & 0x80, 0u);

  // Started again full and kept topped up for one second: an entry a slot.
  w(IISCON, 0x02);
  for (int i = 0; i < 8; ++i) w(IISFIF, i);
  uint64_t before = stats().tx_samples;
  Time t1 = m.now();
  w(IISCON, 0x03);
  for (int i = 0; i < 31250; ++i) {
    at(t1 + i * SLOT);
    while (tx_count() < 8) w(IISFIF, i & 0x7fff);
  }
  at(t1 + 1 * SEC - 1);
  EXPECT_EQ(stats().tx_samples - before, 31250u);
  EXPECT_EQ(stats().underruns, 0u);
  EXPECT_EQ(played().size(), (8 + 31250) / 2u);
}

TEST_F(AudioModel, ANewClockChangesTheRateFromTheNextSlot) {
  tx_stopped();
  for (int i = 0; i < 8; ++i) w(IISFIF, i);
  Time t0 = m.now();
  w(IISCON, 0x03);
  at(t0 + SLOT / 2);
  EXPECT_EQ(tx_count(), 7u);
  clk.write(CLKSLOW, 0x10, 4);  // slow mode: MCLK = the 8 MHz crystal
  ASSERT_EQ(m.mclk_hz(), 8000000u);
  EXPECT_EQ(iis.slot_period(), 256 * US);  // 2048 cycles of 125 ns
  at(t0 + SLOT);                           // the slot already under way ends on time
  EXPECT_EQ(tx_count(), 6u);
  at(t0 + SLOT + 256 * US - 1);
  EXPECT_EQ(tx_count(), 6u);
  at(t0 + SLOT + 256 * US);
  EXPECT_EQ(tx_count(), 5u);
}

TEST_F(AudioModel, ASampleWaitsForASlotOfItsOwnChannel) {
  tx_stopped();
  Time t0 = m.now();
  w(IISCON, 0x03);  // slot 0 (left) starts now, with nothing to send
  at(t0 + SLOT / 2);
  w(IISFIF, 111);  // a left sample written during the left slot
  at(t0 + SLOT);   // slot 1 is a right slot: the sample stays
  EXPECT_EQ(tx_count(), 1u);
  EXPECT_EQ(r(IISCON) & 0x100, 0x100u) << "channel index: right";
  at(t0 + 2 * SLOT);
  EXPECT_EQ(tx_count(), 0u);
  EXPECT_EQ(r(IISCON) & 0x100, 0u) << "channel index: left";
  w(IISFIF, 222);
  at(t0 + 4 * SLOT);
  ASSERT_EQ(played().size(), 1u);
  EXPECT_EQ(played()[0].in, (StereoFrame{111, 222}));
  EXPECT_EQ(played()[0].t, t0 + 3 * SLOT);
  EXPECT_EQ(stats().underruns, 0u) << "waiting for the first left slot is no underrun";

  // LRCK high for left (IISMOD bit 5): the codec, on an I2S bus, hears the
  // chip's left slot as its right channel.
  w(IISMOD, 0xa9);
  clear_history();
  feed({1, 2});
  at(m.now() + 4 * SLOT);
  std::vector<StereoFrame> heard;
  for (auto& f : played()) heard.push_back(f.in);
  EXPECT_EQ(heard, (std::vector<StereoFrame>{{0, 1}, {2, 0}}));
}

TEST_F(AudioModel, UnderrunsAreGapsInsideAPlayback) {
  struct Case {
    const char* what;
    Time gap;
    uint64_t playbacks, underruns, slots;
  } cases[] = {
      {"no gap", 0, 1, 0, 0},
      {"one frame late", 2 * SLOT, 1, 1, 2},
      {"10 ms late", 10 * MS, 1, 1, 312},
      {"a pause of 100 ms: two playbacks", 100 * MS, 2, 0, 0},
  };
  for (auto c : cases) {
    SCOPED_TRACE(c.what);
    w(IISCON, 0);
    tx_stopped();
    w(IISCON, 0x03);
    reset_stats();
    std::vector<int16_t> clip;
    for (int i = 0; i < 40; ++i) clip.push_back(int16_t(i));
    feed(std::vector<int16_t>(clip.begin(), clip.begin() + 20));
    at(m.now() + c.gap);
    feed(std::vector<int16_t>(clip.begin() + 20, clip.end()));
    at(m.now() + 200 * MS);
    EXPECT_EQ(stats().tx_samples, 40u);
    EXPECT_EQ(stats().playbacks, c.playbacks);
    EXPECT_EQ(stats().underruns, c.underruns);
    EXPECT_EQ(stats().underrun_slots, c.slots);
  }
}

TEST_F(AudioModel, OverrunsAreSamplesLostInsideARecording) {
  w(IISPSR, 0x77);
  w(IISMOD, 0x49);
  w(IISFCON, 0x100);
  w(IISCON, 0x03);
  at(m.now() + 20 * SLOT);  // full long before anyone reads
  auto read_full = [&](int n) {
    for (int i = 0; i < n; ++i) {
      while (r(IISCON) & 0x40) at(m.now() + SLOT / 4);
      r(IISFIF);
    }
  };
  read_full(30);
  EXPECT_EQ(stats().recordings, 1u);
  EXPECT_EQ(stats().overrun_samples, 0u) << "what was lost before the recording does not count";
  at(m.now() + 5 * SLOT);  // one sample fills the FIFO, four more find it full
  read_full(10);
  EXPECT_EQ(stats().overrun_samples, 4u);
  at(m.now() + 100 * MS);  // a new recording
  read_full(10);
  EXPECT_EQ(stats().recordings, 2u);
  EXPECT_EQ(stats().overrun_samples, 4u);
}

TEST_F(AudioModel, NothingMovesWhileTheIisClockIsOff) {
  tx_stopped();
  for (int i = 0; i < 8; ++i) w(IISFIF, i);
  Time t0 = m.now();
  w(IISCON, 0x03);
  at(t0 + 2 * SLOT);
  EXPECT_EQ(iis.tx_count(), 5u);
  clk.write(CLKCON, 0x7ff8 & ~(1u << 14), 4);
  at(t0 + 40 * SLOT);
  EXPECT_EQ(iis.tx_count(), 5u);
  EXPECT_EQ(r(IISCON), 0u) << "registers read 0 without the clock";
  clk.write(CLKCON, 0x7ff8, 4);
  at(m.now() + 5 * SLOT);
  EXPECT_LT(iis.tx_count(), 5u);
}

TEST_F(AudioModel, BdmaMovesOneHalfWordPerIisRequest) {
  std::vector<uint8_t> ramp;
  for (int i = 0; i < 32; ++i) {
    ramp.push_back(uint8_t(i + 1));
    ramp.push_back(uint8_t(0x10));
  }
  m.write_bytes(BUF, ramp.data(), ramp.size());
  w(IISPSR, 0x77);
  w(IISMOD, 0x89);
  w(IISFCON, 0xa00);  // transmit FIFO in DMA access mode
  bdma.write(BDISRC0, 0x50000000 | BUF, 4);
  bdma.write(BDIDES0, 0x71d18010, 4);
  bdma.write(BDCON0, 0, 4);
  bdma.write(BDICNT0, 0x44d00000 | 64, 4);
  Time t0 = m.now();
  w(IISCON, 0x23);
  auto check = [&](const char* when) {
    uint64_t k = bdma.units(0);
    EXPECT_EQ(bdma.read(BDCCNT0, 4) & 0xfffff, 64 - 2 * k) << when;
    EXPECT_EQ(bdma.read(BDCSRC0, 4), (0x50000000 | BUF) + 2 * k) << when;
    EXPECT_EQ(bdma.read(BDCDES0, 4), 0x71d18010u) << when;
    // One unit per request: the FIFO is refilled, never overfilled.
    EXPECT_EQ(k, std::min<uint64_t>(32, 8 + stats().tx_samples)) << when;
    EXPECT_LE(iis.tx_count(), 8u) << when;
  };
  at(t0 + 1 * US);
  EXPECT_EQ(bdma.units(0), 8u);
  check("after the first fill");
  at(t0 + 5 * SLOT + 1 * US);
  check("five slots on");
  EXPECT_GT(bdma.units(0), 8u);
  at(t0 + 11 * SLOT + 1 * US);
  check("eleven slots on");
  EXPECT_EQ(ic.pending() & INT_BDMA0, 0u) << "no interrupt before terminal count";
  EXPECT_EQ(bdma.read(BDCON0, 4) & 0x30, 0x10u) << "status: running";
  while (bdma.units(0) < 32) at(m.now() + SLOT);
  EXPECT_EQ(ic.pending() & INT_BDMA0, INT_BDMA0);
  EXPECT_EQ(bdma.read(BDICNT0, 4) & (1u << 20), 0u) << "a one-shot channel disables itself";
  EXPECT_EQ(bdma.read(BDCON0, 4) & 0x30, 0x20u) << "status: terminal count";
  at(m.now() + 20 * SLOT);
  EXPECT_EQ(bdma.units(0), 32u);
  std::vector<StereoFrame> heard;
  for (auto& f : played()) heard.push_back(f.in);
  ASSERT_EQ(heard.size(), 16u);
  for (int i = 0; i < 16; ++i)
    EXPECT_EQ(heard[i], (StereoFrame{int16_t(0x1000 + 2 * i + 1), int16_t(0x1000 + 2 * i + 2)}));
}

TEST_F(AudioModel, BdmaAutoReloadStartsAgainWithoutInterrupt) {
  for (int i = 0; i < 8; ++i) m.write(BUF + 2 * i, 0x100 + i, 2);
  w(IISPSR, 0x77);
  w(IISMOD, 0x89);
  w(IISFCON, 0xa00);
  bdma.write(BDISRC0, 0x50000000 | BUF, 4);
  bdma.write(BDIDES0, 0x71d18010, 4);
  bdma.write(BDICNT0, 0x44300000 | 16, 4);  // no interrupt, auto-reload
  w(IISCON, 0x23);
  at(m.now() + 1 * US);
  ASSERT_EQ(bdma.units(0), 8u);
  EXPECT_EQ(bdma.read(BDCCNT0, 4) & 0xfffff, 16u) << "reloaded at terminal count";
  EXPECT_EQ(bdma.read(BDCSRC0, 4), 0x50000000u | BUF);
  while (bdma.units(0) < 12) at(m.now() + SLOT);
  EXPECT_EQ(bdma.read(BDCCNT0, 4) & 0xfffff, 8u);
  EXPECT_EQ(bdma.read(BDCSRC0, 4), (0x50000000u | BUF) + 8);
  EXPECT_EQ(bdma.read(BDICNT0, 4) & (1u << 20), 1u << 20) << "still enabled";
  while (bdma.units(0) < 40) at(m.now() + SLOT);
  EXPECT_EQ(ic.pending() & INT_BDMA0, 0u);
  std::vector<StereoFrame> heard;
  for (auto& f : played()) heard.push_back(f.in);
  ASSERT_GE(heard.size(), 12u);
  for (size_t i = 0; i < heard.size(); ++i)
    EXPECT_EQ(heard[i], (StereoFrame{int16_t(0x100 + 2 * (i % 4)), int16_t(0x101 + 2 * (i % 4))})) << i;
}

// --- the codec's L3 port ------------------------------------------------------------

namespace {

struct L3Model : AudioModel {
  Time step = 1 * US;
  void SetUp() override {
    AudioModel::SetUp();
    ports.write(PCONA, 0x3ff & ~(1u << 9), 4);  // PA9: L3DATA
    ports.write(PCONB, 0x7ff & ~0x30u, 4);      // PB4, PB5: L3MODE, L3CLOCK
    pdatb(0x30);                                 // the bus at rest
  }
  void pdatb(uint32_t v) {
    ports.write(PDATB, v, 4);
    m.advance_to(m.now() + step);
  }
  void pdata(bool bit) {
    ports.write(PDATA, uint32_t(bit) << 9, 4);
    m.advance_to(m.now() + step);
  }
  void clock_bits(uint8_t b, unsigned n, uint32_t mode) {
    for (unsigned i = 0; i < n; ++i) {
      pdatb(mode);
      pdata((b >> i) & 1);
      pdatb(0x20 | mode);
    }
  }
  // One byte as the board's driver sends it; `pulse`: a short MODE-low
  // pulse without clocks before a data byte, as other L3 drivers do.
  void send(uint8_t b, bool data, bool pulse = false) {
    uint32_t mode = data ? 0x10 : 0;
    if (pulse && data) {
      pdatb(0x20);
      pdatb(0x30);
    }
    pdatb(0x20 | mode);
    clock_bits(b, 8, mode);
    pdatb(0x30);
  }
  void send_all(const std::vector<std::pair<uint8_t, bool>>& bytes, bool pulses) {
    for (auto [b, data] : bytes) send(b, data, pulses);
  }
};

// The codec's start-up commands: address bytes (false) and data bytes (true).
const std::vector<std::pair<uint8_t, bool>> INIT = {
    {0x16, false}, {0x60, true}, {0x20, true}, {0x14, false}, {0xc2, true}, {0xe1, true},
    {0x14, false}, {0x00, true}, {0x16, false}, {0xa1, true}, {0x16, false}, {0xa3, true}};

}  // namespace

TEST_F(L3Model, StreamsDecodeWithAndWithoutModePulses) {
  struct Case {
    const char* what;
    bool pulses;
    Time step;
    bool violations;
  } cases[] = {{"mode held high between data bytes", false, 1 * US, false},
               {"mode pulsed low between data bytes", true, 1 * US, false},
               {"clock phases of 100 ns", false, 100 * NS, true}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    step = c.step;
    clear_history();
    uint64_t v0 = codec.timing_violations();
    send(0x14, false);
    send(0x05, true);  // some other volume first, so the init visibly sets it
    send_all(INIT, c.pulses);
    const auto& bytes = codec.l3_bytes();
    ASSERT_EQ(bytes.size(), INIT.size() + 2);
    for (size_t i = 0; i < INIT.size(); ++i) {
      EXPECT_EQ(bytes[i + 2].value, INIT[i].first) << i;
      EXPECT_EQ(bytes[i + 2].address, !INIT[i].second) << i;
    }
    EXPECT_EQ(codec.status0(), 0x20) << "out of reset, 256 fs, I2S bus";
    EXPECT_FALSE(codec.in_reset());
    EXPECT_EQ(codec.status1(), 0xa3) << "input gain switch, ADC and DAC on";
    EXPECT_EQ(codec.volume_code(), 0);
    EXPECT_EQ(codec.extended(2), 0x01) << "mixer mode: input channel 1";
    EXPECT_EQ(codec.selected(), int(Uda1341::STATUS));
    EXPECT_EQ(codec.timing_violations() > v0, c.violations);
  }
}

TEST_F(L3Model, BrokenBytesOtherDevicesAndReset) {
  send(0x14, false);
  send(0x07, true);
  EXPECT_EQ(codec.volume_code(), 7);
  // A byte cut short by a MODE edge is dropped; the next one counts.
  pdatb(0x30);
  clock_bits(0x3f, 3, 0x10);
  pdatb(0x20);  // MODE falls: a new (address) byte begins
  pdatb(0x30);
  send(0x09, true);
  EXPECT_EQ(codec.volume_code(), 9);
  // Another device's address: its data is not the codec's.
  send(0x1c, false);
  send(0x02, true);
  EXPECT_EQ(codec.volume_code(), 9);
  EXPECT_EQ(codec.selected(), int(Uda1341::NONE));
  // A status 0 byte with the reset bit: registers to their defaults, the
  // converters held until the bit is cleared.
  send(0x16, false);
  send(0x60, true);
  EXPECT_TRUE(codec.in_reset());
  EXPECT_EQ(codec.volume_code(), 0);
  send(0x20, true);
  EXPECT_FALSE(codec.in_reset());
}

TEST_F(L3Model, VolumeCodesAttenuateOneDecibelPerStep) {
  struct Case {
    uint8_t code;
    double db;  // < 0: silent
  } cases[] = {{0, 0}, {1, 0}, {2, 1}, {11, 10}, {21, 20}, {40, 39}, {61, 60}, {62, -1}, {63, -1}};
  for (auto c : cases) {
    send(0x14, false);
    send(c.code, true);
    for (int16_t s : {int16_t(10000), int16_t(-10000), int16_t(32767)}) {
      double want = c.db < 0 ? 0 : s * std::pow(10.0, -c.db / 20);
      EXPECT_NEAR(codec.dac_sample(s), want, 1.0) << "code " << int(c.code) << " sample " << s;
    }
  }
  send(0x14, false);
  send(0x00, true);
  send(0x84, true);  // mute
  EXPECT_TRUE(codec.muted());
  EXPECT_EQ(codec.dac_sample(10000), 0);
  send(0x80, true);
  EXPECT_EQ(codec.dac_sample(10000), 10000);
}

TEST_F(AudioModel, BdmaTimerRequestsArePulsesOfOneUnitEach) {
  constexpr uint32_t BDISRC1 = 0x24, BDIDES1 = 0x28, BDICNT1 = 0x2c, BDCCNT1 = 0x38, BDCDES1 = 0x34;
  // The peripheral side: four registers that keep what is written to them.
  constexpr uint32_t IO = 0x01e80000;  // ZDCON0, ZDISRC0, ZDIDES0, ZDICNT0
  for (int i = 0; i < 4; ++i) m.write(IO + 4 * i, 0x11110000u + i, 4);
  Line& timer_request = bdma.request[1][1];  // source 01: the timer, by pulses
  timer_request.pulse();  // before the channel serves the timer: lost
  bdma.write(BDISRC1, 0x90000000 | IO, 4);             // words, address up
  bdma.write(BDIDES1, 0x90000000 | (BUF + 0x100), 4);  // I/O to memory, address up
  bdma.write(BDICNT1, 0x40100000 | 32, 4);            // source 01 (timer), enabled
  m.advance_to(m.now() + 10 * US);
  EXPECT_EQ(bdma.units(1), 0u) << "no request yet";
  for (int k = 1; k <= 3; ++k) {
    timer_request.pulse();
    m.advance_to(m.now() + 10 * US);
    EXPECT_EQ(bdma.units(1), uint64_t(k));
    EXPECT_EQ(bdma.read(BDCCNT1, 4) & 0xfffff, 32u - 4 * k);
    EXPECT_EQ(bdma.read(BDCDES1, 4), (0x90000000u | (BUF + 0x100)) + 4 * k);
  }
  EXPECT_EQ(m.read(BUF + 0x108, 4), 0x11110002u);
  EXPECT_EQ(m.read(BUF + 0x10c, 4), 0u) << "the fourth word has not moved";
}

TEST_F(AudioModel, BdmaDirectionDecidesWhichSideReachesTheRegisters) {
  constexpr uint32_t BDISRC1 = 0x24, BDIDES1 = 0x28, BDICNT1 = 0x2c;
  struct Case {
    uint32_t src, dst;  // BDISRC1, BDIDES1 (words, addresses up)
    bool moves;
  } cases[] = {
      {0x90000000 | BUF, 0x50000000 | (BUF + 0x100), false},         // memory to I/O, into memory
      {0x90000000 | BUF, 0x90000000 | (BUF + 0x100), false},         // I/O to memory, from memory
      {0x90000000 | 0x01e80004, 0x90000000 | (BUF + 0x100), true},   // I/O to memory
      {0x90000000 | BUF, 0x50000000 | 0x01e80008, true},             // memory to I/O
  };
  for (auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.src << " -> " << c.dst);
    m.write(BUF, 0x5a5a0001, 4);
    m.write(0x01e80004, 0x5a5a0001, 4);  // ZDISRC0: a register that keeps 32 bits
    m.write(BUF + 0x100, 0, 4);
    m.write(0x01e80008, 0, 4);
    uint64_t warned = warnings("bdma");
    bdma.write(BDISRC1, c.src, 4);
    bdma.write(BDIDES1, c.dst, 4);
    // Handshake mode, no request source: runs at once.
    bdma.write(BDICNT1, 0x04100000 | 4, 4);
    m.advance_to(m.now() + 10 * US);
    uint32_t dst = c.dst & 0x0fffffff;
    EXPECT_EQ(m.read(dst, 4), c.moves ? 0x5a5a0001u : 0u);
    EXPECT_EQ(warnings("bdma") - warned, c.moves ? 0u : 1u);
  }
}

// --- the codec's input side ------------------------------------------------------------

namespace {

// A source that gives the same frame every time.
struct Level : CodecInput {
  StereoFrame f;
  Level(int16_t left, int16_t right) : f{left, right} {}
  StereoFrame frame(uint64_t, uint64_t) override { return f; }
};

}  // namespace

// The mixer mode picks the input, the microphone amplifier and the ADC gain
// switch scale it: samples come out as given at the firmware's setting
// (input 1, MS -3 dB, IGS on), and every other setting by its difference.
TEST_F(L3Model, TheMixerPicksAndTheGainsScaleTheInputs) {
  Level mic(10000, -8000), line(3000, 5000);
  codec.set_input(&mic);
  codec.set_input2(&line);
  constexpr double NONE = 1e9;
  struct Case {
    const char* what;
    uint8_t status1, ea2, ma, mb;
    double db1, db2;  // each input's gain in the result (NONE: not in it)
    int sign2;        // input 2 added (1) or taken away (-1)
  } cases[] = {
      {"input 1 as the firmware sets it", 0xa2, 0x01, 4, 4, 0, NONE, 1},
      {"input 2: its amplifier at 0 dB, IGS on", 0xa2, 0x02, 4, 4, NONE, 3, 1},
      {"input 2 without the ADC gain switch", 0x82, 0x02, 4, 4, NONE, -3, 1},
      {"input 1, MS 0 dB", 0xa2, 0x05, 4, 4, 3, NONE, 1},
      {"input 1, MS +9 dB", 0xa2, 0x0d, 4, 4, 12, NONE, 1},
      {"input 1, MS +27 dB: saturates", 0xa2, 0x19, 4, 4, 30, NONE, 1},
      {"input 1 without the ADC gain switch", 0x82, 0x01, 4, 4, -6, NONE, 1},
      {"digital mixer at 0 dB each", 0xa2, 0x03, 0, 0, 0, 3, 1},
      {"digital mixer, MA 4 (-6 dB), MB 2 (-3 dB)", 0xa2, 0x03, 4, 2, -6, 0, 1},
      {"digital mixer, MA 31: input 1 silent", 0xa2, 0x03, 31, 0, NONE, 3, 1},
      {"double differential: half the difference", 0xa2, 0x00, 4, 4, -6, -3, -1},
  };
  w(IISPSR, 0x77);
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    send(0x16, false);
    send(c.status1, true);
    send(0x14, false);
    for (auto [reg, v] : {std::pair{0, c.ma}, {1, c.mb}, {2, c.ea2}}) {
      send(uint8_t(0xc0 | reg), true);
      send(uint8_t(0xe0 | v), true);
    }
    w(IISFCON, 0);
    w(IISMOD, 0x49);  // receive only
    w(IISFCON, 0x100);
    w(IISCON, 0x03);
    at(m.now() + 6 * SLOT);
    w(IISCON, 0);
    auto expect = [&](int16_t a, int16_t b) {
      double v = (c.db1 == NONE ? 0 : a * std::pow(10.0, c.db1 / 20)) +
                 (c.db2 == NONE ? 0 : c.sign2 * b * std::pow(10.0, c.db2 / 20));
      return std::clamp(v, -32768.0, 32767.0);
    };
    double left = expect(10000, 3000), right = expect(-8000, 5000);
    ASSERT_GE(rx_count(), 4u);
    int16_t s[4];
    for (auto& v : s) v = int16_t(r(IISFIF));
    bool left_first = std::abs(s[0] - left) <= 1.5;
    for (int i = 0; i < 4; ++i)
      EXPECT_NEAR(s[i], (i % 2 == 0) == left_first ? left : right, 1.5) << i;
  }
  // Without a source on input 2 nothing is plugged in: silence.
  codec.set_input2(nullptr);
  EXPECT_EQ(Uda1341::scale(0, codec.input_gain_half_db(2)), 0);
  codec.set_input(nullptr);
}

// IISFIF is a 16-bit port: each access, whatever its width, puts one entry
// in the FIFO, the low half-word. A 32-bit write of one sample (sign- or
// zero-extended, as the firmware writes them) loses nothing; one whose
// upper half carries a second sample loses it, which is reported: by a
// word store, or by a BDMA moving word units out of a 16-bit buffer
// (8 bytes in, 2 entries).
TEST_F(AudioModel, WordWritesIntoTheFifoKeepTheirLowHalfAndReportALostOne) {
  std::vector<std::string> warned;
  m.trace().subscribe([&](const TraceEvent& e) {
    if (e.type == "warning" && e.get_str("category") == "iis")
      warned.push_back(e.get_str("message"));
  });
  auto iis_warnings = [&] { return warned; };
  tx_stopped();
  w(IISFIF, 0xffff8001);  // -32767, sign-extended
  w(IISFIF, 0x00001234);  // zero-extended
  EXPECT_TRUE(iis_warnings().empty());
  w(IISFIF, 0x00c80064);  // two packed samples, 200 and 100
  EXPECT_EQ(tx_count(), 3u) << "one entry per write";
  auto lost = iis_warnings();
  ASSERT_EQ(lost.size(), 1u);
  EXPECT_NE(lost[0].find("32-bit write of IISFIF"), std::string::npos) << lost[0];
  EXPECT_NE(lost[0].find("takes the low half-word 0x0064 and loses 0x00c8"), std::string::npos)
      << lost[0];
  w(IISFCON, 0);  // empties the FIFO

  // Four packed samples, moved in word units by BDMA0.
  const int16_t samples[4] = {0x111, 0x222, 0x333, 0x444};
  m.write_bytes(BUF, samples, sizeof samples);
  w(IISFCON, 0xa00);
  bdma.write(BDISRC0, 0x90000000 | BUF, 4);  // word units, address up
  bdma.write(BDIDES0, 0x71d18010, 4);        // memory to IIS, IISFIF fixed
  bdma.write(BDCON0, 0, 4);
  bdma.write(BDICNT0, 0x44d00000 | 8, 4);
  w(IISCON, 0x23);  // running, with DMA requests
  at(m.now() + 1 * US);
  EXPECT_EQ(bdma.units(0), 2u);
  ASSERT_EQ(tx_count(), 2u) << "8 bytes in, 2 entries";
  EXPECT_EQ(iis_warnings().size(), 3u) << "each unit loses a sample";
  at(m.now() + 4 * SLOT);
  std::vector<StereoFrame> heard;
  for (auto& f : played()) heard.push_back(f.in);
  ASSERT_FALSE(heard.empty());
  EXPECT_EQ(heard[0], (StereoFrame{0x111, 0x333})) << "every other sample";
}

// BDICNT's transfer mode: 01 (handshake) is the BDMA's; 00 selects none
// and 11 is the ZDMA's on-the-fly mode. Either is reported by its field
// when the channel starts.
TEST_F(AudioModel, BdmaTransferModesOtherThanHandshakeAreReported) {
  struct Case {
    uint32_t tmd;
    bool reported;
  } cases[] = {{0, true}, {1, false}, {3, true}};
  for (auto& c : cases) {
    std::vector<std::string> warned;
    int sub = m.trace().subscribe([&](const TraceEvent& e) {
      if (e.type == "warning" && e.get_str("category") == "bdma")
        warned.push_back(e.get_str("message"));
    });
    bdma.write(BDISRC0, 0x50000000 | BUF, 4);
    bdma.write(BDIDES0, 0x71d18010, 4);
    bdma.write(BDICNT0, 0x40d00000 | (c.tmd << 26) | 64, 4);
    bdma.write(BDCON0, 3, 4);  // cancel
    m.trace().unsubscribe(sub);
    if (!c.reported) {
      EXPECT_TRUE(warned.empty()) << c.tmd << ": " << warned.front();
      continue;
    }
    ASSERT_EQ(warned.size(), 1u) << c.tmd;
    EXPECT_NE(warned[0].find("BDICNT0.TMD) is not a BDMA transfer mode"), std::string::npos)
        << warned[0];
  }
}

// Whatever hears a slot (the codec, an observer, a debugger's view) may
// peek at the registers from inside it: they read as they stand, and the
// slots are not run again from inside one.
TEST_F(AudioModel, PeekingFromInsideASlotDoesNotRunTheSlotsAgain) {
  struct Peeker : IisObserver {
    Iis& iis;
    IisObserver& next;
    std::vector<uint32_t> counts;
    Peeker(Iis& i, IisObserver& n) : iis(i), next(n) {}
    void sample_sent(Time t, uint64_t rate) override {
      counts.push_back((iis.peek(IISFCON) >> 4) & 0xf);
      next.sample_sent(t, rate);
    }
    void slots_empty(uint64_t n) override { next.slots_empty(n); }
    void sample_stored() override { next.sample_stored(); }
    void samples_dropped(uint64_t n) override { next.samples_dropped(n); }
    void entry_read(Time t, uint64_t rate) override { next.entry_read(t, rate); }
    void entry_written(Time t) override { next.entry_written(t); }
    void entry_lost(uint16_t v) override { next.entry_lost(v); }
    void interface_reset() override { next.interface_reset(); }
  } peeker(iis, streams);
  iis.set_observer(&peeker);
  tx_stopped();
  for (int i = 0; i < 8; ++i) w(IISFIF, i);
  Time t0 = m.now();
  w(IISCON, 0x03);
  at(t0 + 10 * SLOT);
  EXPECT_EQ(tx_count(), 0u);
  EXPECT_EQ(stats().tx_samples, 8u);
  EXPECT_EQ(peeker.counts, (std::vector<uint32_t>{7, 6, 5, 4, 3, 2, 1, 0}));
  iis.set_observer(&streams);
}

// The history of frames played keeps the latest ones: at its limit the
// older half goes and is counted; with no room it keeps nothing.
TEST(PlayedHistory, KeepsTheLatestFramesAndCountsTheRest) {
  test::HardwareRig m;
  struct Case {
    size_t limit, played;
    uint64_t discarded;
    size_t kept;
  } cases[] = {{8, 8, 0, 8}, {8, 9, 4, 5}, {8, 20, 12, 8}, {1, 5, 4, 1}, {0, 5, 5, 0}};
  for (const Case& c : cases) {
    PlayedFrames p{m.ctx};
    p.set_limit(c.limit);
    for (size_t i = 0; i < c.played; ++i) p.played(PlayedFrame{Time(i), {int16_t(i), 0}, {}});
    EXPECT_EQ(p.discarded(), c.discarded) << c.limit << " " << c.played;
    ASSERT_EQ(p.frames().size(), c.kept) << c.limit << " " << c.played;
    for (size_t i = 0; i < c.kept; ++i)
      EXPECT_EQ(p.frames()[i].t, Time(c.discarded + i)) << "frame numbers run on after the discarded";
  }
}
