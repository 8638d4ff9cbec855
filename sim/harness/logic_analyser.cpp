#include "logic_analyser.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <queue>

#include "../core/register_names.h"
#include "harness.h"

namespace zorl {

namespace {

enum class Kind { Line, SerialTx, SerialRx, Sclk, Lrck, Sdo, Sdi, Codeclk, Segs };

struct SignalInfo {
  const char* name;
  Kind kind;
  int index;  // which UART, line or pin
};

// Every signal, in the file's order.
const SignalInfo SIGNALS[] = {
    {"uart0.txd", Kind::SerialTx, 0}, {"uart0.rxd", Kind::SerialRx, 0},
    {"uart1.txd", Kind::SerialTx, 1}, {"uart1.rxd", Kind::SerialRx, 1},
    {"l3.data", Kind::Line, 0},       {"l3.mode", Kind::Line, 1},
    {"l3.clock", Kind::Line, 2},      {"iis.sclk", Kind::Sclk, 0},
    {"iis.lrck", Kind::Lrck, 0},      {"iis.sdo", Kind::Sdo, 0},
    {"iis.sdi", Kind::Sdi, 0},        {"iis.codeclk", Kind::Codeclk, 0},
    {"keypad.any_key", Kind::Line, 3}, {"eint.pg0", Kind::Line, 4},
    {"eint.pg1", Kind::Line, 5},      {"eint.pg2", Kind::Line, 6},
    {"eint.pg3", Kind::Line, 7},      {"eint.pg4", Kind::Line, 8},
    {"eint.pg5", Kind::Line, 9},      {"eint.pg6", Kind::Line, 10},
    {"eint.pg7", Kind::Line, 11},     {"leds.left", Kind::Line, 12},
    {"leds.right", Kind::Line, 13},   {"segs.value", Kind::Segs, 0},
    {"timers.tout0", Kind::Line, 14}, {"timers.tout1", Kind::Line, 15},
    {"timers.tout2", Kind::Line, 16}, {"timers.tout3", Kind::Line, 17},
    {"timers.tout4", Kind::Line, 18},
};
constexpr size_t SIGNAL_COUNT = sizeof SIGNALS / sizeof SIGNALS[0];
constexpr int LINE_COUNT = 19;

// One channel slot on the audio port, as the far end heard it.
struct Slot {
  Time t = 0, period = 0;
  uint16_t tx = 0, rx = 0;
  bool lrck = false;
  uint8_t sclks = 16;  // bit clock periods in the slot
  uint8_t bits = 16;   // data bits in the slot
  bool msb_justified = false;
};

struct Change {
  Time t;
  uint32_t value;
};

}  // namespace

struct LogicAnalyser::State {
  Time from = 0, to = TIME_MAX;
  std::vector<bool> wanted = std::vector<bool>(SIGNAL_COUNT);

  // Lines: the level at the start and every change after it.
  bool line_initial[LINE_COUNT] = {};
  std::vector<Change> lines[LINE_COUNT];
  std::vector<SerialFrame> frames[2][2];  // [uart][0 tx, 1 rx]
  std::vector<Slot> slots;
  std::vector<Change> codeclk_hz;  // the clock's rate from each time on
  uint8_t segs_initial = 0;
  std::vector<Change> segs;

  bool in_window(Time t) const { return t < to; }
  void line_changed(int i, Time t, bool level) {
    if (t < from) line_initial[i] = level;
    else if (in_window(t)) lines[i].push_back({t, level});
  }
};

namespace {

// A signal's changes in time order, drawn from what was recorded.
class Gen {
 public:
  virtual ~Gen() = default;
  virtual bool next(Change& c) = 0;
};

class ListGen : public Gen {
 public:
  explicit ListGen(const std::vector<Change>& l) : l_(l) {}
  bool next(Change& c) override {
    if (i_ >= l_.size()) return false;
    c = l_[i_++];
    return true;
  }

 private:
  const std::vector<Change>& l_;
  size_t i_ = 0;
};

// A serial line: idle high, each frame's bits one bit time apart.
class SerialGen : public Gen {
 public:
  explicit SerialGen(const std::vector<SerialFrame>& f) : f_(f) {}
  bool next(Change& c) override {
    while (i_ < f_.size()) {
      const SerialFrame& fr = f_[i_];
      unsigned n = fr.format.bits();
      if (bit_ >= n) {
        ++i_;
        bit_ = 0;
        continue;
      }
      unsigned b = bit_++;
      c = {fr.start + Time(b) * fr.format.bit, level(fr, b)};
      return true;
    }
    return false;
  }

