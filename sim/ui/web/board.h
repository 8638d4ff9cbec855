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
#include <memory>
#include <mutex>
#include <optional>
#include <nlohmann/json.hpp>
#include <string>

#include "debug/gdb_stub.h"
#include "harness/harness.h"
#include "harness/logic_analyser.h"
#include "harness/screen.h"
#include "harness/session.h"
#include "harness/sound.h"
#include "harness/view.h"
#include "protocol.h"
#include "spool.h"
#include "ui/pacer.h"

namespace zorl::web {

struct Outgoing {
  bool binary = false;
  std::string data;
  bool droppable = false;  // a screen frame a newer one replaces
  uint64_t to = 0;         // the page it is for (Command::page); 0: every page
};
using Sender = std::function<void(Outgoing)>;
using HarnessFactory = std::function<std::unique_ptr<Harness>()>;

// What the board is built from: the image and media it was started with,
// or what a page loaded in their place (files in the board's own folders).
struct BoardSource {
  std::string elf;                   // empty: the command line's image
  bool media_given = false;          // `media` replaces the command line's
  std::optional<std::string> media;  // the manifest; nullopt: none
  std::string elf_name, media_name;  // what the page shows ("": the command line's)
  bool operator==(const BoardSource&) const = default;
};

// Builds the board. `build` loads the image and the media, and throws
// (InputError) when they cannot be loaded now: a file half written by a
// rebuild, an image the checks refuse; the board before it stays. `setup`
// then gives the new board the command line's options, once the one
// before it is gone (they share outputs such as --audio-out); the first
// board that `build` makes comes set up.
struct BoardMaker {
  std::function<std::unique_ptr<Harness>(const BoardSource&)> build;
  std::function<void(Harness&)> setup;
};

// State: the state saved (one slot per board); SessionStart: the snapshot
// the session's scenario starts from, once the board went back to a state
// its log does not reach (an upload, or a save from before a reset).
enum class Download { Sound, Scenario, ScenarioInput, Screenshot, State, SessionStart };
struct File {
  bool ok = false;
  std::string name, mime;
  std::string body;  // all of it, or what comes before the spool's frames
  // A WAV file's samples, read from the spool as they are sent: its
  // frames [0, spool_frames).
  std::shared_ptr<const FrameSpool> spool;
  uint64_t spool_frames = 0;
  std::string note;   // what the file leaves out, said beside it (empty: nothing)
  std::string error;  // when !ok
  uint64_t size() const { return body.size() + 4 * spool_frames; }
  // The whole file in memory (small files; tests).
  std::string all() const;
};

// The most frames a WAV file holds (its sizes are 32-bit).
constexpr uint64_t WAV_MAX_FRAMES = (0xffffffffull - 36) / 4;

// What the server hands the board, from its own thread: the pages'
// commands, and requests for files, answered later on another thread.
class BoardPort {
 public:
  virtual ~BoardPort() = default;
  virtual void post(Command c) = 0;
  virtual void fetch(Download d, std::function<void(File)> done) = 0;
};

// The codec's line output as the page hears it: chunks for the stream
// (with silence put in where the codec was not clocked, so the page's
// clock and the board's agree) and everything since power-on at the first
// rate it ran at, for the WAV download, kept on disk (FrameSpool) so that
// memory stays flat however long the session.
class WebAudioTap : public CodecOutput {
 public:
  explicit WebAudioTap(uint64_t wav_max_frames = WAV_MAX_FRAMES);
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
  // Everything kept so far, read back (tests; it may be long).
  std::vector<StereoFrame> kept();
  uint64_t kept_frames() const { return spool_->size(); }
  uint32_t kept_rate() const { return kept_rate_; }
  // Frames not kept: made at another rate than the first.
  uint64_t dropped() const { return dropped_; }
  // The WAV file of what was kept, and what it leaves out in its note.
  File wav_file();
  // What that file would leave out now (empty: nothing).
  std::string note() const;
  // The loudest sample of each channel since the last take (the page's meter).
  StereoFrame take_peak();

