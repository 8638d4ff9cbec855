#include "board.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/files.h"
#include "core/register_names.h"
#include "core/snapshot.h"
#include "core/state.h"
#include "harness/audio_io.h"
#include "harness/screen.h"

namespace zorl::web {

using json = nlohmann::json;

// --- File ---------------------------------------------------------------------------

std::string File::all() const {
  std::string out = body;
  if (spool && !spool->read(0, spool_frames, out)) out.clear();
  return out;
}

namespace {

// What a WAV file of a spool's first frames (at most `max`) leaves out;
// empty when nothing. `stored` frames made it to the file, of `size`.
std::string leaves_out(uint64_t stored, uint64_t size, const std::string& error, uint32_t rate,
                       uint64_t max) {
  auto minutes = [rate](uint64_t frames) {
    char b[32];
    std::snprintf(b, sizeof b, "%.1f min", double(frames) / rate / 60);
    return std::string(b);
  };
  // Frames still in the write buffer are kept all the same.
  if (!error.empty()) return "only the first " + minutes(stored) + " could be kept (" + error + ")";
  if (size > max)
    return "the first " + minutes(max) + ", the most a WAV file holds; the last " +
           minutes(size - max) + " are not in it";
  return "";
}

std::string leaves_out(const FrameSpool& spool, uint32_t rate, uint64_t max) {
  return leaves_out(spool.stored(), spool.size(), spool.error(), rate, max);
}

// A WAV file of a spool's first frames (at most `max`), saying what it
// leaves out.
File spool_wav(const std::shared_ptr<FrameSpool>& spool, uint32_t rate, uint64_t max) {
  File f;
  f.mime = "audio/wav";
  spool->flush();
  uint64_t n = std::min(spool->stored(), max);
  auto head = wav_header(rate, n);
  f.body.assign(head.begin(), head.end());
  f.spool = spool;
  f.spool_frames = n;
  f.note = leaves_out(*spool, rate, max);
  f.ok = true;
  return f;
}

}  // namespace

// --- WebAudioTap ---------------------------------------------------------------------

WebAudioTap::WebAudioTap(uint64_t wav_max_frames)
    : spool_(std::make_shared<FrameSpool>()), wav_max_(wav_max_frames) {}

void WebAudioTap::add(const StereoFrame& f, uint64_t rate, uint64_t n) {
  if (chunks_.empty() || chunks_.back().rate != rate) chunks_.push_back({uint32_t(rate), {}});
  rate_ = uint32_t(rate);
  chunks_.back().frames.insert(chunks_.back().frames.end(), n, f);
  made_ = true;
  peak_.left = std::max<int16_t>(peak_.left, int16_t(std::min(32767, std::abs(int(f.left)))));
  peak_.right = std::max<int16_t>(peak_.right, int16_t(std::min(32767, std::abs(int(f.right)))));
  if (kept_rate_ == 0) kept_rate_ = uint32_t(rate);
  if (rate == kept_rate_) spool_->append(f, n);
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

StereoFrame WebAudioTap::take_peak() {
  StereoFrame p = peak_;
  peak_ = {};
  return p;
}

std::vector<StereoFrame> WebAudioTap::kept() {
  spool_->flush();
  return spool_->frames(0, spool_->stored());
}

File WebAudioTap::wav_file() {
  File f = spool_wav(spool_, kept_rate_ ? kept_rate_ : 15625, wav_max_);
  f.name = "zorl-sound.wav";
  f.note = note();
  return f;
}

std::string WebAudioTap::note() const {
  std::string n = leaves_out(*spool_, kept_rate_ ? kept_rate_ : 15625, wav_max_);
  if (dropped_ > 0) {
    char b[96];
    std::snprintf(b, sizeof b, "%s%llu frames at other rates than %u Hz are not in it",
                  n.empty() ? "" : "; ", (unsigned long long)dropped_, kept_rate_);
    n += b;
  }
  return n;
}

// --- WebInput ---------------------------------------------------------------------

WebInput::WebInput(CodecInput* outside, uint64_t wav_max_frames)
    : source_(outside ? File : Tone), outside_(outside), captured_(std::make_shared<FrameSpool>()),
      wav_max_(wav_max_frames) {}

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
      break;
    case Mic:
      if (mic_.empty()) {
        ++mic_underruns_;
      } else {
        f = mic_.front();
        mic_.pop_front();
      }
      break;
  }
  // By index: a frame the codec did not ask for (it skips the input of
  // frames it sends nothing in) is kept as silence.
  if (capturing_ && n >= origin_) {
    uint64_t i = n - origin_;
    if (i > captured_->size()) captured_->append({}, i - captured_->size());
    if (i == captured_->size()) captured_->append(f);
  }
  return f;
}

