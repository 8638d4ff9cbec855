// A block whose registers are stored values (bus priorities, the blocks the
// firmware does not use, and, beneath the few fields they act on, the
// memory controller and the system configuration). Each register has its
// manual name, reset value and width; accesses to offsets with no register
// are reported, and so is the first write that changes a register whose
// function is not modelled, so that nobody mistakes a stored value for a
// working block. A model built on it acts on a register in written().
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "../core/device.h"
#include "../core/regs.h"

namespace zorl {

class RegisterBlock : public Device {
 public:
  RegisterBlock(Context& ctx, std::string name, uint32_t base, uint32_t size,
                std::vector<Reg> regs);

  uint32_t base() const { return base_; }
  uint32_t size() const { return size_; }
  uint32_t value(const char* reg) const;

  BusValue read(uint32_t off, unsigned size) override;
  void write(uint32_t off, uint32_t value, unsigned size) override;
  uint32_t peek(uint32_t off) override;
  void reset() override;

 protected:
  // After register `r` took `value` (its old value `old`).
  virtual void written(const Reg& /*r*/, uint32_t /*value*/, uint32_t /*old*/) {}
  const RegisterMap& registers() const { return regs_; }

 private:
  uint32_t base_, size_;
  std::vector<Reg> table_;
  RegisterMap regs_;
  std::vector<uint32_t> values_;
  std::vector<bool> warned_;
};

// The register blocks of the chip that have no behavioural model here.
std::vector<std::unique_ptr<RegisterBlock>> make_stored_blocks(Context& ctx);

}  // namespace zorl
