// The audio drivers on the real image: polling playback and recording, the
// DMA transfers and their completion interrupt, the BDMA0 handler slot, the
// codec's commands over the L3 bus as the codec model decodes them, and the
// sound that comes out.
#include <cmath>
#include <cstring>
#include <functional>
#include <iterator>

#include "audio_helpers.h"
#include "harness/audio_io.h"

using namespace zorl;
using namespace zorl::test;

namespace {

constexpr uint32_t rIISCON = 0x01d18000, rBDICNT0 = 0x01f8000c;
constexpr uint32_t SLOT_BDMA0 = SLOTS + 0x64;
constexpr uint32_t INT_BDMA0 = 1u << 17, INT_GLOBAL = 1u << 26;
constexpr uint32_t LEFT_LED = 1, RIGHT_LED = 2, DAC = 1, ADC = 2;

// The frames a clip of `length` bytes makes: whole frames, then a lone
// sample with a silent partner.
std::vector<StereoFrame> frames_of(const std::vector<int16_t>& s, uint32_t length) {
  std::vector<StereoFrame> f;
  size_t n = length / 2, i = 0;
  for (; i + 1 < n; i += 2) f.push_back({s[i], s[i + 1]});
  if (i < n) f.push_back({s[i], 0});
  return f;
}

std::vector<StereoFrame> heard_since(Harness& h, size_t from) {
  std::vector<StereoFrame> out;
  const auto& f = played_frames(h);
  for (size_t i = from; i < f.size(); ++i) out.push_back(f[i].in);
  return out;
}

std::vector<TraceEvent> bdma_events(Harness& h, const std::string& what) {
  std::vector<TraceEvent> out;
  for (auto& e : h.events_of("bdma"))
    if (e.get_str("event") == what) out.push_back(e);
  return out;
}

size_t bdma0_irqs(Harness& h) {
  size_t n = 0;
  for (auto& e : h.events_of("irq")) n += e.get_str("source") == "BDMA0";
  return n;
}

}  // namespace

// --- polling mode ----------------------------------------------------------------------

TEST(AudioPolling, PlaybackSendsTheBufferInOrder) {
  auto h = audio_board();
  h->call("iis_init", {IIS_POLLING});
  std::vector<int16_t> s = pattern(202);
  uint32_t buf = stage_samples(*h, s);
  struct Case {
    uint32_t length, loop;
  } cases[] = {{0, 0}, {4, 0}, {6, 0}, {400, 0}, {402, 0}, {400, 1}};
  for (auto c : cases) {
    SCOPED_TRACE("length " + std::to_string(c.length) + " loop " + std::to_string(c.loop));
    size_t before = played_frames(*h).size();
    Time t0 = h->now();
    h->call("iis_playwav", {buf, c.length, c.loop});
    Time took = h->now() - t0;
    EXPECT_EQ(h->call("iis_statuswav"), 0u);
    // The last samples drain from the FIFO; a pause of this length makes the
    // next clip a new playback, not an underrun of this one.
    idle(*h, 30 * MS);
    EXPECT_EQ(heard_since(*h, before), frames_of(s, c.length));
    for (size_t i = before; i < played_frames(*h).size(); ++i)
      EXPECT_EQ(played_frames(*h)[i].out, played_frames(*h)[i].in) << "full volume is 0 dB";
    if (c.length == 0) EXPECT_LT(took, 20 * US) << "nothing to send: returns at once";
    else EXPECT_GE(took, (c.length / 4 - 1) * 64 * US) << "paced by the interface";
  }
  EXPECT_EQ(audio_stats(*h).underruns, 0u);
  EXPECT_EQ(audio_stats(*h).tx_overflows, 0u);
}

TEST(AudioPolling, ARealClipReachesTheCodecWhole) {
  auto h = audio_board(true, true);
  h->call("iis_init", {IIS_POLLING});
  MediaRegion hola = media_clip("hola.raw");
  auto clip = read_raw_clip(hola.path);
  ASSERT_TRUE(clip);
  ASSERT_EQ(clip->size() % 2, 1u) << "this clip ends in a lone sample";
  size_t before = played_frames(*h).size();
  h->call("iis_playwav", {hola.addr, hola.size, 0});
  idle(*h, 1 * MS);
  EXPECT_EQ(heard_since(*h, before), frames_of(*clip, hola.size));
  EXPECT_EQ(audio_stats(*h).underruns, 0u);
  // The codec runs at the interface's rate: 15 625 frames a second.
  EXPECT_EQ(audio(*h).codec.rate(), 15625u);
  const auto& f = played_frames(*h);
  EXPECT_EQ(f.back().t - f[before].t, (f.size() - before - 1) * 64 * US);
}

