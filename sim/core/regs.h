// A block's registers as data, in one form for every block: each register's
// name, offset, reset value, the bits that can be written, how an access
// treats it, and its fields by name. The tables are the one place register
// and field names and reset values are written: models decode offsets with
// them (RegisterDevice), traces and warnings name registers and fields with
// them (`TCON.T3_UPDATE`), and the debugger's register views and the
// generated peripheral description read them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zorl {

enum class Access : uint8_t {
  ReadWrite,
  ReadOnly,
  WriteOnly,
  WriteOneToClear,  // writing 1 clears a bit; reads give nothing
  ReadClears,       // a read returns the value and clears it
  // Pending bits: reads give them, writing 1 clears a bit (0 leaves it).
  ReadWriteOneToClear,
};

const char* access_name(Access a);

// A run of bits of a register with a meaning of its own.
struct Field {
  const char* name;
  uint8_t lsb;
  uint8_t width = 1;
  Access access = Access::ReadWrite;

  constexpr uint32_t mask() const {
    return (width >= 32 ? 0xffffffffu : ((1u << width) - 1)) << lsb;
  }
  constexpr uint32_t get(uint32_t reg) const { return (reg & mask()) >> lsb; }
  constexpr uint32_t put(uint32_t reg, uint32_t v) const {
    return (reg & ~mask()) | ((v << lsb) & mask());
  }
  constexpr bool operator()(uint32_t reg) const { return reg & mask(); }
};

// A register's fields, in bit order. A register listed with none holds one
// value in all of its bits (a count, an address, a FIFO entry), which is
// its only field and bears the register's name.
class Fields {
 public:
  constexpr Fields() = default;
  template <size_t N>
  constexpr Fields(const Field (&f)[N]) : f_(f), n_(N) {}
  constexpr const Field* begin() const { return f_; }
  constexpr const Field* end() const { return f_ + n_; }
  constexpr size_t size() const { return n_; }
  constexpr bool empty() const { return n_ == 0; }

 private:
  const Field* f_ = nullptr;
  size_t n_ = 0;
};

struct Reg {
  const char* name;
  uint32_t offset;
  uint32_t reset;
  uint32_t mask;  // the bits that exist (and, for writable registers, can be written)
  Access access = Access::ReadWrite;
  // The value's meaning is simulated (false: stored only, which is reported
  // on the first write that changes it).
  bool modelled = true;
  Fields fields = {};

  constexpr bool readable() const {
    return access != Access::WriteOnly && access != Access::WriteOneToClear;
  }
  constexpr bool writable() const {
    return access != Access::ReadOnly && access != Access::ReadClears;
  }
  // The field named `name`; a register without a field list has only itself.
  constexpr Field field(std::string_view name) const {
    for (const Field& f : fields)
      if (name == f.name) return f;
    if (fields.empty() && name == this->name) return whole();
    throw std::invalid_argument("no such field");
  }
  // The field that holds `bit`, or nullptr where no field does.
  const Field* field_at(unsigned bit) const {
    for (const Field& f : fields)
      if (bit >= f.lsb && bit < unsigned(f.lsb) + f.width) return &f;
    return nullptr;
  }
  // The one field of a register listed without fields: every bit that exists.
  constexpr Field whole() const {
    unsigned lo = 0, hi = 31;
    uint32_t bits = mask ? mask : reset;
    if (bits == 0) return {name, 0, 32, access};
    while (!(bits >> lo & 1)) ++lo;
    while (!(bits >> hi & 1)) --hi;
    return {name, uint8_t(lo), uint8_t(hi - lo + 1), access};
  }
};

class RegisterMap {
 public:
  template <size_t N>
  constexpr RegisterMap(const Reg (&regs)[N]) : regs_(regs), n_(N) {}
  constexpr RegisterMap(const Reg* regs, size_t n) : regs_(regs), n_(n) {}

  // The register whose word holds `offset`, nullptr where there is none.
  constexpr const Reg* at(uint32_t offset) const {
    for (size_t i = 0; i < n_; ++i)
      if (regs_[i].offset == (offset & ~3u)) return &regs_[i];
    return nullptr;
  }
  // The index of the register named `name`: in a constant expression a
  // name that is not in the table does not compile.
  constexpr unsigned index(std::string_view name) const {
    for (size_t i = 0; i < n_; ++i)
      if (name == regs_[i].name) return unsigned(i);
    throw std::invalid_argument("no register " + std::string(name));
  }
  constexpr const Reg& named(std::string_view name) const { return regs_[index(name)]; }
  constexpr uint32_t reset_of(std::string_view name) const { return named(name).reset; }
  // A field of a register, by both names ("TCON", "T3_UPDATE").
  constexpr Field field(std::string_view reg, std::string_view field) const {
    return named(reg).field(field);
  }
  size_t index_of(const Reg& r) const { return size_t(&r - regs_); }
  constexpr const Reg& operator[](size_t i) const { return regs_[i]; }

  constexpr const Reg* begin() const { return regs_; }
  constexpr const Reg* end() const { return regs_ + n_; }
  constexpr size_t size() const { return n_; }

 private:
  const Reg* regs_;
  size_t n_;
};

// "TCON.T3_UPDATE".
std::string field_name(const Reg& r, const Field& f);
// The fields of `bits` in register `r`, by name: "TCON.T3_START, TCON.T3_UPDATE"
// (bits that lie in no field as "TCON bit 31").
std::string fields_of(const Reg& r, uint32_t bits);
// A value decoded field by field: "T3_START=1 T3_UPDATE=0 ... " (hexadecimal
// for fields wider than 4 bits).
std::string decode_fields(const Reg& r, uint32_t value);

}  // namespace zorl