 private:
  static uint32_t level(const SerialFrame& f, unsigned b) {
    const SerialFormat& fm = f.format;
    if (b == 0) return 0;  // start bit
    if (b <= fm.data_bits) return f.value >> (b - 1) & 1;
    if (fm.parity != Parity::None && b == fm.data_bits + 1) {
      unsigned ones = __builtin_popcount(f.value & ((1u << fm.data_bits) - 1));
      switch (fm.parity) {
        case Parity::Odd: return (ones & 1) ? 0 : 1;
        case Parity::Even: return ones & 1;
        case Parity::Mark: return 1;
        default: return 0;
      }
    }
    return 1;  // stop bits
  }
  const std::vector<SerialFrame>& f_;
  size_t i_ = 0;
  unsigned bit_ = 0;
};

// The audio port's lines, slot by slot. Every slot starts with a falling
// bit clock edge and the word clock's level; data changes on falling edges
// and is valid at rising ones.
class SlotGen : public Gen {
 public:
  SlotGen(const std::vector<Slot>& s, Kind k) : s_(s), k_(k) {}
  bool next(Change& c) override {
    while (i_ < s_.size()) {
      const Slot& sl = s_[i_];
      unsigned edges = k_ == Kind::Lrck ? 1 : k_ == Kind::Sclk ? 2u * sl.sclks : sl.sclks;
      if (e_ >= edges) {
        ++i_;
        e_ = 0;
        continue;
      }
      unsigned e = e_++;
      Time half = sl.period / (2 * sl.sclks);
      switch (k_) {
        case Kind::Lrck: c = {sl.t, sl.lrck}; break;
        case Kind::Sclk: c = {sl.t + Time(e) * half, e & 1}; break;
        default: c = {sl.t + Time(e) * 2 * half, data_bit(e)}; break;
      }
      return true;
    }
    return false;
  }

 private:
  uint32_t word(const Slot& sl) const { return k_ == Kind::Sdo ? sl.tx : sl.rx; }
  // Bit `j` of a slot's word, MSB first; 0 past its data bits.
  uint32_t bit(const Slot& sl, unsigned j) const {
    uint32_t w = sl.bits == 16 ? word(sl) : word(sl) & 0xff;
    return j < sl.bits ? (w >> (sl.bits - 1 - j)) & 1 : 0;
  }
  // What the data line carries from the falling edge `k` of the current slot.
  uint32_t data_bit(unsigned k) const {
    const Slot& sl = s_[i_];
    if (sl.msb_justified) return bit(sl, k);
    if (k > 0) return bit(sl, k - 1);
    // The IIS-compatible format sends a word's last bit in the next slot's
    // first bit clock period.
    if (i_ == 0) return 0;
    const Slot& prev = s_[i_ - 1];
    bool adjacent = prev.t + prev.period == sl.t;
    return adjacent ? bit(prev, prev.sclks - 1u) : 0;
  }
  const std::vector<Slot>& s_;
  Kind k_;
  size_t i_ = 0;
  unsigned e_ = 0;
};

// A free-running clock at the rates recorded, up to `end`.
class ClockGen : public Gen {
 public:
  ClockGen(const std::vector<Change>& rates, Time end) : r_(rates), end_(end) {}
  bool next(Change& c) override {
    while (i_ < r_.size()) {
      const Change& r = r_[i_];
      Time until = i_ + 1 < r_.size() ? r_[i_ + 1].t : end_;
      if (r.value == 0) {
        ++i_;
        k_ = 0;
        if (level_) {
          level_ = false;
          c = {r.t, 0};
          return true;
        }
        continue;
      }
      // Each edge from its own product, so that no rounding adds up.
      Time t = r.t + Time((unsigned __int128)k_ * SEC / (2 * r.value));
      if (t >= until) {
        ++i_;
        k_ = 0;
        continue;
      }
      ++k_;
      level_ = !level_;
      c = {t, level_};
      return true;
    }
    return false;
  }

