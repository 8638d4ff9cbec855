/*
 * Keeps the port registers and what the board drives from outside, and derives from them the level
 * of each pin. Register writes and drive() lead to recompute(), which settles a whole port before
 * notifying its listeners. Level changes on port G also pass through the EXTINT settings to become
 * interrupt requests. Reset has two steps: reset() restores the registers silently, and
 * reset_lines() then works out the pins and announces them.
 */
#include "ports.h"

#include "../core/regs.h"

#include <string>
#include <vector>

namespace zorl {

namespace {
// One bit per existing pin, without gaps from bit 0, so that pin_count() can simply count bits:
// 0x3ff is 10 pins.
constexpr uint32_t MASK[PORT_COUNT] = {0x3ff, 0x7ff, 0xffff, 0xff, 0x1ff, 0x1ff, 0xff};
// PDAT follows its PCON at + 4 and, from port C on, PUP at + 8; the lookups below rely on this
// spacing.
constexpr uint32_t PCON_OFF[PORT_COUNT] = {0x00, 0x08, 0x10, 0x1c, 0x28, 0x34, 0x40};
constexpr uint32_t SPUCR = 0x4c, EXTINT = 0x50, EXTINTPND = 0x54;
constexpr Reg REG_TABLE[] = {
    {"PCONA", 0x00, 0x3ff, 0x3ff},      {"PDATA", 0x04, 0, 0x3ff},
    {"PCONB", 0x08, 0x7ff, 0x7ff},      {"PDATB", 0x0c, 0, 0x7ff},
    {"PCONC", 0x10, 0xaaaaaaaa, ~0u},   {"PDATC", 0x14, 0, 0xffff},  {"PUPC", 0x18, 0, 0xffff},
    {"PCOND", 0x1c, 0, 0xffff},         {"PDATD", 0x20, 0, 0xff},    {"PUPD", 0x24, 0, 0xff},
    {"PCONE", 0x28, 0, 0x3ffff},        {"PDATE", 0x2c, 0, 0x1ff},   {"PUPE", 0x30, 0, 0x1ff},
    {"PCONF", 0x34, 0, 0x3fffff},       {"PDATF", 0x38, 0, 0x1ff},   {"PUPF", 0x3c, 0, 0x1ff},
    {"PCONG", 0x40, 0, 0xffff},         {"PDATG", 0x44, 0, 0xff},    {"PUPG", 0x48, 0, 0xff},
    {"SPUCR", SPUCR, 0x4, 0x7},         {"EXTINT", EXTINT, 0, ~0u},
    {"EXTINTPND", EXTINTPND, 0, 0xf, Access::WriteOneToClear},
};
constexpr RegisterMap REGS(REG_TABLE);
}  // namespace

Ports::Ports(Context& ctx) : Device(ctx, "ports") {
  for (int p = 0; p < PORT_COUNT; ++p)
    for (int pin = 0; pin < pin_count(p); ++pin) {
      std::string name = std::string("P") + port_letter(p) + std::to_string(pin);
      pins_[size_t(p)][size_t(pin)].level.set_name(name);
      pins_[size_t(p)][size_t(pin)].sink.set_name(name);
    }
  for (int n = 0; n < 4; ++n) eint[size_t(n)].set_name("EINT" + std::to_string(n));
  eint4567.set_name("EINT4567");
  reset();
}

// The line is high while the pin is configured with `code`. It is made at the first request with
// the present state, and later calls for the same pin and code return the same line; recompute()
// keeps it up to date.
Line& Ports::function(int port, int pin, uint32_t code) {
  auto& slot = functions_[{port, pin, code}];
  if (!slot) {
    slot = std::make_unique<Line>(std::string("P") + port_letter(port) + std::to_string(pin));
    slot->assign(config(port, pin) == code);
  }
  return *slot;
}

int Ports::pin_count(int port) { return __builtin_popcount(MASK[port]); }

uint32_t Ports::config(int port, int pin) const {
  uint32_t c = pcon_[port];
  if (port == PORT_A || port == PORT_B) return (c >> pin) & 1;
  // Port F changes to three-bit fields from pin 5 on, starting at bit 10: pin 6 uses bits 15:13.
  if (port == PORT_F && pin >= 5) return (c >> (10 + 3 * (pin - 5))) & 7;
  return (c >> (2 * pin)) & 3;
}

bool Ports::is_output(int port, int pin) const {
  uint32_t c = config(port, pin);
  // The code for an output is 0 on ports A and B but 1 on the others.
  return (port == PORT_A || port == PORT_B) ? c == 0 : c == 1;
}

bool Ports::pullup_on(int port, int pin) const {
  if (port == PORT_A || port == PORT_B) return false;  // no pull-ups on A and B
  // A set bit in PUP switches the pull-up off.
  return ((pup_[port] >> pin) & 1) == 0;
}

void Ports::drive(int port, int pin, int value) {
  uint32_t b = 1u << pin;
  // A negative value lets go of the pin, 0 drives it low and anything else high. The drive is
  // remembered even while the pin is an output and takes effect once it becomes an input.
  if (value < 0) {
    ext_mask_[port] &= ~b;
  } else {
    ext_mask_[port] |= b;
    ext_val_[port] = value ? (ext_val_[port] | b) : (ext_val_[port] & ~b);
  }
  recompute(port);
}

void Ports::recompute(int port) {
  uint32_t lv = 0, drv = 0;
  for (int pin = 0; pin < 32; ++pin) {
    uint32_t b = 1u << pin;
    if (!(MASK[port] & b)) continue;
    bool v;
    if (is_output(port, pin)) drv |= b;
    // An output shows its latch, whatever drives it from outside. Any other pin follows the
    // outside drive, and with none it is high only if its pull-up is on.
    if (is_output(port, pin)) v = pdat_[port] & b;
    else if (ext_mask_[port] & b) v = ext_val_[port] & b;
    else v = pullup_on(port, pin);
    if (v) lv |= b;
  }
  uint32_t changed = lv ^ level_[port];
  uint32_t old = level_[port];
  level_[port] = lv;
  if (port == PORT_G) {
    // Only pins that changed are passed on, which is why eint_edge() can fire for "both edges"
    // without comparing levels.
    for (int n = 0; n < 8; ++n)
      if ((changed >> n) & 1) eint_edge(n, (old >> n) & 1, (lv >> n) & 1);
    eint_levels();
  }
  driven_[port] = drv;
  // Every line of the port takes its new level before anyone hears of it.
  uint32_t level_changed = 0, sink_changed = 0;
  int pins = pin_count(port);
  for (int pin = 0; pin < pins; ++pin) {
    Pin& p = pins_[size_t(port)][size_t(pin)];
    bool v = (lv >> pin) & 1, d = (drv >> pin) & 1;
    if (p.level.assign(v)) level_changed |= 1u << pin;
    // The sink line is high while the pin is an output driving low.
    if (p.sink.assign(d && !v)) sink_changed |= 1u << pin;
  }
  std::vector<Line*> functions_changed;
  // The keys are ordered by port first, so this walks the entries of one port only.
  for (auto it = functions_.lower_bound({port, 0, 0});
       it != functions_.end() && std::get<0>(it->first) == port; ++it) {
    auto [p, pin, code] = it->first;
    if (it->second->assign(config(p, pin) == code)) functions_changed.push_back(it->second.get());
  }
  // Listeners are called only after every function line has been assigned, so none sees a
  // half-updated port.
  for (Line* l : functions_changed) l->notify();
  for (int pin = 0; pin < pins; ++pin) {
    Pin& p = pins_[size_t(port)][size_t(pin)];
    if ((level_changed >> pin) & 1) p.level.notify();
    if ((sink_changed >> pin) & 1) p.sink.notify();
  }
}

// EXTINT: three bits per line at 4n+2..4n: 000 low level, 001 high level,
// 01x falling edge, 10x rising edge, 11x both edges.
void Ports::eint_edge(int n, bool old_level, bool new_level) {
  if (config(PORT_G, n) != 3) return;  // pin not in its EINT function
  uint32_t code = (extint_ >> (4 * n)) & 7;
  bool fire = false;
  if (code >= 2 && code <= 3) fire = old_level && !new_level;
  else if (code >= 4 && code <= 5) fire = !old_level && new_level;
  else if (code >= 6) fire = true;
  if (!fire) return;
  ctx_.emit("eint", {{"line", n}, {"level", new_level}});
  if (n < 4) {
    eint[size_t(n)].pulse();
  } else {
    // The shared request follows the sub-pending bits.
    extintpnd_ |= 1u << (n - 4);
    eint4567.set(true);
  }
}

void Ports::eint_levels() {
  for (int n = 0; n < 8; ++n) {
    uint32_t code = (extint_ >> (4 * n)) & 7;
    bool active = config(PORT_G, n) == 3 && code <= 1 && level(PORT_G, n) == (code == 1);
    if (n < 4) eint[size_t(n)].set(active);
    else if (active) extintpnd_ |= 1u << (n - 4);  // latched again while the line is active
  }
  eint4567.set(extintpnd_ != 0);
}

// Expects a word-aligned offset and returns null where no register is.
uint32_t* Ports::reg(uint32_t off) {
  for (int p = 0; p < PORT_COUNT; ++p) {
    if (off == PCON_OFF[p]) return &pcon_[p];
    if (off == PCON_OFF[p] + 4) return &pdat_[p];
    if (p >= PORT_C && off == PCON_OFF[p] + 8) return &pup_[p];
  }
  if (off == SPUCR) return &spucr_;
  if (off == EXTINT) return &extint_;
  if (off == EXTINTPND) return &extintpnd_;
  return nullptr;
}

uint32_t Ports::peek(uint32_t off) {
  off &= ~3u;
  for (int p = 0; p < PORT_COUNT; ++p)
    if (off == PCON_OFF[p] + 4) {
      uint32_t v = 0;
      for (int pin = 0; pin < 32; ++pin) {
        uint32_t b = 1u << pin;
        if (!(MASK[p] & b)) continue;
        // A PDAT read gives the latch for outputs and the actual pin level for the rest. With pin
        // 0 an output latched high and pin 1 an input held high, it gives 3 even if the latch is
        // 1.
        if (is_output(p, pin) ? (pdat_[p] & b) : (level_[p] & b)) v |= b;
      }
      return v;
    }
  uint32_t* r = reg(off);
  return r ? *r : 0;
}

BusValue Ports::read(uint32_t off, unsigned size) {
  if (!reg(off & ~3u)) ctx_.warn("ports", "read of unassigned port offset " + hex32(off));
  return stable(lane_read(peek(off & ~3u), off, size));
}

void Ports::write(uint32_t off, uint32_t value, unsigned size) {
  uint32_t a = off & ~3u;
  uint32_t* r = reg(a);
  if (!r) {
    ctx_.warn("ports", "write to unassigned port offset " + hex32(off));
    return;
  }
  if (!clock.level()) {
    ctx_.warn("clock-off", "I/O port register " + hex32(BASE + a) +
                             " written while the GPIO clock is off (CLKCON bit 10): ignored");
    return;
  }
  // Merged with the latch rather than with peek(), so a byte write to PDAT does not copy input
  // levels into it.
  value = lane_merge(*r, off, value, size);
  if (a == EXTINTPND) {
    // Ones clear and zeros leave alone: writing 5 over 7 leaves 2.
    extintpnd_ &= ~(value & 0xf);
    // A line still active in level mode sets its bit again at once; the
    // shared request stays up while any bit is set, so an acknowledge in
    // the controller before these bits are cleared sees it again.
    eint_levels();
    return;
  }
  *r = value;
  // Ports A and B have no pull-up register: PCONA + 8 is PCONB, PCONB + 8 is PCONC.
  for (int p = 0; p < PORT_COUNT; ++p)
    if (a == PCON_OFF[p] || a == PCON_OFF[p] + 4 || (p >= PORT_C && a == PCON_OFF[p] + 8)) {
      if (a == PCON_OFF[p] + 4) *r &= MASK[p];
      recompute(p);
      return;
    }
  // A line switched to a level code that its pin already matches requests at once, with no edge
  // needed.
  if (a == EXTINT) eint_levels();
}

// What drive() recorded is left as it is, so pins held from outside come back with the same drive
// in reset_lines().
void Ports::reset() {
  for (int p = 0; p < PORT_COUNT; ++p) {
    pcon_[size_t(p)] = REGS.at(PCON_OFF[p])->reset;
    pdat_[size_t(p)] = REGS.at(PCON_OFF[p] + 4)->reset;
    pup_[size_t(p)] = p >= PORT_C ? REGS.at(PCON_OFF[p] + 8)->reset : 0;
  }
  spucr_ = REGS.at(SPUCR)->reset;
  extint_ = REGS.at(EXTINT)->reset;
  extintpnd_ = REGS.at(EXTINTPND)->reset;
  // Levels as the reset configuration gives them, without telling anyone:
  // reset_lines() announces them once every model has reset.
  level_ = {};
  driven_ = {};
}

void Ports::reset_lines() {
  // Starting from all-zero levels, pins that come up high look like rising edges on port G. After
  // reset() none of them fires, because PCONG is 0 and no pin is in its EINT function.
  for (int p = 0; p < PORT_COUNT; ++p) recompute(p);
}

}  // namespace zorl