TEST(AudioPolling, RecordingWritesExactlyTheLength) {
  auto h = audio_board();
  h->call("iis_init", {IIS_POLLING});
  // The input from now on: a ramp, left positive and right its negative.
  std::vector<StereoFrame> ramp;
  for (int n = 0; n < 20000; ++n) ramp.push_back({int16_t(1000 + n), int16_t(-1000 - n)});
  feed_audio(*h, ramp);
  for (uint32_t length : {400u, 4u, 6u}) {
    SCOPED_TRACE("length " + std::to_string(length));
    std::vector<uint8_t> guard(length + 32, 0xa5);
    uint32_t buf = h->stage(guard.data(), guard.size());
    h->call("iis_recwav", {buf, length});
    std::vector<uint8_t> got = h->read_bytes(buf, guard.size());
    for (uint32_t i = length; i < guard.size(); ++i) ASSERT_EQ(got[i], 0xa5) << "byte " << i;
    std::vector<int16_t> s(length / 2);
    for (size_t i = 0; i < s.size(); ++i) s[i] = int16_t(got[2 * i] | got[2 * i + 1] << 8);
    for (size_t i = 0; i < s.size(); ++i) EXPECT_NE(uint16_t(s[i]), 0xa5a5u) << "sample " << i << " written";
    if (length < 400) continue;
    // Past what the full receive FIFO held when the recording began, the
    // input in order, left in the left slots.
    for (size_t i = 16; i + 3 < s.size(); i += 2) {
      EXPECT_GE(s[i], 1000) << i;
      EXPECT_EQ(s[i + 1], -s[i]) << i;
      EXPECT_EQ(s[i + 2], s[i] + 1) << i;
    }
  }
  EXPECT_EQ(audio_stats(*h).overrun_samples, 0u);
  EXPECT_EQ(h->call("iis_statuswav"), 0u);
}

TEST(AudioPolling, ModeThreeTouchesNothing) {
  auto h = audio_board();
  h->call("iis_init", {3});
  std::vector<int16_t> s = pattern(200);
  uint32_t a = stage_samples(*h, s), b = stage_samples(*h, s);
  uint64_t writes = audio_stats(*h).writes;
  size_t frames = played_frames(*h).size();
  Time t0 = h->now();
  h->call("iis_playwav", {a, 400, 0});
  h->call("iis_recwav", {b, 400});
  EXPECT_LT(h->now() - t0, 50 * US) << "both return at once";
  idle(*h, 2 * MS);
  EXPECT_EQ(h->read_bytes(a, 400), h->read_bytes(b, 400));
  std::vector<uint8_t> want(400);
  std::memcpy(want.data(), s.data(), 400);
  EXPECT_EQ(h->read_bytes(b, 400), want);
  EXPECT_EQ(audio_stats(*h).writes, writes);
  EXPECT_EQ(played_frames(*h).size(), frames);
}

// --- DMA mode ----------------------------------------------------------------------------

