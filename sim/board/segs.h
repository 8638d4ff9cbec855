// The S3CEV40's 7-segment display: an 8-bit write-only latch on bank 1
// at 0x02140000. 0xff leaves every segment dark. The latch is only reached
// while its chip select does (`select`: the pin carries nGCS1); otherwise
// the chip select never falls and the write goes nowhere.
#pragma once
#include "../core/device.h"
#include "../core/line.h"
#include "../core/state.h"

namespace zorl {

class SevenSegment : public Device {
 public:
  static constexpr uint32_t BANK = 0x02000000, ADDR = 0x02140000;
  explicit SevenSegment(Context& ctx);

  Line select{"nGCS1"};

  uint8_t value() const { return latch_; }
  // The character the segments show, when they show one ('?' otherwise).
  // Segment order (active low): bit 7 a, 6 b, 5 c, 4 dp, 3 d, 2 e, 1 g, 0 f.
  static char glyph(uint8_t latch);

  BusValue read(uint32_t off, unsigned size) override;
  void write(uint32_t off, uint32_t value, unsigned size) override;
  uint32_t peek(uint32_t off) override { return off == 0 ? latch_ : 0; }
  void reset() override { latch_ = 0xff; }
  void state(StateArchive& a) override { a(select, latch_); }

 private:
  uint8_t latch_ = 0xff;
};

}  // namespace zorl
