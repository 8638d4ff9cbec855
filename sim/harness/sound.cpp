#include "sound.h"

namespace zorl {

void PlayedFrames::played(const PlayedFrame& f) {
  if (frames_.size() < limit_) {
    frames_.push_back(f);
  } else if (!limit_reported_) {
    limit_reported_ = true;
    ctx_.warn("codec", "the history of frames played is full (" + std::to_string(limit_) +
                           " frames): later frames are played but not kept");
  }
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
