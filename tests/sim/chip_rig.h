// The board's hardware without a CPU, for tests of the models on their own:
// the models' context, the system bus with memory of its own, and the chip
// with the board's devices wired to it.
#pragma once
#include "board/s3cev40.h"
#include "core/bus.h"
#include "core/context.h"

namespace zorl::test {

struct HardwareRig {
  Context ctx;
  Bus bus{ctx};
  S3cev40 hw{ctx, bus};

  Time now() const { return ctx.now(); }
  void advance_to(Time t) { ctx.advance_to(t); }
  Time cycle_time() const { return ctx.cycle_time(); }
  uint64_t mclk_hz() const { return ctx.mclk_hz(); }
  void set_mclk(uint64_t hz) { ctx.set_mclk(hz); }
  std::map<std::string, uint64_t> warning_counts() const { return ctx.warning_counts(); }
  Trace& trace() { return ctx.trace(); }
  void reset_devices() { bus.reset_devices(); }
  uint32_t read(uint32_t a, unsigned size) { return bus.read(a, size); }
  void write(uint32_t a, uint32_t v, unsigned size) { bus.write(a, v, size); }
  void write_bytes(uint32_t a, const void* src, size_t n) { bus.write_bytes(a, src, n); }
};

}  // namespace zorl::test
