// The register front end every block is built on. A block describes its
// registers as a table (regs.h) and hooks behaviour onto the few that do
// something; this base does the rest the same way for every block:
//
// - decoding offsets, byte and half-word lanes (bits 7:0 of a register at
//   its address + 0), and the writable bits (`Reg::mask`);
// - accesses where no register is, writes to read-only registers and reads
//   of write-only ones: reported under the block's category and ignored
//   (a read gives 0);
// - read-clears (the read returns the value and leaves 0) and
//   write-one-to-clear registers (readable or not);
// - the block's clock gate: with `clock` low the registers are not reached
//   (reads give 0, writes are lost), which is reported; likewise, for a
//   block on the peripheral bus, with the bridge's clock (`bridge`) low;
// - the first write that changes a register whose function is not simulated
//   (`Reg::modelled`), reported so that no one mistakes a stored value for
//   a working block;
// - `peek` without side effects, `reset` to the table's values, and, for
//   blocks that ask for it, a "reg" trace event per write.
//
// Every register holds a stored value (`value`, `store`). A read gives it
// unless the block computes the register (`on_peek`: a value derived from
// the block's state, such as a count or a FIFO level; `on_read`: a read
// with a side effect or a value that holds only until a given time). A
// write stores the new value and then calls the register's `on_write`.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "device.h"
#include "line.h"
#include "regs.h"

namespace zorl {

class RegisterDevice;

// One register access a block took, as an access observer hears it.
struct RegisterAccess {
  unsigned reg;    // the register's index in the block's table
  bool write;
  // What a read gave, or the value the register took from a write (for a
  // write-one-to-clear register: the bits written as 1).
  uint32_t value;
  uint32_t before, after;  // the register's value before and after the access
  bool ignored;            // not taken: the clock was off, or the register is read-only
                           // (to a write) or write-only (to a read)
  uint32_t offset;         // where in the block's window (a byte lane's own offset)
};

// Hears every access to a block's registers (the peripheral access trace).
// None is set by default; the access paths then pay one test of a pointer.
class AccessObserver {
 public:
  virtual ~AccessObserver() = default;
  virtual void register_access(const RegisterDevice& block, const RegisterAccess& a) = 0;
};

class RegisterDevice : public Device {
 public:
  struct Options {
    // The warning category for accesses the block has no register for.
    const char* category = "no-register";
    // The block's clock gate, by name ("CLKCON bit 3"); nullptr: always clocked.
    const char* gate = nullptr;
    // Each write is a "reg" event in the trace (block, register, value).
    bool trace_writes = false;
  };

  RegisterDevice(Context& ctx, std::string name, uint32_t base, uint32_t size, RegisterMap regs,
                 Options opt);

  // The block's clock, high while it runs (its gate in CLKCON). Only gated
  // blocks are wired to one; the others keep it high.
  Line clock;
  // The clock of the bridge the block's registers are reached through
  // (CLKCON bit 7, for the blocks on the peripheral bus): while it is low
  // the registers are not reached, whatever the block's own clock does.
  // Only the peripheral bus's blocks are wired to it; the others keep it high.
  Line bridge{"the peripheral bridge's clock (CLKCON.BDMA, bit 7)"};

  uint32_t base() const { return base_; }
  uint32_t size() const { return size_; }
  const RegisterMap& registers() const { return regs_; }
  // Register `i`'s value as a read would give it now, without side effects.
  uint32_t peek_reg(unsigned i) const;
  // The register at `offset` (nullptr where there is none).
  const Reg* reg_at(uint32_t offset) const {
    int i = slot(offset);
    return i < 0 ? nullptr : &regs_[size_t(i)];
  }

  // Every access from now on is told to `o` (nullptr: to nobody).
  void set_access_observer(AccessObserver* o) { observer_ = o; }
  AccessObserver* access_observer() const { return observer_; }

  BusValue read(uint32_t off, unsigned size) final;
  void write(uint32_t off, uint32_t value, unsigned size) final;
  uint32_t peek(uint32_t off) final;
  // The table's reset values. A block that overrides it calls it first.
  void reset() override;
  // The registers' values and the clock gates (a block adds its own members).
  void state(StateArchive& a) override;

 protected:
  using PeekFn = std::function<uint32_t()>;
  using ReadFn = std::function<BusValue()>;
  // After the register took `value` (`old` before, as `on_peek` gives it:
  // it is taken before the new value is stored). For a write-one-to-clear
  // register `value` is the bits written as 1, which the register has lost.
  using WriteFn = std::function<void(uint32_t value, uint32_t old)>;

  void on_peek(unsigned reg, PeekFn fn) { cell(reg).peek = std::move(fn); }
  void on_read(unsigned reg, ReadFn fn) { cell(reg).read = std::move(fn); }
  void on_write(unsigned reg, WriteFn fn) { cell(reg).write = std::move(fn); }

  uint32_t value(unsigned reg) const { return values_[reg]; }
  void store(unsigned reg, uint32_t v) { values_[reg] = v; }
  bool clock_on() const { return clock.level(); }
  // The registers answer: the block's clock and the bridge's run.
  bool reachable() const { return clock.level() && bridge.level(); }
  // The read or write a hook runs in: its offset in the block and its size
  // in bytes, for a register that only one lane of reaches (a FIFO port).
  uint32_t access_offset() const { return access_off_; }
  unsigned access_size() const { return access_size_; }
  // A write's value as the bus carried it, all `access_size()` bytes of it
  // (the hook's value keeps only the register's bits).
  uint32_t access_value() const { return access_value_; }

  // "TCON.T3_UPDATE" for a field of register `reg`.
  std::string field_name(unsigned reg, const Field& f) const {
    return zorl::field_name(regs_[reg], f);
  }

 private:
  // One word of the block's window: its register (-1 where none) with what
  // an access needs of it, side by side, and the register's hooks.
  struct Cell {
    int16_t reg = -1;
    Access access = Access::ReadWrite;
    bool readable = false, writable = false;
    uint32_t mask = 0;
    PeekFn peek;
    ReadFn read;
    WriteFn write;
  };
  int slot(uint32_t off) const {
    uint32_t w = off >> 2;
    return w < cells_.size() ? cells_[w].reg : -1;
  }
  Cell& cell(unsigned reg) { return cells_[regs_[reg].offset >> 2]; }
  const Cell& cell(unsigned reg) const { return cells_[regs_[reg].offset >> 2]; }
  void warn_absent(uint32_t off, const std::string& what);
  std::string off_clock() const;
  [[gnu::cold, gnu::noinline]] void report_read(int i, uint32_t off);
  [[gnu::cold, gnu::noinline]] void report_write(int i, uint32_t off, uint32_t value);
  // The not-modelled report and the "reg" event of a write.
  [[gnu::noinline]] void note_write(int i, uint32_t v);

  uint32_t base_, size_;
  RegisterMap regs_;
  Options opt_;
  std::vector<Cell> cells_;  // by word offset
  std::vector<uint32_t> values_;
  std::vector<bool> told_;  // a not-modelled register's change was reported
  uint32_t access_off_ = 0;
  unsigned access_size_ = 4;
  AccessObserver* observer_ = nullptr;
  uint32_t access_value_ = 0;
};

}  // namespace zorl