 private:
  const std::vector<Change>& r_;
  Time end_;
  size_t i_ = 0;
  uint64_t k_ = 0;
  bool level_ = false;
};

std::string vcd_id(size_t i) {
  std::string id;
  do {
    id += char('!' + i % 94);
    i /= 94;
  } while (i);
  return id;
}

}  // namespace

const std::vector<std::string>& LogicAnalyser::all_signals() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> n;
    for (const SignalInfo& s : SIGNALS) n.push_back(s.name);
    return n;
  }();
  return names;
}

// The taps and subscriptions, undone when the analyser goes.
struct LogicAnalyser::Hooks {
  // Stands between a UART and the terminal at the other end, recording each
  // frame on its way.
  struct SerialTap : SerialLink {
    SerialLink* next = nullptr;
    std::vector<SerialFrame>* log = nullptr;
    const LogicAnalyser::State* s = nullptr;
    void frame(const SerialFrame& f) override {
      Time end = f.start + Time(f.format.bits()) * f.format.bit;
      if (end >= s->from && s->in_window(f.start)) log->push_back(f);
      if (next) next->frame(f);
    }
  };
  
  // Stands between the IIS and the codec, recording each slot. The slots'
  // shape (bit clock, data bits) is IISMOD's, which it learns from the
  // writes to it as the block's access observer: peeking at it from inside
  // the block's own slot delivery would bring the slots up to date again
  // in the middle of it. The observer that was there goes on hearing
  // every access.
  struct IisTap : IisLink, AccessObserver {
    IisLink* next = nullptr;
    LogicAnalyser::State* s = nullptr;
    Iis* iis = nullptr;
    Context* ctx = nullptr;
    AccessObserver* chained = nullptr;
    unsigned mod_index = 0;
    uint32_t mod = 0;
    IisFormat fmt;
  
    void register_access(const RegisterDevice& b, const RegisterAccess& a) override {
      if (a.write && !a.ignored && a.reg == mod_index) mod = a.after;
      if (chained) chained->register_access(b, a);
    }
    Slot shape(Time t, bool lrck) const {
      const Reg& r = iis->registers()[mod_index];
      uint32_t v = mod;
      static const uint8_t SCLKS[4] = {8, 16, 24, 16};  // 16, 32, 48 fs (3: reserved)
      Slot sl;
      sl.t = t;
      sl.period = fmt.frame_rate ? SEC / (2 * fmt.frame_rate) : 0;
      sl.lrck = lrck;
      sl.sclks = SCLKS[r.field("BITCLK").get(v)];
      sl.bits = r.field("BITS16").get(v) ? 16 : 8;
      sl.msb_justified = fmt.msb_justified;
      return sl;
    }
    bool wanted(Time t, Time period) const { return t + period >= s->from && s->in_window(t); }
  
    void format(const IisFormat& f) override {
      fmt = f;
      Time now = ctx->now();
      if (s->in_window(now)) {
        if (now < s->from) s->codeclk_hz.clear();  // only the rate at the window's start counts
        s->codeclk_hz.push_back({std::max(now, s->from), uint32_t(f.codeclk_hz)});
      }
      if (next) next->format(f);
    }
    int16_t slot(Time t, bool lrck, int16_t tx, bool tx_valid) override {
      int16_t rx = next ? next->slot(t, lrck, tx, tx_valid) : 0;
      Slot sl = shape(t, lrck);
      if (wanted(t, sl.period)) {
        sl.tx = tx_valid ? uint16_t(tx) : 0;
        sl.rx = uint16_t(rx);
        s->slots.push_back(sl);
      }
      return rx;
    }
    void idle_slots(Time t, Time period, uint64_t n, bool lrck) override {
      if (next) next->idle_slots(t, period, n, lrck);
      // Only the slots inside the window are kept.
      uint64_t first = t >= s->from || period == 0 ? 0 : (s->from - t) / period;
      if (first > 0) --first;
      for (uint64_t i = first; i < n; ++i) {
        Time at = t + Time(i) * period;
        if (!s->in_window(at)) break;
        Slot sl = shape(at, lrck ^ bool(i & 1));
        sl.period = period;
        if (wanted(at, period)) s->slots.push_back(sl);
      }
    }
  };

  SerialTap tx[2], rx[2];
  IisTap iis;
  int trace_handle = 0;
};

