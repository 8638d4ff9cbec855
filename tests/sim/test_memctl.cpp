// The SDRAM the program runs from: what the memory controller and the pins
// must keep for it to answer, and how the board ends when they do not.
#include <gtest/gtest.h>

#include "fixture.h"
#include "sim/chip_rig.h"

using namespace zorl;
using namespace zorl::test;

namespace {
// Restated from the chip's manual.
constexpr uint32_t rPCONA = 0x01d20000, rBWSCON = 0x01c80000, rBANKCON6 = 0x01c8001c,
                   rREFRESH = 0x01c80024;
}  // namespace

TEST(Sdram, WhatTheBoardDependsOnEndsTheRunWithItsReason) {
  struct Case {
    uint32_t reg, value;
    Time survives;       // the run goes on at least this long
    const char* reason;  // nullptr: it goes on
  } cases[] = {
      {rPCONA, 0xfe & ~(1u << 3), 0, "PA3 ADDR18"},                // an address line made an output
      {rBANKCON6, 0x08, 0, "BANKCON6"},                           // bank 6 as ROM/SRAM
      {rREFRESH, 0xac0000 | (1u << 22), 0, "self-refresh"},       // TREFMD
      {rREFRESH, 0xac0000 & ~(1u << 23), 60 * MS, "retention"},   // REFEN off: lost a while later
      {rBWSCON, 0x01000000, 200 * MS, nullptr},                   // a width: stored, reported
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.reason ? c.reason : "BWSCON");
    auto h = booted_system();
    h->expect_warning("not-modelled");
    h->write32(c.reg, c.value);
    if (c.survives) {
      RunResult r = h->run_for(c.survives);
      EXPECT_NE(r.reason, StopReason::Halted) << r.detail;
    }
    RunResult r = h->run_for(100 * MS);
    if (!c.reason) {
      EXPECT_NE(r.reason, StopReason::Halted) << r.detail;
      EXPECT_EQ(h->machine().warning_counts()["not-modelled"], 1u);
      continue;
    }
    ASSERT_EQ(r.reason, StopReason::Halted);
    EXPECT_NE(r.detail.find("SDRAM lost"), std::string::npos) << r.detail;
    EXPECT_NE(r.detail.find(c.reason), std::string::npos) << r.detail;
  }
}

TEST(Sdram, RefreshBackInTimeKeepsItsContents) {
  auto h = booted_system();
  h->expect_warning("not-modelled");
  h->write32(rREFRESH, 0xac0000 & ~(1u << 23));
  h->run_for(30 * MS);
  h->write32(rREFRESH, 0xac0000);
  RunResult r = h->run_for(100 * MS);
  EXPECT_NE(r.reason, StopReason::Halted) << r.detail;
}

// The memory controller on its own, with the board's devices on it.
namespace {

struct MemctlRig {
  HardwareRig m;
  std::vector<std::string> warned, lost;
  MemctlRig() {
    m.trace().subscribe([this](const TraceEvent& e) {
      if (e.type == "warning" && e.get_str("category") == "memctl")
        warned.push_back(e.get_str("message"));
    });
    m.hw.chip.memctl.sdram_lost.on_change([this](bool l) {
      if (l) lost.push_back(m.hw.chip.memctl.fault());
    });
  }
  void w(uint32_t a, uint32_t v) { m.write(a, v, 4); }
};

}  // namespace

// Banks 1 and 3 carry the board's 8-bit devices (the 7-segment latch, the
// keypad): a BWSCON width other than 8 bits for either is reported by its
// field and the device, at every write that sets it.
TEST(Memctl, BankWidthsMustFitTheBoardsEightBitDevices) {
  struct Case {
    uint32_t bwscon;
    std::vector<std::string> reports;
  } cases[] = {
      {0x00000000, {}},
      {0x22000000, {}},  // banks 6 and 7 32-bit: no device of the board's in question
      {0x00002000,
       {"BWSCON.DW3 = 2 (32-bit) for bank 3, where the board has the keypad, an 8-bit"}},
      {0x00000010, {"BWSCON.DW1 = 1 (16-bit) for bank 1, where the board has the 7-segment latch"}},
      {0x00003030, {"BWSCON.DW1 = 3 (reserved)", "BWSCON.DW3 = 3 (reserved)"}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.bwscon);
    MemctlRig r;
    r.w(rBWSCON, c.bwscon);
    ASSERT_EQ(r.warned.size(), c.reports.size());
    for (size_t i = 0; i < c.reports.size(); ++i)
      EXPECT_NE(r.warned[i].find(c.reports[i]), std::string::npos) << r.warned[i];
  }
}