std::vector<StereoFrame> WebInput::captured() {
  captured_->flush();
  return captured_->frames(0, captured_->stored());
}

zorl::web::File WebInput::wav_file(uint32_t rate) {
  zorl::web::File f = spool_wav(captured_, rate, wav_max_);
  f.name = "zorl-session-input.wav";
  return f;
}

bool WebInput::capture_complete() const {
  // A replay reads the file whole, up to zorl-sim's limit for a WAV file.
  return captured_->stored() == captured_->size() &&
         44 + 4 * captured_->size() <= MAX_WAV_INPUT;
}

void WebInput::capture_from(uint64_t n, Time t) {
  // Silence and the tone are the same in a replay by themselves; from the
  // first file or microphone on, every frame is kept.
  if (capturing_) return;
  capturing_ = true;
  origin_ = n;
  capture_t_ = t;
}

void WebInput::set(Source s, uint64_t now_frame, Time t) {
  source_ = s;
  if (s != Mic) mic_.clear();
  if (s == Mic || s == File) capture_from(now_frame, t);
}

void WebInput::set_file(Wav wav, uint64_t now_frame, Time t) {
  file_ = std::make_unique<InputFeed>(std::move(wav.frames), wav.rate, InputCue::EachRecording, now_frame);
  set(File, now_frame, t);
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

// --- what pages load -------------------------------------------------------------

// A folder of the board's own (mode 0700, in the temporary folder) for the
// files of one load, removed with everything in it when the board no
// longer needs them.
class LoadFolder {
 public:
  LoadFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/zorl-web-load-XXXXXX";
    if (!mkdtemp(tmpl.data()))
      throw InputError("cannot make a folder for the loaded files: " + std::string(std::strerror(errno)));
    path_ = tmpl;
  }
  ~LoadFolder() {
    for (auto& f : files_) unlink(f.c_str());
    rmdir(path_.c_str());
  }
  LoadFolder(const LoadFolder&) = delete;
  LoadFolder& operator=(const LoadFolder&) = delete;
  const std::string& path() const { return path_; }
  // Writes `bytes` as `name` (a plain name, checked by the protocol).
  std::string write(const std::string& name, const std::string& bytes) {
    std::string p = path_ + "/" + name;
    files_.push_back(p);
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    bool ok = fd >= 0;
    for (size_t done = 0; ok && done < bytes.size();) {
      ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      ok = n > 0;
      done += ok ? size_t(n) : 0;
    }
    if (fd >= 0 && ::close(fd) != 0) ok = false;
    if (!ok) throw InputError("cannot keep " + name + " for the board: " + std::strerror(errno));
    return p;
  }

 private:
  std::string path_;
  std::vector<std::string> files_;
};

// --- WebBoard ---------------------------------------------------------------------

WebBoard::WebBoard(BoardMaker make, Sender send, bool realtime)
    : make_(std::move(make)), send_(std::move(send)), speed_(realtime ? 1 : 0) {
  h_ = make_.build(source_);
  attach();
}

WebBoard::WebBoard(HarnessFactory make, Sender send, bool realtime)
    : WebBoard(BoardMaker{[make](const BoardSource& s) {
                            if (s != BoardSource{})
                              throw InputError("this board loads only the image it was started with");
                            return make();
                          },
                          {}},
               std::move(send), realtime) {}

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
  send_panels();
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
  // An input the harness had (--audio-in) is a file from the start: kept
  // from the frame the codec takes next (the input was brought up to now).
  if (input_->source() == WebInput::File) input_->capture_from(view_->adc_frames(), h.now());
  start_ = h.now();
  contacts_.clear();
  tap_ = WebAudioTap();
  log_.clear();
  input_changes_.clear();
  // The log starts at power-on again: it no longer makes the state saved.
  if (saved_) saved_->file.clear();
  session_start_.clear();
  restores_ = 0;
  inputs_scheduled_ = false;
  serial_out_.clear();
  serial_tail_.clear();
  screen_changes_ = ~uint64_t(0);
  stop_reason_.clear();
  fatal_.clear();
  started_ = false;
  streaming_ = false;
  // The screen's text is read with the firmware's font, when the image has one.
  try {
    reader_ = std::make_unique<ScreenReader>(h);
  } catch (const std::exception&) {
    reader_.reset();
  }
  text_changes_ = ~uint64_t(0);
  screen_text_.clear();
  view_->set_listener(this);
}

void WebBoard::detach() {
  if (!h_) return;
  analyser_.reset();  // it taps the board that goes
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
  send_status(true);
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
  pacer_.wake();
}

