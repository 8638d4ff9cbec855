// The web board's simulation side. One thread, the simulation thread, owns
// the harness and everything on the board; the server's threads only hand
// it commands (post) and ask it for files (fetch), through a queue, and it
// hands them messages to send (the Sender). Nothing of the board is ever
// touched from another thread.
//
// It paces virtual time to the wall clock (or runs flat out), applies the
// pages' inputs at the next microsecond of virtual time and logs them for
// a scenario that replays the session, streams the screen and the codec's
// line output, and reports what the board shows.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <future>
#include <memory>
#include <mutex>
#include <string>

#include "debug/gdb_stub.h"
#include "harness/harness.h"
#include "harness/session.h"
#include "harness/sound.h"
#include "harness/view.h"
#include "protocol.h"

namespace zorl::web {

struct Outgoing {
  bool binary = false;
  std::string data;
  bool droppable = false;  // a screen frame a newer one replaces
};
using Sender = std::function<void(Outgoing)>;
using HarnessFactory = std::function<std::unique_ptr<Harness>()>;

enum class Download { Sound, Scenario, ScenarioInput, Screenshot };
struct File {
  bool ok = false;
  std::string name, mime, body;
  std::string error;  // when !ok
};

// The codec's line output as the page hears it: chunks for the stream
// (with silence put in where the codec was not clocked, so the page's
// clock and the board's agree) and everything since power-on for the
// WAV download.
class WebAudioTap : public CodecOutput {
 public:
  void output(const StereoFrame& f, uint64_t rate) override;
  void silence(uint64_t frames, uint64_t rate) override;
  // After the codec has been brought up to `now`: fills a stretch in which
  // it made no frame with silence, at its last rate.
  void cover(Time now);
  // The frames made since the last take (all at `rate`).
  struct Chunk {
    uint32_t rate = 0;
    std::vector<StereoFrame> frames;
  };
  std::vector<Chunk> take();
  size_t pending() const;
  uint32_t rate() const { return rate_; }
  const std::vector<StereoFrame>& kept() const { return kept_; }
  uint32_t kept_rate() const { return kept_rate_; }
  uint64_t dropped() const { return dropped_; }
  static constexpr size_t KEEP_MAX = size_t(1) << 25;  // about 36 minutes at 15.6 kHz

 private:
  void add(const StereoFrame& f, uint64_t rate, uint64_t n);
  std::vector<Chunk> chunks_;
  uint32_t rate_ = 0;
  bool made_ = false;  // the codec made frames since the last cover
  Time last_cover_ = 0;
  Time debt_ = 0;  // uncovered virtual time, in frame units times SEC
  std::vector<StereoFrame> kept_;
  uint32_t kept_rate_ = 0;
  uint64_t dropped_ = 0;  // frames not kept (over the limit or at another rate)
};

// The codec's input as the page chooses it, and a copy of every frame the
// codec took, for a replay that hears the same.
class WebInput : public CodecInput {
 public:
  enum Source { Silence, Tone, File, Mic };
  // `outside`: an input the harness already had (--audio-in), or nullptr.
  explicit WebInput(CodecInput* outside);
  StereoFrame frame(uint64_t n, uint64_t rate) override;
  void set(Source s);
  void set_file(Wav wav, uint64_t now_frame);
  void recording_started(uint64_t n);
  // Samples from the page's microphone at `rate`, for the codec at `codec_rate`.
  void push_mic(const std::vector<int16_t>& samples, uint32_t rate, uint32_t codec_rate);
  Source source() const { return source_; }
  static const char* name(Source s);
  // Frames taken from a file or the microphone at some point (a replay
  // needs the captured frames then).
  bool outside_used() const { return outside_used_; }
  // Every frame the codec took, in the order it took them.
  const std::vector<StereoFrame>& captured() const { return captured_; }
  bool capture_complete() const { return !capture_lost_; }
  uint64_t mic_underruns() const { return mic_underruns_; }

 private:
  Source source_;
  CodecInput* outside_;
  std::unique_ptr<InputFeed> file_;
  std::deque<StereoFrame> mic_;
  uint32_t mic_rate_ = 0;
  uint64_t mic_in_ = 0, mic_out_ = 0;
  uint64_t mic_underruns_ = 0;
  bool outside_used_ = false;
  std::vector<StereoFrame> captured_;
  bool capture_lost_ = false;
};

class WebBoard : private BoardView::Listener {
 public:
  WebBoard(HarnessFactory make, Sender send, bool realtime);
  ~WebBoard();
  WebBoard(const WebBoard&) = delete;
  WebBoard& operator=(const WebBoard&) = delete;

