#include "access_trace.h"

#include <algorithm>
#include <cstdio>

#include "register_names.h"

namespace zorl {

std::string changed_fields(const Reg& r, uint32_t before, uint32_t after) {
  std::string out;
  auto one = [&](const Field& f) {
    if (f.get(before) == f.get(after)) return;
    char buf[24];
    uint32_t v = f.get(after);
    if (f.width > 4) std::snprintf(buf, sizeof buf, "=0x%x", v);
    else std::snprintf(buf, sizeof buf, "=%u", v);
    out += (out.empty() ? "" : " ") + std::string(f.name) + buf;
  };
  if (r.fields.empty()) one(r.whole());
  for (const Field& f : r.fields) one(f);
  return out;
}

AccessTrace::AccessTrace(Context& ctx, Bus& bus, const std::string& blocks) : ctx_(ctx) {
  std::vector<RegisterDevice*> all = register_blocks(bus);
  if (blocks == "all") {
    blocks_ = all;
  } else {
    size_t start = 0;
    for (;;) {
      size_t comma = blocks.find(',', start);
      std::string name = blocks.substr(start, comma == std::string::npos ? comma : comma - start);
      RegisterDevice* b = find_block(bus, name);
      if (!b) {
        std::string list;
        for (RegisterDevice* d : all) list += (list.empty() ? "" : ",") + d->name();
        throw InputError("no block named '" + name + "' to trace (there are " + list + ", or all)");
      }
      if (std::find(blocks_.begin(), blocks_.end(), b) == blocks_.end()) blocks_.push_back(b);
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  for (RegisterDevice* b : blocks_) {
    std::vector<uint32_t> reset;
    for (const Reg& r : b->registers()) reset.push_back(r.reset);
    seen_.push_back(std::move(reset));
    b->set_access_observer(this);
  }
}

AccessTrace::~AccessTrace() {
  for (RegisterDevice* b : blocks_)
    if (b->access_observer() == this) b->set_access_observer(nullptr);
}

void AccessTrace::register_access(const RegisterDevice& block, const RegisterAccess& a) {
  size_t bi = size_t(std::find(blocks_.begin(), blocks_.end(), &block) - blocks_.begin());
  const Reg& r = block.registers()[a.reg];
  uint32_t& seen = seen_[bi][a.reg];
  // An access the block did not take changed nothing.
  std::string changed =
      a.ignored ? std::string()
                : changed_fields(r, a.write ? a.before : seen, a.write ? a.after : a.value);
  if (!a.ignored) seen = a.write ? a.after : a.value;  // what the firmware last saw or set
  std::vector<TraceField> f{{"block", block.name()},
                            {"reg", r.name},
                            {"op", a.write ? "write" : "read"},
                            {"value", a.value},
                            {"changed", std::move(changed)}};
  if (a.ignored) f.emplace_back("ignored", true);
  if (ctx_.running()) {
    // The processor made it (its register accesses are made inside a slice).
    // The Cpu names the instruction making the access it is in (Cpu::pc).
    uint32_t pc = ctx_.pc();
    const ElfSymbol* fn = ctx_.symbols() ? ctx_.symbols()->function_at(pc) : nullptr;
    f.emplace_back("pc", hex32(pc));
    f.emplace_back("func", fn ? fn->demangled : std::string());
  } else {
    f.emplace_back("by", "bus");  // the bridge DMA, the harness or a debugger
  }
  ctx_.emit("access", std::move(f));
}

}  // namespace zorl
