#include "ports.h"

#include <bit>
#include <string>
#include <vector>

namespace zorl {

namespace {

constexpr Access RW = Access::ReadWrite;
constexpr int PINS[PORT_COUNT] = {10, 11, 16, 8, 9, 9, 8};
constexpr const char* PIN_NAME[PORT_COUNT][16] = {
    {"PA0", "PA1", "PA2", "PA3", "PA4", "PA5", "PA6", "PA7", "PA8", "PA9"},
    {"PB0", "PB1", "PB2", "PB3", "PB4", "PB5", "PB6", "PB7", "PB8", "PB9", "PB10"},
    {"PC0", "PC1", "PC2", "PC3", "PC4", "PC5", "PC6", "PC7", "PC8", "PC9", "PC10", "PC11",
     "PC12", "PC13", "PC14", "PC15"},
    {"PD0", "PD1", "PD2", "PD3", "PD4", "PD5", "PD6", "PD7"},
    {"PE0", "PE1", "PE2", "PE3", "PE4", "PE5", "PE6", "PE7", "PE8"},
    {"PF0", "PF1", "PF2", "PF3", "PF4", "PF5", "PF6", "PF7", "PF8"},
    {"PG0", "PG1", "PG2", "PG3", "PG4", "PG5", "PG6", "PG7"},
};

template <size_t N>
struct FieldList {
  Field f[N];
};
// A port's pins, a bit each at the pin's number (PDATx, PUPx).
template <int P>
constexpr FieldList<PINS[P]> pin_bits() {
  FieldList<PINS[P]> l{};
  for (int pin = 0; pin < PINS[P]; ++pin) l.f[pin] = {PIN_NAME[P][pin], uint8_t(pin), 1, RW};
  return l;
}
// A port's pin functions (PCONx): a bit a pin on ports A and B, two bits on
// the others, but for PF5..PF8, which have three bits from bit 10.
template <int P>
constexpr FieldList<PINS[P]> pin_functions() {
  FieldList<PINS[P]> l{};
  for (int pin = 0; pin < PINS[P]; ++pin) {
    const char* name = PIN_NAME[P][pin];
    if (P == PORT_A || P == PORT_B) l.f[pin] = {name, uint8_t(pin), 1, RW};
    else if (P == PORT_F && pin >= 5) l.f[pin] = {name, uint8_t(10 + 3 * (pin - 5)), 3, RW};
    else l.f[pin] = {name, uint8_t(2 * pin), 2, RW};
  }
  return l;
}
constexpr auto PCONA_F = pin_functions<PORT_A>();
constexpr auto PCONB_F = pin_functions<PORT_B>();
constexpr auto PCONC_F = pin_functions<PORT_C>();
constexpr auto PCOND_F = pin_functions<PORT_D>();
constexpr auto PCONE_F = pin_functions<PORT_E>();
constexpr auto PCONF_F = pin_functions<PORT_F>();
constexpr auto PCONG_F = pin_functions<PORT_G>();
constexpr auto PA_F = pin_bits<PORT_A>();
constexpr auto PB_F = pin_bits<PORT_B>();
constexpr auto PC_F = pin_bits<PORT_C>();
constexpr auto PD_F = pin_bits<PORT_D>();
constexpr auto PE_F = pin_bits<PORT_E>();
constexpr auto PF_F = pin_bits<PORT_F>();
constexpr auto PG_F = pin_bits<PORT_G>();
// Bits 1:0 switch the data bus pull-ups off (0 = on); HZ_STOP: pads high-Z in STOP.
constexpr Field SPUCR_F[] = {{"SPUCR0", 0}, {"SPUCR1", 1}, {"HZ_STOP", 2}};
// Per line: 000 low level, 001 high level, 01x falling edge, 10x rising
// edge, 11x both edges.
constexpr Field EXTINT_F[] = {{"EINT0", 0, 3},  {"EINT1", 4, 3},  {"EINT2", 8, 3},
                              {"EINT3", 12, 3}, {"EINT4", 16, 3}, {"EINT5", 20, 3},
                              {"EINT6", 24, 3}, {"EINT7", 28, 3}};
constexpr Access PENDING = Access::ReadWriteOneToClear;
constexpr Field EXTINTPND_F[] = {{"EINT4", 0, 1, PENDING}, {"EINT5", 1, 1, PENDING},
                                 {"EINT6", 2, 1, PENDING}, {"EINT7", 3, 1, PENDING}};

// Ports A and B have no pull-up register: PCONA + 8 is PCONB, PCONB + 8 is PCONC.
constexpr Reg REG_TABLE[] = {
    {"PCONA", 0x00, 0x3ff, 0x3ff, RW, true, PCONA_F.f},
    {"PDATA", 0x04, 0, 0x3ff, RW, true, PA_F.f},
    {"PCONB", 0x08, 0x7ff, 0x7ff, RW, true, PCONB_F.f},
    {"PDATB", 0x0c, 0, 0x7ff, RW, true, PB_F.f},
    {"PCONC", 0x10, 0xaaaaaaaa, ~0u, RW, true, PCONC_F.f},
    {"PDATC", 0x14, 0, 0xffff, RW, true, PC_F.f},
    {"PUPC", 0x18, 0, 0xffff, RW, true, PC_F.f},
    {"PCOND", 0x1c, 0, 0xffff, RW, true, PCOND_F.f},
    {"PDATD", 0x20, 0, 0xff, RW, true, PD_F.f},
    {"PUPD", 0x24, 0, 0xff, RW, true, PD_F.f},
    {"PCONE", 0x28, 0, 0x3ffff, RW, true, PCONE_F.f},
    {"PDATE", 0x2c, 0, 0x1ff, RW, true, PE_F.f},
    {"PUPE", 0x30, 0, 0x1ff, RW, true, PE_F.f},
    {"PCONF", 0x34, 0, 0x3fffff, RW, true, PCONF_F.f},
    {"PDATF", 0x38, 0, 0x1ff, RW, true, PF_F.f},
    {"PUPF", 0x3c, 0, 0x1ff, RW, true, PF_F.f},
    {"PCONG", 0x40, 0, 0xffff, RW, true, PCONG_F.f},
    {"PDATG", 0x44, 0, 0xff, RW, true, PG_F.f},
    {"PUPG", 0x48, 0, 0xff, RW, true, PG_F.f},
    {"SPUCR", 0x4c, 0x4, 0x7, RW, true, SPUCR_F},
    {"EXTINT", 0x50, 0, 0x77777777, RW, true, EXTINT_F},  // bit 3 of each EINT is reserved
    {"EXTINTPND", 0x54, 0, 0xf, PENDING, true, EXTINTPND_F},
};
constexpr RegisterMap REGS(REG_TABLE);
constexpr unsigned PCON[PORT_COUNT] = {REGS.index("PCONA"), REGS.index("PCONB"),
                                       REGS.index("PCONC"), REGS.index("PCOND"),
                                       REGS.index("PCONE"), REGS.index("PCONF"),
                                       REGS.index("PCONG")};
constexpr unsigned PDAT[PORT_COUNT] = {REGS.index("PDATA"), REGS.index("PDATB"),
                                       REGS.index("PDATC"), REGS.index("PDATD"),
                                       REGS.index("PDATE"), REGS.index("PDATF"),
                                       REGS.index("PDATG")};
constexpr int NONE = -1;
constexpr int PUP[PORT_COUNT] = {NONE, NONE, int(REGS.index("PUPC")), int(REGS.index("PUPD")),
                                 int(REGS.index("PUPE")), int(REGS.index("PUPF")),
                                 int(REGS.index("PUPG"))};
constexpr bool data_masks_fit_pins() {
  for (int p = 0; p < PORT_COUNT; ++p)
    if (REGS[PDAT[p]].mask != (1u << PINS[p]) - 1) return false;
  return true;
}
static_assert(data_masks_fit_pins(), "a port's data register has a bit per pin");
constexpr unsigned EXTINT = REGS.index("EXTINT"), EXTINTPND = REGS.index("EXTINTPND");

// The field of `pin` in one of its port's registers.
constexpr const Field& pin_field(unsigned reg, int pin) { return REGS[reg].fields.begin()[pin]; }

}  // namespace

Ports::Ports(Context& ctx)
    : RegisterDevice(ctx, "ports", BASE, 0x58, REGS,
                     {.category = "ports", .gate = "CLKCON bit 10"}) {
  for (int p = 0; p < PORT_COUNT; ++p) {
    for (int pin = 0; pin < pin_count(p); ++pin) {
      pins_[size_t(p)][size_t(pin)].level.set_name(PIN_NAME[p][pin]);
      pins_[size_t(p)][size_t(pin)].sink.set_name(PIN_NAME[p][pin]);
    }
    auto changed = [this, p](uint32_t, uint32_t) { recompute(p); };
    on_write(PCON[p], changed);
    on_write(PDAT[p], changed);
    if (PUP[p] != NONE) on_write(unsigned(PUP[p]), changed);
    on_peek(PDAT[p], [this, p] { return data(p); });
    on_read(PDAT[p], [this, p] {
      if (floating_[p]) report_floating(p);
      return stable(data(p));
    });
  }
  on_write(EXTINT, [this](uint32_t, uint32_t) { eint_levels(); });
  // A line still active in level mode sets its bit again at once; the
  // shared request stays up while any bit is set, so an acknowledge in
  // the controller before these bits are cleared sees it again.
  on_write(EXTINTPND, [this](uint32_t, uint32_t) { eint_levels(); });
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

int Ports::pin_count(int port) { return PINS[port]; }

uint32_t Ports::config(int port, int pin) const {
  return pin_field(PCON[port], pin).get(value(PCON[port]));
}

bool Ports::is_output(int port, int pin) const {
  uint32_t c = config(port, pin);
  // The code for an output is 0 on ports A and B but 1 on the others.
  return (port == PORT_A || port == PORT_B) ? c == 0 : c == 1;
}

bool Ports::pullup_on(int port, int pin) const {
  if (PUP[port] == NONE) return false;  // no pull-ups on A and B
  unsigned pup = unsigned(PUP[port]);
  return !pin_field(pup, pin)(value(pup));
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
  uint32_t lv = 0, drv = 0, floating = 0;
  uint32_t latch = value(PDAT[port]);
  for (int pin = 0; pin < pin_count(port); ++pin) {
    uint32_t b = 1u << pin;
    bool v;
    if (is_output(port, pin)) drv |= b;
    if (is_output(port, pin)) v = latch & b;
    else if (ext_mask_[port] & b) v = ext_val_[port] & b;
    else v = pullup_on(port, pin);
    if (v) lv |= b;
    if (reads_wire(port, pin) && !(ext_mask_[port] & b) && !pullup_on(port, pin)) floating |= b;
  }
  floating_[port] = floating;
  uint32_t changed = lv ^ level_[port];
  uint32_t old = level_[port];
  level_[port] = lv;
  if (port == PORT_G) {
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
    if (p.sink.assign(d && !v)) sink_changed |= 1u << pin;
  }
  std::vector<Line*> functions_changed;
  for (auto it = functions_.lower_bound({port, 0, 0});
       it != functions_.end() && std::get<0>(it->first) == port; ++it) {
    auto [p, pin, code] = it->first;
    if (it->second->assign(config(p, pin) == code)) functions_changed.push_back(it->second.get());
  }
  for (Line* l : functions_changed) l->notify();
  for (int pin = 0; pin < pins; ++pin) {
    Pin& p = pins_[size_t(port)][size_t(pin)];
    if ((level_changed >> pin) & 1) p.level.notify();
    if ((sink_changed >> pin) & 1) p.sink.notify();
  }
}

// EXTINT's field of the line: 000 low level, 001 high level, 01x falling
// edge, 10x rising edge, 11x both edges.
void Ports::eint_edge(int n, bool old_level, bool new_level) {
  if (config(PORT_G, n) != 3) return;  // pin not in its EINT function
  uint32_t code = EXTINT_F[n].get(value(EXTINT));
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
    store(EXTINTPND, value(EXTINTPND) | EXTINTPND_F[n - 4].mask());
    eint4567.set(true);
  }
}

void Ports::eint_levels() {
  for (int n = 0; n < 8; ++n) {
    uint32_t code = EXTINT_F[n].get(value(EXTINT));
    bool active = config(PORT_G, n) == 3 && code <= 1 && level(PORT_G, n) == (code == 1);
    if (n < 4) eint[size_t(n)].set(active);
    else if (active)  // latched again while the line is active
      store(EXTINTPND, value(EXTINTPND) | EXTINTPND_F[n - 4].mask());
  }
  eint4567.set(value(EXTINTPND) != 0);
}

// An input on ports C..G, or a port G pin in its EINT function: PDATx gives
// the level on the wire. (Ports A and B have no input mode.)
bool Ports::reads_wire(int port, int pin) const {
  if (port == PORT_A || port == PORT_B) return false;
  uint32_t c = config(port, pin);
  return c == 0 || (port == PORT_G && c == 3);
}

void Ports::report_floating(int port) {
  uint32_t f = floating_[port];
  const Reg& dat = REGS[PDAT[port]];
  std::string pins;
  for (const Field& fl : dat.fields)
    if (f & fl.mask()) pins += (pins.empty() ? "" : ", ") + std::string(fl.name);
  ctx_.warn("ports", std::string(dat.name) + " read while " + pins +
                         (std::popcount(f) > 1 ? " float" : " floats") +
                         ": an input with its pull-up off (" +
                         fields_of(REGS[unsigned(PUP[port])], f) +
                         " = 1) that nothing on the board drives; the level is undefined on the "
                         "board (it reads 0 here, as a key or button held down would)");
}

uint32_t Ports::data(int port) const {
  uint32_t latch = value(PDAT[port]), v = 0;
  for (int pin = 0; pin < pin_count(port); ++pin) {
    uint32_t b = 1u << pin;
    if (is_output(port, pin) ? (latch & b) : (level_[port] & b)) v |= b;
  }
  return v;
}

void Ports::reset() {
  RegisterDevice::reset();
  // Levels as the reset configuration gives them, without telling anyone:
  // reset_lines() announces them once every model has reset.
  level_ = {};
  driven_ = {};
  floating_ = {};
}

void Ports::reset_lines() {
  // Starting from all-zero levels, pins that come up high look like rising edges on port G. After
  // reset() none of them fires, because PCONG is 0 and no pin is in its EINT function.
  for (int p = 0; p < PORT_COUNT; ++p) recompute(p);
}

void Ports::state(StateArchive& a) {
  RegisterDevice::state(a);
  a(eint, eint4567, pins_, level_, driven_, floating_, ext_mask_, ext_val_);
  // The pin functions the netlist asked for: the same ones on every board.
  uint64_t n = functions_.size();
  a(n);
  if (n != functions_.size()) throw StateError("the ports' pin functions differ from this board's");
  for (auto& [key, line] : functions_) a(*line);
}

}  // namespace zorl
