// The SDRAM the program runs from: what the memory controller and the pins
// must keep for it to answer, and how the board ends when they do not.
#include <gtest/gtest.h>

#include "fixture.h"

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
  h->write32(rREFRESH, 0xac0000 & ~(1u << 23));
  h->run_for(30 * MS);
  h->write32(rREFRESH, 0xac0000);
  RunResult r = h->run_for(100 * MS);
  EXPECT_NE(r.reason, StopReason::Halted) << r.detail;
}
