// Reverse execution for the GDB stub: a ring of snapshots of the whole
// board taken every so often of virtual time while a debugger is attached,
// and a journal of where the debugger held the board since the oldest of
// them. The board runs the same way every time from the same state, so
// going back is loading the nearest earlier snapshot and running forward
// again, stopping where the journal says the debugger stopped it before
// (a stop, or a single step, changes how the core takes its time and its
// interrupts afterwards, so the run again must take the same ones) and
// then at the instruction count wanted.
//
// While the board runs again over what it did once already, the event
// stream and the codec's outputs are muted, up to the furthest point it
// ever reached: nothing the user saw or heard comes twice.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../core/machine.h"

namespace zorl {

struct HistoryOptions {
  // Memory the snapshots may take: the oldest go beyond it (one stays).
  // 0: no reverse execution.
  size_t budget = size_t(256) << 20;
  // Virtual time between two snapshots: going back one instruction runs at
  // most this much again.
  Time every = 500 * MS;
};

class History : private DebugListener {
 public:
  // Where the board stood: its instruction count, and its time (which goes
  // on at one count while the core is clocked off).
  struct Position {
    uint64_t count = 0;
    Time t = 0;
    auto operator<=>(const Position&) const = default;
  };
  // A breakpoint or watchpoint that the board reached, going back.
  struct Hit {
    Position at;
    bool watch = false;
    WatchKind kind = WatchKind::Write;
    uint32_t addr = 0;  // the breakpoint's, or the first byte watched that was touched
  };

  History(Machine& m, HistoryOptions o);
  ~History() override;

  bool enabled() const { return opt_.budget > 0; }
  Position now() const;
  // While the board runs, between slices: a snapshot when one is due, and
  // the outputs back once the board is past where it ever was.
  void between_slices();
  // The debugger holds the board: where it stopped, and how it got there
  // (`step`: a single step, which took an interrupt after it or not; `ran`:
  // whether the instruction ran, a watchpoint may have stopped it first).
  void note_stop(bool step = false, bool take_interrupts = false);
  // The debugger changed the board (a register, memory): what came before
  // cannot be run again. The history starts anew where the board is.
  void restart();

  // The debugger's breakpoints and watchpoints, which a run again takes
  // out (so that the fast-forward skips what it skipped) and puts back.
  void set_points(std::function<void()> lift, std::function<void()> put_back) {
    lift_ = std::move(lift);
    put_back_ = std::move(put_back);
  }

  // One instruction back; false when the history holds nothing before now.
  bool step_back();
  // Back to the last breakpoint or watchpoint the board reached before now
  // (with the points as they are set now); nullopt: none in the history,
  // and the board is at its oldest point.
  std::optional<Hit> continue_back();

  // Snapshots by name (monitor snapshot save|load|list). A load starts the
  // history anew there.
  void save_named(const std::string& name);  // StateError
  bool load_named(const std::string& name);
  std::vector<std::string> list() const;
  // The ring: how many snapshots, the bytes they take, the oldest point.
  size_t snapshots() const { return ring_.size(); }
  size_t bytes() const { return bytes_; }
  std::optional<Position> oldest() const;

 private:
  struct Mark {
    Position at;
    bool step = false;             // reached by a single step from the mark before
    bool take_interrupts = false;  // which then took an interrupt
  };
  struct Entry {
    std::shared_ptr<Snapshot> snap;
    Position at;
    bool barrier = false;  // taken just after a change from outside
  };

  void breakpoint_reached(uint32_t addr) override;
  void watchpoint_reached(WatchKind kind, uint32_t addr, uint32_t pc) override;

  void take(bool barrier = false);
  // The count the board stops at on its way: where the outputs come back,
  // or where a change from outside came.
  void arm_count_stop();
  void account();
  // Loads `e` and runs to `to`, stopping where the journal says; with
  // `record`, the breakpoints and watchpoints stay in and their hits before
  // `to` are kept in hits_.
  void replay(const Entry& e, Position to, bool record);
  void replay_step(const Mark& m, Position from);
  // The present is where a reverse operation left the board: what came
  // after it goes, and the board holds its outputs until it is past the
  // furthest point again.
  void settle();
  void mute(bool on);

  // What changes when anything at all happens to the board: the same
  // between the end of one run and the start of the next, nobody changed
  // the board in between.
  struct Fingerprint {
    uint64_t count = 0, order = 0, events = 0, writes = 0;
    Time t = 0;
    bool operator==(const Fingerprint&) const = default;
  };
  Fingerprint fingerprint() const;

  Machine& m_;
  HistoryOptions opt_;
  uint64_t last_run_ = 0;
  Fingerprint last_fp_;
  std::deque<Entry> ring_;
  // After going back: the snapshots taken just after a change from outside
  // (a key a scenario pressed between two runs) still ahead. The board
  // takes each again when it gets there, as it came the first time.
  std::deque<Entry> ahead_;
  size_t bytes_ = 0;
  std::vector<Mark> marks_;
  Position horizon_;  // the furthest point the board ever reached
  bool muted_ = false;
  std::function<void()> lift_, put_back_;
  std::map<std::string, std::shared_ptr<Snapshot>> named_;
  bool recording_ = false;
  Position record_limit_;
  std::vector<Hit> hits_;
};

}  // namespace zorl