TEST(AudioDma, OneShotRunsUntilItsInterruptAndASecondPlayWaits) {
  auto h = audio_board();
  h->machine().set_reg(CpuReg::CPSR, 0x53);  // supervisor, IRQs on
  h->call("iis_init", {IIS_DMA});
  std::vector<int16_t> a = pattern(2000, 1), b = pattern(2000, 2);
  uint32_t ba = stage_samples(*h, a), bb = stage_samples(*h, b);
  size_t before = played_frames(*h).size();

  h->call("iis_playwav", {ba, 4000, 0});
  EXPECT_EQ(h->call("iis_statuswav"), 1u);
  idle(*h, 100 * MS);  // 1000 frames: 64 ms
  EXPECT_EQ(h->call("iis_statuswav"), 0u);
  EXPECT_EQ(bdma0_irqs(*h), 1u);
  EXPECT_EQ(bdma_events(*h, "terminal-count").size(), 1u);
  EXPECT_EQ(h->read32(rIISCON) & 1, 0u) << "the handler stopped the interface";

  // Play a, then b at once: the second call returns only after a's end.
  h->call("iis_playwav", {ba, 4000, 0});
  Time asked = h->now();
  h->call("iis_playwav", {bb, 4000, 0});
  auto ends = bdma_events(*h, "terminal-count");
  ASSERT_EQ(ends.size(), 2u);
  EXPECT_GE(h->now(), ends[1].t);
  EXPECT_GT(h->now() - asked, 50 * MS);
  EXPECT_EQ(h->call("iis_statuswav"), 1u);
  idle(*h, 100 * MS);
  EXPECT_EQ(h->call("iis_statuswav"), 0u);
  EXPECT_EQ(bdma0_irqs(*h), 3u);

  // In order, one clip after the other, each whole: the handler lets the
  // FIFO's last 8 samples go out before it stops the interface, so no clip
  // loses its tail and none opens with another's.
  std::vector<int16_t> want;
  for (auto* clip : {&a, &a, &b}) want.insert(want.end(), clip->begin(), clip->end());
  EXPECT_EQ(played_samples(*h, before), want);
  EXPECT_EQ(h->board().hw().chip.iis.tx_count(), 0u);
}

TEST(AudioDma, TheInterfaceStopsOnlyOnceTheLastSampleIsOnTheLine) {
  // The model hands a sample to the codec as it leaves the FIFO; on the
  // line it takes its whole slot, and in the IIS format its last bit falls
  // in the next slot. The completion handler must leave the interface
  // running until both have ended.
  auto h = audio_board();
  h->machine().set_reg(CpuReg::CPSR, 0x53);
  h->call("iis_init", {IIS_DMA});
  std::vector<int16_t> a = pattern(80, 7);
  uint32_t ba = stage_samples(*h, a);
  h->call("iis_playwav", {ba, 160, 0});  // 40 frames: 2.56 ms
  idle(*h, 2 * MS);
  Iis& iis = h->board().hw().chip.iis;
  ASSERT_TRUE(iis.running());
  while (iis.running() && h->now() < 10 * SEC) h->run_for(2 * US);
  Time stopped = h->now();
  idle(*h, 1 * MS);
  EXPECT_EQ(h->call("iis_statuswav"), 0u);
  ASSERT_EQ(played_samples(*h, 0), a);
  const Time slot = iis.slot_period();
  ASSERT_EQ(slot, 32 * US);
  // PlayedFrame::t is the start of the frame's right slot.
  Time last_right = played_frames(*h).back().t;
  EXPECT_GE(stopped, last_right + 2 * slot) << "stopped " << ms(stopped - last_right) << " ms after";
  EXPECT_LE(stopped, last_right + 3 * slot + 4 * US) << "and no later than the slot after";
}

TEST(AudioDma, LoopingKeepsRunningUntilPaused) {
  auto h = audio_board();
  h->machine().set_reg(CpuReg::CPSR, 0x53);
  h->call("iis_init", {IIS_DMA});
  std::vector<int16_t> a = pattern(200, 3), b = pattern(200, 4);
  uint32_t ba = stage_samples(*h, a), bb = stage_samples(*h, b);
  size_t before = played_frames(*h).size();
  h->call("iis_playwav", {ba, 400, 1});  // 100 frames: 6.4 ms a pass
  idle(*h, 30 * MS);
  EXPECT_EQ(h->call("iis_statuswav"), 1u);
  EXPECT_GE(bdma_events(*h, "terminal-count").size(), 4u);
  EXPECT_EQ(bdma0_irqs(*h), 0u) << "a looping transfer never interrupts";
  EXPECT_EQ(h->read32(rBDICNT0) & (1u << 20), 1u << 20);
  std::vector<int16_t> got = played_samples(*h, before);
  ASSERT_GE(got.size(), 800u);
  for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], a[i % 200]) << i;

  h->call("iis_pausewav");
  EXPECT_EQ(h->call("iis_statuswav"), 0u);
  size_t paused_at = played_frames(*h).size();
  idle(*h, 10 * MS);
  EXPECT_EQ(played_frames(*h).size(), paused_at) << "nothing plays while paused";

  Time t0 = h->now();
  h->call("iis_playwav", {bb, 400, 0});
  EXPECT_LT(h->now() - t0, 1 * MS) << "the pause released the channel";
  EXPECT_EQ(h->call("iis_statuswav"), 1u);
  idle(*h, 20 * MS);
  EXPECT_EQ(h->call("iis_statuswav"), 0u);
  EXPECT_EQ(bdma0_irqs(*h), 1u);
  // The new clip from its first sample, whole: what the FIFO held at the
  // pause belonged to the looping clip and is dropped at the start.
  EXPECT_EQ(played_samples(*h, paused_at), b);
}

