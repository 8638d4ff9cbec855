// System configuration, 0x01c00000..0x01c0000b.
//   SYSCFG 00  NCACHBE0 04  NCACHBE1 08
// SYSCFG bits 2:1 (CM) say what the 8 KB inside the chip are: 00 all SRAM
// at 0x10000000, 01 4 KB cache and 4 KB SRAM, 11 all cache (10 reserved).
// The cache's contents are not simulated (its reads are timed as hits, see
// update_timing; turning it on is reported); what the firmware loses with
// it is: the part of the window that turns into cache no longer answers as
// RAM, and what it held is gone.
// Which half stays SRAM in the 4 KB mode is not known here: this model
// keeps the lower half. The other bits (stall, write buffer, data abort)
// and the non-cacheable areas change timing only: stored.
// Output: `sram_bytes()` after each change, through `sram_changed`.
#pragma once
#include "../core/line.h"
#include "../core/register_device.h"
#include "../core/state.h"

namespace zorl {

class SystemConfig : public RegisterDevice {
 public:
  static constexpr uint32_t BASE = 0x01c00000, SIZE = 0x0c;
  explicit SystemConfig(Context& ctx);

  // Pulsed when the SRAM part of the window changes size.
  Line sram_changed{"SYSCFG CM"};
  uint32_t sram_bytes() const;

  void reset() override;
  void reset_lines() override { sram_changed.pulse(); }

  void state(StateArchive& a) override;

 private:
  static uint32_t sram_bytes(uint32_t syscfg);
  void update_timing();
  void syscfg_written(uint32_t value, uint32_t old);
  bool cache_reported_ = false;
};

}  // namespace zorl
