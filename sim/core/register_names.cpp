#include "register_names.h"

#include <cctype>
#include <cstdio>

namespace zorl {

namespace {

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) !=
        std::toupper(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// The number a block of a numbered pair ends in ("uart1": '1'), or 0.
char block_number(const RegisterDevice& b) {
  const std::string& n = b.name();
  return !n.empty() && std::isdigit(static_cast<unsigned char>(n.back())) ? n.back() : 0;
}

}  // namespace

std::vector<RegisterDevice*> register_blocks(const Bus& bus) {
  std::vector<RegisterDevice*> out;
  for (Device* d : bus.devices())
    if (auto* r = dynamic_cast<RegisterDevice*>(d)) out.push_back(r);
  return out;
}

RegisterDevice* find_block(const Bus& bus, std::string_view name) {
  for (RegisterDevice* b : register_blocks(bus))
    if (same_name(b->name(), name)) return b;
  return nullptr;
}

std::optional<RegisterRef> find_register(const Bus& bus, std::string_view name,
                                         std::string* why) {
  auto fail = [&](std::string s) -> std::optional<RegisterRef> {
    if (why) *why = std::move(s);
    return std::nullopt;
  };
  auto dot = name.find('.');
  if (dot != std::string_view::npos) {
    RegisterDevice* b = find_block(bus, name.substr(0, dot));
    if (!b) return fail("no block named '" + std::string(name.substr(0, dot)) + "'");
    std::string_view reg = name.substr(dot + 1);
    for (const Reg& r : b->registers())
      if (same_name(r.name, reg)) return RegisterRef{b, unsigned(b->registers().index_of(r))};
    return fail(b->name() + " has no register '" + std::string(reg) + "'");
  }
  std::vector<RegisterRef> found;
  for (RegisterDevice* b : register_blocks(bus)) {
    char n = block_number(*b);
    for (const Reg& r : b->registers()) {
      std::string numbered = n ? std::string(r.name) + n : std::string();
      if (same_name(r.name, name) || (n && same_name(numbered, name)))
        found.push_back({b, unsigned(b->registers().index_of(r))});
    }
  }
  if (found.size() == 1) return found[0];
  if (found.empty()) return fail("no register named '" + std::string(name) + "'");
  std::string list;
  for (const RegisterRef& f : found)
    list += (list.empty() ? "" : ", ") + f.block->name() + "." + f.reg().name;
  return fail("'" + std::string(name) + "' is in several blocks: " + list);
}

std::string describe_register(const RegisterDevice& block, unsigned index) {
  const Reg& r = block.registers()[index];
  uint32_t v = block.peek_reg(index);
  char head[64];
  std::snprintf(head, sizeof head, " = 0x%08x  ", v);
  std::string out = r.name + std::string(head) + decode_fields(r, v);
  if (!r.readable()) out += "  (write-only: reads give 0)";
  if (!block.clock.level()) out += "  (clock off: " + block.clock.name() + ")";
  return out;
}

}  // namespace zorl
