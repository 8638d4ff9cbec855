// The harness's end of the board's sound: the interface's streams (a
// playback, a recording, their underruns and overruns), the frames the
// codec played (kept for tests and scenario steps), the recording of its
// line output in a WAV file, and what the harness feeds its input. The
// interface and the codec hand these what happens; they know nothing of
// streams, files or tests.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "../board/uda1341ts.h"
#include "../chip/bdma.h"
#include "../chip/iis.h"
#include "wav.h"
#include "../core/state.h"

namespace zorl {

struct IisStats {
  uint64_t tx_samples = 0;       // entries that left the transmit FIFO
  uint64_t rx_samples = 0;       // samples stored in the receive FIFO
  uint64_t playbacks = 0;        // transmit streams started
  uint64_t recordings = 0;       // receive streams started
  uint64_t underruns = 0;        // gaps inside a playback
  uint64_t underrun_slots = 0;   // slots those gaps lasted
  uint64_t overrun_samples = 0;  // samples dropped inside a recording
  uint64_t tx_overflows = 0;     // writes to a full transmit FIFO (lost)
  uint64_t writes = 0;           // IISFIF writes
  // Longest time between two writes of a playback once its first sample
  // has left (before that the first sample may wait for its channel's slot).
  Time max_write_gap = 0;
  void state(StateArchive& a) {
    a(tx_samples, rx_samples, playbacks, recordings, underruns, underrun_slots, overrun_samples,
      tx_overflows, writes, max_write_gap);
  }
};

// Streams on the IIS interface. A stream is a run of transfers with gaps
// shorter than STREAM_GAP; a longer gap (the end of a clip, a pause) starts
// a new one. Underruns are slots in which the transmitter had nothing to
// send in the middle of a playback, overruns samples the receiver had to
// drop in the middle of a recording. Each start, underrun, overrun and lost
// write is an event: "audio-start", "audio-underrun", "record-start",
// "audio-overrun", "audio-overflow".
class AudioStreams : public IisObserver {
 public:
  // Longer than any stall of a driver that is still feeding the FIFO,
  // shorter than the pause of a player between two clips.
  static constexpr Time STREAM_GAP = 20 * MS;

  explicit AudioStreams(Context& ctx) : ctx_(ctx) {}
  // As of the last slot the interface delivered (sync it first).
  const IisStats& stats() const { return stats_; }
  void reset_stats() { stats_ = {}; }

  void sample_sent(Time t, uint64_t frame_rate) override;
  void slots_empty(uint64_t n) override;
  void sample_stored() override { ++stats_.rx_samples; }
  void samples_dropped(uint64_t n) override { rx_dropped_ += n; }
  void entry_read(Time t, uint64_t frame_rate) override;
  void entry_written(Time t) override;
  void entry_lost(uint16_t value) override;
  void interface_reset() override;
  void state(StateArchive& a) {
    a(stats_, tx_stream_, tx_stream_start_, last_tx_, tx_gap_slots_, write_stream_, last_write_,
      rx_stream_, last_read_, rx_dropped_);
  }

 private:
  Context& ctx_;
  IisStats stats_;
  bool tx_stream_ = false;
  Time tx_stream_start_ = 0;   // when its first entry left
  Time last_tx_ = 0;           // when the last entry left
  uint64_t tx_gap_slots_ = 0;  // slots without an entry since then
  bool write_stream_ = false;
  Time last_write_ = 0;
  bool rx_stream_ = false;
  Time last_read_ = 0;
  uint64_t rx_dropped_ = 0;  // since the last read
};

// Frames that carried samples, in the order they were played: the latest
// ones, at most limit() of them, so that a board that plays for hours does
// not keep hours of sound. When the history is full its older half goes:
// frames() then starts with frame number discarded() of the run.
class PlayedFrames : public CodecSink {
 public:
  explicit PlayedFrames(Context&) {}
  void played(const PlayedFrame& f) override;
  const std::vector<PlayedFrame>& frames() const { return frames_; }
  // Frames played and no longer kept, before frames().front().
  uint64_t discarded() const { return discarded_; }
  void clear() {
    discarded_ += frames_.size();
    frames_.clear();
  }
  // Frames kept at most; 0: none (nothing looks at them).
  void set_limit(size_t n) { limit_ = n; }
  size_t limit() const { return limit_; }

