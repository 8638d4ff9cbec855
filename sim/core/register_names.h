// The chip's registers by name, across every block on the bus: what the
// debugger's `monitor reg` and `monitor regs`, the access trace's block
// list and the generated peripheral description look registers up with.
// The names are the blocks' own tables' (regs.h); nothing here writes one.
//
// A register is named by itself where one block has it ("TCON"), by its
// block and itself ("uart1.UTRSTAT"), or, for a block that is one of a
// numbered pair, by itself with the block's number ("UTRSTAT1", as the
// chip's manual and the firmware's header write it). Names are matched
// without regard to case.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bus.h"
#include "register_device.h"

namespace zorl {

struct RegisterRef {
  RegisterDevice* block = nullptr;
  unsigned index = 0;

  const Reg& reg() const { return block->registers()[index]; }
  uint32_t address() const { return block->base() + reg().offset; }
};

// Every block on the bus that has a register table, in the bus's order.
std::vector<RegisterDevice*> register_blocks(const Bus& bus);
// The block named `name` ("timers"), or nullptr.
RegisterDevice* find_block(const Bus& bus, std::string_view name);
// The register named `name` (see above); nullopt with the reason in `why`
// (no such register, or one that several blocks have).
std::optional<RegisterRef> find_register(const Bus& bus, std::string_view name,
                                         std::string* why = nullptr);
// The register as a read would give it now, without side effects, and each
// of its fields: "TCON = 0x00090000  T3_START=1 T3_UPDATE=0 ...".
std::string describe_register(const RegisterDevice& block, unsigned index);

}  // namespace zorl
