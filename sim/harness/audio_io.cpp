#include "audio_io.h"

#include <fstream>
#include <iterator>

#include "../core/files.h"

namespace zorl {

namespace {

uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

}  // namespace

Audio& audio(Harness& h) { return h.audio(); }

const std::vector<PlayedFrame>& played_frames(Harness& h) {
  Audio& a = audio(h);
  a.iis.sync();
  return a.played.frames();
}

void clear_audio_history(Harness& h) {
  Audio& a = audio(h);
  a.iis.sync();
  a.played.clear();
  a.codec.clear_l3_bytes();
}

std::vector<StereoFrame> played_output(Harness& h, size_t from) {
  std::vector<StereoFrame> out;
  const auto& f = played_frames(h);
  for (size_t i = from; i < f.size(); ++i) out.push_back(f[i].out);
  return out;
}

std::vector<int16_t> played_samples(Harness& h, size_t from) {
  std::vector<int16_t> out;
  const auto& f = played_frames(h);
  for (size_t i = from; i < f.size(); ++i) {
    out.push_back(f[i].in.left);
    out.push_back(f[i].in.right);
  }
  return out;
}

const std::vector<L3Byte>& l3_bytes(Harness& h) { return audio(h).codec.l3_bytes(); }

std::vector<uint8_t> l3_values(Harness& h, size_t from) {
  std::vector<uint8_t> out;
  const auto& b = l3_bytes(h);
  for (size_t i = from; i < b.size(); ++i) out.push_back(b[i].value);
  return out;
}

const IisStats& audio_stats(Harness& h) {
  Audio& a = audio(h);
  a.iis.sync();
  return a.streams.stats();
}

void feed_audio(Harness& h, std::vector<StereoFrame> frames, uint32_t rate, InputCue cue) {
  Audio& a = audio(h);
  a.iis.sync();  // what was recorded so far heard the old input
  a.feed = std::make_unique<InputFeed>(std::move(frames), rate, cue, a.codec.adc_frames());
  a.codec.set_input(a.feed.get());
  a.source.reset();
}

void feed_audio2(Harness& h, std::vector<StereoFrame> frames, uint32_t rate, InputCue cue) {
  Audio& a = audio(h);
  a.iis.sync();
  a.feed2 = frames.empty() ? nullptr
                           : std::make_unique<InputFeed>(std::move(frames), rate, cue,
                                                         a.codec.adc_frames());
  a.codec.set_input2(a.feed2.get());
}

void set_audio_input(Harness& h, std::unique_ptr<CodecInput> in) {
  Audio& a = audio(h);
  a.iis.sync();
  a.codec.set_input(in.get());
  a.feed.reset();
  a.source = std::move(in);
}

std::optional<std::vector<int16_t>> read_raw_clip(const std::string& path, std::string* error) {
  // A clip the firmware plays lies in SDRAM: no larger than that.
  std::string bytes;
  try {
    bytes = read_input_file(path, MAX_MEDIA_INPUT, "clip");
  } catch (const InputError& e) {
    if (error) *error = e.what();
    return std::nullopt;
  }
  std::vector<int16_t> s(bytes.size() / 2);
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  for (size_t i = 0; i < s.size(); ++i) s[i] = int16_t(le16(p + 2 * i));
  return s;
}

bool apply_audio_options(Harness& h,
                         const std::vector<std::pair<std::string, std::string>>& options,
                         std::string* error) {
  for (auto& [opt, path] : options) {
    if (opt == "--audio-in" || opt == "--audio-in2") {
      std::string why;
      auto w = read_wav(path, &why);
      if (!w) {
        if (error) *error = opt + ": " + why;
        return false;
      }
      if (opt == "--audio-in") feed_audio(h, std::move(w->frames), w->rate, InputCue::EachRecording);
      else feed_audio2(h, std::move(w->frames), w->rate, InputCue::EachRecording);
    } else if (opt == "--audio-out") {
      std::string why;
      Audio& a = audio(h);
      a.iis.sync();  // only what is played from now on
      if (!a.wav.open(path, &why)) {
        if (error) *error = "--audio-out: " + why;
        return false;
      }
      a.codec.set_output(&a.wav);
    } else {
      if (error) *error = "unknown audio option " + opt;
      return false;
    }
  }
  return true;
}

bool finish_audio_out(Harness& h, std::string* error) {
  Audio& a = audio(h);
  a.iis.sync();
  a.codec.set_output(nullptr);
  return a.wav.close(error);
}

// --- ClipMatcher: Knuth-Morris-Pratt over the stream of samples --------------

ClipMatcher::ClipMatcher(std::vector<int16_t> clip) : clip_(std::move(clip)) {
  // Clips fit in SDRAM, so a 32-bit table entry per sample is enough.
  if (clip_.size() > UINT32_MAX) clip_.resize(UINT32_MAX);
  fail_.assign(clip_.size(), 0);
  for (uint32_t i = 1, k = 0; i < clip_.size(); ++i) {
    while (k > 0 && clip_[i] != clip_[k]) k = fail_[k - 1];
    if (clip_[i] == clip_[k]) ++k;
    fail_[i] = k;
  }
}

bool ClipMatcher::step(int16_t s) {
  while (matched_ > 0 && s != clip_[matched_]) matched_ = fail_[matched_ - 1];
  if (s == clip_[matched_]) ++matched_;
  best_ = std::max(best_, matched_);
  return matched_ == clip_.size();
}

bool ClipMatcher::feed(const std::vector<PlayedFrame>& frames, size_t from, size_t to) {
  if (found_) return true;
  if (clip_.empty()) {
    found_ = true;
    end_frame_ = from;
    return true;
  }
  for (size_t i = from; i < to && i < frames.size(); ++i) {
    if (step(frames[i].in.left) || step(frames[i].in.right)) {
      found_ = true;
      end_frame_ = i + 1;
      return true;
    }
  }
  return false;
}

}  // namespace zorl