// The first write of each of the SDRAM's registers is its setting; a later
// change of what the SDRAM depends on is reported by field, and a change
// of anything else is not. A bank 6 smaller than the 8 MB SDRAM loses it.
TEST(Memctl, LaterChangesOfTheSdramsSettingsAreNamed) {
  constexpr uint32_t rMRSRB6 = 0x01c8002c, rBANKSIZE = 0x01c80028;
  MemctlRig r;
  r.w(rBANKCON6, 0x18001);  // SDRAM, 9 column bits: the setting
  r.w(rMRSRB6, 0x20);       // CAS latency 2
  r.w(rBWSCON, 0x01000000);
  EXPECT_TRUE(r.warned.empty());
  r.w(rBANKCON6, 0x18001);  // the same again
  r.w(rBWSCON, 0x11000000); // bank 7's width: not the SDRAM's
  EXPECT_TRUE(r.warned.empty());
  r.w(rMRSRB6, 0x30);
  r.w(rBANKCON6, 0x18002);
  r.w(rBWSCON, 0x12000000);
  ASSERT_EQ(r.warned.size(), 3u);
  EXPECT_NE(r.warned[0].find("MRSRB6.CL changed (MRSRB6 0x00000020 -> 0x00000030)"),
            std::string::npos) << r.warned[0];
  EXPECT_NE(r.warned[1].find("BANKCON6.SCAN changed"), std::string::npos) << r.warned[1];
  EXPECT_NE(r.warned[2].find("BWSCON.DW6 changed"), std::string::npos) << r.warned[2];
  EXPECT_TRUE(r.lost.empty());
  r.w(rBANKSIZE, 0x06);  // 8 MB: the SDRAM fits
  r.w(rBANKSIZE, 0x00);  // 32 MB
  EXPECT_TRUE(r.lost.empty());
  r.w(rBANKSIZE, 0x05);  // 4 MB
  ASSERT_EQ(r.lost.size(), 1u);
  EXPECT_NE(r.lost[0].find("makes bank 6 4 MB (BANKSIZE.BK76MAP)"), std::string::npos) << r.lost[0];
}

// What an access costs each bank follows the registers as they are written
// (the manual's codes restated): a ROM/SRAM bank's timing fields one after
// the other, Tacp for sequential reads in page mode; the SDRAM's CAS
// latency; the widths; the cache's hits; and the board's start-up after a
// reset.
TEST(MemctlTiming, EachBanksAccessesFollowItsRegisters) {
  constexpr uint32_t rBANKCON2 = 0x01c8000c, rMRSRB6 = 0x01c8002c, rSYSCFG = 0x01c00000;
  struct Case {
    const char* what;
    uint32_t reg, value;
    unsigned region;
    unsigned n, s, ws, width;
    bool cached;
  } cases[] = {
      // Tacs 1, Tcos 2, Tacc 6, Tcoh 1, Tcah 4; PMC 00: every access the same.
      {"BANKCON2 Tacs 1, Tcos 2, Tacc 6, Tcoh 1, Tcah 4", rBANKCON2,
       (1u << 13) | (2u << 11) | (4u << 8) | (1u << 6) | (3u << 4), 2, 14, 14, 14, 1, false},
      // Tacc 3 in page mode (PMC 01) with Tacp 4: sequential reads 4.
      {"BANKCON2 Tacc 3, page mode, Tacp 4", rBANKCON2, (2u << 8) | (2u << 2) | 1u, 2, 3, 4, 3, 1,
       false},
      {"BWSCON bank 2 16 bits wide", rBWSCON, (1u << 8) | (2u << 24), 2, 3, 4, 3, 2, false},
      {"MRSRB6 CAS latency 3", rMRSRB6, 3u << 4, 6, 4, 1, 1, 4, false},
      {"MRSRB6 CAS latency 1", rMRSRB6, 0, 6, 2, 1, 1, 4, false},
      {"SYSCFG cache on", rSYSCFG, 3u << 1, 6, 2, 1, 1, 4, true},
  };
  test::HardwareRig m;
  m.hw.chip.memctl.set_up_for_board();
  const BusTiming& t = m.ctx.bus_timing();
  EXPECT_EQ(t.region[6].n, 3u) << "the board's SDRAM: CAS latency 2";
  EXPECT_EQ(t.region[6].width, 4u);
  uint32_t gen = t.generation;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m.write(c.reg, c.value, 4);
    const RegionTiming& r = t.region[c.region];
    EXPECT_NE(t.generation, gen) << "costs worked out before are worked out again";
    gen = t.generation;
    EXPECT_EQ(r.n, c.n);
    EXPECT_EQ(r.s, c.s);
    EXPECT_EQ(r.ws, c.ws);
    EXPECT_EQ(r.width, c.width);
    EXPECT_EQ(r.cached, c.cached);
  }
  // A word written to the 16-bit bank: N, then the second half-word (never
  // in page mode for writes).
  EXPECT_EQ(t.access(2, false, 4, true), 3u + 3u);
  EXPECT_EQ(t.access(2, false, 2, true), 3u);
  // The ROM and SRAM banks' timing is modelled: setting it is no news (the
  // SDRAM's settings, BWSCON and MRSRB6 here, are reported as before).
  auto w = m.warning_counts();
  EXPECT_EQ(w["not-modelled"], 2u);
  // With the cache on a read is a hit, a write goes to the bank.
  EXPECT_EQ(t.access(6, false, 4, false), 1u);
  EXPECT_EQ(t.access(6, false, 4, true), 2u);
  // After a reset the boot ROM sets the SDRAM up again.
  m.reset_devices();
  EXPECT_EQ(t.region[6].n, 3u);
  EXPECT_EQ(t.region[6].width, 4u);
  EXPECT_FALSE(t.region[6].cached);
  EXPECT_EQ(t.region[2].n, 14u) << "the reset Tacc";
  EXPECT_EQ(t.region[2].width, 1u);
}