void WebBoard::fetch(Download d, std::function<void(File)> done) {
  {
    std::lock_guard<std::mutex> l(mu_);
    fetches_.emplace_back(d, std::move(done));
  }
  cv_.notify_all();
  pacer_.wake();
}

void WebBoard::quit() {
  quit_ = true;
  cv_.notify_all();
  pacer_.wake();
}

Time WebBoard::input_time() const {
  Time now = h_->now();
  return (now + US - 1) / US * US;
}

bool WebBoard::drain(bool halted) {
  std::deque<Command> cmds;
  std::deque<std::pair<Download, std::function<void(File)>>> reqs;
  {
    std::lock_guard<std::mutex> l(mu_);
    cmds.swap(inbox_);
    reqs.swap(fetches_);
  }
  bool give_back = false;
  while (!cmds.empty()) {
    CommandKind k = cmds.front().kind;
    if (halted && (k == CommandKind::Reset || k == CommandKind::Load || k == CommandKind::SaveState ||
                   k == CommandKind::RestoreState)) {
      // The board is replaced, saved or restored only once the debugger's
      // wait is left (between two runs).
      std::lock_guard<std::mutex> l(mu_);
      for (auto it = cmds.rbegin(); it != cmds.rend(); ++it) inbox_.push_front(std::move(*it));
      give_back = true;
      break;
    }
    apply(cmds.front());
    cmds.pop_front();
  }
  for (auto& [d, done] : reqs) done(answer(d));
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
      scheduled(t);
      if (c.down) log_.press(t, c.control);
      else log_.release(t, c.control);
      if (c.down && c.control == Control::pb_left() && !started_) {
        started_ = true;
        send_status(true);
      }
      break;
    }
    case CommandKind::Serial: {
      Time t = input_time();
      session_serial(h, t, c.bytes);
      scheduled(t);
      log_.serial(t, c.bytes);
      break;
    }
    case CommandKind::Pause:
      if (!paused_) end_stream();
      paused_ = true;
      send_status(true);
      break;
    case CommandKind::Resume:
      paused_ = false;
      rebase();
      send_status(true);
      break;
    case CommandKind::Speed:
      // Only real time is streamed: at any other pace the page could not
      // play the sound at its rate.
      if (c.speed != 1) end_stream();
      speed_ = c.speed;
      rebase();
      send_status(true);
      break;
    case CommandKind::Step:
      // Paused: a little virtual time passes and the board shows where it is.
      if (paused_ && !stopped()) {
        advance(c.step);
        send_status(true);
      }
      break;
    case CommandKind::Reset: {
      // Built from the same files again; when they cannot be loaded now
      // (half written by a rebuild, say), the board runs on as it was.
      std::string why;
      if (!rebuild(source_, &why)) {
        std::fprintf(stderr, "zorl-sim: the board could not be reset (%s); the board before it runs on\n",
                     why.c_str());
        send_json(json{{"type", "load-failed"}, {"what", "reset"}, {"message", latin1_to_utf8(for_page(why))}}
                      .dump());
      }
      break;
    }
    case CommandKind::Load:
      if (c.load) load(*c.load, c.loaded);
      break;
    case CommandKind::Input: {
      Time t = input_time();
      WebInput::Source s = c.source == "silence" ? WebInput::Silence
                           : c.source == "tone"  ? WebInput::Tone
                                                 : WebInput::Mic;
      session_input(h, t, [this, s, t] { input_->set(s, view_->adc_frames(), t); });
      scheduled(t);
      input_changes_.push_back({t, c.source, log_.marks()});
      break;
    }
    case CommandKind::Upload: {
      Time t = input_time();
      auto wav = std::make_shared<Wav>(std::move(c.wav));
      session_input(h, t, [this, wav, t] { input_->set_file(std::move(*wav), view_->adc_frames(), t); });
      scheduled(t);
      input_changes_.push_back({t, "file", log_.marks()});
      break;
    }
    case CommandKind::Mic:
      input_->push_mic(c.samples, c.rate, uint32_t(view_->sound_rate()));
      break;
    case CommandKind::Hello: send_hello(c.page); break;
    case CommandKind::SaveState: state_op({StateOp::Save, {}, {}, {}}); break;
    case CommandKind::RestoreState: state_op({StateOp::Restore, {}, {}, {}}); break;
    case CommandKind::Panels: {
      if (c.panels.any()) panels_[c.page] = c.panels;
      else panels_.erase(c.page);
      bool analysed = std::any_of(panels_.begin(), panels_.end(), [](auto& p) { return p.second.analyser; });
      if (!analysed && analyser_) analyser_->record_from(TIME_MAX);
      send_panels(true);
      break;
    }
  }
}

