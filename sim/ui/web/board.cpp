#include "board.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <thread>

#include "harness/audio_io.h"
#include "harness/screen.h"

namespace zorl::web {

using json = nlohmann::json;

// --- WebAudioTap ---------------------------------------------------------------------

void WebAudioTap::add(const StereoFrame& f, uint64_t rate, uint64_t n) {
  if (chunks_.empty() || chunks_.back().rate != rate) chunks_.push_back({uint32_t(rate), {}});
  rate_ = uint32_t(rate);
  chunks_.back().frames.insert(chunks_.back().frames.end(), n, f);
  made_ = true;
  if (kept_rate_ == 0) kept_rate_ = uint32_t(rate);
  if (rate == kept_rate_ && kept_.size() + n <= KEEP_MAX) kept_.insert(kept_.end(), n, f);
  else dropped_ += n;
}

void WebAudioTap::output(const StereoFrame& f, uint64_t rate) { add(f, rate, 1); }
void WebAudioTap::silence(uint64_t frames, uint64_t rate) { add({}, rate, frames); }

void WebAudioTap::cover(Time now) {
  Time gap = now > last_cover_ ? now - last_cover_ : 0;
  last_cover_ = now;
  if (made_ || rate_ == 0) {
    made_ = false;
    debt_ = 0;
    return;
  }
  // No frame in this stretch: the page hears silence for it.
  debt_ += gap;
  uint64_t n = uint64_t((unsigned __int128)debt_ * rate_ / SEC);
  if (n == 0) return;
  debt_ -= Time((unsigned __int128)n * SEC / rate_);
  if (chunks_.empty() || chunks_.back().rate != rate_) chunks_.push_back({rate_, {}});
  chunks_.back().frames.insert(chunks_.back().frames.end(), n, StereoFrame{});
}

std::vector<WebAudioTap::Chunk> WebAudioTap::take() {
  std::vector<Chunk> out;
  out.swap(chunks_);
  return out;
}

size_t WebAudioTap::pending() const {
  size_t n = 0;
  for (auto& c : chunks_) n += c.frames.size();
  return n;
}

// --- WebInput ---------------------------------------------------------------------

WebInput::WebInput(CodecInput* outside) : source_(outside ? File : Tone), outside_(outside) {}

const char* WebInput::name(Source s) {
  switch (s) {
    case Silence: return "silence";
    case Tone: return "tone";
    case File: return "file";
    case Mic: return "mic";
  }
  return "?";
}

StereoFrame WebInput::frame(uint64_t n, uint64_t rate) {
  StereoFrame f;
  switch (source_) {
    case Silence: break;
    case Tone: f = Uda1341::test_tone(n); break;
    case File:
      if (file_) f = file_->frame(n, rate);
      else if (outside_) f = outside_->frame(n, rate);
      outside_used_ = true;
      break;
    case Mic:
      outside_used_ = true;
      if (mic_.empty()) {
        ++mic_underruns_;
      } else {
        f = mic_.front();
        mic_.pop_front();
      }
      break;
  }
  if (captured_.size() < WebAudioTap::KEEP_MAX) captured_.push_back(f);
  else capture_lost_ = true;
  return f;
}

void WebInput::set(Source s) {
  source_ = s;
  if (s != Mic) mic_.clear();
}

void WebInput::set_file(Wav wav, uint64_t now_frame) {
  file_ = std::make_unique<InputFeed>(std::move(wav.frames), wav.rate, InputCue::EachRecording, now_frame);
  source_ = File;
}

void WebInput::recording_started(uint64_t n) {
  if (file_) file_->recording_started(n);
}

void WebInput::push_mic(const std::vector<int16_t>& samples, uint32_t rate, uint32_t codec_rate) {
  if (source_ != Mic) return;
  if (codec_rate == 0) codec_rate = rate;
  if (rate != mic_rate_) {
    mic_rate_ = rate;
    mic_in_ = mic_out_ = 0;
  }
  // Each sample held for as many codec frames as fall within it.
  for (int16_t s : samples) {
    ++mic_in_;
    while (mic_out_ * rate < mic_in_ * uint64_t(codec_rate)) {
      mic_.push_back({s, s});
      ++mic_out_;
    }
  }
  // The microphone runs on the wall clock and the codec takes its frames
  // only while recording: keep the newest fifth of a second.
  size_t keep = codec_rate / 5 + 1;
  while (mic_.size() > keep) mic_.pop_front();
}

// --- WebBoard ---------------------------------------------------------------------

WebBoard::WebBoard(HarnessFactory make, Sender send, bool realtime)
    : make_(std::move(make)), send_(std::move(send)), realtime_(realtime) {
  h_ = make_();
  attach();
}

WebBoard::~WebBoard() {
  set_debugger(nullptr);
  detach();
}

void WebBoard::set_debugger(GdbStub* stub) {
  if (gdb_) {
    gdb_->set_halted_pump({});
    gdb_->set_state_listener({});
    gdb_->retarget(nullptr);
  }
  gdb_ = stub;
  if (!gdb_) return;
  gdb_->retarget(&h_->machine());
  gdb_->set_halted_pump([this] { return serve_while_halted(); });
  gdb_->set_state_listener([this](const GdbStub::State& st) { debugger_changed(st); });
  debugger_changed(gdb_->state());
}

// Called from inside the board's run, every few milliseconds while the
// debugger holds it: the pages' commands and downloads, the status, and
// the wall clock, which does not count against the board meanwhile.
bool WebBoard::serve_while_halted() {
  bool give_back = drain(true) || quit_;
  flush_serial();
  send_status(false);
  rebase();
  return give_back;
}

void WebBoard::debugger_changed(const GdbStub::State& st) {
  debugger_ = st;
  send_json(debugger_json());
}

std::string WebBoard::debugger_json() const {
  json j{{"type", "debugger"},
         {"enabled", gdb_ != nullptr},
         {"connected", debugger_.connected},
         {"halted", debugger_.halted}};
  if (debugger_.halted) {
    j["reason"] = debugger_.reason;
    j["pc"] = debugger_.pc;
    j["where"] = latin1_to_utf8(h_->machine().describe(debugger_.pc));
  }
  return j.dump();
}

void WebBoard::attach() {
  Harness& h = *h_;
  view_ = std::make_unique<BoardView>(h);
  view_->listen(&tap_);
  input_ = std::make_unique<WebInput>(view_->harness_input());
  view_->set_input(input_.get());
  start_ = h.now();
  contacts_.clear();
  tap_ = WebAudioTap();
  log_.clear();
  input_changes_.clear();
  serial_out_.clear();
  serial_tail_.clear();
  screen_changes_ = ~uint64_t(0);
  stop_reason_.clear();
  fatal_.clear();
  view_->set_listener(this);
}

void WebBoard::detach() {
  if (!h_) return;
  view_->set_listener(nullptr);
  view_->set_input(nullptr);
  std::string why;
  if (!finish_audio_out(*h_, &why)) std::fprintf(stderr, "zorl-sim: %s\n", why.c_str());
  view_.reset();
}

void WebBoard::serial(int port, uint8_t byte) {
  if (port == 0) serial_out_ += char(byte);
}

void WebBoard::led(const std::string& which, bool on) {
  send_json(json{{"type", "led"}, {"led", which}, {"on", on}}.dump());
}

void WebBoard::segs(uint8_t value, const std::string& glyph) {
  send_json(json{{"type", "segs"}, {"value", value}, {"glyph", glyph}}.dump());
}

void WebBoard::warning(Time t, const std::string& message, const std::string&) {
  send_json(json{{"type", "warning"}, {"t", to_seconds(t)}, {"message", latin1_to_utf8(message)}}.dump());
}

void WebBoard::fatal(Time t, const std::string& message) {
  flush_serial();
  fatal_ = latin1_to_utf8(message);
  send_json(json{{"type", "fatal"}, {"t", to_seconds(t)}, {"message", fatal_}}.dump());
}

void WebBoard::halted(Time t, const std::string& reason) {
  send_json(json{{"type", "halt"}, {"t", to_seconds(t)}, {"reason", reason}}.dump());
}

void WebBoard::reset(Time t, const std::string& reason) {
  send_json(json{{"type", "reset"}, {"t", to_seconds(t)}, {"reason", reason}}.dump());
}

void WebBoard::recording_started(uint64_t adc_frame) { input_->recording_started(adc_frame); }

void WebBoard::post(Command c) {
  {
    std::lock_guard<std::mutex> l(mu_);
    inbox_.push_back(std::move(c));
  }
  cv_.notify_all();
}

std::future<File> WebBoard::fetch(Download d) {
  std::promise<File> p;
  auto f = p.get_future();
  {
    std::lock_guard<std::mutex> l(mu_);
    fetches_.emplace_back(d, std::move(p));
  }
  cv_.notify_all();
  return f;
}

void WebBoard::quit() {
  quit_ = true;
  cv_.notify_all();
}

Time WebBoard::input_time() const {
  Time now = h_->now();
  return (now + US - 1) / US * US;
}

bool WebBoard::drain(bool halted) {
  std::deque<Command> cmds;
  std::deque<std::pair<Download, std::promise<File>>> reqs;
  {
    std::lock_guard<std::mutex> l(mu_);
    cmds.swap(inbox_);
    reqs.swap(fetches_);
  }
  bool give_back = false;
  while (!cmds.empty()) {
    if (halted && cmds.front().kind == CommandKind::Reset) {
      // The board is replaced only once the debugger's wait is left.
      std::lock_guard<std::mutex> l(mu_);
      for (auto it = cmds.rbegin(); it != cmds.rend(); ++it) inbox_.push_front(std::move(*it));
      give_back = true;
      break;
    }
    apply(cmds.front());
    cmds.pop_front();
  }
  for (auto& [d, p] : reqs) answer(d, p);
  return give_back;
}

void WebBoard::apply(Command& c) {
  Harness& h = *h_;
  switch (c.kind) {
    case CommandKind::Control: {
      // A click is over in a moment, a finger is not: a press lasts at
      // least MIN_HOLD on the board, and the next press of the same control
      // comes MIN_GAP after its release.
      Time t = input_time();
      Contacts& k = contacts_[control_name(c.control)];
      if (c.down == k.down) break;
      if (c.down) t = std::max(t, k.since + MIN_GAP);
      else t = std::max(t, k.since + MIN_HOLD);
      k.down = c.down;
      k.since = t;
      session_control(h, t, c.control, c.down);
      if (c.down) log_.press(t, c.control);
      else log_.release(t, c.control);
      break;
    }
    case CommandKind::Serial: {
      Time t = input_time();
      session_serial(h, t, c.bytes);
      log_.serial(t, c.bytes);
      break;
    }
    case CommandKind::Pause: paused_ = true; break;
    case CommandKind::Resume:
      paused_ = false;
      rebase();
      break;
    case CommandKind::Speed:
      realtime_ = c.realtime;
      rebase();
      break;
    case CommandKind::Reset:
      detach();
      if (gdb_) gdb_->retarget(nullptr);  // before the board it debugs goes
      h_.reset();
      h_ = make_();
      attach();
      if (gdb_) gdb_->retarget(&h_->machine());
      send_json(json{{"type", "reset-board"}}.dump());
      send_hello();
      rebase();
      break;
    case CommandKind::Input: {
      Time t = input_time();
      WebInput::Source s = c.source == "silence" ? WebInput::Silence
                           : c.source == "tone"  ? WebInput::Tone
                                                 : WebInput::Mic;
      session_input(h, t, [this, s] { input_->set(s); });
      input_changes_.push_back({t, c.source});
      break;
    }
    case CommandKind::Upload: {
      Time t = input_time();
      auto wav = std::make_shared<Wav>(std::move(c.wav));
      session_input(h, t, [this, wav] {
        input_->set_file(std::move(*wav), view_->adc_frames());
      });
      input_changes_.push_back({t, "file"});
      break;
    }
    case CommandKind::Mic:
      input_->push_mic(c.samples, c.rate, uint32_t(view_->sound_rate()));
      break;
    case CommandKind::Hello: send_hello(); break;
  }
}

// The sound is up to date: the view's run brings it up to the end of each
// slice.
File WebBoard::sound_file() {
  File f;
  f.ok = true;
  f.name = "zorl-sound.wav";
  f.mime = "audio/wav";
  uint32_t rate = tap_.kept_rate() ? tap_.kept_rate() : 15625;
  auto head = wav_header(rate, tap_.kept().size());
  f.body.assign(head.begin(), head.end());
  f.body.reserve(head.size() + 4 * tap_.kept().size());
  for (auto& s : tap_.kept()) {
    f.body += char(s.left & 0xff);
    f.body += char((s.left >> 8) & 0xff);
    f.body += char(s.right & 0xff);
    f.body += char((s.right >> 8) & 0xff);
  }
  return f;
}

File WebBoard::input_file() {
  File f;
  f.name = "zorl-session-input.wav";
  f.mime = "audio/wav";
  if (!input_->outside_used()) {
    f.error = "the codec's input came only from silence and the test tone: no file needed";
    return f;
  }
  uint32_t rate = uint32_t(view_->sound_rate());
  const auto& frames = input_->captured();
  auto head = wav_header(rate ? rate : 15625, frames.size());
  f.body.assign(head.begin(), head.end());
  for (auto& s : frames) {
    f.body += char(s.left & 0xff);
    f.body += char((s.left >> 8) & 0xff);
    f.body += char(s.right & 0xff);
    f.body += char((s.right >> 8) & 0xff);
  }
  f.ok = true;
  return f;
}

std::string WebBoard::scenario(const std::string& input_wav) {
  Harness& h = *h_;
  SessionLog log = log_;
  std::string header =
      "A session on the web board, replayed to the same screens and sound by\n"
      "  zorl-sim --headless --scenario THIS_FILE\n"
      "(with the image, media and options the session ran with).";
  if (input_->outside_used()) {
    header += "\nThe codec's input is in " + input_wav + ", beside this file.";
    if (!input_->capture_complete()) header += "\nThe input was too long to keep whole: a replay differs.";
    log.input_frames(start_, input_wav);
  } else {
    for (auto& c : input_changes_) log.input(c.t, c.source);
  }
  return log.scenario(header, h.now(), picture_hash(screen_levels(h)));
}

void WebBoard::answer(Download d, std::promise<File>& p) {
  File f;
  try {
    switch (d) {
      case Download::Sound: f = sound_file(); break;
      case Download::ScenarioInput: f = input_file(); break;
      case Download::Scenario:
        f.ok = true;
        f.name = "zorl-session.scn";
        f.mime = "text/plain; charset=utf-8";
        f.body = scenario();
        break;
      case Download::Screenshot: {
        char tmpl[] = "/tmp/zorl-web-XXXXXX";
        int fd = mkstemp(tmpl);
        if (fd < 0) {
          f.error = "cannot make a temporary file";
          break;
        }
        close(fd);
        save_screenshot(*h_, tmpl, 1);
        std::ifstream in(tmpl, std::ios::binary);
        f.body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        unlink(tmpl);
        f.ok = true;
        f.name = "zorl-screen.png";
        f.mime = "image/png";
        break;
      }
    }
  } catch (const std::exception& e) {
    f.ok = false;
    f.error = e.what();
  }
  p.set_value(std::move(f));
}

void WebBoard::flush_serial() {
  if (serial_out_.empty()) return;
  serial_tail_ += serial_out_;
  if (serial_tail_.size() > 4096) serial_tail_.erase(0, serial_tail_.size() - 4096);
  send_json(json{{"type", "serial"}, {"text", latin1_to_utf8(serial_out_)}}.dump());
  serial_out_.clear();
}

void WebBoard::send_screen() {
  BoardView& v = *view_;
  screen_changes_ = v.picture_changes();
  last_screen_ = Clock::now();
  send_(Outgoing{true, encode_screen(v.picture(), v.width(), v.height(), v.showing(), h_->now()), true});
}

void WebBoard::send_hello() {
  send_json(json{{"type", "hello"},
                 {"width", view_->width()},
                 {"height", view_->height()},
                 {"leds", {{"left", view_->led(false)}, {"right", view_->led(true)}}},
                 {"segs", view_->segs()},
                 {"serial", latin1_to_utf8(serial_tail_)},
                 {"source", WebInput::name(input_->source())},
                 {"fatal", fatal_},
                 {"stopped", stop_reason_}}
                .dump());
  if (gdb_) send_json(debugger_json());
  send_screen();
  send_status(true);
}

void WebBoard::send_status(bool force) {
  auto now = Clock::now();
  if (!force && now - last_status_ < std::chrono::milliseconds(250)) return;
  last_status_ = now;
  double wall = std::chrono::duration<double>(now - ratio_wall_).count();
  if (wall >= 0.5) {
    ratio_ = paused_ || stopped() ? 0 : to_seconds(h_->now() - ratio_virt_) / wall;
    ratio_wall_ = now;
    ratio_virt_ = h_->now();
  }
  BoardView& v = *view_;
  send_json(json{{"type", "status"},
                 {"t", to_seconds(h_->now())},
                 {"ratio", ratio_},
                 {"paused", paused_},
                 {"realtime", realtime_},
                 {"source", WebInput::name(input_->source())},
                 {"inputs", log_.size()},
                 {"rate", v.sound_rate()},
                 {"volume_db", v.volume_db()},
                 {"muted", v.muted()},
                 {"sound_seconds", tap_.kept_rate() ? double(tap_.kept().size()) / tap_.kept_rate() : 0.0},
                 {"stalls", stalls_},
                 {"outside_input", input_->outside_used()},
                 {"fatal", fatal_},
                 {"stopped", stop_reason_}}
                .dump());
}

void WebBoard::after_slice() {
  Harness& h = *h_;
  tap_.cover(h.now());
  // The sound goes out in chunks of about 10 ms; flat out it is not
  // streamed (no page could play it at that pace) but kept for the WAV.
  if (!realtime_) {
    tap_.take();
  } else if (tap_.pending() >= 160 || (tap_.pending() > 0 && stopped())) {
    for (auto& c : tap_.take()) {
      Time span = Time((unsigned __int128)c.frames.size() * SEC / (c.rate ? c.rate : 1));
      send_(Outgoing{true, encode_sound(c.frames, c.rate, h.now() > span ? h.now() - span : 0), false});
    }
  }
  flush_serial();
  if (view_->picture_changes() != screen_changes_ &&
      (realtime_ || Clock::now() - last_screen_ >= std::chrono::milliseconds(33)))
    send_screen();
  send_status(false);
}

void WebBoard::step(Time slice) {
  drain();
  if (paused_ || stopped()) return;
  RunResult r = view_->run_for(slice);
  if (r.reason == StopReason::Returned) {
    stop_reason_ = "main returned";
    flush_serial();
    send_json(json{{"type", "returned"}, {"t", to_seconds(h_->now())}}.dump());
  } else if (r.reason == StopReason::Halted) {
    stop_reason_ = "halted: " + r.detail;
  }
  after_slice();
}

void WebBoard::rebase() {
  wall0_ = Clock::now();
  virt0_ = h_->now();
}

int WebBoard::run(Time limit) {
  rebase();
  ratio_wall_ = Clock::now();
  ratio_virt_ = h_->now();
  while (!quit_) {
    if (h_->now() >= limit) break;
    if (paused_ || stopped()) {
      drain();
      send_status(false);
      std::unique_lock<std::mutex> l(mu_);
      cv_.wait_for(l, std::chrono::milliseconds(100),
                   [this] { return quit_ || !inbox_.empty() || !fetches_.empty(); });
      l.unlock();
      rebase();
      continue;
    }
    Time slice = realtime_ ? REALTIME_SLICE : MAX_SPEED_SLICE;
    step(std::min(slice, limit - h_->now()));
    if (!realtime_) continue;
    // Ahead of the wall clock: sleep (waking for a command); behind by
    // more than the catch-up bound: let the wall clock go.
    auto target = wall0_ + std::chrono::nanoseconds((h_->now() - virt0_) / NS);
    auto now = Clock::now();
    if (now < target) {
      std::unique_lock<std::mutex> l(mu_);
      cv_.wait_until(l, target, [this] { return quit_.load(); });
    } else if (now - target > MAX_CATCH_UP) {
      ++stalls_;
      rebase();
    }
  }
  flush_serial();
  return (h_->fatal() || h_->halted()) ? 3 : 0;
}

}  // namespace zorl::web
