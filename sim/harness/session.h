// A session's inputs, stamped with virtual time, written out as a scenario
// that replays them to the bit: the same presses and releases, serial
// bytes and codec inputs at the same instants, so the board goes through
// the same screens and sound. The interactive front ends log what a person
// does; `zorl-sim --scenario` plays it back.
//
// The steps such a scenario uses:
//   at TIME hold|release CONTROL     the control changes at TIME exactly
//   at TIME serial "text"            serial port 0 receives the text at TIME
//   at TIME audio-in silence|tone|FILE.wav
//                                    the codec's input from TIME on (FILE
//                                    from its start at every recording)
//   at TIME audio-frames FILE.wav    the codec's input from TIME on: frame
//                                    k of FILE for the codec's k-th frame
//                                    after TIME's, exactly as a session took
//                                    them (by index: a run asks for its
//                                    input where its slices end, which a
//                                    replay's do not share)
//   wait-until TIME                  let virtual time pass up to TIME
//   save-state FILE, load-state FILE the whole board to FILE and back (a
//                                    restore sends time back: the inputs
//                                    after it come after the snapshot's time)
//   expect-screen-hash HEX           the picture on the panel, by its hash
// TIME is virtual time since power-on, as in "12.000345s" (down to the
// femtosecond); each `at` needs its TIME not to have passed yet.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "inputs.h"

namespace zorl {

// "12.5s", exact to the femtosecond, and back (nullopt when malformed).
std::string format_instant(Time t);
std::optional<Time> parse_instant(std::string_view text);

// FNV-1a of the picture's levels, the hash expect-screen-hash compares.
uint64_t picture_hash(const std::vector<uint8_t>& levels);

class SessionLog {
 public:
  void press(Time t, const Control& c) { add(t, "hold " + control_name(c)); }
  void release(Time t, const Control& c) { add(t, "release " + control_name(c)); }
  // ISO-8859-1 bytes for serial port 0.
  void serial(Time t, std::string_view bytes);
  // "silence", "tone", or a WAV file's name (the scenario's directory).
  void input(Time t, const std::string& source);
  // The exact frames the codec took, in FILE.wav.
  void input_frames(Time t, const std::string& wav_name);
  // A step of its own at `t` (save-state FILE, load-state FILE), after every
  // input logged before it and before every one logged after it; `wait`:
  // virtual time passes up to `t` first (false: at the scenario's start).
  void mark(Time t, std::string step, bool wait = true);
  // Marks so far; the inputs logged between two marks are in time order
  // among themselves only.
  size_t marks() const { return marks_.size(); }
  // An input logged in the stretch after mark `after` (chunk 0: before the
  // first mark), for what a front end adds when it writes the scenario.
  void input(Time t, const std::string& source, size_t chunk);
  void input_frames(Time t, const std::string& wav_name, size_t chunk);
  void clear() {
    steps_.clear();
    marks_.clear();
  }
  size_t size() const { return steps_.size(); }

  // The scenario: a comment `header` (lines), every input in order, then
  // virtual time up to `end` and the picture's hash at that moment.
  std::string scenario(const std::string& header, Time end, uint64_t screen_hash) const;

 private:
  void add(Time t, std::string action, size_t chunk = SIZE_MAX) {
    steps_.push_back({t, std::move(action), chunk == SIZE_MAX ? marks_.size() : chunk});
  }
  struct Step {
    Time t;
    std::string action;
    size_t chunk;  // the marks before it
  };
  std::vector<Step> steps_;
  struct Mark {
    Time t;
    std::string step;
    bool wait;
  };
  std::vector<Mark> marks_;
};

// A session's inputs carried out at `t` (now or later) by the scheduler,
// the same way live and in a replay, so both see them at the same instant.
void session_control(Harness& h, Time t, const Control& c, bool down);
void session_serial(Harness& h, Time t, std::string bytes);
// `change` swaps the codec's input; the frames before `t` heard the old one.
void session_input(Harness& h, Time t, std::function<void()> change);

}  // namespace zorl
