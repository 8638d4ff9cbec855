#include "history.h"

#include <algorithm>

namespace zorl {

History::History(Machine& m, HistoryOptions o) : m_(m), opt_(o) {}

// (The board runs on without it: no stop of its own may stay.)
History::~History() {
  mute(false);
  m_.cpu().set_count_stop(Cpu::NO_COUNT);
}

History::Position History::now() const {
  Machine& m = const_cast<Machine&>(m_);
  return {m.instructions(), m.now()};
}

void History::mute(bool on) {
  muted_ = on;
  m_.trace().set_muted(on);
}

void History::arm_count_stop() {
  uint64_t at = muted_ ? horizon_.count : Cpu::NO_COUNT;
  if (!ahead_.empty()) at = std::min(at, ahead_.front().at.count);
  m_.cpu().set_count_stop(at);
}

void History::between_slices() {
  Position p = now();
  if (!ahead_.empty() && p.count >= ahead_.front().at.count) {
    Entry e = ahead_.front();
    ahead_.pop_front();
    m_.load_state(*e.snap);
    p = now();
    if (ring_.empty() || ring_.back().at < p) ring_.push_back(e);
    account();
    last_run_ = m_.runs();
    last_fp_ = fingerprint();
    arm_count_stop();
  }
  // (By the count alone: time that passes at one count while the core is
  // clocked off is not worth a stop of its own.)
  if (muted_ && p.count >= horizon_.count) {
    mute(false);
    arm_count_stop();
    // The board stopped here on its way (the count stop): a run again
    // stops here too, and so takes the same way on.
    if (enabled() && (marks_.empty() || marks_.back().at < p))
      marks_.push_back({p, false, false});
  }
  if (p > horizon_) horizon_ = p;
  if (!enabled()) return;
  // The board went back without this history (a snapshot loaded from a
  // scenario or a front end): what it holds is another run's.
  if (!ring_.empty() && p < ring_.back().at) {
    restart();
    return;
  }
  // A run started since the last call: what drives the board may have
  // changed it in between (a key pressed from a scenario), which no run
  // again would do. A snapshot here keeps every run again on one side of it.
  Fingerprint f = fingerprint();
  bool changed = m_.runs() != last_run_ && f != last_fp_ && !ring_.empty();
  last_run_ = m_.runs();
  if (changed) {
    if (ring_.back().at == p) ring_.pop_back();  // taken before the change
    size_t before = ring_.size();
    take(true);
    if (ring_.size() == before) restart();  // nothing to go back to across it
  } else if (ring_.empty() || p.t >= time_add(ring_.back().at.t, opt_.every)) {
    take();
  }
  last_fp_ = fingerprint();
}

History::Fingerprint History::fingerprint() const {
  Machine& m = const_cast<Machine&>(m_);
  return {m.instructions(), m.scheduler().next_order(), m.trace().emitted(),
          m.bus().master_writes(), m.now()};
}

void History::note_stop(bool step, bool take_interrupts) {
  if (!enabled()) return;
  if (ring_.empty()) take();
  Position p = now();
  if (muted_ && p.count >= horizon_.count) {  // a step took the board past it
    mute(false);
    arm_count_stop();
  }
  if (p > horizon_) horizon_ = p;
  if (!marks_.empty() && marks_.back().at == p && !step) return;
  marks_.push_back({p, step, take_interrupts});
  // Behind the furthest point, the run on stops there too, where the
  // outputs come back (a stop there changes nothing).
  arm_count_stop();
}

void History::restart() {
  ring_.clear();
  ahead_.clear();
  marks_.clear();
  bytes_ = 0;
  mute(false);
  arm_count_stop();
  horizon_ = now();
  if (enabled()) take();
}

void History::take(bool barrier) {
  const Snapshot* base = ring_.empty() ? nullptr : ring_.back().snap.get();
  // The pages the board wrote since `base` are known only when the memory
  // was last base's: otherwise every page is copied.
  if (base && base->id != m_.bus().clean_of()) base = nullptr;
  try {
    auto s = m_.save_state(base ? base : nullptr);
    if (!base) m_.bus().mark_clean(s->id);
    ring_.push_back({std::move(s), now(), barrier});
  } catch (const StateError&) {
    return;  // an input on its way: the next slice tries again
  }
  account();
}

// The oldest snapshot holds all its pages; each later one, those it does
// not share with the one before it.
void History::account() {
  auto full = [](const Snapshot& s) {
    size_t n = s.state.size();
    for (auto& p : s.sdram)
      if (p) n += p->size();
    return n;
  };
  for (;;) {
    bytes_ = 0;
    for (size_t i = 0; i < ring_.size(); ++i)
      bytes_ += i == 0 ? full(*ring_[i].snap) : ring_[i].snap->bytes();
    if (bytes_ <= opt_.budget || ring_.size() <= 1) break;
    ring_.pop_front();
  }
  // The journal before the oldest snapshot is of no more use.
  Position first = ring_.front().at;
  marks_.erase(marks_.begin(), std::find_if(marks_.begin(), marks_.end(),
                                            [&](const Mark& k) { return k.at > first; }));
}

std::optional<History::Position> History::oldest() const {
  if (ring_.empty()) return std::nullopt;
  return ring_.front().at;
}

// --- running again -------------------------------------------------------------------

void History::replay_step(const Mark& k, Position from) {
  Cpu& cpu = m_.cpu();
  if (cpu.halted()) return;
  // As the stub's step does it (GdbStub::do_step).
  if (cpu.idle()) {
    Time next = m_.scheduler().next_deadline();
    if (next != TIME_MAX) {
      m_.context().set_now(std::max(m_.now(), next));
      m_.scheduler().run_due(m_.now());
    }
    InterruptLines* lines = cpu.interrupt_lines();
    if (lines && lines->wake_request()) cpu.set_idle(false);
    return;
  }
  // A watchpoint that the instruction would have touched stopped the
  // step before it ran.
  if (k.at.count != from.count) cpu.step();
  m_.scheduler().run_due(m_.now());
  if (k.take_interrupts) cpu.take_interrupts();
}

void History::replay(const Entry& e, Position to, bool record) {
  Cpu& cpu = m_.cpu();
  DebugListener* listener = cpu.debug_listener();
  if (!record && lift_) lift_();
  cpu.set_debug_listener(this);
  recording_ = record;
  record_limit_ = to;
  hits_.clear();
  mute(true);
  m_.suspend_debug_hook(true);
  m_.load_state(*e.snap);
  Position at = e.at;
  for (const Mark& k : marks_) {
    if (k.at <= e.at) continue;
    if (k.at > to) break;
    if (k.step) replay_step(k, at);
    else m_.run_to_count(k.at.count, k.at.t);
    at = now();
  }
  if (now() < to) m_.run_to_count(to.count, to.t);
  m_.suspend_debug_hook(false);
  recording_ = false;
  cpu.set_debug_listener(listener);
  if (!record && put_back_) put_back_();
}

void History::settle() {
  Position p = now();
  std::deque<Entry> later;
  for (; !ring_.empty() && ring_.back().at > p; ring_.pop_back())
    if (ring_.back().barrier) later.push_front(ring_.back());
  ahead_.insert(ahead_.begin(), later.begin(), later.end());
  while (!marks_.empty() && marks_.back().at >= p) marks_.pop_back();
  marks_.push_back({p, false, false});
  account();
  mute(p < horizon_);
  arm_count_stop();
  // The runs again were this history's own, not a change from outside.
  last_run_ = m_.runs();
  last_fp_ = fingerprint();
}

bool History::step_back() {
  Position p = now();
  if (!enabled() || p.count == 0) return false;
  Position to{p.count - 1, 0};
  // The newest snapshot from before that instruction ran.
  auto it = std::find_if(ring_.rbegin(), ring_.rend(), [&](const Entry& e) { return e.at <= to; });
  if (it == ring_.rend()) return false;
  replay(*it, to, false);
  settle();
  return true;
}

std::optional<History::Hit> History::continue_back() {
  Position p = now();
  if (!enabled() || ring_.empty()) return std::nullopt;
  // From the newest snapshot before now back, each stretch run again with
  // the points in, until one of them holds a hit.
  for (size_t i = ring_.size(); i-- > 0;) {
    if (ring_[i].at >= p) continue;
    Entry e = ring_[i];
    replay(e, p, true);
    if (!hits_.empty()) {
      Hit h = hits_.back();
      replay(e, h.at, false);
      settle();
      return h;
    }
    p = e.at;
  }
  replay(ring_.front(), ring_.front().at, false);
  settle();
  return std::nullopt;
}

// The instruction at `addr` of the block the core runs: its count is the
// count charged so far less what the block holds from it on.
void History::breakpoint_reached(uint32_t addr) {
  if (!recording_) return;
  Cpu& cpu = m_.cpu();
  auto [first, end] = cpu.current_block();
  uint32_t width = (cpu.cpsr() & CPSR_T) ? 2 : 4;
  uint64_t rest = addr >= first && addr < end ? (end - addr) / width : 0;
  Time cost = rest * m_.config().cycles_per_instruction * m_.cycle_time();
  Position at{m_.instructions() - rest, m_.now() - cost};
  if (at < record_limit_) hits_.push_back({at, false, WatchKind::Write, addr});
}

void History::watchpoint_reached(WatchKind kind, uint32_t addr, uint32_t pc) {
  if (!recording_) return;
  size_t before = hits_.size();
  breakpoint_reached(pc);
  if (hits_.size() > before) {
    hits_.back().watch = true;
    hits_.back().kind = kind;
    hits_.back().addr = addr;
  }
}

// --- snapshots by name --------------------------------------------------------------

void History::save_named(const std::string& name) { named_[name] = m_.save_state(); }

bool History::load_named(const std::string& name) {
  auto it = named_.find(name);
  if (it == named_.end()) return false;
  m_.load_state(*it->second);
  restart();
  return true;
}

std::vector<std::string> History::list() const {
  std::vector<std::string> out;
  for (auto& [name, s] : named_)
    out.push_back(name + "  " + format_time(s->time) + "  " + std::to_string(s->instructions) +
                  " instructions");
  return out;
}

}  // namespace zorl
