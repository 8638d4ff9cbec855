#include "stored_blocks.h"

namespace zorl {

namespace {

constexpr Access RW = Access::ReadWrite, RO = Access::ReadOnly;

// Bus priorities: the rank of each master (00 first) and, read-only, the
// ranks as they stand now.
constexpr Field SBUSCON_F[] = {
    {"NBREQ", 0, 2},          {"BDMA", 2, 2},           {"ZDMA", 4, 2},
    {"LCD_DMA", 6, 2},        {"NBREQ_NOW", 8, 2, RO},  {"BDMA_NOW", 10, 2, RO},
    {"ZDMA_NOW", 12, 2, RO},  {"LCD_DMA_NOW", 14, 2, RO}, {"FIX", 31},
};
constexpr Reg SBUS[] = {{"SBUSCON", 0x0, 0x80001b1b, 0x800000ff, RW, true, SBUSCON_F}};

constexpr Field SIOCON_F[] = {{"MODE", 0, 2}, {"DIR", 2},  {"START", 3},  {"EDGE", 4},
                              {"TXRX", 5},    {"DATA", 6}, {"CLK_SRC", 7}};
constexpr Reg SIO[] = {
    {"SIOCON", 0x0, 0, 0xff, RW, false, SIOCON_F},
    {"SIODAT", 0x4, 0, 0xff, RW, false},
    {"SBRDR", 0x8, 0, 0xfff, RW, false},
    {"IVTCNT", 0xc, 0, 0xff, RW, false},
    {"DCNTZ", 0x10, 0, 0x3, RW, false},
};

constexpr Field IICCON_F[] = {{"TX_CLOCK", 0, 4}, {"PENDING", 4}, {"IRQ_ENABLE", 5},
                              {"CLK_SRC", 6},     {"ACK_ENABLE", 7}};
constexpr Field IICSTAT_F[] = {{"LAST_BIT", 0, 1, RO},   {"ADDR_ZERO", 1, 1, RO},
                               {"ADDR_SLAVE", 2, 1, RO}, {"ARB_FAILED", 3, 1, RO},
                               {"OUTPUT_ENABLE", 4},     {"BUSY", 5},
                               {"MODE", 6, 2}};
constexpr Reg IIC[] = {
    {"IICCON", 0x0, 0, 0xff, RW, false, IICCON_F},
    {"IICSTAT", 0x4, 0, 0xf0, RW, false, IICSTAT_F},
    {"IICADD", 0x8, 0, 0xff, RW, false},
    {"IICDS", 0xc, 0, 0xff, RW, false},
};

// The two ZDMA channels: the initial source, destination and count are
// written, the current ones only read. The control register and the
// source's layout are the bridge DMA's; the destination has an option
// field where the BDMA has its direction, and the count adds the transfer
// type and the on-the-fly mode.
constexpr uint32_t ALL = 0xffffffff;
constexpr Field ZDCON_F[] = {{"CMD", 0, 2}, {"QDS", 2, 2}, {"STE", 4, 2, RO}, {"INT", 6, 2}};
constexpr Field ZDISRC_F[] = {{"ADDR", 0, 28}, {"DAL", 28, 2}, {"DST", 30, 2}};
constexpr Field ZDIDES_F[] = {{"ADDR", 0, 28}, {"DAS", 28, 2}, {"OPT", 30, 2}};
constexpr Field ZDICNT_F[] = {{"ICNT", 0, 20}, {"EN", 20},     {"AR", 21},     {"INTS", 22, 2},
                              {"OTF", 24, 2},  {"TMD", 26, 2}, {"QTY", 28, 2}, {"QSC", 30, 2}};
#define ZDMA_CHANNEL(n, o)                                           \
  {"ZDCON" #n, o + 0x00, 0, 0xcf, RW, false, ZDCON_F},               \
      {"ZDISRC" #n, o + 0x04, 0, ALL, RW, false, ZDISRC_F},          \
      {"ZDIDES" #n, o + 0x08, 0, ALL, RW, false, ZDIDES_F},          \
      {"ZDICNT" #n, o + 0x0c, 0, ALL, RW, false, ZDICNT_F},          \
      {"ZDCSRC" #n, o + 0x10, 0, 0, RO, false},                      \
      {"ZDCDES" #n, o + 0x14, 0, 0, RO, false},                      \
      {"ZDCCNT" #n, o + 0x18, 0, 0, RO, false}
constexpr Reg ZDMA[] = {ZDMA_CHANNEL(0, 0x00), ZDMA_CHANNEL(1, 0x20)};
#undef ZDMA_CHANNEL

}  // namespace

std::vector<std::unique_ptr<RegisterDevice>> make_stored_blocks(Context& ctx) {
  std::vector<std::unique_ptr<RegisterDevice>> blocks;
  auto add = [&](const char* name, uint32_t base, uint32_t size, RegisterMap regs) {
    blocks.push_back(std::make_unique<RegisterDevice>(ctx, name, base, size, regs,
                                                      RegisterDevice::Options{.trace_writes = true}));
  };
  add("sbuscon", 0x01c40000, 0x04, SBUS);
  add("sio", 0x01d14000, 0x14, SIO);
  add("iic", 0x01d60000, 0x10, IIC);
  add("zdma", 0x01e80000, 0x40, ZDMA);
  return blocks;
}

}  // namespace zorl
