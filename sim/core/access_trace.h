// The peripheral access trace: one "access" event in the trace per access
// to a register of the blocks asked for, with the time, who made it (the
// processor's PC and the function it lies in, from the image's symbols, or
// another bus master: the bridge DMA, the harness, a debugger), the
// register by its table's name, read or write, the value, and the fields
// that changed:
//
//   {"t":0.010003,"ev":"access","block":"timers","reg":"TCON","op":"write",
//    "value":65536,"changed":"T3_START=1","pc":"0x0c1030fc","func":"timer3_start()"}
//
// A write's changed fields are those whose value differs before and after
// it; a read's, those that differ from what the last traced access read or
// left (the reset value at first), which shows a status bit's change where
// the firmware sees it. An access the block did not take (its clock off, a
// write to a read-only register) carries "ignored":true and changes nothing.
//
// It is an AccessObserver of each block (register_device.h): while none is
// set the access paths pay nothing but the test of a pointer. Polls that
// the fast-forward skips are not made, so they are not in the trace
// (`--no-fast-forward` shows every pass).
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bus.h"
#include "register_device.h"

namespace zorl {

class AccessTrace final : public AccessObserver {
 public:
  // Watches the blocks of `blocks`: block names separated by commas, or
  // "all". Throws InputError naming the blocks there are for a name that
  // is none of them.
  AccessTrace(Context& ctx, Bus& bus, const std::string& blocks);
  ~AccessTrace() override;
  AccessTrace(const AccessTrace&) = delete;
  AccessTrace& operator=(const AccessTrace&) = delete;

  const std::vector<RegisterDevice*>& blocks() const { return blocks_; }

 private:
  void register_access(const RegisterDevice& block, const RegisterAccess& a) override;

  Context& ctx_;
  std::vector<RegisterDevice*> blocks_;
  // Per block, per register: the value the trace last saw.
  std::vector<std::vector<uint32_t>> seen_;
};

// The fields of `r` whose values differ between `before` and `after`, as
// `after` has them: "T3_START=1 T3_UPDATE=0".
std::string changed_fields(const Reg& r, uint32_t before, uint32_t after);

}  // namespace zorl
