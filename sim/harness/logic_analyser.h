// The logic analyser: the board's pins and lines over time, written as a
// Value Change Dump (IEEE 1364's VCD) that waveform viewers and sigrok
// read. Each signal's edges are at their virtual times:
//
//   uart0.txd uart0.rxd uart1.txd uart1.rxd   each frame's bits at its bit rate
//                          (start, data from bit 0, parity, stop), idle high
//   l3.data l3.mode l3.clock                  the codec's control lines (PA9, PB4, PB5)
//   iis.sclk iis.lrck iis.sdo iis.sdi         the audio port: the bit clock (falling at
//                          each slot's start), the word clock, data out and in
//                          (MSB first, one bit clock after the word clock in the
//                          IIS-compatible format, at it when MSB-justified)
//   iis.codeclk            the codec's master clock (2 edges a cycle: millions a
//                          second, so only when named)
//   keypad.any_key         high while a key is down (it grounds PG1, EINT1)
//   eint.pg0 .. eint.pg7   the levels of port G's pins, the external interrupts' inputs
//   leds.left leds.right   high while lit
//   segs.value             the 7-segment latch, as written (8 bits)
//
// The UART and IIS models hand on whole frames and slots, not bits; the
// analyser records those (by standing between each model and the device at
// the other end, and handing everything on unchanged) and draws the bits
// when it writes. The timers' TOUT outputs are not modelled, so they are
// not here.
//
// A run records only what the signal list names, inside the window; the
// file is written at the end, and not at all when it would be larger than
// the limit (the bit clock alone is a million edges a second): the reason
// then says what each signal would cost.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "../core/time.h"

namespace zorl {

class Harness;

struct VcdOptions {
  std::string path;
  // Signal names or their groups ("uart0", "iis"), separated by commas;
  // "all" is every signal; empty: every signal but iis.codeclk.
  std::string signals;
  Time from = 0, to = TIME_MAX;
  uint64_t limit_bytes = 100ull << 20;
};

class LogicAnalyser {
 public:
  // Starts recording on the harness's board. Throws InputError for a
  // signal list that names no signal, with the names there are.
  LogicAnalyser(Harness& h, const VcdOptions& opt);
  ~LogicAnalyser();
  LogicAnalyser(const LogicAnalyser&) = delete;
  LogicAnalyser& operator=(const LogicAnalyser&) = delete;

  // Writes the file up to now; "" or why it was not written.
  std::string write();
  // The signals recorded, in the file's order.
  std::vector<std::string> signals() const;

  static const std::vector<std::string>& all_signals();

  // --- live use (the web board's panel) -----------------------------------------
  // Records from `from` on only, dropping what came before (TIME_MAX: records
  // nothing; the lines' levels are still followed, at a store per change,
  // so that a later window starts from the right ones).
  void record_from(Time from);
  // One signal over a window: its value at the window's start and its
  // changes in it, at most as many as asked for (`more`: there were more).
  struct Wave {
    std::string name;
    unsigned width = 1;
    uint32_t initial = 0;
    std::vector<std::pair<Time, uint32_t>> changes;
    bool more = false;
  };
  // Every signal recorded over [from, to), then record_from(from).
  std::vector<Wave> window(Time from, Time to, size_t max_changes);

  struct State;

 private:
  Harness& h_;
  VcdOptions opt_;
  std::shared_ptr<State> s_;  // shared with the listeners on the board's lines
  struct Hooks;
  std::unique_ptr<Hooks> hooks_;
};

}  // namespace zorl
