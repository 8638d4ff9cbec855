#include "view.h"

#include "audio_io.h"

namespace zorl {

BoardView::BoardView(Harness& h, Listener* listener)
    : h_(h), listener_(listener), picture_changed_at_(h.now()), segs_(h.board().hw().segs.value()) {
  subscription_ = h_.machine().trace().subscribe([this](const TraceEvent& e) { observe(e); });
}

BoardView::~BoardView() {
  // The codec must not go on handing frames to a listener that has gone.
  if (listening_) listen(nullptr);
  h_.machine().trace().unsubscribe(subscription_);
}

void BoardView::observe(const TraceEvent& e) {
  if (e.type == "screen") {
    ++picture_changes_;
    picture_changed_at_ = e.t;
    return;
  }
  if (e.type == "segs") segs_ = uint8_t(e.get_int("value"));
  if (!listener_) return;
  if (e.type == "serial") {
    listener_->serial(int(e.get_int("port")), uint8_t(e.get_int("byte")));
  } else if (e.type == "led") {
    listener_->led(e.get_str("led"), e.get_int("on") != 0);
  } else if (e.type == "segs") {
    listener_->segs(segs_, e.get_str("glyph"));
  } else if (e.type == "warning") {
    listener_->warning(e.t, e.get_str("message"), e.get_str("func"));
  } else if (e.type == "fatal") {
    listener_->fatal(e.t, e.get_str("message"));
  } else if (e.type == "halt") {
    listener_->halted(e.t, e.get_str("reason"));
  } else if (e.type == "reset") {
    listener_->reset(e.t, e.get_str("reason"));
  } else if (e.type == "record-start") {
    listener_->recording_started(adc_frames());
  }
}

void BoardView::state_loaded() {
  segs_ = h_.board().hw().segs.value();
  ++picture_changes_;
  picture_changed_at_ = h_.now();
}

RunResult BoardView::run_for(Time duration) {
  RunResult r = h_.run_for(duration);
  // The interface delivers its slots when something looks: the listener
  // looks now.
  if (listening_) audio(h_).iis.sync();
  if (audio(h_).played.frames().size() > PLAYED_KEPT) clear_audio_history(h_);
  return r;
}

// --- the screen ---------------------------------------------------------------------

const std::vector<uint8_t>& BoardView::picture() const { return h_.board().hw().chip.lcd.picture(); }
unsigned BoardView::width() const { return h_.board().hw().chip.lcd.width(); }
unsigned BoardView::height() const { return h_.board().hw().chip.lcd.height(); }
bool BoardView::showing() const { return h_.board().hw().chip.lcd.showing(); }

// --- sound ----------------------------------------------------------------------------

void BoardView::listen(CodecOutput* out) {
  Audio& a = audio(h_);
  a.iis.sync();  // the frames so far went where they went
  fan_.clear();
  if (a.wav.is_open()) fan_.add(&a.wav);
  fan_.add(out);
  CodecOutput* alone = a.wav.is_open() ? &a.wav : nullptr;
  a.codec.set_output(out ? &fan_ : alone);
  listening_ = out != nullptr;
}

CodecInput* BoardView::harness_input() const {
  Audio& a = audio(h_);
  return a.feed ? static_cast<CodecInput*>(a.feed.get()) : a.source.get();
}

void BoardView::set_input(CodecInput* in) {
  Audio& a = audio(h_);
  a.iis.sync();  // what was recorded so far heard the old input
  a.codec.set_input(in);
}

uint64_t BoardView::sound_rate() const { return h_.board().hw().codec.rate(); }
int BoardView::volume_db() const { return h_.board().hw().codec.attenuation_db(); }
bool BoardView::muted() const { return h_.board().hw().codec.muted(); }
uint64_t BoardView::adc_frames() const { return h_.board().hw().codec.adc_frames(); }

}  // namespace zorl