  // --- any thread ---------------------------------------------------------------
  void post(Command c);
  std::future<File> fetch(Download d);
  void quit();
  // From a signal handler: only sets a flag the loop looks at often.
  void quit_from_signal() { quit_.store(true); }

  // --- the simulation thread -------------------------------------------------------
  // Runs until quit() or, with a limit, until virtual time reaches it.
  // Returns the CLI's exit status.
  int run(Time limit = TIME_MAX);
  // Carries out the commands and requests queued so far, runs one slice of
  // virtual time and sends what changed, with no pacing (tests).
  void step(Time slice);
  Harness& harness() { return *h_; }
  // The session so far as a scenario; `input_wav` names the file holding
  // the codec's input, needed when input_file() is not empty.
  std::string scenario(const std::string& input_wav = "zorl-session-input.wav");
  File input_file();
  File sound_file();
  WebInput& input() { return *input_; }
  WebAudioTap& tap() { return tap_; }
  bool stopped() const { return !stop_reason_.empty(); }
  // The GDB stub (--gdb), or nullptr: it follows the board across resets
  // from a page, and while it holds the board halted the pages are still
  // answered (their inputs wait for the board to run; a reset hands the
  // board back from the debugger's wait first), and they show that the
  // debugger holds it, why and where.
  void set_debugger(GdbStub* stub);

  // The shortest press and the shortest pause between two presses of one
  // control that the board gets from a page.
  static constexpr Time MIN_HOLD = 80 * MS;
  static constexpr Time MIN_GAP = 40 * MS;
  static constexpr Time REALTIME_SLICE = 5 * MS;
  static constexpr Time MAX_SPEED_SLICE = 20 * MS;
  // How far the virtual clock may fall behind the wall clock before pacing
  // gives up on catching up (a stall does not replay as a burst).
  static constexpr auto MAX_CATCH_UP = std::chrono::milliseconds(100);

 private:
  // What the board tells the pages as it happens.
  void serial(int port, uint8_t byte) override;
  void led(const std::string& which, bool on) override;
  void segs(uint8_t value, const std::string& glyph) override;
  void warning(Time t, const std::string& message, const std::string& func) override;
  void fatal(Time t, const std::string& message) override;
  void halted(Time t, const std::string& reason) override;
  void reset(Time t, const std::string& reason) override;
  void recording_started(uint64_t adc_frame) override;

  void attach();
  void detach();
  // Carries out what the pages asked; while the debugger holds the board
  // (`halted`), a reset (and what came after it) stays queued: drain
  // returns true, and the board is to be handed back.
  bool drain(bool halted = false);
  bool serve_while_halted();
  void debugger_changed(const GdbStub::State& s);
  std::string debugger_json() const;
  void apply(Command& c);
  void answer(Download d, std::promise<File>& p);
  void after_slice();
  void send_status(bool force);
  void send_hello();
  void send_json(const std::string& s) { send_(Outgoing{false, s, false}); }
  void send_screen();
  void flush_serial();
  Time input_time() const;  // when an input arriving now takes effect
  void rebase();

  HarnessFactory make_;
  Sender send_;
  bool realtime_;
  bool paused_ = false;

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Command> inbox_;
  std::deque<std::pair<Download, std::promise<File>>> fetches_;
  std::atomic<bool> quit_{false};

  std::unique_ptr<Harness> h_;
  std::unique_ptr<BoardView> view_;  // of h_
  WebAudioTap tap_;
  std::unique_ptr<WebInput> input_;
  SessionLog log_;
  struct Contacts {
    bool down = false;
    Time since = 0;  // when it was last pressed or released on the board
  };
  std::map<std::string, Contacts> contacts_;
  struct InputChange {
    Time t;
    std::string source;
  };
  std::vector<InputChange> input_changes_;
  Time start_ = 0;
  std::string serial_out_;   // not yet sent
  std::string serial_tail_;  // the last lines, for pages that join
  uint64_t screen_changes_ = ~uint64_t(0);  // the picture last sent (BoardView::picture_changes)
  std::string stop_reason_;  // main returned, the core halted
  GdbStub* gdb_ = nullptr;
  GdbStub::State debugger_;  // as last told
  std::string fatal_;

  using Clock = std::chrono::steady_clock;
  Clock::time_point wall0_, last_status_, last_screen_, ratio_wall_;
  Time virt0_ = 0, ratio_virt_ = 0;
  double ratio_ = 0;
  uint64_t stalls_ = 0;
};

}  // namespace zorl::web
