// A signal between models: a level with listeners. Interrupt requests, DMA
// requests, clock gates, chip-select and pin-function conditions and pin
// levels are all Lines. A model owns the Lines it drives and the Lines it
// watches as named members; it never knows who is at the other end. The
// chip and the board connect them (a listener, or `connect` to make one
// Line follow another).
//
// Edge-type requests (a timer reaching zero, a DMA unit done) are pulses:
// the line goes up and back at once, so a listener sees a rising edge and
// the level the line rests at. A listener runs on every change of level,
// in the order the listeners were added.
//
// A line has one driver. Where several outputs share one input (two
// request sources on one interrupt input), an OrGate combines them.
#pragma once
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace zorl {

class Line {
 public:
  using Listener = std::function<void(bool level)>;

  explicit Line(std::string name = {}) : name_(std::move(name)) {}
  Line(const Line&) = delete;
  Line& operator=(const Line&) = delete;

  // A name for messages ("PC0 IISLRCK", "CLKCON bit 14"), set by whoever
  // wires the line.
  const std::string& name() const { return name_; }
  void set_name(std::string name) { name_ = std::move(name); }

  bool level() const { return level_; }
  explicit operator bool() const { return level_; }

  void set(bool level) {
    if (assign(level)) notify();
  }
  void raise() { set(true); }
  void lower() { set(false); }
  // A rising edge that leaves the line at the level it had.
  void pulse() {
    if (level_) {
      set(false);
      set(true);
    } else {
      set(true);
      set(false);
    }
  }

  void on_change(Listener fn) { listeners_.push_back(std::move(fn)); }
  // Whether anything listens (a request nobody is wired to goes nowhere).
  bool connected() const { return !listeners_.empty(); }
  // `to` follows this line from now on (and takes its level now).
  void connect(Line& to) {
    on_change([&to](bool v) { to.set(v); });
    to.mark_driven();
    to.set(level_);
  }
  // Whether something drives this line (an input nothing is wired to stays low).
  bool driven() const { return driven_; }
  void mark_driven() { driven_ = true; }

  // For a model that changes several lines at once: store every new level
  // first (assign), then tell each line's listeners (notify), so that no
  // listener sees half of the change.
  bool assign(bool level) {
    if (level == level_) return false;
    level_ = level;
    return true;
  }
  void notify() {
    for (size_t i = 0; i < listeners_.size(); ++i) listeners_[i](level_);
  }

 private:
  std::string name_;
  bool level_ = false;
  bool driven_ = false;
  std::vector<Listener> listeners_;
};

// Several lines into one: `out` is high while any input is. A pulse on an
// input is a rising edge on `out` while the others are low, and nothing
// while another input holds `out` high; an input going low does not pull
// `out` down while another is still high.
class OrGate {
 public:
  explicit OrGate(std::string name = {}) : out(std::move(name)) {}
  OrGate(const OrGate&) = delete;
  OrGate& operator=(const OrGate&) = delete;

  Line out;

  // `in` is one of the gate's inputs from now on (the gate outlives it).
  void add(Line& in) {
    inputs_.push_back(&in);
    in.on_change([this](bool) { update(); });
    update();
  }

 private:
  void update() {
    bool any = false;
    for (const Line* in : inputs_) any = any || in->level();
    out.set(any);
  }
  std::vector<const Line*> inputs_;
};

}  // namespace zorl
