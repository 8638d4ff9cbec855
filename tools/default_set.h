// The player's default media set: every picture drawn and every tune composed
// here, the same to the byte on every host and build.
#pragma once
#include <cstdint>
#include <vector>

#include "media_files.h"

namespace zorl::media {

// The default content of a slot (exactly slot.bytes long).
std::vector<uint8_t> default_region(const Slot& slot);

}  // namespace zorl::media
