// Audio benchmark (not a test): the firmware plays a 15-second clip in
// polling mode, and records 10 seconds in polling mode, each with every
// skip, with register polls only and without the fast-forward (the runs
// with the fast-forward the best of three: other work on the machine only
// slows a run down).
// Prints, for each run, virtual and host seconds and their ratio, the
// instructions executed and the cycles skipped; then the underruns (0 is
// expected), the longest gap between two writes to the transmit FIFO as a
// fraction of the time a full FIFO takes to drain (below 1 the FIFO never
// runs dry), and whether both runs played the same frames.
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench.h"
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

// The firmware with its sound set up for polling.
std::unique_ptr<Harness> polling_board(bool fast_forward, bool loops) {
  HarnessOptions o;
  o.elf = ZORL_TEST_ELF;
  o.record_events = false;
  o.machine.fast_forward = fast_forward;
  o.machine.skip_loops = loops;
  auto h = std::make_unique<Harness>(o);
  audio(*h).played.set_limit(SIZE_MAX);  // all of it, to compare the runs
  h->call("sys_init");
  h->call("leds_init");
  h->call("uda1341ts_init");
  h->call("iis_init", {2});  // polling
  return h;
}

AudioRun play_clip_once(bool fast_forward, bool loops, uint32_t addr, const std::vector<uint8_t>& clip) {
  auto hp = polling_board(fast_forward, loops);
  Harness& h = *hp;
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
  h.machine().set_reg(CpuReg::PC, h.stage(&SPIN, 4));
  h.run_for(1 * MS);
  r.stats = audio_stats(h);
  r.slot = audio(h).iis.slot_period();
  r.frames = played_frames(h);
  return r;
}

struct RecRun {
  double host = 0;
  Time virt = 0;
  uint64_t instructions = 0;
  IisStats stats;
  std::vector<uint8_t> recorded;
};

RecRun record_once(bool fast_forward, bool loops, uint32_t addr, uint32_t bytes) {
  auto hp = polling_board(fast_forward, loops);
  Harness& h = *hp;
  std::vector<StereoFrame> tone;
  for (uint32_t n = 0; n < 15625; ++n) tone.push_back(Uda1341::test_tone(n * 3));
  feed_audio(h, tone);
  audio(h).iis.sync();
  audio(h).streams.reset_stats();
  RecRun r;
  Time v0 = h.now();
  uint64_t i0 = h.machine().instructions();
  auto t0 = std::chrono::steady_clock::now();
  try {
    h.call("iis_recwav", {addr, bytes}, 60 * SEC);
  } catch (const HarnessError& e) {
    std::printf("  %s\n", e.what());
  }
  r.host = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  r.virt = h.now() - v0;
  r.instructions = h.machine().instructions() - i0;
  r.stats = audio_stats(h);
  r.recorded = h.read_bytes(addr, bytes);
  return r;
}

// The fastest of `n` runs (they are the same run, to the bit).
template <typename Run>
Run best_of(int n, const std::function<Run()>& run) {
  Run best = run();
  for (int i = 1; i < n; ++i) {
    Run r = run();
    if (r.host < best.host) best = std::move(r);
  }
  return best;
}

AudioRun play_clip(bool fast_forward, bool loops, uint32_t addr, const std::vector<uint8_t>& clip) {
  return best_of<AudioRun>(fast_forward ? 3 : 1,
                           [&] { return play_clip_once(fast_forward, loops, addr, clip); });
}

RecRun record(bool fast_forward, bool loops, uint32_t addr, uint32_t bytes) {
  return best_of<RecRun>(fast_forward ? 3 : 1,
                         [&] { return record_once(fast_forward, loops, addr, bytes); });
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
  AudioRun on = play_clip(true, true, ADDR, clip);
  AudioRun polls = play_clip(true, false, ADDR, clip);
  AudioRun off = play_clip(false, true, ADDR, clip);
  const char* names[] = {"with every skip", "register polls only", "without fast-forward"};
  AudioRun* runs[] = {&on, &polls, &off};
  for (int i = 0; i < 3; ++i) {
    AudioRun* r = runs[i];
    std::printf("  %-22s %8.3f s virtual  %7.3f s host  virtual/host %7.2f  %11llu instr  %12llu cycles skipped\n",
                names[i], to_seconds(r->virt), r->host, to_seconds(r->virt) / r->host,
                (unsigned long long)r->instructions, (unsigned long long)r->skipped);
  }
  for (int i = 0; i < 3; ++i) {
    AudioRun* r = runs[i];
    Time drain = Iis::FIFO_DEPTH * r->slot;
    std::printf("  %-22s frames played %zu of %u, underruns %llu (%llu slots), lost writes %llu, "
                "longest gap between FIFO writes %.3f us = %.3f of the FIFO's %.0f us drain time\n",
                names[i], r->frames.size(), FRAMES,
                (unsigned long long)r->stats.underruns, (unsigned long long)r->stats.underrun_slots,
                (unsigned long long)r->stats.tx_overflows, double(r->stats.max_write_gap) / double(US),
                drain ? double(r->stats.max_write_gap) / double(drain) : 0.0,
                double(drain) / double(US));
  }
  std::printf("  same frames, at the same times, with and without fast-forward: %s\n\n",
              same_frames(on.frames, off.frames) && same_frames(polls.frames, off.frames) ? "yes" : "NO");
  bench_figure("polled playback, board/host", to_seconds(polls.virt) / polls.host,
               to_seconds(on.virt) / on.host);

  // Recording: 10 s of the test tone at the codec's input, polled.
  constexpr uint32_t REC_BYTES = 10 * 15625 * 4;
  std::printf("Polling recording of 10 s (%u bytes)\n", REC_BYTES);
  RecRun ron = record(true, true, ADDR, REC_BYTES), rpolls = record(true, false, ADDR, REC_BYTES),
         roff = record(false, true, ADDR, REC_BYTES);
  RecRun* rruns[] = {&ron, &rpolls, &roff};
  for (int i = 0; i < 3; ++i) {
    RecRun* r = rruns[i];
    std::printf("  %-22s %8.3f s virtual  %7.3f s host  virtual/host %7.2f  %11llu instr  overrun samples %llu\n",
                names[i], to_seconds(r->virt), r->host, to_seconds(r->virt) / r->host,
                (unsigned long long)r->instructions, (unsigned long long)r->stats.overrun_samples);
  }
  std::printf("  same recording, in the same time, with and without fast-forward: %s\n",
              ron.recorded == roff.recorded && rpolls.recorded == roff.recorded &&
                      ron.virt == roff.virt && ron.instructions == roff.instructions
                  ? "yes"
                  : "NO");
  bench_figure("polled recording, board/host", to_seconds(rpolls.virt) / rpolls.host,
               to_seconds(ron.virt) / ron.host);
}