TEST(AudioDma, ContinueResumesOnlyAPausedTransfer) {
  auto h = audio_board();
  h->machine().set_reg(CpuReg::CPSR, 0x53);
  h->call("iis_init", {IIS_DMA});
  std::vector<int16_t> a = pattern(400, 5), b = pattern(200, 6);
  uint32_t ba = stage_samples(*h, a), bb = stage_samples(*h, b);
  size_t before = played_frames(*h).size();

  // Nothing paused yet: continuing must not mark the driver busy, or the
  // next start would wait for an interrupt that never comes.
  h->call("iis_continuewav");
  EXPECT_EQ(h->call("iis_statuswav"), 0u);
  h->call("iis_playwav", {ba, 800, 0}, 50 * MS);  // 200 frames: 12.8 ms

  // Paused half-way, continued: the same transfer goes on to its end.
  idle(*h, 6 * MS);
  h->call("iis_pausewav");
  EXPECT_EQ(h->call("iis_statuswav"), 0u);
  idle(*h, 5 * MS);
  h->call("iis_continuewav");
  EXPECT_EQ(h->call("iis_statuswav"), 1u);
  idle(*h, 20 * MS);
  EXPECT_EQ(h->call("iis_statuswav"), 0u);
  EXPECT_EQ(bdma0_irqs(*h), 1u);

  // Completed: continuing again has nothing to resume.
  h->call("iis_continuewav");
  EXPECT_EQ(h->call("iis_statuswav"), 0u);
  EXPECT_EQ(h->read32(rIISCON) & 1, 0u) << "the interface stays stopped";
  h->call("iis_playwav", {bb, 400, 0}, 50 * MS);
  idle(*h, 20 * MS);
  EXPECT_EQ(bdma0_irqs(*h), 2u);

  std::vector<int16_t> want = a;
  want.insert(want.end(), b.begin(), b.end());
  EXPECT_EQ(played_samples(*h, before), want);
}

TEST(AudioDma, ClipLengthsTheChannelCannotTakeAsTheyAre) {
  // The flat timing: a 4-byte clip lasts one frame, which the calls of the
  // cycles timing (the firmware's own cost) outlast.
  auto h = audio_board(true, false, CoreTiming::Flat);
  h->machine().set_reg(CpuReg::CPSR, 0x53);
  h->call("iis_init", {IIS_DMA});
  uint32_t buf = stage_samples(*h, pattern(64));
  // The channel's count register: bits 19:0 the byte count, bit 20 enable,
  // bit 21 auto-reload, bits 23:22 the interrupt mode, 27:26 and 31:30 the
  // transfer mode and the IIS as the request source.
  constexpr uint32_t ONE_SHOT = 0x44d00000;
  struct Case {
    uint32_t length, count;  // count 0: no transfer at all
  } cases[] = {
      {0, 0}, {2, 0}, {3, 0},        // less than a frame
      {6, 4}, {402, 400},            // the lone sample after the last frame stays out
      {0x000ffffe, 0x000ffffc},      // the largest count that fits
      {0x00100000, 0x000ffffc},      // one more: cut, not wrapped to 0
      {0x00200190, 0x000ffffc},      // bit 21 must not become auto-reload
      {0xfffffffe, 0x000ffffc},
  };
  for (auto c : cases) {
    SCOPED_TRACE(testing::Message() << "length 0x" << std::hex << c.length);
    h->write32(rBDICNT0, 0);
    h->call("iis_playwav", {buf, c.length, 0});
    if (c.count == 0) {
      EXPECT_EQ(h->call("iis_statuswav"), 0u) << "nothing started";
      EXPECT_EQ(h->read32(rBDICNT0), 0u);
      continue;
    }
    EXPECT_EQ(h->call("iis_statuswav"), 1u);
    EXPECT_EQ(h->read32(rBDICNT0), ONE_SHOT | c.count);
    h->call("iis_pausewav");
  }
}