 private:
  std::vector<PlayedFrame> frames_;
  uint64_t discarded_ = 0;
  // A minute of sound at 15 625 Hz (16 MiB): a wait-sound finds a clip
  // that started that long before it.
  size_t limit_ = size_t(1) << 20;
};

// Everything the codec puts out, silent or not, into a WAV file at the
// first frame rate it runs at.
class WavRecorder : public CodecOutput {
 public:
  explicit WavRecorder(Context& ctx) : ctx_(ctx) {}
  ~WavRecorder() override;
  bool open(const std::string& path, std::string* error);
  bool close(std::string* error);
  bool is_open() const { return file_.is_open(); }
  void output(const StereoFrame& f, uint64_t rate) override;
  void silence(uint64_t frames, uint64_t rate) override;

 private:
  void check_rate(uint64_t rate);
  Context& ctx_;
  WavWriter file_;
  uint64_t rate_ = 0;
  bool rate_reported_ = false;
};

enum class InputCue {
  Now,            // from the next frame on
  EachRecording,  // from its start at the start of every recording
};

// Frames for the codec's input, at their own rate (0: the codec's),
// stretched or squeezed to the codec's rate by taking the nearest frame;
// silence before they start and after they end.
class InputFeed : public CodecInput {
 public:
  InputFeed(std::vector<StereoFrame> frames, uint32_t rate, InputCue cue, uint64_t now_frame)
      : frames_(std::move(frames)), rate_(rate), cue_(cue), cued_(cue == InputCue::Now),
        origin_(now_frame) {}
  StereoFrame frame(uint64_t n, uint64_t rate) override;
  // A recording starts with the codec's frame `n` next.
  void recording_started(uint64_t n) {
    if (cue_ != InputCue::EachRecording) return;
    cued_ = true;
    origin_ = n;
  }
  // Where the frames stand (the frames are the file's, given again).
  void state(StateArchive& a) { a(cued_, origin_); }

 private:
  std::vector<StereoFrame> frames_;
  uint32_t rate_;
  InputCue cue_;
  bool cued_;
  uint64_t origin_;
};

// Nothing at the codec's input (no source plugged in).
class SilentInput : public CodecInput {
 public:
  StereoFrame frame(uint64_t, uint64_t) override { return {}; }
};

// The line output handed to several outputs at once (a WAV file and a
// live listener, say), in the order they were added.
class OutputFanout : public CodecOutput {
 public:
  void add(CodecOutput* o) {
    if (o) outputs_.push_back(o);
  }
  void clear() { outputs_.clear(); }
  bool empty() const { return outputs_.empty(); }
  void output(const StereoFrame& f, uint64_t rate) override {
    for (auto* o : outputs_) o->output(f, rate);
  }
  void silence(uint64_t frames, uint64_t rate) override {
    for (auto* o : outputs_) o->silence(frames, rate);
  }

 private:
  std::vector<CodecOutput*> outputs_;
};

// The board's audio path as the harness sees it.
struct Audio {
  Audio(Context& ctx, Iis& iis, Bdma& bdma, Uda1341& codec)
      : iis(iis), bdma(bdma), codec(codec), streams(ctx), played(ctx), wav(ctx) {}
  Iis& iis;
  Bdma& bdma;
  Uda1341& codec;
  AudioStreams streams;
  PlayedFrames played;
  WavRecorder wav;
  std::unique_ptr<InputFeed> feed;
  std::unique_ptr<CodecInput> source;  // another input given by set_audio_input
  std::unique_ptr<InputFeed> feed2;    // the codec's input 2 (line-in), --audio-in2
  // Frames played that a scenario's wait-sound has already matched (a
  // count from the start of the run, as PlayedFrames::discarded()): the
  // next wait looks for its clip after them.
  uint64_t sound_cursor = 0;
};

}  // namespace zorl