 private:
  void add(const StereoFrame& f, uint64_t rate, uint64_t n);
  std::vector<Chunk> chunks_;
  uint32_t rate_ = 0;
  bool made_ = false;  // the codec made frames since the last cover
  Time last_cover_ = 0;
  Time debt_ = 0;  // uncovered virtual time, in frame units times SEC
  std::shared_ptr<FrameSpool> spool_;
  uint64_t wav_max_;
  uint32_t kept_rate_ = 0;
  uint64_t dropped_ = 0;
  StereoFrame peak_;
};

// The codec's input as the page chooses it, and, from the first time it is
// a file or the microphone on, a copy of every frame the codec took by its
// index (counted from that moment's frame), for a replay that hears the
// same: a replay asks for frames where its own runs end, not where the
// live run's slices did, so only the index is common to both.
class WebInput : public CodecInput {
 public:
  enum Source { Silence, Tone, File, Mic };
  // `outside`: an input the harness already had (--audio-in), or nullptr.
  explicit WebInput(CodecInput* outside, uint64_t wav_max_frames = WAV_MAX_FRAMES);
  StereoFrame frame(uint64_t n, uint64_t rate) override;
  // From `t` of virtual time on, with the codec's frame `now_frame` next.
  void set(Source s, uint64_t now_frame, Time t);
  void set_file(Wav wav, uint64_t now_frame, Time t);
  // Keeps every frame from frame `n` on, the codec's next one at `t`
  // (once: later calls do nothing).
  void capture_from(uint64_t n, Time t);
  void recording_started(uint64_t n);
  // Samples from the page's microphone at `rate`, for the codec at `codec_rate`.
  void push_mic(const std::vector<int16_t>& samples, uint32_t rate, uint32_t codec_rate);
  Source source() const { return source_; }
  static const char* name(Source s);
  // The input was a file or the microphone at some point: a replay needs
  // the captured frames, from capture_time() on.
  bool outside_used() const { return capturing_; }
  Time capture_time() const { return capture_t_; }
  // Every frame captured by index, silence where the codec took none
  // (tests; it may be long).
  std::vector<StereoFrame> captured();
  // The WAV file of the captured frames at `rate`.
  zorl::web::File wav_file(uint32_t rate);
  // All of it can be given to a replay (kept whole, and no longer than a
  // WAV file zorl-sim reads).
  bool capture_complete() const;
  uint64_t mic_underruns() const { return mic_underruns_; }

 private:
  Source source_;
  CodecInput* outside_;
  std::unique_ptr<InputFeed> file_;
  std::deque<StereoFrame> mic_;
  uint32_t mic_rate_ = 0;
  uint64_t mic_in_ = 0, mic_out_ = 0;
  uint64_t mic_underruns_ = 0;
  bool capturing_ = false;
  uint64_t origin_ = 0;  // the codec's frame that is the first one captured
  Time capture_t_ = 0;
  std::shared_ptr<FrameSpool> captured_;
  uint64_t wav_max_;
};

class LoadFolder;

class WebBoard : public BoardPort, private BoardView::Listener {
 public:
  WebBoard(BoardMaker make, Sender send, bool realtime);
  // A board that loads only the one image and media `make` builds.
  WebBoard(HarnessFactory make, Sender send, bool realtime);
  ~WebBoard();
  WebBoard(const WebBoard&) = delete;
  WebBoard& operator=(const WebBoard&) = delete;

  // --- any thread ---------------------------------------------------------------
  void post(Command c) override;
  void fetch(Download d, std::function<void(File)> done) override;
  void quit();
  // From a signal handler: only sets a flag the loop looks at often.
  void quit_from_signal() {
    quit_.store(true);
    pacer_.wake();
  }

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
  // Replaces the board with one built from `next`; false, with the reason,
  // when it cannot be built (the board before it runs on).
  bool rebuild(const BoardSource& next, std::string* why);
  void load(const LoadRequest& r, const std::function<void(bool, const std::string&)>& done);
  // A reason for the page: the board's own folders (and `also`) left out
  // of the paths.
  std::string for_page(std::string why, const LoadFolder* also = nullptr) const;
  nlohmann::json source_json() const;
  File answer(Download d);
  void after_slice();
  void send_status(bool force);
  // "waiting" (for the left push button, the player's start), "running",
  // "paused", "returned" (main did), "fatal" (the fatal-error stop), "halted".
  const char* state() const;
  // The sound made so far goes to the pages; `last`: and the stream stops.
  void send_sound(bool last);
  void end_stream();
  // Runs `slice` of virtual time and sends what changed.
  void advance(Time slice);
  // The screen's text, when it changed (force: now, whatever it is).
  void send_screen_text(bool force);
  // The whole board, to one page that joins (its Command::page) or to
  // every page (0).
  void send_hello(uint64_t page);
  nlohmann::json status_json();
  void send_json(const std::string& s, uint64_t to = 0) { send_(Outgoing{false, s, false, to}); }
  void send_screen();
  void flush_serial();
  // The open panels' contents, a few times a second (nothing while none is
  // open): the registers of each block a page shows, read without side
  // effects, and the logic analyser's last span.
  void send_panels(bool force = false);
  Time input_time() const;  // when an input arriving now takes effect
  void rebase();

