// Shared by the tests of the audio drivers and of the harness's audio
// side: a board with the codec set up, samples to play, idle time with the
// core spinning, and the clips of the media set by name. Like any test
// file's own helpers these have internal linkage (an unnamed namespace):
// the I/O tests' idle, which holds the core, has the same name.
#pragma once
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "fixture.h"
#include "system/manifest.h"

namespace zorl::test {
namespace {

constexpr uint32_t IIS_DMA = 1, IIS_POLLING = 2;

// sys_init, the LEDs and the codec set up, as at start-up.
inline std::unique_ptr<Harness> audio_board(bool fast_forward = true, bool media = false,
                                            CoreTiming timing = CoreTiming::Cycles) {
  HarnessOptions o = image_options();
  o.machine.fast_forward = fast_forward;
  o.machine.timing = timing;
  if (media) o.media = ZORL_TEST_MEDIA;
  auto h = std::make_unique<Harness>(o);
  h->call("sys_init");
  h->clear_serial();
  h->call("leds_init");
  h->call("uda1341ts_init");
  return h;
}

// Samples that tell each other apart, both signs.
inline std::vector<int16_t> pattern(size_t n, int seed = 0) {
  std::vector<int16_t> s(n);
  for (size_t i = 0; i < n; ++i) s[i] = int16_t(int(i) * 331 - 20000 + seed * 7);
  return s;
}

inline uint32_t stage_samples(Harness& h, const std::vector<int16_t>& s) {
  return h.stage(s.data(), s.size() * 2);
}

// Lets virtual time pass with the core in a branch-to-self loop (between
// calls the core sits at main, and running that would start the player).
// Interrupts still come; it ends outside any handler.
inline void idle(Harness& h, Time d) {
  static constexpr uint32_t SPIN = 0xeafffffe;  // b .
  uint32_t at = h.stage(&SPIN, 4);
  h.machine().set_reg(CpuReg::PC, at);
  h.run_for(d);
  h.run_until([&] { return h.reg(CpuReg::PC) == at; }, 1 * MS);
}

inline MediaRegion media_clip(const std::string& name) {
  for (auto& r : read_manifest(ZORL_TEST_MEDIA))
    if (r.path.size() >= name.size() && r.path.compare(r.path.size() - name.size(), name.size(), name) == 0)
      return r;
  throw std::runtime_error("no " + name + " in the media manifest");
}

}  // namespace
}  // namespace zorl::test