TEST(AudioDma, RecordingFillsExactlyTheBuffer) {
  auto h = audio_board();
  h->machine().set_reg(CpuReg::CPSR, 0x53);
  h->call("iis_init", {IIS_DMA});
  std::vector<StereoFrame> ramp;
  for (int n = 0; n < 1000; ++n) ramp.push_back({int16_t(3000 + n), int16_t(-3000 - n)});
  feed_audio(*h, ramp);
  std::vector<uint8_t> guard(400 + 32, 0xa5);
  uint32_t buf = h->stage(guard.data(), guard.size());
  h->call("iis_recwav", {buf, 400});
  EXPECT_EQ(h->call("iis_statuswav"), 1u);
  idle(*h, 20 * MS);  // 100 frames: 6.4 ms
  EXPECT_EQ(h->call("iis_statuswav"), 0u);
  EXPECT_EQ(bdma0_irqs(*h), 1u);
  std::vector<uint8_t> got = h->read_bytes(buf, guard.size());
  for (uint32_t i = 400; i < guard.size(); ++i) ASSERT_EQ(got[i], 0xa5) << "byte " << i;
  // The interface starts with an empty FIFO: the input from its first frame.
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(int16_t(got[4 * i] | got[4 * i + 1] << 8), 3000 + i) << i;
    EXPECT_EQ(int16_t(got[4 * i + 2] | got[4 * i + 3] << 8), -3000 - i) << i;
  }
}

TEST(AudioDma, OpenAndCloseTheHandlerSlot) {
  auto h = booted_system();
  uint32_t handler = h->symbol("isr_bdma0");
  h->board().hw().chip.intc.pulse(17);  // a stale request while masked
  ASSERT_EQ(h->read32(rINTPND) & INT_BDMA0, INT_BDMA0);
  uint32_t other = h->read32(rINTMSK) & ~(INT_BDMA0 | INT_GLOBAL);
  h->call("bdma0_open", {handler});
  EXPECT_EQ(h->read32(SLOT_BDMA0), handler);
  EXPECT_EQ(h->read32(rINTPND) & INT_BDMA0, 0u) << "the stale request is dropped";
  EXPECT_EQ(h->read32(rINTMSK) & (INT_BDMA0 | INT_GLOBAL), 0u);
  EXPECT_EQ(h->read32(rINTMSK) & ~(INT_BDMA0 | INT_GLOBAL), other);
  h->call("bdma0_close");
  EXPECT_EQ(h->read32(SLOT_BDMA0), h->symbol("isr_BDMA0_dummy"));
  EXPECT_EQ(h->read32(rINTMSK) & INT_BDMA0, INT_BDMA0);
  EXPECT_EQ(h->read32(rINTMSK) & INT_GLOBAL, 0u);
}

// --- the codec over L3 ---------------------------------------------------------------------