  BoardMaker make_;
  BoardSource source_;
  // The folders of what pages loaded, while the board is built from them.
  std::shared_ptr<LoadFolder> elf_folder_, media_folder_;
  Sender send_;
  double speed_;  // times real time; 0: flat out
  bool paused_ = false;
  // The sound is streamed to the pages: in real time only.
  bool streamed() const { return speed_ == 1 && !paused_; }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Command> inbox_;
  std::deque<std::pair<Download, std::function<void(File)>>> fetches_;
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
    size_t chunk;  // the session log's marks before it
  };
  std::vector<InputChange> input_changes_;

  // --- the saved state ------------------------------------------------------------
  // One slot per board: the snapshot and what the web board keeps beside
  // the board's own state at that moment. It stays across a reset (a
  // snapshot of another image is refused when restored).
  struct Saved {
    std::vector<uint8_t> bytes;
    Time t = 0;
    std::map<std::string, Contacts> contacts;
    bool started = false;
    std::string stop_reason;
    // Its name in the session's scenario, which makes it again where the
    // save was ("": the log since the last reset does not reach it).
    std::string file;
  };
  std::optional<Saved> saved_;
  // The session's log starts from this snapshot (empty: from power-on).
  std::vector<uint8_t> session_start_;
  uint64_t restores_ = 0;  // since the log started
  // An input the page scheduled is on the board's queue until it lands,
  // and a snapshot cannot be taken before: saves and restores wait for it.
  Time inputs_until_ = 0;
  bool inputs_scheduled_ = false;
  void scheduled(Time t);
  bool input_in_flight() const;
  struct StateOp {
    enum What { Save, Restore, Upload } what;
    std::vector<uint8_t> bytes;  // Upload
    std::string name;            // Upload: as the page names it
    std::function<void(bool, const std::string&)> done;
  };
  std::deque<StateOp> state_ops_;
  void state_op(StateOp op);
  void run_state_ops();
  void fail_state_ops(const std::string& why);
  void carry_out(StateOp& op);
  void save_state();
  // Puts the board in the state of `bytes` (from the slot, or nullptr);
  // false, with the reason, when it is refused (the board runs on as it was).
  bool restore_state(const std::vector<uint8_t>& bytes, const Saved* from, std::string* why);
  void send_state_note(const std::string& what, const std::string& message, bool ok);
  Time start_ = 0;
  std::string serial_out_;   // not yet sent
  std::string serial_tail_;  // the last lines, for pages that join
  uint64_t screen_changes_ = ~uint64_t(0);  // the picture last sent (BoardView::picture_changes)
  std::string stop_reason_;  // main returned, the core halted
  GdbStub* gdb_ = nullptr;
  GdbStub::State debugger_;  // as last told
  std::string fatal_;
  bool started_ = false;    // the left push button was pressed since power-on
  std::unique_ptr<ScreenReader> reader_;  // nullptr: the image has no font to read with
  uint64_t text_changes_ = ~uint64_t(0);  // the picture whose text was last sent
  std::string screen_text_;
  bool streaming_ = false;  // sound went out since the stream last stopped
  std::map<uint64_t, PanelChoice> panels_;  // the pages with panels open
  // Made when a page first opens the analyser on this board; while no
  // page has it open it records nothing.
  std::unique_ptr<LogicAnalyser> analyser_;

  using Clock = std::chrono::steady_clock;
  // Virtual time to the wall clock; a page's message wakes it.
  RealTimePacer pacer_{0, Time(std::chrono::nanoseconds(MAX_CATCH_UP).count()) * NS};
  RealTimePacer::Work last_{};  // what the board did in its last stretch
  Clock::time_point last_status_, last_screen_, last_text_, ratio_wall_, last_panels_;
  Time ratio_virt_ = 0;
  double ratio_ = 0;
  uint64_t stalls_ = 0;
};

}  // namespace zorl::web
