// Audio benchmark (not a test): the firmware plays a 15-second clip in
// polling mode, once with the busy-wait fast-forward and once without.
// Prints, for each run, virtual and host seconds and their ratio, the
// instructions executed and the cycles skipped; then the underruns (0 is
// expected), the longest gap between two writes to the transmit FIFO as a
// fraction of the time a full FIFO takes to drain (below 1 the FIFO never
// runs dry), and whether both runs played the same frames.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "harness/audio_io.h"

using namespace zorl;

namespace {

struct AudioRun {
  double host = 0;
  Time virt = 0;
  uint64_t instructions = 0, skipped = 0;
  IisStats stats;
  Time slot = 0;
  std::vector<PlayedFrame> frames;
  bool returned = true;
};

AudioRun play_clip(bool fast_forward, uint32_t addr, const std::vector<uint8_t>& clip) {
  HarnessOptions o;
  o.elf = ZORL_TEST_ELF;
  o.record_events = false;
  o.machine.fast_forward = fast_forward;
  Harness h(o);
  h.call("sys_init");
  h.call("leds_init");
  h.call("uda1341ts_init");
  h.call("iis_init", {2});  // polling
  h.machine().write_bytes(addr, clip.data(), clip.size());
  audio(h).iis.sync();
  audio(h).streams.reset_stats();
  clear_audio_history(h);

  AudioRun r;
  Time v0 = h.now();
  uint64_t i0 = h.machine().instructions(), s0 = h.machine().skipped_cycles();
  auto t0 = std::chrono::steady_clock::now();
  try {
    h.call("iis_playwav", {addr, uint32_t(clip.size()), 0}, 60 * SEC);
  } catch (const HarnessError& e) {
    std::printf("  %s\n", e.what());
    r.returned = false;
  }
  r.host = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  r.virt = h.now() - v0;
  r.instructions = h.machine().instructions() - i0;
  r.skipped = h.machine().skipped_cycles() - s0;
  // The call returns with the last samples still in the FIFO: let them
  // drain, with the core in a branch to itself.
  static constexpr uint32_t SPIN = 0xeafffffe;
  h.machine().set_reg(UC_ARM_REG_PC, h.stage(&SPIN, 4));
  h.run_for(1 * MS);
  r.stats = audio_stats(h);
  r.slot = audio(h).iis.slot_period();
  r.frames = played_frames(h);
  return r;
}

bool same_frames(const std::vector<PlayedFrame>& a, const std::vector<PlayedFrame>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].t != b[i].t || !(a[i].in == b[i].in) || !(a[i].out == b[i].out)) return false;
  return true;
}

}  // namespace

void bench_audio() {
  // 15 s at 15 625 frames/s, a tone made the way the codec makes its own.
  constexpr uint32_t FRAMES = 15 * 15625, ADDR = 0x0c300000;
  std::vector<uint8_t> clip;
  clip.reserve(FRAMES * 4);
  for (uint32_t n = 0; n < FRAMES; ++n) {
    StereoFrame f = Uda1341::test_tone(n);
    for (int16_t s : {f.left, f.right}) {
      clip.push_back(uint8_t(s));
      clip.push_back(uint8_t(uint16_t(s) >> 8));
    }
  }
  std::printf("Polling playback of a 15 s clip (%u frames, %zu bytes)\n", FRAMES, clip.size());
  AudioRun on = play_clip(true, ADDR, clip);
  AudioRun off = play_clip(false, ADDR, clip);
  for (auto* r : {&on, &off}) {
    std::printf("  %-22s %8.3f s virtual  %7.3f s host  virtual/host %7.2f  %11llu instr  %12llu cycles skipped\n",
                r == &on ? "with fast-forward" : "without fast-forward", to_seconds(r->virt), r->host,
                to_seconds(r->virt) / r->host, (unsigned long long)r->instructions,
                (unsigned long long)r->skipped);
  }
  for (auto* r : {&on, &off}) {
    Time drain = Iis::FIFO_DEPTH * r->slot;
    std::printf("  %-22s frames played %zu of %u, underruns %llu (%llu slots), lost writes %llu, "
                "longest gap between FIFO writes %.3f us = %.3f of the FIFO's %.0f us drain time\n",
                r == &on ? "with fast-forward" : "without fast-forward", r->frames.size(), FRAMES,
                (unsigned long long)r->stats.underruns, (unsigned long long)r->stats.underrun_slots,
                (unsigned long long)r->stats.tx_overflows, double(r->stats.max_write_gap) / double(US),
                drain ? double(r->stats.max_write_gap) / double(drain) : 0.0,
                double(drain) / double(US));
  }
  std::printf("  same frames, at the same times, with and without fast-forward: %s\n\n",
              same_frames(on.frames, off.frames) ? "yes" : "NO");
}
