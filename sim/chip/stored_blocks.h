// The register blocks of the chip that have no behavioural model here (bus
// priorities, SIO, IIC, ZDMA): their registers are stored, with
// their names, fields and reset values, and the first write that changes
// one is reported (RegisterDevice), so that nobody mistakes a stored value
// for a working block.
#pragma once
#include <memory>
#include <vector>

#include "../core/register_device.h"

namespace zorl {

std::vector<std::unique_ptr<RegisterDevice>> make_stored_blocks(Context& ctx);

}  // namespace zorl
