// The audio side of the harness: what the codec played and what it was
// told over L3, the codec's input, WAV files and raw clips, and a matcher
// that finds a clip's samples in what was played.
#pragma once
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "harness.h"
#include "sound.h"
#include "wav.h"

namespace zorl {

Audio& audio(Harness& h);

// Frames the codec played so far, with the interface brought up to now.
const std::vector<PlayedFrame>& played_frames(Harness& h);
// What the DAC put out for them, from frame `from` on.
std::vector<StereoFrame> played_output(Harness& h, size_t from = 0);
// The samples the interface sent in them (left, right, left, ...), from
// frame `from` on.
std::vector<int16_t> played_samples(Harness& h, size_t from = 0);
// Forgets the frames played and the L3 bytes decoded so far.
void clear_audio_history(Harness& h);
// Bytes decoded on the L3 bus so far.
const std::vector<L3Byte>& l3_bytes(Harness& h);
// Just the values, from byte `from` on.
std::vector<uint8_t> l3_values(Harness& h, size_t from = 0);
// The interface's counts: samples, streams, underruns, overruns.
const IisStats& audio_stats(Harness& h);

// The codec's input from now on: `frames` at their own `rate` (0: the
// codec's), starting with the next frame or at every recording's start.
void feed_audio(Harness& h, std::vector<StereoFrame> frames, uint32_t rate = 0,
                InputCue cue = InputCue::Now);

// The codec's input from now on: `in` (nullptr: the codec's test tone).
void set_audio_input(Harness& h, std::unique_ptr<CodecInput> in);
// The codec's input 2 (line-in) from now on, as feed_audio does for input 1
// (no frames: nothing plugged in).
void feed_audio2(Harness& h, std::vector<StereoFrame> frames, uint32_t rate = 0,
                 InputCue cue = InputCue::Now);

// A raw clip as the firmware plays it: little-endian 16-bit samples, no
// header; a trailing odd byte is not a sample.
std::optional<std::vector<int16_t>> read_raw_clip(const std::string& path,
                                                  std::string* error = nullptr);

// The command line's audio options: ("--audio-in", FILE.wav) feeds the
// codec's input at the start of every recording, ("--audio-in2", FILE.wav)
// its input 2 (line-in) the same way, ("--audio-out", FILE.wav)
// writes everything the codec puts out. False with a one-line reason.
bool apply_audio_options(Harness& h,
                         const std::vector<std::pair<std::string, std::string>>& options,
                         std::string* error);
// Completes the --audio-out file (at the end of a run).
bool finish_audio_out(Harness& h, std::string* error = nullptr);

// Finds a clip's samples, from its first one on and in order, in the
// samples of played frames fed to it piece by piece (each frame gives its
// left and then its right sample).
class ClipMatcher {
 public:
  explicit ClipMatcher(std::vector<int16_t> clip);
  // Looks at frames [from, to); true once the whole clip has been seen.
  bool feed(const std::vector<PlayedFrame>& frames, size_t from, size_t to);
  bool found() const { return found_; }
  // The frame after the one holding the clip's last sample.
  size_t end_frame() const { return end_frame_; }
  // The longest run of the clip's first samples seen so far.
  size_t best() const { return best_; }
  size_t size() const { return clip_.size(); }

 private:
  bool step(int16_t s);
  std::vector<int16_t> clip_;
  std::vector<uint32_t> fail_;  // the KMP failure table, 4 bytes a sample
  size_t matched_ = 0, best_ = 0, end_frame_ = 0;
  bool found_ = false;
};

}  // namespace zorl