bool WebBoard::rebuild(const BoardSource& next, std::string* why) {
  std::unique_ptr<Harness> fresh;
  try {
    fresh = make_.build(next);
  } catch (const std::exception& e) {
    *why = e.what();
    return false;
  }
  end_stream();
  detach();
  if (gdb_) gdb_->retarget(nullptr);  // before the board it debugs goes
  h_ = std::move(fresh);
  if (make_.setup) make_.setup(*h_);
  fail_state_ops("the board was reset before it could be done");
  attach();
  if (gdb_) gdb_->retarget(&h_->machine());
  source_ = next;
  send_json(json{{"type", "reset-board"}}.dump());
  send_hello(0);
  rebase();
  return true;
}

std::string WebBoard::for_page(std::string why, const LoadFolder* also) const {
  for (const LoadFolder* f :
       std::initializer_list<const LoadFolder*>{elf_folder_.get(), media_folder_.get(), also})
    if (f)
      for (size_t at; (at = why.find(f->path() + "/")) != std::string::npos;)
        why.erase(at, f->path().size() + 1);
  return why;
}

void WebBoard::load(const LoadRequest& r, const std::function<void(bool, const std::string&)>& done) {
  if (r.what == LoadRequest::State) {
    state_op({StateOp::Upload, std::vector<uint8_t>(r.elf.begin(), r.elf.end()), r.name, done});
    return;
  }
  BoardSource next = source_;
  std::shared_ptr<LoadFolder> folder;
  std::string why;
  try {
    switch (r.what) {
      case LoadRequest::Elf:
        folder = std::make_shared<LoadFolder>();
        next.elf = folder->write(r.name.find_first_of("/\\") == std::string::npos && r.name[0] != '.'
                                     ? r.name : "program.elf", r.elf);
        next.elf_name = r.name;
        break;
      case LoadRequest::Media:
        folder = std::make_shared<LoadFolder>();
        for (auto& [name, bytes] : r.files) folder->write(name, bytes);
        next.media_given = true;
        next.media = folder->path() + "/manifest";
        next.media_name = r.name;
        break;
      case LoadRequest::NoMedia:
        next.media_given = true;
        next.media.reset();
        next.media_name = "none";
        break;
      case LoadRequest::CommandLine:
        next = BoardSource{};
        break;
      case LoadRequest::State: break;  // not a new board (above)
    }
  } catch (const std::exception& e) {
    why = e.what();
  }
  auto told = [&](const std::string& w) { return latin1_to_utf8(for_page(w, folder.get())); };
  if (why.empty() && !rebuild(next, &why)) {
    std::string line = r.name + " could not be loaded: " + told(why) + "; the board before it runs on";
    send_json(json{{"type", "load-failed"}, {"what", "load"}, {"message", line}}.dump());
    if (done) done(false, line);
    return;
  }
  if (!why.empty()) {
    if (done) done(false, r.name + " could not be loaded: " + told(why));
    return;
  }
  if (r.what == LoadRequest::Elf) elf_folder_ = folder;
  if (r.what == LoadRequest::Media) media_folder_ = folder;
  if (next.elf.empty()) elf_folder_.reset();
  if (!next.media_given || !next.media) media_folder_.reset();
  if (done) done(true, "the board runs " + source_json()["image"].get<std::string>() + " with " +
                           source_json()["media"].get<std::string>());
}

json WebBoard::source_json() const {
  return json{{"image", source_.elf.empty() ? "the image it was started with" : latin1_to_utf8(source_.elf_name)},
              {"media", !source_.media_given ? "the media it was started with"
                        : source_.media       ? "the media set " + latin1_to_utf8(source_.media_name)
                                              : "no media"},
              {"loaded", !(source_ == BoardSource{})}};
}

// The sound is up to date: the view's run brings it up to the end of each
// slice.
File WebBoard::sound_file() { return tap_.wav_file(); }

File WebBoard::input_file() {
  if (!input_->outside_used()) {
    File f;
    f.name = "zorl-session-input.wav";
    f.error = "the codec's input came only from silence and the test tone: no file needed";
    return f;
  }
  uint32_t rate = uint32_t(view_->sound_rate());
  File f = input_->wav_file(rate ? rate : 15625);
  if (!input_->capture_complete() && f.note.empty())
    f.note = "longer than zorl-sim reads from a WAV file: a replay differs";
  return f;
}

