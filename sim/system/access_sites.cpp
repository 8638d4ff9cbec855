#include "access_sites.h"

#include "../core/access_site.h"

namespace zorl {

AccessTrace::SiteFinder cpu_site_finder(Machine& m) {
  return [&m](uint32_t addr, bool write, unsigned nth) -> uint32_t {
    Cpu& cpu = m.cpu();
    auto [block, end] = cpu.current_block();
    uint32_t cpsr = cpu.cpsr();
    if (cpsr & CPSR_T) return block;  // the firmware is ARM code; Thumb is not decoded
    constexpr uint32_t MAX_WORDS = 256;
    uint32_t words[MAX_WORDS];
    uint32_t n = 0;
    while (n < MAX_WORDS && block + 4 * n < end && m.bus().read_memory(block + 4 * n, &words[n], 4))
      ++n;
    uint32_t regs[16];
    for (unsigned i = 0; i < 15; ++i) regs[i] = cpu.reg(CpuReg(i));
    regs[15] = block;
    return find_access_site(words, n, block, regs, cpsr, addr, write, nth).value_or(block);
  };
}

}  // namespace zorl
