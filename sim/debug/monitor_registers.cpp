#include "monitor_registers.h"

#include <cstdio>

#include "../core/register_names.h"

namespace zorl {

const char* const MONITOR_REGISTERS_HELP =
    "  reg NAME                   a chip register and its fields, decoded (TCON, UTRSTAT0,\n"
    "                             uart1.UCON); reading it here has no side effect\n"
    "  regs [BLOCK]               every register of a block (timers, uart0, ...), or the blocks\n";

std::optional<MonitorReply> monitor_registers(const Bus& bus, const std::vector<std::string>& w) {
  if (w.empty() || (w[0] != "reg" && w[0] != "regs")) return std::nullopt;
  MonitorReply out;
  auto fail = [&](std::string line) {
    out.lines.push_back(std::move(line));
    out.ok = false;
    return out;
  };
  auto hex = [](uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08x", v);
    return std::string(buf);
  };
  if (w[0] == "reg") {
    if (w.size() != 2) return fail("reg: give one register's name, such as TCON or uart1.UCON");
    std::string why;
    auto r = find_register(bus, w[1], &why);
    if (!r) return fail("reg: " + why);
    out.lines.push_back(describe_register(*r->block, r->index));
    return out;
  }
  if (w.size() == 1) {
    for (RegisterDevice* b : register_blocks(bus))
      out.lines.push_back(b->name() + " at " + hex(b->base()) + ": " +
                          std::to_string(b->registers().size()) + " registers");
    return out;
  }
  if (w.size() != 2) return fail("regs: give one block's name (monitor regs lists them)");
  RegisterDevice* b = find_block(bus, w[1]);
  if (!b) return fail("regs: no block named '" + w[1] + "' (monitor regs lists them)");
  out.lines.push_back(b->name() + " at " + hex(b->base()) + ":");
  for (unsigned i = 0; i < b->registers().size(); ++i)
    out.lines.push_back(hex(b->base() + b->registers()[i].offset) + "  " +
                        describe_register(*b, i));
  return out;
}

}  // namespace zorl