std::string WebBoard::scenario(const std::string& input_wav) {
  Harness& h = *h_;
  SessionLog log = log_;
  std::string header =
      "A session on the web board, replayed to the same screens and sound by\n"
      "  zorl-sim --headless --scenario THIS_FILE\n"
      "(with the image, media and options the session ran with).";
  // What a page loaded is not on the command line that replays it.
  if (!source_.elf.empty()) header += "\nThe image was " + source_.elf_name + ", loaded from the page.";
  if (source_.media_given)
    header += source_.media ? "\nThe media set was " + source_.media_name + ", loaded from the page."
                            : std::string("\nThe board ran without media (--no-media).");
  if (!session_start_.empty())
    header += "\nIt starts from the board's state in zorl-session-start.zorlsnap (the page's download\n"
              "\"its starting state\"), in the folder the replay writes its files to (the\n"
              "current folder unless the command line names one).";
  if (input_->outside_used() && restores_ > 0)
    header += "\nThe board went back to a saved state while its input came from a file or the\n"
              "microphone: a replay differs.";
  if (input_->outside_used()) {
    header += "\nThe codec's input is in " + input_wav + ", beside this file.";
    if (!input_->capture_complete())
      header += "\nThe input was too long to keep whole or to read back: a replay differs.";
    size_t capture_chunk = log.marks();
    for (auto& c : input_changes_) {
      if (c.t < input_->capture_time()) log.input(c.t, c.source, c.chunk);
      else capture_chunk = std::min(capture_chunk, c.chunk);
    }
    if (input_changes_.empty()) capture_chunk = 0;
    log.input_frames(input_->capture_time(), input_wav, capture_chunk);
  } else {
    for (auto& c : input_changes_) log.input(c.t, c.source, c.chunk);
  }
  return log.scenario(header, h.now(), picture_hash(screen_levels(h)));
}

