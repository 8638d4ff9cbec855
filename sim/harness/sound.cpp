#include "sound.h"

#include <algorithm>

namespace zorl {

void AudioStreams::sample_sent(Time t, uint64_t frame_rate) {
  ++stats_.tx_samples;
  if (!tx_stream_ || t - last_tx_ > STREAM_GAP) {
    ++stats_.playbacks;
    tx_stream_start_ = t;
    ctx_.trace().emit(t, "audio-start", {{"rate", frame_rate}});
  } else if (tx_gap_slots_ > 0) {
    ++stats_.underruns;
    stats_.underrun_slots += tx_gap_slots_;
    ctx_.trace().emit(t, "audio-underrun", {{"slots", tx_gap_slots_}});
  }
  tx_stream_ = true;
  tx_gap_slots_ = 0;
  last_tx_ = t;
}

void AudioStreams::slots_empty(uint64_t n) {
  if (tx_stream_) tx_gap_slots_ += n;
}

void AudioStreams::entry_read(Time t, uint64_t frame_rate) {
  if (!rx_stream_ || t - last_read_ > STREAM_GAP) {
    ++stats_.recordings;
    ctx_.emit("record-start", {{"rate", frame_rate}});
  } else if (rx_dropped_ > 0) {
    stats_.overrun_samples += rx_dropped_;
    ctx_.emit("audio-overrun", {{"samples", rx_dropped_}});
  }
  rx_dropped_ = 0;
  rx_stream_ = true;
  last_read_ = t;
}

void AudioStreams::entry_written(Time t) {
  ++stats_.writes;
  if (write_stream_ && tx_stream_ && last_write_ >= tx_stream_start_ && t - last_write_ <= STREAM_GAP)
    stats_.max_write_gap = std::max(stats_.max_write_gap, t - last_write_);
  write_stream_ = true;
  last_write_ = t;
}

void AudioStreams::entry_lost(uint16_t value) {
  ++stats_.tx_overflows;
  ctx_.emit("audio-overflow", {{"value", unsigned(value)}});
}

void AudioStreams::interface_reset() {
  tx_stream_ = write_stream_ = rx_stream_ = false;
  tx_gap_slots_ = rx_dropped_ = 0;
}

void PlayedFrames::played(const PlayedFrame& f) {
  if (frames_.size() >= limit_) {
    if (limit_ == 0) {
      ++discarded_;
      return;
    }
    // Half of it at a time: each frame is moved once on average.
    size_t drop = std::max<size_t>(frames_.size() / 2, 1);
    frames_.erase(frames_.begin(), frames_.begin() + ptrdiff_t(drop));
    discarded_ += drop;
  }
  frames_.push_back(f);
}

WavRecorder::~WavRecorder() { close(nullptr); }

bool WavRecorder::open(const std::string& path, std::string* error) {
  if (!file_.open(path, error)) return false;
  rate_ = 0;
  rate_reported_ = false;
  return true;
}

bool WavRecorder::close(std::string* error) {
  return file_.close(uint32_t(rate_ ? rate_ : 15625), error);
}

void WavRecorder::check_rate(uint64_t rate) {
  if (rate_ == 0) {
    rate_ = rate;
  } else if (rate != rate_ && !rate_reported_) {
    rate_reported_ = true;
    ctx_.warn("codec", "the frame rate changed from " + std::to_string(rate_) + " to " +
                           std::to_string(rate) + " frames/s: the WAV output keeps the first rate");
  }
}

void WavRecorder::output(const StereoFrame& f, uint64_t rate) {
  if (!file_.is_open()) return;
  check_rate(rate);
  file_.put(f);
}

void WavRecorder::silence(uint64_t frames, uint64_t rate) {
  if (!file_.is_open()) return;
  for (uint64_t i = 0; i < frames; ++i) {
    check_rate(rate);
    file_.put({});
  }
}

StereoFrame InputFeed::frame(uint64_t n, uint64_t rate) {
  if (!cued_ || n < origin_) return {};
  uint64_t i = n - origin_;
  if (rate_ && rate && rate_ != rate) i = i * rate_ / rate;
  return i < frames_.size() ? frames_[i] : StereoFrame{};
}

}  // namespace zorl
