// A model's registers as data, in one form for every block: each register's
// name, offset, reset value, the bits that exist, and how an access treats
// it. Models decode offsets with it, take their reset values from it (the
// one place they are written), and name registers with it in traces and
// warnings.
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

  bool readable() const { return access != Access::WriteOnly && access != Access::WriteOneToClear; }
  bool writable() const { return access != Access::ReadOnly && access != Access::ReadClears; }
};

class RegisterMap {
 public:
  template <size_t N>
  constexpr RegisterMap(const Reg (&regs)[N]) : regs_(regs), n_(N) {}
  constexpr RegisterMap(const Reg* regs, size_t n) : regs_(regs), n_(n) {}

  // The register whose word holds `offset`, nullptr where there is none.
  const Reg* at(uint32_t offset) const {
    for (size_t i = 0; i < n_; ++i)
      if (regs_[i].offset == (offset & ~3u)) return &regs_[i];
    return nullptr;
  }
  const Reg& named(std::string_view name) const {
    for (size_t i = 0; i < n_; ++i)
      if (name == regs_[i].name) return regs_[i];
    throw std::invalid_argument("no register " + std::string(name));
  }
  uint32_t reset_of(std::string_view name) const { return named(name).reset; }
  size_t index_of(const Reg& r) const { return size_t(&r - regs_); }

  const Reg* begin() const { return regs_; }
  const Reg* end() const { return regs_ + n_; }
  size_t size() const { return n_; }

 private:
  const Reg* regs_;
  size_t n_;
};

}  // namespace zorl
