// The register front end every block is built on: lanes, offsets with no
// register, the access kinds, the clock gate and the not-modelled report on
// a block of its own; and the register tables of every block of the chip,
// which traces, warnings and the debugger name registers and fields from.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "chip_rig.h"
#include "core/access_trace.h"
#include "core/register_device.h"
#include "core/register_names.h"

using namespace zorl;

namespace {

constexpr Field CTRL_F[] = {{"EN", 0}, {"MODE", 1, 3}, {"LEVEL", 8, 8}, {"BUSY", 31, 1, Access::ReadOnly}};
constexpr Reg TABLE[] = {
    {"CTRL", 0x0, 0x00000300, 0x0000ffff, Access::ReadWrite, true, CTRL_F},
    {"STAT", 0x4, 0x5, 0xff, Access::ReadOnly},
    {"DATA", 0x8, 0, 0xff, Access::WriteOnly},
    {"ERR", 0xc, 0, 0xf, Access::ReadClears},
    {"PEND", 0x10, 0, 0xf, Access::WriteOneToClear},
    {"SPARE", 0x18, 0, 0xffffffff, Access::ReadWrite, false},
};
constexpr RegisterMap REGS(TABLE);
static_assert(REGS.index("PEND") == 4 && REGS.field("CTRL", "LEVEL").mask() == 0xff00);

// A block with one register of each kind, recording what its hooks saw.
struct Probe : RegisterDevice {
  explicit Probe(Context& ctx)
      : RegisterDevice(ctx, "probe", 0x01000000, 0x20, REGS,
                       {.category = "probe", .gate = "CLKCON bit 99", .trace_writes = true}) {
    on_write(REGS.index("DATA"), [this](uint32_t v, uint32_t) { data.push_back(v); });
    on_write(REGS.index("PEND"), [this](uint32_t v, uint32_t) { cleared = v; });
  }
  void raise(uint32_t err, uint32_t pend) {
    store(REGS.index("ERR"), err);
    store(REGS.index("PEND"), pend);
  }
  std::vector<uint32_t> data;
  uint32_t cleared = 0;
};

struct Front : ::testing::Test {
  Context ctx;
  Probe p{ctx};
  uint64_t warnings(const char* category) {
    auto c = ctx.warning_counts();
    return c.count(category) ? c[category] : 0;
  }
};

}  // namespace

