#include "segs.h"

namespace zorl {

SevenSegment::SevenSegment(Context& ctx) : Device(ctx, "segs") {}

char SevenSegment::glyph(uint8_t latch) {
  // Lit segments (active low), in the order a b c d e f g.
  uint8_t lit = uint8_t(~latch);
  auto on = [&](int bit) { return (lit >> bit) & 1; };
  int a = on(7), b = on(6), c = on(5), d = on(3), e = on(2), g = on(1), f = on(0);
  int code = a << 6 | b << 5 | c << 4 | d << 3 | e << 2 | f << 1 | g;
  switch (code) {
    case 0x00: return ' ';
    case 0x7e: return '0';
    case 0x30: return '1';
    case 0x6d: return '2';
    case 0x79: return '3';
    case 0x33: return '4';
    case 0x5b: return '5';
    case 0x5f: return '6';
    case 0x70: return '7';
    case 0x7f: return '8';
    case 0x7b: return '9';
    case 0x77: return 'A';
    case 0x4f: return 'E';
    case 0x47: return 'F';
    default: return '?';
  }
}

BusValue SevenSegment::read(uint32_t off, unsigned) {
  ctx_.warn("segs", "read of bank 1 at " + hex32(BANK + off) +
                        ": the 7-segment latch is write-only (the bus floats)");
  return stable(0);
}

void SevenSegment::write(uint32_t off, uint32_t value, unsigned) {
  if (off != ADDR - BANK) {
    ctx_.warn("open-bus", "write to bank 1 at " + hex32(BANK + off) + ": no device there");
    return;
  }
  if (!select.level()) {
    ctx_.warn("segs", "7-segment write while " + select.name() +
                          " is not nGCS1: the latch is not selected and keeps its value");
    return;
  }
  uint8_t v = uint8_t(value);
  if (v == latch_) return;
  latch_ = v;
  ctx_.emit("segs", {{"value", unsigned(v)}, {"glyph", std::string(1, glyph(v))}});
}

}  // namespace zorl