TEST(AudioCodec, InitSendsTwelveBytesAndKeepsTheLeds) {
  auto h = booted_system();
  h->call("leds_init");
  h->call("led_on", {RIGHT_LED});
  int led_changes = 0;
  for (int pin : {9, 10}) {
    h->board().hw().chip.ports.level_line(PORT_B, pin).on_change([&](bool) { ++led_changes; });
    h->board().hw().chip.ports.sink_line(PORT_B, pin).on_change([&](bool) { ++led_changes; });
  }
  size_t from = l3_bytes(*h).size();
  h->call("uda1341ts_init");
  EXPECT_EQ(led_changes, 0) << "PB9 and PB10 never moved";
  EXPECT_FALSE(h->board().hw().chip.ports.level(PORT_B, 10)) << "the right LED stays lit";
  EXPECT_TRUE(h->board().hw().chip.ports.level(PORT_B, 9)) << "the left LED stays dark";
  EXPECT_EQ(h->call("led_status", {RIGHT_LED}), 1u);
  EXPECT_EQ(h->call("led_status", {LEFT_LED}), 0u);

  struct Byte {
    uint8_t value;
    bool address;
  } want[] = {{0x16, true}, {0x60, false}, {0x20, false}, {0x14, true}, {0xc2, false}, {0xe1, false},
              {0x14, true}, {0x00, false}, {0x16, true}, {0xa1, false}, {0x16, true}, {0xa3, false}};
  const auto& got = l3_bytes(*h);
  ASSERT_EQ(got.size() - from, std::size(want));
  for (size_t i = 0; i < std::size(want); ++i) {
    EXPECT_EQ(got[from + i].value, want[i].value) << i;
    EXPECT_EQ(got[from + i].address, want[i].address) << i;
  }
  Uda1341& codec = audio(*h).codec;
  EXPECT_EQ(codec.status0(), 0x20);
  EXPECT_EQ(codec.status1(), 0xa3);
  EXPECT_EQ(codec.volume_code(), 0);
  EXPECT_EQ(codec.extended(2), 0x01);
  EXPECT_EQ(codec.timing_violations(), 0u);
  EXPECT_EQ(h->call("uda1341ts_getvol"), 63u);
  EXPECT_EQ(h->call("uda1341ts_status", {DAC}), 1u);
  EXPECT_EQ(h->call("uda1341ts_status", {ADC}), 1u);
}

TEST(AudioCodec, AnAddressByteLineByLine) {
  auto h = booted_system();
  h->call("leds_init");
  h->call("L3_init");
  bool data = h->board().hw().chip.ports.level(PORT_A, 9), mode = h->board().hw().chip.ports.level(PORT_B, 4),
       clock = h->board().hw().chip.ports.level(PORT_B, 5);
  std::vector<int> bits, modes;
  int data_while_high = 0;
  Ports& ports = h->board().hw().chip.ports;
  ports.level_line(PORT_A, 9).on_change([&](bool v) {
    data = v;
    data_while_high += clock;
  });
  ports.level_line(PORT_B, 4).on_change([&](bool v) { mode = v; });
  ports.level_line(PORT_B, 5).on_change([&](bool v) {
    if (v && !clock) {
      bits.push_back(data);
      modes.push_back(mode);
    }
    clock = v;
  });
  h->call("L3_putByte", {0x16, 0});
  EXPECT_EQ(bits, (std::vector<int>{0, 1, 1, 0, 1, 0, 0, 0}));
  EXPECT_EQ(modes, std::vector<int>(8, 0)) << "L3MODE low for the whole address byte";
  EXPECT_EQ(data_while_high, 0) << "L3DATA changes only while L3CLOCK is low";
  EXPECT_TRUE(mode);
  EXPECT_TRUE(clock);
  ASSERT_FALSE(l3_bytes(*h).empty());
  EXPECT_EQ(l3_bytes(*h).back().value, 0x16);
  EXPECT_TRUE(l3_bytes(*h).back().address);
}