TEST_F(Front, LanesMasksAndAccessKinds) {
  struct Case {
    const char* what;
    uint32_t off;
    unsigned size;
    uint32_t value;      // written first (0xdead: no write)
    uint32_t read_back;  // a word read of the register afterwards
    const char* warning; // the category it reports, or nullptr
  } cases[] = {
      {"reset value", 0x0, 4, 0xdead, 0x300, nullptr},
      {"a byte into lane 1 keeps lane 0", 0x1, 1, 0x7a, 0x7a00, nullptr},
      {"a half-word into the upper half: no bits there", 0x2, 2, 0xffff, 0x7a00, nullptr},
      {"bits that do not exist are not written", 0x0, 4, 0xffffffff, 0xffff, nullptr},
      {"read-only: ignored", 0x4, 4, 0xff, 0x5, "probe"},
      {"write-only reads 0", 0x8, 4, 0x41, 0, "probe"},
      {"no register at 0x14", 0x14, 4, 1, 0, "probe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint64_t before = c.warning ? warnings(c.warning) : 0;
    if (c.value != 0xdead) p.write(c.off, c.value, c.size);
    EXPECT_EQ(p.read(c.off & ~3u, 4).value, c.read_back);
    if (c.warning) {
      EXPECT_GT(warnings(c.warning), before);
    }
  }
  EXPECT_EQ(p.data, std::vector<uint32_t>{0x41}) << "the write-only register's hook saw its byte";
  EXPECT_EQ(p.peek(0x8), 0u) << "a write-only register peeks as nothing";
}

TEST_F(Front, ReadClearsAndWriteOneToClear) {
  p.raise(0x6, 0xf);
  EXPECT_EQ(p.peek(0xc), 0x6u) << "peek has no side effect";
  BusValue first = p.read(0xc, 4);
  EXPECT_EQ(first.value, 0x6u);
  EXPECT_EQ(first.valid_until, ctx.now()) << "a read that clears holds not even until the next";
  EXPECT_EQ(p.read(0xc, 4).value, 0u);

  p.write(0x10, 0x5, 4);
  EXPECT_EQ(p.cleared, 0x5u) << "the hook is told which bits were written as 1";
  p.write(0x10, 0x0, 4);
  EXPECT_EQ(p.cleared, 0u);
  EXPECT_EQ(warnings("probe"), 0u);
}

TEST_F(Front, ClockGateNotModelledAndWriteEvents) {
  std::vector<std::string> events;
  ctx.trace().subscribe([&](const TraceEvent& e) { events.push_back(e.type); });
  p.clock.set(false);
  p.write(0x0, 0x1, 4);
  EXPECT_EQ(p.read(0x0, 4).value, 0u) << "with its clock off the block does not answer";
  EXPECT_EQ(warnings("clock-off"), 2u);
  p.clock.set(true);
  EXPECT_EQ(p.read(0x0, 4).value, 0x300u) << "the write with the clock off was lost";

  p.write(0x18, 0x0, 4);  // its reset value: nothing to say
  EXPECT_EQ(warnings("not-modelled"), 0u);
  p.write(0x18, 0x1, 4);
  p.write(0x18, 0x2, 4);
  EXPECT_EQ(warnings("not-modelled"), 1u) << "the first change is reported, once";
  EXPECT_EQ(std::count(events.begin(), events.end(), "reg"), 3);

  p.reset();
  EXPECT_EQ(p.peek(0x18), 0u);
  p.write(0x18, 0x3, 4);
  EXPECT_EQ(warnings("not-modelled"), 2u) << "a reset starts the reports afresh";
}

TEST(RegisterNames, FieldsDecodeAndNameBits) {
  test::HardwareRig m;
  const Reg& tcon = m.hw.chip.timers.registers().named("TCON");
  EXPECT_NE(decode_fields(tcon, 0x00090000).find("T3_START=1 T3_UPDATE=0 T3_INVERT=0 T3_RELOAD=1"),
            std::string::npos)
      << decode_fields(tcon, 0x00090000);
  EXPECT_EQ(fields_of(tcon, 1u << 17), "TCON.T3_UPDATE");
  EXPECT_EQ(fields_of(tcon, (1u << 4) | (1u << 30)), "TCON.DEADZONE, TCON bit 30");
  const Reg& tcnt = m.hw.chip.timers.registers().named("TCNTB3");
  EXPECT_EQ(decode_fields(tcnt, 0x1234), "TCNTB3=0x1234") << "a register without fields is one";
}

// Every register of every block: its fields lie in the register and apart,
// their names are unique, every bit that can be written belongs to a field
// that can be, and the register windows hold the tables.
TEST(RegisterNames, EveryBlocksTablesAreConsistent) {
  test::HardwareRig m;
  size_t blocks = 0;
  for (Device* d : m.bus.devices()) {
    auto* rd = dynamic_cast<RegisterDevice*>(d);
    if (!rd) continue;
    ++blocks;
    for (const Reg& r : rd->registers()) {
      SCOPED_TRACE(d->name() + " " + r.name);
      EXPECT_LT(r.offset, rd->size());
      EXPECT_EQ(m.bus.device_at(rd->base() + r.offset), d);
      std::set<std::string> names;
      uint32_t seen = 0, writable = 0;
      for (const Field& f : r.fields) {
        EXPECT_GT(f.width, 0);
        EXPECT_LE(f.lsb + f.width, 32) << f.name;
        EXPECT_EQ(seen & f.mask(), 0u) << f.name << " overlaps another field";
        EXPECT_TRUE(names.insert(f.name).second) << f.name << " twice";
        seen |= f.mask();
        if (f.access != Access::ReadOnly) writable |= f.mask();
      }
      if (r.fields.empty()) writable = r.whole().mask();
      if (r.writable()) {
        EXPECT_EQ(r.mask & ~writable, 0u) << "writable bits in no writable field";
      }
    }
  }
  EXPECT_GE(blocks, 9u);
}

// Registers by name across the chip, as the debugger's `monitor reg` finds
// them: alone where one block has the name, with the block's number or the
// block's name where two have it, without regard to case.
TEST(RegisterNames, FoundByNameAcrossTheBlocks) {
  test::HardwareRig m;
  struct Case {
    const char* name;
    const char* found;  // "block.REG", or the start of the reason it is not
    uint32_t address;
  } cases[] = {
      {"TCON", "timers.TCON", 0x01d50008},
      {"tcon", "timers.TCON", 0x01d50008},
      {"UTRSTAT1", "uart1.UTRSTAT", 0x01d04010},
      {"uart0.ucon", "uart0.UCON", 0x01d00004},
      {"BDCON1", "bdma.BDCON1", 0x01f80020},
      {"ULCON", "'ULCON' is in several blocks: uart0.ULCON, uart1.ULCON", 0},
      {"NOPE", "no register named 'NOPE'", 0},
      {"nope.TCON", "no block named 'nope'", 0},
      {"timers.NOPE", "timers has no register 'NOPE'", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string why;
    auto r = find_register(m.bus, c.name, &why);
    if (c.address) {
      ASSERT_TRUE(r) << why;
      EXPECT_EQ(r->block->name() + "." + r->reg().name, c.found);
      EXPECT_EQ(r->address(), c.address);
    } else {
      EXPECT_FALSE(r);
      EXPECT_EQ(why, c.found);
    }
  }
  auto tcon = find_register(m.bus, "TCON");
  m.write(tcon->address(), 0x00090000, 4);
  std::string shown = describe_register(*tcon->block, tcon->index);
  EXPECT_EQ(shown.rfind("TCON = 0x00090000  T0_START=0 T0_UPDATE=0 ", 0), 0u) << shown;
  EXPECT_NE(shown.find(" T3_START=1 T3_UPDATE=0 T3_INVERT=0 T3_RELOAD=1 "), std::string::npos)
      << shown;
}

// The access trace on a block of its own: each access by register, kind
// and value, with the fields it changed (a read's: since the trace last
// saw the register), an access the block refused marked ignored, and
// accesses made outside the processor's slices marked as another bus
// master's.
TEST_F(Front, AccessTraceNamesTheRegisterAndTheFieldsThatChanged) {
  Bus bus(ctx);
  bus.attach(p, 0x01000000, 0x20);
  AccessTrace trace(ctx, bus, "probe");
  std::vector<TraceEvent> seen;
  ctx.trace().subscribe([&](const TraceEvent& e) {
    if (e.type == "access") seen.push_back(e);
  });
  struct Case {
    const char* what;
    std::function<void()> act;
    const char* reg;
    const char* op;
    int64_t value;
    const char* changed;
    bool ignored;
  } cases[] = {
      {"a write names each field it changed", [&] { p.write(0x0, 0x0103, 4); }, "CTRL", "write",
       0x0103, "EN=1 MODE=1 LEVEL=0x1", false},
      {"the same value again changes nothing", [&] { p.write(0x0, 0x0103, 4); }, "CTRL", "write",
       0x0103, "", false},
      {"a read at the reset value", [&] { p.read(0x4, 4); }, "STAT", "read", 5, "", false},
      {"a status that rose since", [&] { p.raise(0x6, 0); p.read(0xc, 4); }, "ERR", "read", 6,
       "ERR=6", false},
      {"and its read cleared it", [&] { p.read(0xc, 4); }, "ERR", "read", 0, "ERR=0", false},
      {"a write to a read-only register", [&] { p.write(0x4, 0xff, 4); }, "STAT", "write", 0xff,
       "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    size_t before = seen.size();
    c.act();
    ASSERT_EQ(seen.size(), before + 1);
    const TraceEvent& e = seen.back();
    EXPECT_EQ(e.get_str("block"), "probe");
    EXPECT_EQ(e.get_str("reg"), c.reg);
    EXPECT_EQ(e.get_str("op"), c.op);
    EXPECT_EQ(e.get_int("value"), c.value);
    EXPECT_EQ(e.get_str("changed"), c.changed);
    EXPECT_EQ(e.get_int("ignored"), c.ignored);
    EXPECT_EQ(e.get_str("by"), "bus") << "no processor slice runs here";
  }
  EXPECT_THROW(AccessTrace(ctx, bus, "probe,nosuch"), InputError);
}

// CLKCON bit 7 clocks the bridge between the system bus and the peripheral
// bus: with it off, no block on the peripheral bus (0x01d00000..0x01d7ffff:
// UARTs, SIO, IIS, ports, watchdog, ADC, timers, IIC, RTC) is reached, each
// access reported with the bridge's field; the system bus's blocks (clock,
// interrupt controller, memory controller, LCD) answer as before. Back on,
// the registers answer again; what was written meanwhile was lost.
TEST(RegisterNames, TheBridgeClockGatesEveryPeripheralBusBlock) {
  test::HardwareRig m;
  constexpr uint32_t CLKCON = 0x01d80004, ULCON0 = 0x01d00000, INTMSK = 0x01e0000c;
  std::vector<std::string> off;  // the first few are shown; the rest counted
  m.trace().subscribe([&](const TraceEvent& e) {
    if (e.type == "warning" && e.get_str("category") == "clock-off")
      off.push_back(e.get_str("message"));
  });
  auto reported = [&] { return m.warning_counts()["clock-off"]; };
  m.write(ULCON0, 0x03, 4);
  m.write(CLKCON, 0x7ff8 & ~(1u << 7), 4);
  size_t peripheral = 0;
  for (Device* d : m.bus.devices()) {
    auto* rd = dynamic_cast<RegisterDevice*>(d);
    if (!rd) continue;
    bool behind = rd->base() >= 0x01d00000 && rd->base() < 0x01d80000;
    SCOPED_TRACE(d->name());
    EXPECT_EQ(rd->bridge.level(), !behind);
    if (!behind) continue;
    ++peripheral;
    uint64_t before = reported();
    m.read(rd->base() + rd->registers()[0].offset, 4);
    EXPECT_EQ(reported(), before + 1);
  }
  EXPECT_GE(peripheral, 9u);
  ASSERT_FALSE(off.empty());
  EXPECT_NE(off[0].find("read while the peripheral bridge's clock (CLKCON.BDMA, bit 7) is off"),
            std::string::npos) << off[0];
  uint64_t before = reported();
  m.write(ULCON0, 0x2b, 4);
  EXPECT_EQ(reported(), before + 1) << "a write is reported and lost";
  m.write(INTMSK, 0x07fffffe, 4);
  EXPECT_EQ(m.read(INTMSK, 4), 0x07fffffeu) << "the interrupt controller is on the system bus";
  EXPECT_EQ(m.read(CLKCON, 4), 0x7ff8u & ~(1u << 7));
  m.write(CLKCON, 0x7ff8, 4);
  EXPECT_EQ(m.read(ULCON0, 4), 0x03u);
  EXPECT_EQ(reported(), before + 1);
}
