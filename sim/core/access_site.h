// Which instruction of a block made a data access. The emulator tells a
// memory hook only where the running block starts, not which of its
// instructions is loading or storing; the access trace wants the
// instruction. Given the block's ARM words and the registers as they are
// at the access (the core has run the block up to the instruction making
// it), each load or store of the block whose condition holds is asked
// where it would reach with them; the access is the `nth` (from 0) of
// those that reach `addr` the same way (a load or a store), in program
// order. A read-modify-write (`ldr r3, [r2, #8]` ... `str r3, [r2, #8]`)
// thus has its load and its store told apart, and two loads of one
// register by their order.
#pragma once
#include <cstdint>
#include <optional>

namespace zorl {

// `words`: the block's first `n` words from `block_addr` (the scan ends at
// the block's last instruction, a branch or a write to PC); `regs`: R0..R15
// as the current mode sees them (R15 is not used: PC-relative addresses
// come from the instruction's own address); `cpsr` for the conditions.
std::optional<uint32_t> find_access_site(const uint32_t* words, uint32_t n, uint32_t block_addr,
                                         const uint32_t (&regs)[16], uint32_t cpsr, uint32_t addr,
                                         bool write, unsigned nth);

}  // namespace zorl
