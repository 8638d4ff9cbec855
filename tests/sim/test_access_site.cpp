// Finding the instruction of a block that made a data access, from the
// block's words and the registers at the access: the access trace's PC.
#include <gtest/gtest.h>

#include "core/access_site.h"

using namespace zorl;

TEST(AccessSite, EachKindOfLoadAndStoreByItsAddressKindAndOrder) {
  const uint32_t block = 0x0c100000;
  const uint32_t words[] = {
      0xe5932008,  // +0   ldr   r2, [r3, #8]
      0x05801000,  // +4   streq r1, [r0]
      0xe5832008,  // +8   str   r2, [r3, #8]
      0xe1c010b2,  // +12  strh  r1, [r0, #2]
      0xe890000e,  // +16  ldmia r0, {r1, r2, r3}
      0xe4901004,  // +20  ldr   r1, [r0], #4
      0xe59f0004,  // +24  ldr   r0, [pc, #4]     (block + 36)
      0xeafffffe,  // +28  b     .                (the block ends)
      0xe5932008,  // +32  ldr   r2, [r3, #8]     (another block's)
  };
  uint32_t regs[16] = {};
  regs[0] = 0x1000;
  regs[3] = 0x2000;
  const uint32_t Z = 1u << 30;
  struct Case {
    uint32_t addr;
    bool write;
    unsigned nth;
    uint32_t cpsr;
    int at;  // the instruction's offset in the block, -1: none
  } cases[] = {
      {0x2008, false, 0, 0, 0},   {0x2008, true, 0, 0, 8},     {0x2008, false, 1, 0, -1},
      {0x1000, true, 0, 0, -1},   {0x1000, true, 0, Z, 4},     {0x1002, true, 0, 0, 12},
      {0x1008, false, 0, 0, 16},  {0x1000, false, 1, 0, 20},   {block + 36, false, 0, 0, 24},
      {0x100c, false, 0, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.addr << (c.write ? " write " : " read ")
                                    << c.nth);
    auto site = find_access_site(words, 9, block, regs, c.cpsr, c.addr, c.write, c.nth);
    if (c.at < 0) {
      EXPECT_FALSE(site) << std::hex << *site;
    } else {
      ASSERT_TRUE(site);
      EXPECT_EQ(*site, block + uint32_t(c.at));
    }
  }
}
