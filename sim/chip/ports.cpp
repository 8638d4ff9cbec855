#include "ports.h"

namespace zorl {

namespace {
constexpr uint32_t MASK[PORT_COUNT] = {0x3ff, 0x7ff, 0xffff, 0xff, 0x1ff, 0x1ff, 0xff};
constexpr uint32_t PCON_OFF[PORT_COUNT] = {0x00, 0x08, 0x10, 0x1c, 0x28, 0x34, 0x40};
constexpr uint32_t SPUCR = 0x4c, EXTINT = 0x50, EXTINTPND = 0x54;
}  // namespace

Ports::Ports(Machine& m, InterruptController& intc, ClockPower& clock)
    : Device(m, "ports"), intc_(intc), clock_(clock) {
  m.map_device(BASE, 0x58, this);
  m.add_reset_device(this);
  reset();
}

int Ports::pin_count(int port) { return __builtin_popcount(MASK[port]); }

uint32_t Ports::config(int port, int pin) const {
  uint32_t c = pcon_[port];
  if (port == PORT_A || port == PORT_B) return (c >> pin) & 1;
  if (port == PORT_F && pin >= 5) return (c >> (10 + 3 * (pin - 5))) & 7;
  return (c >> (2 * pin)) & 3;
}

bool Ports::is_output(int port, int pin) const {
  uint32_t c = config(port, pin);
  return (port == PORT_A || port == PORT_B) ? c == 0 : c == 1;
}

bool Ports::pullup_on(int port, int pin) const {
  if (port == PORT_A || port == PORT_B) return false;  // no pull-ups on A and B
  return ((pup_[port] >> pin) & 1) == 0;
}

void Ports::drive(int port, int pin, int value) {
  uint32_t b = 1u << pin;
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
    if (is_output(port, pin)) v = pdat_[port] & b;
    else if (ext_mask_[port] & b) v = ext_val_[port] & b;
    else v = pullup_on(port, pin);
    if (v) lv |= b;
  }
  uint32_t changed = lv ^ level_[port];
  uint32_t old = level_[port];
  level_[port] = lv;
  if (port == PORT_G) {
    for (int n = 0; n < 8; ++n)
      if ((changed >> n) & 1) eint_edge(n, (old >> n) & 1, (lv >> n) & 1);
    eint_levels();
  }
  changed |= drv ^ driven_[port];
  driven_[port] = drv;
  if (!changed) return;
  for (int pin = 0; pin < 32; ++pin)
    if ((changed >> pin) & 1)
      for (auto& fn : listeners_[port]) fn(pin, (lv >> pin) & 1);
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
  m_.emit("eint", {{"line", n}, {"level", new_level}});
  if (n < 4) {
    intc_.pulse(25 - n);
  } else {
    extintpnd_ |= 1u << (n - 4);
    intc_.pulse(21);
  }
}

void Ports::eint_levels() {
  bool shared = false;
  for (int n = 0; n < 8; ++n) {
    uint32_t code = (extint_ >> (4 * n)) & 7;
    bool active = config(PORT_G, n) == 3 && code <= 1 && level(PORT_G, n) == (code == 1);
    if (n < 4) {
      intc_.set_level(25 - n, active);
    } else if (active) {
      extintpnd_ |= 1u << (n - 4);
      shared = true;
    }
  }
  intc_.set_level(21, shared);
}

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
        if (is_output(p, pin) ? (pdat_[p] & b) : (level_[p] & b)) v |= b;
      }
      return v;
    }
  uint32_t* r = reg(off);
  return r ? *r : 0;
}

uint32_t Ports::read(uint32_t off, unsigned size) {
  if (!reg(off & ~3u)) m_.warn("ports", "read of unassigned port offset " + hex32(off));
  return lane_read(peek(off & ~3u), off, size);
}

void Ports::write(uint32_t off, uint32_t value, unsigned size) {
  uint32_t a = off & ~3u;
  uint32_t* r = reg(a);
  if (!r) {
    m_.warn("ports", "write to unassigned port offset " + hex32(off));
    return;
  }
  if (!clock_.clock_enabled(CLK_GPIO)) {
    m_.warn("clock-off", "I/O port register " + hex32(BASE + a) +
                             " written while the GPIO clock is off (CLKCON bit 10): ignored");
    return;
  }
  value = lane_merge(*r, off, value, size);
  if (a == EXTINTPND) {
    extintpnd_ &= ~(value & 0xf);
    // The shared source stays requested while any of its inputs is pending.
    if (extintpnd_) intc_.pulse(21);
    return;
  }
  *r = value;
  for (int p = 0; p < PORT_COUNT; ++p)
    if (a == PCON_OFF[p] || a == PCON_OFF[p] + 4 || a == PCON_OFF[p] + 8) {
      if (a == PCON_OFF[p] + 4) *r &= MASK[p];
      recompute(p);
      return;
    }
  if (a == EXTINT) eint_levels();
}

void Ports::reset() {
  pcon_ = {0x3ff, 0x7ff, 0xaaaaaaaa, 0, 0, 0, 0};
  pdat_ = {};
  pup_ = {};
  spucr_ = 4;
  extint_ = 0;
  extintpnd_ = 0;
  // Levels as the reset configuration gives them, without telling anyone:
  // reset_lines() announces them once every model has reset.
  level_ = {};
  driven_ = {};
}

void Ports::reset_lines() {
  for (int p = 0; p < PORT_COUNT; ++p) recompute(p);
}

}  // namespace zorl