File WebBoard::answer(Download d) {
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
      case Download::State:
        if (!saved_) {
          f.error = "no state is saved on this board yet: save the state first";
          break;
        }
        f.ok = true;
        f.name = "zorl-state-" + format_instant(saved_->t) + ".zorlsnap";
        f.mime = "application/octet-stream";
        f.body.assign(saved_->bytes.begin(), saved_->bytes.end());
        break;
      case Download::SessionStart:
        if (session_start_.empty()) {
          f.error = "the session starts at power-on: it needs no snapshot";
          break;
        }
        f.ok = true;
        f.name = "zorl-session-start.zorlsnap";
        f.mime = "application/octet-stream";
        f.body.assign(session_start_.begin(), session_start_.end());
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
  return f;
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

void WebBoard::send_screen_text(bool force) {
  // The screen's text for screen readers: read with the firmware's font
  // once the picture has settled a little, at most a few times a second.
  if (!reader_ || (!force && text_changes_ == view_->picture_changes())) return;
  auto now = Clock::now();
  if (!force && now - last_text_ < std::chrono::milliseconds(300)) return;
  last_text_ = now;
  text_changes_ = view_->picture_changes();
  std::string text;
  if (!view_->showing()) {
    text = "display off";
  } else {
    reader_->load(view_->picture(), view_->width(), view_->height());
    for (auto& t : reader_->texts()) {
      if (!text.empty()) text += "\n";
      text += latin1_to_utf8(t.text);
    }
  }
  if (!force && text == screen_text_) return;
  screen_text_ = text;
  send_json(json{{"type", "screen-text"}, {"text", text}}.dump());
}

void WebBoard::send_hello(uint64_t page) {
  send_json(json{{"type", "hello"},
                 {"width", view_->width()},
                 {"height", view_->height()},
                 {"leds", {{"left", view_->led(false)}, {"right", view_->led(true)}}},
                 {"segs", view_->segs()},
                 {"serial", latin1_to_utf8(serial_tail_)},
                 {"source", WebInput::name(input_->source())},
                 {"fatal", fatal_},
                 {"stopped", stop_reason_},
                 {"state", state()},
                 {"program", source_json()}}
                .dump(),
            page);
  if (gdb_) send_json(debugger_json(), page);
  if (page == 0) {
    send_screen();
    send_screen_text(true);
    send_status(true);
    return;
  }
  // One page joins: what the others have already, to it alone (what they
  // have not had yet still goes to all of them when it is due).
  BoardView& v = *view_;
  send_(Outgoing{true, encode_screen(v.picture(), v.width(), v.height(), v.showing(), h_->now()), false, page});
  if (reader_) send_json(json{{"type", "screen-text"}, {"text", screen_text_}}.dump(), page);
  send_json(status_json().dump(), page);
}

const char* WebBoard::state() const {
  if (!fatal_.empty()) return "fatal";
  if (stop_reason_ == "main returned") return "returned";
  if (stopped()) return "halted";
  if (paused_) return "paused";
  return started_ ? "running" : "waiting";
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
  json j = status_json();
  StereoFrame peak = tap_.take_peak();
  j["peak"] = {peak.left, peak.right};
  send_json(j.dump());
}

json WebBoard::status_json() {
  BoardView& v = *view_;
  return json{{"type", "status"},
              {"state", state()},
              {"t", to_seconds(h_->now())},
              {"ratio", ratio_},
              {"paused", paused_},
              {"realtime", streamed()},
              {"speed", speed_ == 1 ? json("realtime") : speed_ == 0 ? json("max") : json(speed_)},
              {"source", WebInput::name(input_->source())},
              {"inputs", log_.size()},
              {"rate", v.sound_rate()},
              {"volume_db", v.volume_db()},
              {"muted", v.muted()},
              {"sound_seconds", tap_.kept_rate() ? double(tap_.kept_frames()) / tap_.kept_rate() : 0.0},
              {"sound_note", tap_.note()},
              {"stalls", stalls_},
              {"outside_input", input_->outside_used()},
              {"fatal", fatal_},
              {"stopped", stop_reason_},
              {"saved", saved_ ? json{{"t", to_seconds(saved_->t)}} : json(nullptr)},
              {"state_waiting", !state_ops_.empty()},
              {"session_start", !session_start_.empty()}};
}

void WebBoard::send_sound(bool last) {
  Time now = h_->now();
  for (auto& c : tap_.take()) {
    Time span = Time((unsigned __int128)c.frames.size() * SEC / (c.rate ? c.rate : 1));
    send_(Outgoing{true, encode_sound(c.frames, c.rate, now > span ? now - span : 0), false});
    streaming_ = true;
  }
  if (last && streaming_) {
    send_(Outgoing{true, encode_sound({}, tap_.rate(), now, true), false});
    streaming_ = false;
  }
}

void WebBoard::end_stream() {
  // What was made goes out, and the page is told that no more follows for
  // now: a pause, flat out, a stop or a reset is no underrun.
  if (speed_ != 1) tap_.take();  // kept, not streamed
  send_sound(true);
}

void WebBoard::after_slice() {
  Harness& h = *h_;
  tap_.cover(h.now());
  // The sound goes out in chunks of about 10 ms, in real time only (no
  // page could play it at another pace); it is kept for the WAV always.
  if (!streamed()) tap_.take();
  else if (tap_.pending() >= 160) send_sound(false);
  if (stopped()) end_stream();
  flush_serial();
  if (view_->picture_changes() != screen_changes_ &&
      (speed_ != 0 || Clock::now() - last_screen_ >= std::chrono::milliseconds(33)))
    send_screen();
  send_screen_text(false);
  send_status(false);
  send_panels();
}

void WebBoard::send_panels(bool force) {
  if (panels_.empty()) return;
  auto now = Clock::now();
  if (!force && now - last_panels_ < std::chrono::milliseconds(250)) return;
  last_panels_ = now;
  Bus& bus = h_->machine().bus();
  std::map<std::string, std::string> blocks;  // each block shown, as its message
  Time span = 0;
  for (auto& [page, p] : panels_)
    if (p.analyser) span = std::max(span, p.span);
  std::string waves;
  if (span) {
    if (!analyser_) {
      // The slow lines only: the audio port's bit clock is a million edges
      // a second, more than a page can draw.
      VcdOptions o;
      o.signals = "uart0,uart1,l3,keypad,eint,leds,segs";
      analyser_ = std::make_unique<LogicAnalyser>(*h_, o);
      analyser_->record_from(h_->now());
    }
    Time to = h_->now(), from = to > span ? to - span : 0;
    json sigs = json::array();
    for (auto& w : analyser_->window(from, to, 4000)) {
      json ch = json::array();
      for (auto& [t, v] : w.changes) ch.push_back({double(t - from) / double(US), v});
      sigs.push_back({{"name", w.name}, {"width", w.width}, {"initial", w.initial}, {"changes", ch}, {"more", w.more}});
    }
    waves = json{{"type", "analyser"}, {"from", to_seconds(from)}, {"to", to_seconds(to)},
                 {"span_us", double(to - from) / double(US)}, {"signals", sigs}}
                .dump();
  }
  json names = json::array();
  for (RegisterDevice* b : register_blocks(bus)) names.push_back(b->name());
  for (auto& [page, p] : panels_) {
    if (p.registers) {
      RegisterDevice* b = find_block(bus, p.block);
      if (!b && !register_blocks(bus).empty()) b = register_blocks(bus).front();
      if (b) {
        std::string& m = blocks[b->name()];
        if (m.empty()) {
          json regs = json::array();
          for (unsigned i = 0; i < b->registers().size(); ++i)
            regs.push_back({{"addr", b->base() + b->registers()[i].offset},
                            {"text", latin1_to_utf8(describe_register(*b, i))}});
          m = json{{"type", "registers"}, {"block", b->name()}, {"blocks", names}, {"t", to_seconds(h_->now())},
                   {"regs", regs}}
                  .dump();
        }
        send_json(m, page);
      }
    }
    if (p.analyser) send_json(waves, page);
  }
}

void WebBoard::advance(Time slice) {
  RunResult r = view_->run_for(slice);
  if (r.reason == StopReason::Returned) {
    stop_reason_ = "main returned";
    flush_serial();
    send_json(json{{"type", "returned"}, {"t", to_seconds(h_->now())}}.dump());
  } else if (r.reason == StopReason::Halted) {
    stop_reason_ = "halted: " + r.detail;
  }
  after_slice();
  if (stopped()) send_status(true);
  run_state_ops();
}

void WebBoard::step(Time slice) {
  drain();
  if (paused_ || stopped()) {
    send_screen_text(false);
    return;
  }
  advance(slice);
}

void WebBoard::rebase() {
  pacer_.rebase(h_->now());
  if (speed_ > 0) pacer_.set_speed(speed_);
}

int WebBoard::run(Time limit) {
  rebase();
  ratio_wall_ = Clock::now();
  ratio_virt_ = h_->now();
  while (!quit_) {
    if (h_->now() >= limit) break;
    if (paused_ || stopped()) {
      drain();
      send_screen_text(false);
      send_status(false);
      send_panels();
      std::unique_lock<std::mutex> l(mu_);
      cv_.wait_for(l, std::chrono::milliseconds(100),
                   [this] { return quit_ || !inbox_.empty() || !fetches_.empty(); });
      l.unlock();
      rebase();
      continue;
    }
    // Slices of about 5 ms of wall time (20 ms of virtual time flat out).
    Time slice = speed_ == 0 ? MAX_SPEED_SLICE
                             : std::min(MAX_SPEED_SLICE, Time(double(REALTIME_SLICE) * std::max(1.0, speed_)));
    if (speed_ == 0) {
      step(std::min(slice, limit - h_->now()));
      continue;
    }
    // Paced: a board that executes code runs a slice ahead of the wall
    // clock and waits for it; an idle one sleeps until its next event or a
    // page's message and then catches up (RealTimePacer).
    Time to = std::min(pacer_.run_to(h_->now(), last_, slice), limit);
    const Harness* ran = h_.get();
    Time t0 = h_->now();
    RealTimePacer::Work before = RealTimePacer::work_of(h_->machine());
    step(to - t0);
    if (h_.get() != ran) last_ = {};  // a new board: as one that executes code
    else if (h_->now() != t0) last_ = RealTimePacer::work_of(h_->machine()) - before;
    if (quit_ || paused_ || stopped() || h_->now() >= limit) continue;
    unsigned resyncs = pacer_.resyncs();
    pacer_.wait_until(pacer_.wait_for(h_->now(), h_->machine().scheduler().next_deadline(), last_));
    stalls_ += pacer_.resyncs() - resyncs;
  }
  flush_serial();
  return (h_->fatal() || h_->halted()) ? 3 : 0;
}

}  // namespace zorl::web

