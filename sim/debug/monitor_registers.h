// The debugger's register commands: `monitor reg NAME` and `monitor regs
// [BLOCK]` print registers by their names, each field decoded, as a read
// would give them now but without its side effects (a status register's
// read-clear, a FIFO's pop), so looking changes nothing.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "../core/bus.h"

namespace zorl {

struct MonitorReply {
  std::vector<std::string> lines;  // each without its newline
  bool ok = true;
};

// The reply when `words` is one of the register commands, nullopt when it
// is not.
std::optional<MonitorReply> monitor_registers(const Bus& bus, const std::vector<std::string>& words);
// Their lines of `monitor help`.
extern const char* const MONITOR_REGISTERS_HELP;

}  // namespace zorl