TEST(AudioCodec, VolumeMuteAndConverterCommands) {
  auto h = audio_board();
  Uda1341& codec = audio(*h).codec;
  struct Case {
    const char* fn;
    uint32_t arg;
    std::vector<uint8_t> bytes;
    std::function<void()> check;
  } cases[] = {
      {"uda1341ts_setvol", 63, {0x14, 0x00},
       [&] {
         EXPECT_EQ(h->call("uda1341ts_getvol"), 63u);
         EXPECT_EQ(codec.volume_code(), 0);
       }},
      {"uda1341ts_setvol", 0, {0x14, 0x3f},
       [&] {
         EXPECT_EQ(h->call("uda1341ts_getvol"), 0u);
         EXPECT_EQ(codec.attenuation_db(), -1);
       }},
      {"uda1341ts_setvol", 32, {0x14, 0x1f}, [&] { EXPECT_EQ(codec.attenuation_db(), 30); }},
      {"uda1341ts_setvol", 64, {0x14, 0x3f}, [&] { EXPECT_EQ(h->call("uda1341ts_getvol"), 0u); }},
      {"uda1341ts_off", ADC, {0x16, 0xa1},
       [&] {
         EXPECT_EQ(h->call("uda1341ts_status", {ADC}), 0u);
         EXPECT_EQ(h->call("uda1341ts_status", {DAC}), 1u);
         EXPECT_FALSE(codec.adc_on());
         EXPECT_TRUE(codec.dac_on());
       }},
      {"uda1341ts_off", DAC, {0x16, 0xa0}, [&] { EXPECT_FALSE(codec.dac_on()); }},
      {"uda1341ts_on", DAC | ADC, {0x16, 0xa3},
       [&] {
         EXPECT_TRUE(codec.dac_on());
         EXPECT_TRUE(codec.adc_on());
       }},
      {"uda1341ts_mute", 1, {0x14, 0x84},
       [&] {
         EXPECT_TRUE(codec.muted());
         EXPECT_EQ(h->call("uda1341ts_getvol"), 0u) << "mute leaves the volume";
       }},
      {"uda1341ts_mute", 0, {0x14, 0x80}, [&] { EXPECT_FALSE(codec.muted()); }},
      // Only the two power bits ever reach the status byte, whatever else
      // the argument holds.
      {"uda1341ts_on", 0xff, {0x16, 0xa3},
       [&] {
         EXPECT_EQ(h->call("uda1341ts_status", {DAC}), 1u);
         EXPECT_EQ(h->call("uda1341ts_status", {ADC}), 1u);
       }},
      {"uda1341ts_off", 0xfd, {0x16, 0xa2},
       [&] {
         EXPECT_FALSE(codec.dac_on());
         EXPECT_TRUE(codec.adc_on());
       }},
      {"uda1341ts_on", 0xfc, {0x16, 0xa2}, [&] { EXPECT_FALSE(codec.dac_on()); }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(std::string(c.fn) + "(" + std::to_string(c.arg) + ")");
    size_t from = l3_bytes(*h).size();
    h->call(c.fn, {c.arg});
    EXPECT_EQ(l3_values(*h, from), c.bytes);
    ASSERT_EQ(l3_bytes(*h).size() - from, 2u);
    EXPECT_TRUE(l3_bytes(*h)[from].address);
    EXPECT_FALSE(l3_bytes(*h)[from + 1].address);
    c.check();
  }
}

TEST(AudioCodec, VolumeAndMuteAreHeard) {
  auto h = audio_board();
  h->call("iis_init", {IIS_POLLING});
  std::vector<int16_t> s;
  for (int i = 0; i < 100; ++i) {
    s.push_back(10000);
    s.push_back(-10000);
  }
  uint32_t buf = stage_samples(*h, s);
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, uint32_t>> calls;
    double db;  // < 0: silent
    bool played;
  } cases[] = {
      {"full volume", {{"uda1341ts_setvol", 63}}, 0, true},
      {"volume 43: 19 dB down", {{"uda1341ts_setvol", 43}}, 19, true},
      {"volume 1: silent", {{"uda1341ts_setvol", 1}}, -1, true},
      {"muted", {{"uda1341ts_setvol", 63}, {"uda1341ts_mute", 1}}, -1, true},
      {"unmuted", {{"uda1341ts_mute", 0}}, 0, true},
      {"DAC off: nothing played", {{"uda1341ts_off", DAC}}, -1, false},
      {"DAC on again", {{"uda1341ts_on", DAC}}, 0, true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (auto& [fn, arg] : c.calls) h->call(fn, {arg});
    size_t before = played_frames(*h).size();
    h->call("iis_playwav", {buf, 400, 0});
    idle(*h, 1 * MS);
    const auto& f = played_frames(*h);
    if (!c.played) {
      EXPECT_EQ(f.size(), before);
      continue;
    }
    ASSERT_EQ(f.size() - before, 100u);
    double want = c.db < 0 ? 0 : 10000 * std::pow(10.0, -c.db / 20);
    for (size_t i = before; i < f.size(); ++i) {
      EXPECT_EQ(f[i].in, (StereoFrame{10000, -10000}));
      EXPECT_NEAR(f[i].out.left, want, 1.0);
      EXPECT_NEAR(f[i].out.right, -want, 1.0);
    }
  }
}