namespace zorl::web {

// --- saving and restoring the board ----------------------------------------------------

namespace {
// The board's time as the page says it (the messages' "t" is exact).
std::string said(Time t) {
  char b[32];
  std::snprintf(b, sizeof b, "%.3f s", to_seconds(t));
  return b;
}
}  // namespace

void WebBoard::scheduled(Time t) {
  inputs_until_ = inputs_scheduled_ ? std::max(inputs_until_, t) : t;
  inputs_scheduled_ = true;
}

bool WebBoard::input_in_flight() const { return inputs_scheduled_ && inputs_until_ >= h_->now(); }

void WebBoard::send_state_note(const std::string& what, const std::string& message, bool ok) {
  send_json(json{{"type", "state"}, {"what", what}, {"ok", ok}, {"t", to_seconds(h_->now())},
                 {"message", message}}
                .dump());
}

void WebBoard::state_op(StateOp op) {
  if (!input_in_flight() && state_ops_.empty()) return carry_out(op);
  const char* verb = op.what == StateOp::Save ? "saved" : "restored";
  char at[64];
  std::snprintf(at, sizeof at, "%.6f s", to_seconds(inputs_until_));
  if (paused_ || stopped()) {
    // Nothing lands while the board stands still: say so rather than wait.
    std::string why = std::string("the board cannot be ") + verb + " while an input from the page is on its way (it lands at " +
                      at + "): " + (stopped() ? "the board has stopped" : "step or resume the board, then try again");
    if (op.done) op.done(false, (op.name.empty() ? "" : op.name + " refused: ") + why);
    else send_state_note(op.what == StateOp::Save ? "save-failed" : "restore-failed", why, false);
    return;
  }
  send_state_note("waiting", std::string("to be ") + verb + " once the input on its way lands (at " + at + ")", true);
  state_ops_.push_back(std::move(op));
  send_status(true);
}

void WebBoard::run_state_ops() {
  while (!state_ops_.empty() && !input_in_flight()) {
    StateOp op = std::move(state_ops_.front());
    state_ops_.pop_front();
    carry_out(op);
    if (state_ops_.empty()) send_status(true);
  }
}

void WebBoard::fail_state_ops(const std::string& why) {
  std::deque<StateOp> ops;
  ops.swap(state_ops_);
  for (auto& op : ops) {
    if (op.done) op.done(false, op.name + " refused: " + why);
    else send_state_note(op.what == StateOp::Save ? "save-failed" : "restore-failed", why, false);
  }
}

void WebBoard::carry_out(StateOp& op) {
  switch (op.what) {
    case StateOp::Save: save_state(); break;
    case StateOp::Restore: {
      if (!saved_) {
        send_state_note("restore-failed", "no state is saved on this board yet", false);
        break;
      }
      std::string why;
      Saved from = *saved_;
      if (!restore_state(from.bytes, &from, &why))
        send_state_note("restore-failed", "the state saved could not be restored: " + why, false);
      break;
    }
    case StateOp::Upload: {
      std::string why;
      bool ok = restore_state(op.bytes, nullptr, &why);
      std::string line = ok ? "the board went back to " + op.name + ", at " + said(h_->now())
                            : op.name + " refused: " + why + "; the board runs on as it was";
      if (!ok) send_state_note("restore-failed", line, false);
      if (op.done) op.done(ok, line);
      break;
    }
  }
}

void WebBoard::save_state() {
  Harness& h = *h_;
  Saved s;
  try {
    s.bytes = h.save_state();
  } catch (const std::exception& e) {
    send_state_note("save-failed", std::string("the state could not be saved: ") + e.what(), false);
    return;
  }
  s.t = h.now();
  s.contacts = contacts_;
  s.started = started_;
  s.stop_reason = stop_reason_;
  // The replay saves the board at the same moment, under this name, for
  // the restores that follow.
  s.file = "zorl-saved.zorlsnap";
  log_.mark(s.t, "save-state " + s.file);
  saved_ = std::move(s);
  send_state_note("saved", "saved the board at " + said(saved_->t), true);
  send_status(true);
}

bool WebBoard::restore_state(const std::vector<uint8_t>& bytes, const Saved* from, std::string* why) {
  Harness& h = *h_;
  // The board as it is, in memory: a file that passes the file's checks
  // and still does not fit this board part way through puts it back.
  std::shared_ptr<Snapshot> before;
  try {
    before = h.machine().save_state();
  } catch (const std::exception& e) {
    *why = e.what();
    return false;
  }
  Time was = h.now();
  end_stream();
  if (gdb_) gdb_->retarget(nullptr);
  bool ok = true;
  try {
    h.load_state(bytes.data(), bytes.size());
  } catch (const std::exception& e) {
    *why = e.what();
    ok = false;
    h.machine().load_state(*before);
  }
  if (gdb_) gdb_->retarget(&h.machine());
  rebase();
  if (!ok) return false;

  view_->state_loaded();
  analyser_.reset();  // its record is of the time before
  contacts_ = from ? from->contacts : std::map<std::string, Contacts>{};
  if (from) started_ = from->started;
  stop_reason_ = from ? from->stop_reason : "";
  fatal_ = h.fatal() ? latin1_to_utf8(h.fatal_message()) : "";
  inputs_scheduled_ = false;
  // The session's log: a state it saved is made again by the replay and
  // loaded where this restore was; any other starts the log anew from it.
  if (from && !from->file.empty()) {
    log_.mark(was, "load-state " + from->file);
    ++restores_;
  } else {
    log_.clear();
    input_changes_.clear();
    restores_ = 0;
    session_start_ = bytes;
    log_.mark(h.now(), "load-state zorl-session-start.zorlsnap", false);
    if (saved_) saved_->file = from ? "zorl-session-start.zorlsnap" : "";
  }
  ratio_virt_ = h.now();
  ratio_wall_ = Clock::now();
  // Every page shows the board as it is now, not as its old events left it.
  screen_changes_ = ~uint64_t(0);
  text_changes_ = ~uint64_t(0);
  send_state_note("restored", "the board is back at " + said(h.now()), true);
  send_hello(0);
  return true;
}

}  // namespace zorl::web