LogicAnalyser::LogicAnalyser(Harness& h, const VcdOptions& opt)
    : h_(h), opt_(opt), s_(std::make_shared<State>()), hooks_(std::make_unique<Hooks>()) {
  s_->from = opt.from;
  s_->to = opt.to;
  // The signal list.
  std::string list = opt.signals.empty() ? "all-but-codeclk" : opt.signals;
  size_t start = 0;
  for (;;) {
    size_t comma = list.find(',', start);
    std::string name = list.substr(start, comma == std::string::npos ? comma : comma - start);
    bool found = false;
    for (size_t i = 0; i < SIGNAL_COUNT; ++i) {
      std::string n = SIGNALS[i].name;
      // The codec's clock (millions of edges a second) only by its name or "all".
      bool clock = n == "iis.codeclk";
      bool match = name == "all" || n == name ||
                   (!clock && (n.substr(0, n.find('.')) == name || name == "all-but-codeclk"));
      if (match) s_->wanted[i] = found = true;
    }
    if (!found) {
      std::string names;
      for (const SignalInfo& s : SIGNALS) names += std::string(names.empty() ? "" : ",") + s.name;
      throw InputError("no signal named '" + name + "' (there are " + names +
                       "; a group by its first part, such as uart0 or iis; or all)");
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }

  S3cev40& hw = h.board().hw();
  Context& ctx = h.machine().context();
  Hooks* hooks = hooks_.get();
  auto wants = [&](Kind k, int index) {
    for (size_t i = 0; i < SIGNAL_COUNT; ++i)
      if (s_->wanted[i] && SIGNALS[i].kind == k && SIGNALS[i].index == index) return true;
    return false;
  };

  Line* lines[LINE_COUNT] = {&hw.codec.l3_data, &hw.codec.l3_mode, &hw.codec.l3_clock,
                             &hw.keypad.any_key};
  for (int pin = 0; pin < 8; ++pin) lines[4 + pin] = &hw.chip.ports.level_line(PORT_G, pin);
  lines[12] = &hw.leds.left;
  lines[13] = &hw.leds.right;
  // The pins PE3..PE7, which carry TOUT0..TOUT4 when their function says so.
  for (int n = 0; n < 5; ++n) lines[14 + n] = &hw.chip.tout_pins[size_t(n)];
  for (int i = 0; i < LINE_COUNT; ++i) {
    if (!wants(Kind::Line, i)) continue;
    s_->line_initial[i] = lines[i]->level();
    std::shared_ptr<State> s = s_;
    lines[i]->on_change([s, i, &ctx](bool level) { s->line_changed(i, ctx.now(), level); });
  }

  Uart* uarts[2] = {&hw.chip.uart0, &hw.chip.uart1};
  SerialHost* hosts[2] = {&hw.serial0, &hw.serial1};
  for (int u = 0; u < 2; ++u) {
    if (wants(Kind::SerialTx, u)) {
      hooks->tx[u].next = hosts[u];
      hooks->tx[u].log = &s_->frames[u][0];
      hooks->tx[u].s = s_.get();
      uarts[u]->connect(&hooks->tx[u]);
    }
    if (wants(Kind::SerialRx, u)) {
      hooks->rx[u].next = uarts[u];
      hooks->rx[u].log = &s_->frames[u][1];
      hooks->rx[u].s = s_.get();
      hosts[u]->connect(&hooks->rx[u]);
    }
  }

  if (wants(Kind::Sclk, 0) || wants(Kind::Lrck, 0) || wants(Kind::Sdo, 0) ||
      wants(Kind::Sdi, 0) || wants(Kind::Codeclk, 0)) {
    Hooks::IisTap& t = hooks->iis;
    t.next = &hw.codec;
    t.s = s_.get();
    t.iis = &hw.chip.iis;
    t.ctx = &ctx;
    Iis& iis = hw.chip.iis;
    t.mod_index = unsigned(iis.registers().index_of(iis.registers().named("IISMOD")));
    iis.sync();  // what went before is the codec's alone
    t.mod = iis.peek_reg(t.mod_index);
    t.chained = iis.access_observer();
    iis.set_access_observer(&t);
    iis.connect(&t);  // tells the tap (and through it the codec) the format
  }

  if (wants(Kind::Segs, 0)) {
    s_->segs_initial = hw.segs.value();
    std::shared_ptr<State> s = s_;
    hooks->trace_handle = ctx.trace().subscribe([s](const TraceEvent& e) {
      if (e.type != "segs") return;
      auto v = uint8_t(e.get_int("value"));
      if (e.t < s->from) s->segs_initial = v;
      else if (s->in_window(e.t)) s->segs.push_back({e.t, v});
    });
  }
}

LogicAnalyser::~LogicAnalyser() {
  Hooks& k = *hooks_;
  S3cev40& hw = h_.board().hw();
  Uart* uarts[2] = {&hw.chip.uart0, &hw.chip.uart1};
  SerialHost* hosts[2] = {&hw.serial0, &hw.serial1};
  for (int u = 0; u < 2; ++u) {
    if (k.tx[u].log) uarts[u]->connect(hosts[u]);
    if (k.rx[u].log) hosts[u]->connect(uarts[u]);
  }
  if (k.iis.iis) {
    hw.chip.iis.sync();
    hw.chip.iis.connect(&hw.codec);
    hw.chip.iis.set_access_observer(k.iis.chained);
  }
  if (k.trace_handle) h_.machine().context().trace().unsubscribe(k.trace_handle);
}

void LogicAnalyser::record_from(Time from) {
  State& s = *s_;
  if (hooks_->iis.iis) h_.board().hw().chip.iis.sync();
  // Each line's level at `from`, and its changes from there on.
  auto trim = [from](std::vector<Change>& l, auto& initial) {
    size_t keep = 0;
    while (keep < l.size() && l[keep].t < from)
      initial = static_cast<std::remove_reference_t<decltype(initial)>>(l[keep++].value);
    l.erase(l.begin(), l.begin() + std::ptrdiff_t(keep));
  };
  for (int i = 0; i < LINE_COUNT; ++i) trim(s.lines[i], s.line_initial[i]);
  trim(s.segs, s.segs_initial);
  for (auto& u : s.frames)
    for (auto& d : u)
      std::erase_if(d, [from](const SerialFrame& f) {
        return f.start + Time(f.format.bits()) * f.format.bit < from;
      });
  std::erase_if(s.slots, [from](const Slot& sl) { return sl.t + sl.period < from; });
  if (s.codeclk_hz.size() > 1) {
    size_t last = 0;
    while (last + 1 < s.codeclk_hz.size() && s.codeclk_hz[last + 1].t <= from) ++last;
    s.codeclk_hz.erase(s.codeclk_hz.begin(), s.codeclk_hz.begin() + std::ptrdiff_t(last));
  }
  s.from = from;
  s.to = TIME_MAX;
}

std::vector<LogicAnalyser::Wave> LogicAnalyser::window(Time from, Time to, size_t max_changes) {
  if (hooks_->iis.iis) h_.board().hw().chip.iis.sync();
  State& s = *s_;
  for (auto& u : s.frames)
    for (auto& d : u)
      std::stable_sort(d.begin(), d.end(),
                       [](const SerialFrame& a, const SerialFrame& b) { return a.start < b.start; });
  std::vector<Wave> out;
  for (size_t i = 0; i < SIGNAL_COUNT; ++i) {
    if (!s.wanted[i]) continue;
    const SignalInfo& si = SIGNALS[i];
    Wave w;
    w.name = si.name;
    w.width = si.kind == Kind::Segs ? 8 : 1;
    w.initial = si.kind == Kind::Line ? s.line_initial[si.index]
                : si.kind == Kind::Segs ? s.segs_initial
                : si.kind == Kind::SerialTx || si.kind == Kind::SerialRx || si.kind == Kind::Sclk ? 1 : 0;
    std::unique_ptr<Gen> g;
    switch (si.kind) {
      case Kind::Line: g = std::make_unique<ListGen>(s.lines[si.index]); break;
      case Kind::SerialTx: g = std::make_unique<SerialGen>(s.frames[si.index][0]); break;
      case Kind::SerialRx: g = std::make_unique<SerialGen>(s.frames[si.index][1]); break;
      case Kind::Codeclk: g = std::make_unique<ClockGen>(s.codeclk_hz, to); break;
      case Kind::Segs: g = std::make_unique<ListGen>(s.segs); break;
      default: g = std::make_unique<SlotGen>(s.slots, si.kind); break;
    }
    uint32_t value = w.initial;
    for (Change c; g->next(c) && c.t < to;) {
      if (c.value == value) continue;
      value = c.value;
      if (c.t < from) w.initial = value;
      else if (w.changes.size() < max_changes) w.changes.emplace_back(c.t, value);
      else w.more = true;
    }
    out.push_back(std::move(w));
  }
  record_from(from);
  return out;
}

std::vector<std::string> LogicAnalyser::signals() const {
  std::vector<std::string> out;
  for (size_t i = 0; i < SIGNAL_COUNT; ++i)
    if (s_->wanted[i]) out.push_back(SIGNALS[i].name);
  return out;
}

std::string LogicAnalyser::write() {
  Time now = h_.now();
  // The audio port's slots reach the codec (and the tap) lazily.
  if (hooks_->iis.iis) h_.board().hw().chip.iis.sync();
  Time end = std::min(now, s_->to);
  std::sort(s_->slots.begin(), s_->slots.end(),
            [](const Slot& a, const Slot& b) { return a.t < b.t; });
  // A slot lasts until the next one starts (the frame rate the format
  // gives is rounded), so that no edge of one falls after the next's start.
  for (size_t i = 0; i + 1 < s_->slots.size(); ++i) {
    Slot& sl = s_->slots[i];
    Time gap = s_->slots[i + 1].t - sl.t;
    if (gap < sl.period) sl.period = gap;
  }
  for (auto& u : s_->frames)
    for (auto& d : u)
      std::stable_sort(d.begin(), d.end(),
                       [](const SerialFrame& a, const SerialFrame& b) { return a.start < b.start; });

  struct Sig {
    size_t info;
    int width;
    uint32_t initial;
    std::string id;
  };
  std::vector<Sig> sigs;
  std::vector<Change> line_lists[LINE_COUNT];
  auto make_gens = [&](std::vector<std::unique_ptr<Gen>>& gens) {
    gens.clear();
    for (const Sig& sg : sigs) {
      const SignalInfo& si = SIGNALS[sg.info];
      switch (si.kind) {
        case Kind::Line: gens.push_back(std::make_unique<ListGen>(s_->lines[si.index])); break;
        case Kind::SerialTx: gens.push_back(std::make_unique<SerialGen>(s_->frames[si.index][0])); break;
        case Kind::SerialRx: gens.push_back(std::make_unique<SerialGen>(s_->frames[si.index][1])); break;
        case Kind::Sclk:
        case Kind::Lrck:
        case Kind::Sdo:
        case Kind::Sdi: gens.push_back(std::make_unique<SlotGen>(s_->slots, si.kind)); break;
        case Kind::Codeclk: gens.push_back(std::make_unique<ClockGen>(s_->codeclk_hz, end)); break;
        case Kind::Segs: gens.push_back(std::make_unique<ListGen>(s_->segs)); break;
      }
    }
  };
  for (size_t i = 0; i < SIGNAL_COUNT; ++i) {
    if (!s_->wanted[i]) continue;
    const SignalInfo& si = SIGNALS[i];
    uint32_t initial = si.kind == Kind::Line     ? s_->line_initial[si.index]
                       : si.kind == Kind::Segs   ? s_->segs_initial
                       : si.kind == Kind::SerialTx || si.kind == Kind::SerialRx ? 1
                       : si.kind == Kind::Sclk ? 1
                                               : 0;
    sigs.push_back({i, si.kind == Kind::Segs ? 8 : 1, initial, vcd_id(sigs.size())});
  }

  // Every change of every signal in time order (a signal's own changes in
  // its order), through `out`; the values before the window's start fold
  // into the initial ones.
  auto merge = [&](const std::function<void(Time, size_t, uint32_t)>& out,
                   std::vector<uint32_t>& value, const std::function<void()>& at_start) {
    bool started = false;
    std::vector<std::unique_ptr<Gen>> gens;
    make_gens(gens);
    using Item = std::pair<Time, size_t>;
    std::priority_queue<Item, std::vector<Item>, std::greater<Item>> q;
    std::vector<Change> head(gens.size());
    for (size_t i = 0; i < gens.size(); ++i)
      if (gens[i]->next(head[i])) q.push({head[i].t, i});
    while (!q.empty()) {
      size_t i = q.top().second;
      q.pop();
      Change c = head[i];
      if (c.t >= end) continue;  // this signal is done
      if (c.value != value[i]) {
        if (c.t >= s_->from && !started) {
          started = true;
          at_start();
        }
        value[i] = c.value;
        if (c.t >= s_->from) out(c.t, i, c.value);
      }
      if (gens[i]->next(head[i])) q.push({head[i].t, i});
    }
    if (!started) at_start();
  };
  auto initial_values = [&] {
    std::vector<uint32_t> v;
    for (const Sig& sg : sigs) v.push_back(sg.initial);
    return v;
  };
  auto ns = [](Time t) { return (t + NS / 2) / NS; };
  auto value_text = [&](size_t i, uint32_t v) {
    std::string s;
    if (sigs[i].width == 1) return std::string(1, v ? '1' : '0') + sigs[i].id + "\n";
    s = "b";
    for (int b = sigs[i].width - 1; b >= 0; --b) s += (v >> b & 1) ? '1' : '0';
    return s + " " + sigs[i].id + "\n";
  };

  // First the size, and what each signal costs.
  uint64_t bytes = 0, last_ns = UINT64_MAX;
  std::vector<uint64_t> count(sigs.size());
  {
    std::vector<uint32_t> v = initial_values();
    merge([&](Time t, size_t i, uint32_t val) {
      uint64_t n = ns(t);
      if (n != last_ns) bytes += 2 + std::to_string(n).size();
      last_ns = n;
      bytes += value_text(i, val).size();
      ++count[i];
    }, v, [] {});
  }
  if (bytes > opt_.limit_bytes) {
    std::vector<size_t> order(sigs.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return count[a] > count[b]; });
    std::string most;
    for (size_t k = 0; k < order.size() && k < 4 && count[order[k]]; ++k)
      most += std::string(most.empty() ? "" : ", ") + SIGNALS[sigs[order[k]].info].name + " " +
              std::to_string(count[order[k]]) + " changes";
    return "the VCD would be about " + std::to_string(bytes >> 20) + " MB, over the limit of " +
           std::to_string(opt_.limit_bytes >> 20) + " MB (" + most +
           "): not written; narrow it with --vcd-signals or --vcd-from/--vcd-to, or raise "
           "--vcd-limit";
  }

  std::FILE* f = std::fopen(opt_.path.c_str(), "w");
  if (!f) return "cannot write " + opt_.path + ": " + std::strerror(errno);
  std::string head = "$version zorl-sim logic analyser $end\n$timescale 1 ns $end\n"
                     "$scope module board $end\n";
  std::string scope;
  for (const Sig& sg : sigs) {
    std::string name = SIGNALS[sg.info].name;
    std::string group = name.substr(0, name.find('.'));
    if (group != scope) {
      if (!scope.empty()) head += "$upscope $end\n";
      head += "$scope module " + group + " $end\n";
      scope = group;
    }
    // The reference keeps the group, so that readers that ignore scopes
    // still tell uart0's txd from uart1's.
    std::string ref = name;
    std::replace(ref.begin(), ref.end(), '.', '_');
    head += "$var wire " + std::to_string(sg.width) + " " + sg.id + " " + ref +
            (sg.width > 1 ? " [" + std::to_string(sg.width - 1) + ":0]" : "") + " $end\n";
  }
  if (!scope.empty()) head += "$upscope $end\n";
  head += "$upscope $end\n$enddefinitions $end\n";
  std::string body;
  std::vector<uint32_t> v = initial_values();
  bool ok = std::fputs(head.c_str(), f) >= 0;
  last_ns = ns(s_->from);
  // The values at the window's start, once the changes before it are in.
  auto dump = [&] {
    body = "#" + std::to_string(last_ns) + "\n$dumpvars\n";
    for (size_t i = 0; i < sigs.size(); ++i) body += value_text(i, v[i]);
    body += "$end\n";
  };
  merge([&](Time t, size_t i, uint32_t val) {
    uint64_t n = ns(t);
    if (n != last_ns) body += "#" + std::to_string(n) + "\n";
    last_ns = n;
    body += value_text(i, val);
    if (body.size() > (1 << 20)) {
      ok = ok && std::fputs(body.c_str(), f) >= 0;
      body.clear();
    }
  }, v, dump);
  body += "#" + std::to_string(ns(end)) + "\n";
  ok = ok && std::fputs(body.c_str(), f) >= 0;
  ok = (std::fclose(f) == 0) && ok;
  if (!ok) return "writing " + opt_.path + " failed: " + std::strerror(errno);
  return {};
}

}  // namespace zorl
