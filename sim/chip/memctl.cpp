#include "memctl.h"

#include <iterator>

namespace zorl {

namespace {

// Stored, their function not simulated, but for the fields checked below.
constexpr Access RW = Access::ReadWrite, RO = Access::ReadOnly;
constexpr Field BWSCON_F[] = {
    {"ENDIAN", 0, 1, RO}, {"DW0", 1, 2, RO},  // follow the ENDIAN and OM pins
    {"DW1", 4, 2},  {"WS1", 6}, {"ST1", 7},   {"DW2", 8, 2},  {"WS2", 10}, {"ST2", 11},
    {"DW3", 12, 2}, {"WS3", 14}, {"ST3", 15}, {"DW4", 16, 2}, {"WS4", 18}, {"ST4", 19},
    {"DW5", 20, 2}, {"WS5", 22}, {"ST5", 23}, {"DW6", 24, 2}, {"WS6", 26}, {"ST6", 27},
    {"DW7", 28, 2}, {"WS7", 30}, {"ST7", 31},
};
constexpr Field BANKCON_F[] = {{"PMC", 0, 2},  {"TACP", 2, 2}, {"TCAH", 4, 2}, {"TCOH", 6, 2},
                               {"TACC", 8, 3}, {"TCOS", 11, 2}, {"TACS", 13, 2}};
// Banks 6 and 7 take DRAM too: the memory type, and for SDRAM the column
// address bits and the RAS-to-CAS delay in bits 3:0.
constexpr Field BANKCON67_F[] = {{"SCAN", 0, 2}, {"TRCD", 2, 2}, {"TCAH", 4, 2},
                                 {"TCOH", 6, 2}, {"TACC", 8, 3}, {"TCOS", 11, 2},
                                 {"TACS", 13, 2}, {"MT", 15, 2}};
constexpr Field REFRESH_F[] = {{"COUNTER", 0, 11}, {"TRC", 18, 2}, {"TRP", 20, 2},
                               {"TREFMD", 22},     {"REFEN", 23}};
constexpr Field BANKSIZE_F[] = {{"BK76MAP", 0, 3}, {"SCLKEN", 4}};
constexpr Field MRSR_F[] = {{"BL", 0, 3}, {"BT", 3}, {"CL", 4, 3}, {"TM", 7, 2}, {"WBL", 9}};
// Every bank's timing follows BWSCON, BANKCONn and MRSRBn (update_timing);
// the SDRAM's own settings (BWSCON, BANKCON6, MRSRB6, REFRESH) are reported
// on their first change, and later changes the SDRAM depends on by name.
constexpr Reg REG_TABLE[] = {
    {"BWSCON", 0x00, 0, 0xfffffff0, RW, false, BWSCON_F},  // bit 3 is reserved
    {"BANKCON0", 0x04, 0x700, 0x7fff, RW, true, BANKCON_F},
    {"BANKCON1", 0x08, 0x700, 0x7fff, RW, true, BANKCON_F},
    {"BANKCON2", 0x0c, 0x700, 0x7fff, RW, true, BANKCON_F},
    {"BANKCON3", 0x10, 0x700, 0x7fff, RW, true, BANKCON_F},
    {"BANKCON4", 0x14, 0x700, 0x7fff, RW, true, BANKCON_F},
    {"BANKCON5", 0x18, 0x700, 0x7fff, RW, true, BANKCON_F},
    {"BANKCON6", 0x1c, 0x18008, 0x1ffff, RW, false, BANKCON67_F},
    {"BANKCON7", 0x20, 0x18008, 0x1ffff, RW, true, BANKCON67_F},
    {"REFRESH", 0x24, 0xac0000, 0xfc07ff, RW, false, REFRESH_F},
    {"BANKSIZE", 0x28, 0, 0x17, RW, false, BANKSIZE_F},
    {"MRSRB6", 0x2c, 0, 0x3ff, RW, false, MRSR_F},
    {"MRSRB7", 0x30, 0, 0x3ff, RW, true, MRSR_F},
};
constexpr RegisterMap REGS(REG_TABLE);
constexpr unsigned BWSCON = REGS.index("BWSCON"), BANKCON6 = REGS.index("BANKCON6"),
                   REFRESH = REGS.index("REFRESH"), BANKSIZE = REGS.index("BANKSIZE"),
                   MRSRB6 = REGS.index("MRSRB6");
constexpr Field BK76MAP = REGS.field("BANKSIZE", "BK76MAP");
// Each bank's data width in BWSCON (bank 0's follows the OM pins).
constexpr Field BANK_WIDTH[8] = {
    REGS.field("BWSCON", "DW0"), REGS.field("BWSCON", "DW1"), REGS.field("BWSCON", "DW2"),
    REGS.field("BWSCON", "DW3"), REGS.field("BWSCON", "DW4"), REGS.field("BWSCON", "DW5"),
    REGS.field("BWSCON", "DW6"), REGS.field("BWSCON", "DW7")};
// What the SDRAM on bank 6 is driven with, beyond its memory type and the
// refresh's on/off (which lose it at once): how it is addressed and timed,
// and its mode register.
constexpr uint32_t SDRAM_FIELDS[] = {
    BANK_WIDTH[6].mask(),
    REGS.field("BANKCON6", "SCAN").mask() | REGS.field("BANKCON6", "TRCD").mask(),
    REGS.field("REFRESH", "COUNTER").mask() | REGS.field("REFRESH", "TRC").mask() |
        REGS.field("REFRESH", "TRP").mask(),
    REGS[MRSRB6].mask,
};
constexpr unsigned SDRAM_REGS[] = {BWSCON, BANKCON6, REFRESH, MRSRB6};
constexpr uint32_t SDRAM_BYTES = 8u << 20;  // the board's SDRAM
static_assert(std::size(REG_TABLE) == 13, "set_up_ has a flag a register");
constexpr Field MT = REGS.field("BANKCON6", "MT");
constexpr Field REFEN = REGS.field("REFRESH", "REFEN"), TREFMD = REGS.field("REFRESH", "TREFMD");
constexpr uint32_t MT_SDRAM = 3;
constexpr unsigned BANKCON0 = REGS.index("BANKCON0"), MRSRB7 = REGS.index("MRSRB7");
// The access timing fields of a ROM/SRAM bank, and the SDRAM's.
constexpr Field PMC = REGS.field("BANKCON0", "PMC"), TACP = REGS.field("BANKCON0", "TACP"),
                TCAH = REGS.field("BANKCON0", "TCAH"), TCOH = REGS.field("BANKCON0", "TCOH"),
                TACC = REGS.field("BANKCON0", "TACC"), TCOS = REGS.field("BANKCON0", "TCOS"),
                TACS = REGS.field("BANKCON0", "TACS");
constexpr Field CL = REGS.field("MRSRB6", "CL");


const char* const ADDRESS_SIGNALS[7] = {"ADDR16", "ADDR17", "ADDR18", "ADDR19",
                                        "ADDR20", "ADDR21", "ADDR22"};
const char* const SDRAM_SIGNALS[4] = {"SCKE", "SCLK", "nSCAS", "nSRAS"};

}  // namespace

MemoryController::MemoryController(Context& ctx)
    : RegisterDevice(ctx, "memctl", BASE, SIZE, REGS, {.trace_writes = true}),
      decay_(ctx, "sdram-decay", [this](Time) {
        lose("REFRESH = " + hex32(value(REFRESH)) +
             " left the SDRAM without refresh for its retention time: its contents are gone");
      }) {
  auto watch = [this](Line& pin, const char* signal) {
    pin.set_name(signal);
    pin.on_change([this, &pin](bool bus) {
      if (!bus)
        lose(pin.name() + " no longer carries its bus signal (its pin is now an output): the "
                          "SDRAM is addressed and clocked wrongly, and the processor fetches "
                          "from the wrong place");
    });
  };
  for (size_t i = 0; i < address_pins.size(); ++i) watch(address_pins[i], ADDRESS_SIGNALS[i]);
  for (size_t i = 0; i < sdram_pins.size(); ++i) watch(sdram_pins[i], SDRAM_SIGNALS[i]);
  for (size_t i = 0; i < std::size(SDRAM_REGS); ++i) {
    unsigned reg = SDRAM_REGS[i];
    uint32_t fields = SDRAM_FIELDS[i];
    on_write(reg, [this, reg, fields](uint32_t v, uint32_t old) {
      if (reg == BWSCON) check_widths(v);
      if (reg == BANKCON6) bankcon6_written(v);
      if (reg == REFRESH) refresh_written(v);
      sdram_setting_written(reg, fields, v, old);
      update_timing();
    });
  }
  on_write(BANKSIZE, [this](uint32_t v, uint32_t) { banksize_written(v); });
  // Every bank's timing follows its registers.
  for (unsigned reg : {BANKCON0, BANKCON0 + 1, BANKCON0 + 2, BANKCON0 + 3, BANKCON0 + 4,
                       BANKCON0 + 5, BANKCON0 + 7, MRSRB7})
    on_write(reg, [this](uint32_t, uint32_t) { update_timing(); });
  update_timing();
}

// What an access costs on each bank, from BWSCON's widths and the banks'
// timing fields (in MCLK cycles; the manual's codes restated):
// - a ROM/SRAM bank: address set-up, chip-select set-up, the access cycle,
//   chip-select hold and address hold one after the other (Tacs + Tcos +
//   Tacc + Tcoh + Tcah) for every access, but for sequential reads in page
//   mode (PMC not 00), which take Tacp. nWAIT is taken as never driven.
// - SDRAM: the rows a program works in are taken as open (the controller
//   leaves a row open after an access, and the SDRAM's four banks keep code,
//   stack and data in rows of their own): a non-sequential access is a read
//   or write command and its CAS latency (1 + CL, MRSRBn), a sequential one
//   follows in the open row in one clock. Opening a row (precharge, Trp,
//   then RAS-to-CAS, Trcd) is not charged. (What the S3C44B0X's controller
//   does here is not known: docs/fidelity.md.)
void MemoryController::update_timing() {
  static const uint8_t BYTES[4] = {1, 2, 4, 4};  // 11 is reserved: taken as 32 bits
  static const uint8_t T4[4] = {0, 1, 2, 4};    // Tacs, Tcos, Tcoh, Tcah
  static const uint8_t ACC[8] = {1, 2, 3, 4, 6, 8, 10, 14};
  static const uint8_t ACP[4] = {2, 3, 4, 6};
  static const uint8_t LAT[8] = {1, 1, 2, 3, 3, 3, 3, 3};
  BusTiming& t = ctx_.bus_timing();
  uint32_t bw = value(BWSCON);
  for (unsigned b = 0; b < 8; ++b) {
    uint32_t con = value(BANKCON0 + b);
    RegionTiming& r = t.region[b];
    r.width = BYTES[BANK_WIDTH[b].get(bw)];
    if (b >= 6 && MT.get(con) == MT_SDRAM) {
      r.n = uint16_t(1 + LAT[CL.get(value(b == 6 ? MRSRB6 : MRSRB7))]);
      r.s = r.ws = 1;
    } else {
      r.n = uint16_t(T4[TACS.get(con)] + T4[TCOS.get(con)] + ACC[TACC.get(con)] +
                     T4[TCOH.get(con)] + T4[TCAH.get(con)]);
      r.ws = r.n;
      r.s = PMC.get(con) ? ACP[TACP.get(con)] : r.n;
    }
  }
  ++t.generation;
}

// The board's start-up (tools/board/s3cev40.cfg, as its boot ROM does before
// anything is loaded): bank 6 32 bits wide, the SDRAM's refresh for 8 MHz,
// CAS latency 2. Stored as the controller's state, not written: nothing is
// reported, and the program's own first write of each register is still
// taken as its setting. The boot ROM does it again after every reset.
void MemoryController::set_up_for_board() {
  board_setup_ = true;
  store(BWSCON, 0x02000000);
  store(BANKCON6, 0x00018008);
  store(REFRESH, 0x00ac0000 | (2049 - 125));
  store(BANKSIZE, 0x00000010);
  store(MRSRB6, 0x00000020);
  update_timing();
}

void MemoryController::bank_device(int bank, unsigned bits, std::string what) {
  devices_.push_back({bank, bits, std::move(what)});
  check_widths(value(BWSCON));
}

// A bank's width in BWSCON must be the width of the device the board puts
// there: otherwise each access reaches it on the wrong byte lanes and with
// its address lines shifted.
void MemoryController::check_widths(uint32_t bwscon) {
  static const unsigned BITS[4] = {8, 16, 32, 0};
  for (const BankDevice& d : devices_) {
    unsigned code = BANK_WIDTH[d.bank].get(bwscon);
    if (BITS[code] == d.bits) continue;
    ctx_.warn("memctl", field_name(BWSCON, BANK_WIDTH[d.bank]) + " = " + std::to_string(code) +
                            (BITS[code] ? " (" + std::to_string(BITS[code]) + "-bit)"
                                        : std::string(" (reserved)")) +
                            " for bank " + std::to_string(d.bank) + ", where the board has " +
                            d.what + (d.bits == 8 ? ", an " : ", a ") + std::to_string(d.bits) +
                            "-bit device: it is reached on the wrong byte lanes and address "
                            "lines (the model still reaches it as it is)");
  }
}

// The first write of one of the SDRAM's registers is taken as the setting
// it runs with (the board's start-up sets them before the image is loaded,
// and what it set is not known here); a later change of a field the SDRAM
// depends on leaves it driven otherwise than it was set up for.
void MemoryController::sdram_setting_written(unsigned reg, uint32_t fields, uint32_t v,
                                             uint32_t old) {
  if (!set_up_[reg]) {
    set_up_[reg] = true;
    return;
  }
  uint32_t changed = (v ^ old) & fields;
  if (!changed) return;
  ctx_.warn("memctl", fields_of(REGS[reg], changed) + " changed (" + REGS[reg].name + " " +
                          hex32(old) + " -> " + hex32(v) + ") after the SDRAM was set up: the "
                          "SDRAM on bank 6, which holds the running program, is no longer driven "
                          "as it was set up for (not simulated: it goes on answering here)");
}

void MemoryController::banksize_written(uint32_t v) {
  static const uint32_t MB[8] = {32, 0, 0, 0, 2, 4, 8, 16};
  uint32_t code = BK76MAP.get(v);
  if (!MB[code]) {
    ctx_.warn("memctl", field_name(BANKSIZE, BK76MAP) + " = " + std::to_string(code) +
                            " is a reserved bank size");
  } else if ((MB[code] << 20) < SDRAM_BYTES) {
    lose("BANKSIZE = " + hex32(v) + " makes bank 6 " + std::to_string(MB[code]) + " MB (" +
         field_name(BANKSIZE, BK76MAP) + "): the board's 8 MB SDRAM is reached only up to " +
         hex32(0x0c000000 + (MB[code] << 20)) + ", and the stacks, the handler slots and what "
         "lies above are gone");
  }
}

void MemoryController::lose(const std::string& why) {
  // Only the first reason is kept, since later faults often follow from it. It is stored before
  // the line is raised, so that a listener can read fault().
  if (!fault_.empty()) return;
  fault_ = why;
  sdram_lost.raise();
}

void MemoryController::bankcon6_written(uint32_t v) {
  if (MT.get(v) != MT_SDRAM)
    lose("BANKCON6 = " + hex32(v) + " sets bank 6 to memory type " + std::to_string(MT.get(v)) +
         " (BANKCON6.MT; SDRAM is 3): the SDRAM there no longer answers");
}

void MemoryController::refresh_written(uint32_t v) {
  if (TREFMD(v)) {
    lose("REFRESH = " + hex32(v) + " puts the SDRAM in self-refresh (REFRESH.TREFMD): it no "
         "longer answers");
  } else if (!REFEN(v)) {
    if (!decay_.pending()) decay_.schedule_in(RETENTION);
  } else {
    decay_.cancel();
  }
}

void MemoryController::reset() {
  RegisterDevice::reset();
  decay_.cancel();
  set_up_ = {};
  if (board_setup_) set_up_for_board();
  update_timing();
}

void MemoryController::state(StateArchive& a) {
  RegisterDevice::state(a);
  a(address_pins, sdram_pins, sdram_lost, set_up_, fault_, decay_);
  if (a.loading()) update_timing();  // the bus's timing as the registers now say
}

}  // namespace zorl
