#include "register_device.h"

#include "state.h"

#include <cstdio>

namespace zorl {

const char* access_name(Access a) {
  switch (a) {
    case Access::ReadWrite: return "read-write";
    case Access::ReadOnly: return "read-only";
    case Access::WriteOnly: return "write-only";
    case Access::WriteOneToClear: return "write-1-to-clear";
    case Access::ReadClears: return "read-clears";
    case Access::ReadWriteOneToClear: return "read, write-1-to-clear";
  }
  return "?";
}

std::string field_name(const Reg& r, const Field& f) {
  return std::string(r.name) + "." + f.name;
}

std::string fields_of(const Reg& r, uint32_t bits) {
  std::string out;
  auto add = [&](const std::string& s) { out += (out.empty() ? "" : ", ") + s; };
  if (r.fields.empty()) {
    if (bits & r.whole().mask()) add(r.name);
    bits &= ~r.whole().mask();
  }
  for (const Field& f : r.fields)
    if (bits & f.mask()) {
      add(field_name(r, f));
      bits &= ~f.mask();
    }
  for (unsigned b = 0; b < 32; ++b)
    if (bits >> b & 1) add(std::string(r.name) + " bit " + std::to_string(b));
  return out;
}

std::string decode_fields(const Reg& r, uint32_t value) {
  auto one = [&](const Field& f) {
    uint32_t v = f.get(value);
    char buf[16];
    if (f.width > 4) std::snprintf(buf, sizeof buf, "0x%x", v);
    else std::snprintf(buf, sizeof buf, "%u", v);
    return std::string(f.name) + "=" + buf;
  };
  if (r.fields.empty()) return one(r.whole());
  std::string out;
  for (const Field& f : r.fields) out += (out.empty() ? "" : " ") + one(f);
  return out;
}

RegisterDevice::RegisterDevice(Context& ctx, std::string name, uint32_t base, uint32_t size,
                               RegisterMap regs, Options opt)
    : Device(ctx, std::move(name)),
      clock(opt.gate ? opt.gate : ""),
      base_(base),
      size_(size),
      regs_(regs),
      opt_(opt),
      cells_((size + 3) / 4),
      values_(regs.size()),
      told_(regs.size()) {
  for (size_t i = 0; i < regs_.size(); ++i) {
    uint32_t w = regs_[i].offset >> 2;
    if (w >= cells_.size() || cells_[w].reg >= 0)
      throw std::logic_error(this->name() + ": register " + regs_[i].name +
                             " lies outside the block or on another");
    Cell& c = cells_[w];
    c.reg = int16_t(i);
    c.access = regs_[i].access;
    c.readable = regs_[i].readable();
    c.writable = regs_[i].writable();
    c.mask = regs_[i].mask;
  }
  clock.assign(true);  // clocked at power-on
  bridge.assign(true);
  RegisterDevice::reset();
}

void RegisterDevice::reset() {
  for (size_t i = 0; i < regs_.size(); ++i) values_[i] = regs_[i].reset;
  told_.assign(regs_.size(), false);
}

uint32_t RegisterDevice::peek_reg(unsigned i) const {
  const Cell& h = cell(i);
  if (h.peek) return h.peek();
  return regs_[i].readable() ? values_[i] : 0;
}

uint32_t RegisterDevice::peek(uint32_t off) {
  int i = slot(off);
  return i < 0 ? 0 : peek_reg(unsigned(i));
}

void RegisterDevice::warn_absent(uint32_t off, const std::string& what) {
  ctx_.warn(opt_.category, name() + ": " + what + hex32(base_ + off) + ", where no register is");
}

// "its clock is off (CLKCON bit 8)", or the bridge's.
std::string RegisterDevice::off_clock() const {
  if (!clock_on()) return "its clock is off (" + clock.name() + ")";
  return bridge.name() + " is off";
}

// The reports of accesses the block does not take, kept out of the access
// paths (they are rare, and building their text would weigh on every access).
void RegisterDevice::report_read(int i, uint32_t off) {
  if (i < 0) return warn_absent(off, "read of ");
  const Reg& r = regs_[size_t(i)];
  if (observer_) {
    uint32_t v = values_[size_t(i)];
    observer_->register_access(*this, {unsigned(i), false, 0, v, v, true, off});
  }
  if (!reachable())
    ctx_.warn("clock-off", name() + ": " + r.name + " read while " + off_clock() + ": reads 0");
  else
    ctx_.warn(opt_.category, name() + ": read of write-only " + r.name);
}

void RegisterDevice::report_write(int i, uint32_t off, uint32_t value) {
  if (i < 0) return warn_absent(off, "write of " + hex32(value) + " to ");
  const Reg& r = regs_[size_t(i)];
  if (observer_) {
    uint32_t v = values_[size_t(i)];
    observer_->register_access(*this, {unsigned(i), true, value, v, v, true, off});
  }
  if (!reachable())
    ctx_.warn("clock-off", name() + ": " + r.name + " = " + hex32(value) + " written while " +
                               off_clock() + ": ignored");
  else
    ctx_.warn(opt_.category,
              name() + ": write of " + hex32(value) + " to read-only " + r.name + ": ignored");
}

BusValue RegisterDevice::read(uint32_t off, unsigned size) {
  uint32_t w = off >> 2;
  const Cell* c = w < cells_.size() ? &cells_[w] : nullptr;
  if (!c || c->reg < 0 || !c->readable || !reachable()) {
    report_read(c ? c->reg : -1, off);
    return stable(0);
  }
  access_off_ = off;
  access_size_ = size;
  uint32_t& stored = values_[size_t(c->reg)];
  BusValue v = c->read ? c->read() : stable(c->peek ? c->peek() : stored);
  if (c->access == Access::ReadClears) {
    stored = 0;
    v.valid_until = ctx_.now();  // the next read gives something else
  }
  if (observer_) [[unlikely]]
    observer_->register_access(*this, {unsigned(c->reg), false, v.value, v.value,
                                       c->access == Access::ReadClears ? 0 : v.value, false, off});
  return {lane_read(v.value, off, size), v.valid_until};
}

void RegisterDevice::write(uint32_t off, uint32_t value, unsigned size) {
  uint32_t w = off >> 2;
  Cell* c = w < cells_.size() ? &cells_[w] : nullptr;
  if (!c || c->reg < 0 || !c->writable || !reachable()) {
    report_write(c ? c->reg : -1, off, value);
    return;
  }
  access_off_ = off;
  access_size_ = size;
  access_value_ = value;
  uint32_t& stored = values_[size_t(c->reg)];
  uint32_t old = c->peek ? c->peek() : stored;
  uint32_t v;
  if (c->access == Access::WriteOneToClear || c->access == Access::ReadWriteOneToClear) {
    uint32_t ones = lane_merge(0, off, value, size) & c->mask;
    stored &= ~ones;
    v = ones;
  } else {
    v = (old & ~c->mask) | (lane_merge(old, off, value, size) & c->mask);
    stored = v;
  }
  if (!regs_[size_t(c->reg)].modelled || opt_.trace_writes) note_write(c->reg, v);
  // Told before the hook acts, so that what the write sets off follows it.
  if (observer_) [[unlikely]]
    observer_->register_access(*this, {unsigned(c->reg), true, v, old, stored, false, off});
  if (c->write) c->write(v, old);
}

void RegisterDevice::note_write(int i, uint32_t v) {
  const Reg& r = regs_[size_t(i)];
  if (!r.modelled && !told_[size_t(i)] && v != r.reset) {
    told_[size_t(i)] = true;
    ctx_.warn("not-modelled", std::string(r.name) + " = " + hex32(v) +
                                  ": stored, but this block's function is not simulated");
  }
  if (opt_.trace_writes) ctx_.emit("reg", {{"block", name()}, {"reg", r.name}, {"value", v}});
}

void RegisterDevice::state(StateArchive& a) {
  size_t n = values_.size();
  a(clock, bridge, values_, told_);
  if (values_.size() != n || told_.size() != n)
    throw StateError(name() + ": the state holds another register table");
}

}  // namespace zorl
