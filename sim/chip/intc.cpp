#include "intc.h"

#include <stdexcept>
#include <string>

namespace zorl {

namespace {

struct SourceInfo {
  const char* name;
  uint32_t vector;
  int group;  // 0..3 = slaves A (EINT), B (DMA), C (timers), D (serial); 4 = the master's own
  int slot;   // 0..3 programmable (ranked by I_PSLV), 4..5 fixed
};

// Indexed by INTPND bit number.
constexpr SourceInfo INFO[26] = {
    {"ADC", 0xc0, 4, 1},      {"RTC", 0xa0, 4, 0},     {"UTXD1", 0x94, 3, 5},
    {"UTXD0", 0x90, 3, 4},    {"SIO", 0x8c, 3, 3},     {"IIC", 0x88, 3, 2},
    {"URXD1", 0x84, 3, 1},    {"URXD0", 0x80, 3, 0},   {"TIMER5", 0x74, 2, 5},
    {"TIMER4", 0x70, 2, 4},   {"TIMER3", 0x6c, 2, 3},  {"TIMER2", 0x68, 2, 2},
    {"TIMER1", 0x64, 2, 1},   {"TIMER0", 0x60, 2, 0},  {"UERR01", 0x54, 1, 5},
    {"WDT", 0x50, 1, 4},      {"BDMA1", 0x4c, 1, 3},   {"BDMA0", 0x48, 1, 2},
    {"ZDMA1", 0x44, 1, 1},    {"ZDMA0", 0x40, 1, 0},   {"TICK", 0x34, 0, 5},
    {"EINT4567", 0x30, 0, 4}, {"EINT3", 0x2c, 0, 3},   {"EINT2", 0x28, 0, 2},
    {"EINT1", 0x24, 0, 1},    {"EINT0", 0x20, 0, 0},
};

constexpr int SOURCES = InterruptController::SOURCES;
constexpr uint32_t ALL = (1u << SOURCES) - 1;  // every source's bit
constexpr Access RW = Access::ReadWrite, RO = Access::ReadOnly, W1C = Access::WriteOneToClear;

// One field per source, named after it, at its INTPND bit; INTMSK has the
// global mask above them.
template <size_t N>
struct FieldList {
  Field f[N];
};
template <size_t N>
constexpr FieldList<N> per_source(Access a) {
  FieldList<N> l{};
  for (int b = 0; b < SOURCES; ++b) l.f[b] = {INFO[b].name, uint8_t(b), 1, a};
  if constexpr (N > SOURCES) l.f[SOURCES] = {"GLOBAL", SOURCES, 1, a};
  return l;
}
constexpr auto SOURCE_RW = per_source<SOURCES>(RW), SOURCE_RO = per_source<SOURCES>(RO),
               SOURCE_W1C = per_source<SOURCES>(W1C);
constexpr auto INTMSK_F = per_source<SOURCES + 1>(RW);

// F: FIQ line off, I: IRQ line off, V: non-vectored IRQs.
constexpr Field INTCON_F[] = {{"F", 0}, {"I", 1}, {"V", 2}};
// The rank (00 first) of each programmable source in its slave group.
constexpr Field PSLV_F[] = {
    {"SIO", 0, 2},     {"IIC", 2, 2},     {"URXD1", 4, 2},  {"URXD0", 6, 2},
    {"TIMER3", 8, 2},  {"TIMER2", 10, 2}, {"TIMER1", 12, 2}, {"TIMER0", 14, 2},
    {"BDMA1", 16, 2},  {"BDMA0", 18, 2},  {"ZDMA1", 20, 2},  {"ZDMA0", 22, 2},
    {"EINT3", 24, 2},  {"EINT2", 26, 2},  {"EINT1", 28, 2},  {"EINT0", 30, 2},
};
constexpr Field CSLV_F[] = {
    {"SIO", 0, 2, RO},     {"IIC", 2, 2, RO},     {"URXD1", 4, 2, RO},  {"URXD0", 6, 2, RO},
    {"TIMER3", 8, 2, RO},  {"TIMER2", 10, 2, RO}, {"TIMER1", 12, 2, RO}, {"TIMER0", 14, 2, RO},
    {"BDMA1", 16, 2, RO},  {"BDMA0", 18, 2, RO},  {"ZDMA1", 20, 2, RO},  {"ZDMA0", 22, 2, RO},
    {"EINT3", 24, 2, RO},  {"EINT2", 26, 2, RO},  {"EINT1", 28, 2, RO},  {"EINT0", 30, 2, RO},
};
// The rank of each slave group (A EINT, B DMA, C timers, D serial), whether
// each group's priorities are fixed (FXSx) and the master's (M).
constexpr Field PMST_F[] = {{"MGD", 0, 2}, {"MGC", 2, 2}, {"MGB", 4, 2}, {"MGA", 6, 2},
                            {"FXSD", 8},   {"FXSC", 9},   {"FXSB", 10},  {"FXSA", 11},
                            {"M", 12}};
// The group ranks now, and the vector (address / 4) of the source in service.
constexpr Field CMST_F[] = {{"MGD", 0, 2, RO}, {"MGC", 2, 2, RO}, {"MGB", 4, 2, RO},
                            {"MGA", 6, 2, RO}, {"VECTOR", 8, 6, RO}};

constexpr Reg REG_TABLE[] = {
    {"INTCON", 0x00, 0x7, 0x7, RW, true, INTCON_F},
    {"INTPND", 0x04, 0, ALL, RO, true, SOURCE_RO.f},
    {"INTMOD", 0x08, 0, ALL, RW, true, SOURCE_RW.f},
    {"INTMSK", 0x0c, 0x07ffffff, 0x07ffffff, RW, true, INTMSK_F.f},
    {"I_PSLV", 0x10, 0x1b1b1b1b, 0xffffffff, RW, true, PSLV_F},
    {"I_PMST", 0x14, 0x1f1b, 0x1fff, RW, true, PMST_F},
    {"I_CSLV", 0x18, 0x1b1b1b1b, 0xffffffff, RO, true, CSLV_F},
    {"I_CMST", 0x1c, 0x1b, 0x3fff, RO, true, CMST_F},
    {"I_ISPR", 0x20, 0, ALL, RO, true, SOURCE_RO.f},
    {"I_ISPC", 0x24, 0, ALL, W1C, true, SOURCE_W1C.f},
    {"F_ISPR", 0x38, 0, ALL, RO, true, SOURCE_RO.f},
    {"F_ISPC", 0x3c, 0, ALL, W1C, true, SOURCE_W1C.f},
};
constexpr RegisterMap REGS(REG_TABLE);
constexpr unsigned INTCON = REGS.index("INTCON"), INTPND = REGS.index("INTPND"),
                   INTMOD = REGS.index("INTMOD"), INTMSK = REGS.index("INTMSK"),
                   I_PSLV = REGS.index("I_PSLV"), I_PMST = REGS.index("I_PMST"),
                   I_CSLV = REGS.index("I_CSLV"), I_CMST = REGS.index("I_CMST"),
                   I_ISPR = REGS.index("I_ISPR"), I_ISPC = REGS.index("I_ISPC"),
                   F_ISPR = REGS.index("F_ISPR"), F_ISPC = REGS.index("F_ISPC");
constexpr Field FIQ_OFF = REGS.field("INTCON", "F"), IRQ_OFF = REGS.field("INTCON", "I"),
                NON_VECTORED = REGS.field("INTCON", "V");
constexpr Field GLOBAL = REGS.field("INTMSK", "GLOBAL");
constexpr Field VECTOR = REGS.field("I_CMST", "VECTOR");
// I_PMST's group ranks, A..D (the group numbers of INFO).
constexpr Field GROUP_RANK[4] = {REGS.field("I_PMST", "MGA"), REGS.field("I_PMST", "MGB"),
                                 REGS.field("I_PMST", "MGC"), REGS.field("I_PMST", "MGD")};
constexpr uint32_t GROUP_RANKS = GROUP_RANK[0].mask() | GROUP_RANK[1].mask() |
                                 GROUP_RANK[2].mask() | GROUP_RANK[3].mask();
// Fixed priorities everywhere: the only kind modelled.
constexpr uint32_t FIXED_PRIORITIES =
    REGS.field("I_PMST", "FXSA").mask() | REGS.field("I_PMST", "FXSB").mask() |
    REGS.field("I_PMST", "FXSC").mask() | REGS.field("I_PMST", "FXSD").mask() |
    REGS.field("I_PMST", "M").mask();

// The field of source `bit` in one of the per-source registers.
const Field& source_field(unsigned reg, int bit) { return REGS[reg].fields.begin()[bit]; }

// Each programmable source's field of I_PSLV, by its INTPND bit.
constexpr FieldList<SOURCES> slave_ranks() {
  FieldList<SOURCES> l{};
  for (int b = 0; b < SOURCES; ++b)
    if (INFO[b].group < 4 && INFO[b].slot < 4) l.f[b] = REGS.field("I_PSLV", INFO[b].name);
  return l;
}
constexpr FieldList<SOURCES> SLAVE_RANK = slave_ranks();

}  // namespace

InterruptController::InterruptController(Context& ctx)
    : RegisterDevice(ctx, "intc", BASE, 0x40, REGS, {.category = "intc"}) {
  for (int b = 0; b < SOURCES; ++b) {
    request[size_t(b)].set_name(INFO[b].name);
    request[size_t(b)].on_change([this, b](bool level) { request_changed(b, level); });
  }
  for (unsigned r : {INTCON, INTMOD, INTMSK, I_PSLV})
    on_write(r, [this](uint32_t, uint32_t) { update(); });
  on_write(I_PMST, [this](uint32_t v, uint32_t) {
    if ((v & FIXED_PRIORITIES) != FIXED_PRIORITIES)
      ctx_.warn("intc", fields_of(REGS[I_PMST], FIXED_PRIORITIES & ~v) +
                            " not set: rotating priorities are not modelled");
    update();
  });
  on_write(I_ISPC, [this](uint32_t clear, uint32_t) { acknowledge(clear, I_ISPR); });
  on_write(F_ISPC, [this](uint32_t clear, uint32_t) { acknowledge(clear, F_ISPR); });
  on_peek(I_CSLV, [this] { return value(I_PSLV); });  // no rotation modelled: current = programmed
  on_peek(I_CMST, [this] { return cmst(); });
  reset();
}

Line& InterruptController::input(std::string_view source) {
  for (int b = 0; b < SOURCES; ++b)
    if (source == INFO[b].name) return request[size_t(b)];
  throw std::invalid_argument("no interrupt source named " + std::string(source));
}

const char* InterruptController::source_name(int bit) {
  return bit >= 0 && bit < SOURCES ? INFO[bit].name : "?";
}

// Unlike source_name(), this has no range check: bit must be 0 to 25.
uint32_t InterruptController::vector_of(int bit) { return INFO[bit].vector; }

uint32_t InterruptController::pending() const { return value(INTPND); }
uint32_t InterruptController::mask() const { return value(INTMSK); }
uint32_t InterruptController::in_service() const { return value(I_ISPR); }
bool InterruptController::vectored() const { return !NON_VECTORED(value(INTCON)); }

int InterruptController::rank(int bit) const {
  const SourceInfo& s = INFO[bit];
  if (s.group == 4) return 4 * 8 + s.slot;  // RTC, then ADC: lowest of all
  int group_rank = int(GROUP_RANK[s.group].get(value(I_PMST)));
  // Fixed sources rank after the four programmable ones of their group.
  int in_rank = s.slot < 4 ? int(SLAVE_RANK.f[bit].get(value(I_PSLV))) : s.slot;
  return group_rank * 8 + in_rank;
}

// Returns -1 when no source is eligible; callers must test for that before indexing INFO.
int InterruptController::winner(uint32_t eligible) const {
  int best = -1, best_rank = 1 << 30;
  uint32_t best_vector = 0;
  for (int b = 0; b < SOURCES; ++b) {
    if (!(eligible & (1u << b))) continue;
    int r = rank(b);
    // Equal ranks (a misprogrammed I_PSLV) fall back to vector order.
    if (r < best_rank || (r == best_rank && INFO[b].vector < best_vector)) {
      best = b;
      best_rank = r;
      best_vector = INFO[b].vector;
    }
  }
  return best;
}

// A rising request latches its INTPND bit; while the line stays up, an
// acknowledge latches it again (see acknowledge).
void InterruptController::request_changed(int bit, bool level) {
  uint32_t b = 1u << bit;
  if (!level) {
    levels_ &= ~b;
    return;
  }
  levels_ |= b;
  fresh_ |= b;
  if (!(value(INTPND) & b)) {
    store(INTPND, value(INTPND) | b);
    update();
  }
}

bool InterruptController::irq_asserted() { return irq.level(); }
bool InterruptController::fiq_asserted() { return fiq.level(); }

bool InterruptController::wake_request() {
  uint32_t msk = value(INTMSK);
  return !GLOBAL(msk) && (value(INTPND) & ~msk & ALL) != 0;
}

void InterruptController::update() {
  uint32_t msk = value(INTMSK), con = value(INTCON), mod = value(INTMOD);
  bool open = !GLOBAL(msk);
  uint32_t req = value(INTPND) & ~msk & ALL;
  irq.set(open && !IRQ_OFF(con) && (req & ~mod) != 0);
  fiq.set(open && !FIQ_OFF(con) && (req & mod) != 0);
}

uint32_t InterruptController::take_irq() {
  uint32_t eligible = value(INTPND) & ~value(INTMSK) & ~value(INTMOD) & ALL;
  int b = winner(eligible);
  if (b < 0) return 0x18;
  watch_storm(b);
  store(I_ISPR, 1u << b);
  uint32_t vector = vectored() ? INFO[b].vector : 0x18;
  ctx_.emit("irq", {{"source", INFO[b].name}, {"bit", b}, {"vector", vector}});
  return vector;
}

// A source taken again with nothing new since its last entry: it was not
// acknowledged (or a level request still stands after the acknowledge), no
// new request came, and the core was interrupted where it was the last time
// (main has not got on). STORM_ENTRIES such entries in a row are a storm.
void InterruptController::watch_storm(int b) {
  uint32_t bit = 1u << b;
  uint32_t pc = ctx_.pc();
  Storm& s = storm_[size_t(b)];
  bool progress = pc != s.pc || (!(unacked_ & bit) && (fresh_ & bit));
  bool never_acknowledged = unacked_ & bit;
  unacked_ |= bit;
  fresh_ &= ~bit;
  s.pc = pc;
  if (progress) {
    s.entries = 1;
    return;
  }
  if (++s.entries != STORM_ENTRIES || (told_storm_ & bit)) return;
  told_storm_ |= bit;
  std::string ack = zorl::field_name(REGS[I_ISPC], source_field(I_ISPC, b));
  ctx_.warn("intc", std::string("interrupt storm: ") + INFO[b].name + " taken " +
                        std::to_string(STORM_ENTRIES) + " times in a row with no new request " +
                        "while the core goes back to " + ctx_.describe(pc) + " each time: " +
                        (never_acknowledged
                             ? "its handler does not acknowledge it (" + ack + " is not written)"
                             : "its request still stands after the acknowledge (" + ack +
                                   "): the handler leaves its cause in place") +
                        ", so it is taken again at once and the program between starves");
}

void InterruptController::take_fiq() {
  uint32_t eligible = value(INTPND) & ~value(INTMSK) & value(INTMOD) & ALL;
  int b = winner(eligible);
  if (b < 0) return;
  store(F_ISPR, 1u << b);
  ctx_.emit("fiq", {{"source", INFO[b].name}, {"bit", b}});
}

// I_CMST: the group ranks as programmed (no rotation) and the vector of
// the source in service.
uint32_t InterruptController::cmst() const {
  uint32_t ispr = value(I_ISPR);
  int b = -1;
  for (int i = 0; i < SOURCES; ++i)
    if (ispr & (1u << i)) b = i;
  return VECTOR.put(value(I_PMST) & GROUP_RANKS, b >= 0 ? INFO[b].vector >> 2 : 0);
}

// Writing 1s clears those sources in INTPND and in service; a held level
// request latches again at once.
void InterruptController::acknowledge(uint32_t clear, unsigned service) {
  uint32_t serving = value(service) & ALL, stray = clear & ~serving & ALL;
  // With a handler running, the bit to write is the one in service;
  // outside one, clearing pending requests this way is how a stale one is
  // dropped before a source is unmasked.
  if (serving && stray) {
    const unsigned ack = service == I_ISPR ? I_ISPC : F_ISPC;
    std::string written = fields_of(REGS[ack], stray);
    std::string served = fields_of(REGS[service], serving);
    ctx_.warn("intc", written + " written while " + served + " is in service: " +
                          (clear & serving ? "a handler acknowledges only the source it serves; "
                                             "the other pending request is dropped unseen"
                                           : "the source in service is not acknowledged and is "
                                             "taken again as soon as the handler returns"));
  }
  unacked_ &= ~clear;
  fresh_ &= ~clear;  // a request that came before the acknowledge is cleared with it
  store(INTPND, (value(INTPND) & ~clear) | (levels_ & clear));
  store(service, value(service) & ~clear);
  update();
}

void InterruptController::reset() {
  RegisterDevice::reset();
  levels_ = 0;
  fresh_ = unacked_ = told_storm_ = 0;
  storm_ = {};
  // Quietly: the core is being reset as well.
  irq.assign(false);
  fiq.assign(false);
}

void InterruptController::state(StateArchive& a) {
  RegisterDevice::state(a);
  a(request, irq, fiq, levels_, fresh_, unacked_, told_storm_, storm_);
}

}  // namespace zorl
