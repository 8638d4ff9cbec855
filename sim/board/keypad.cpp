#include "keypad.h"

namespace zorl {

namespace {
const char* const KEY_NAMES[Keypad::KEYS] = {"key0", "key1", "key2", "key3", "key4", "key5",
                                             "key6", "key7", "key8", "key9", "keya", "keyb",
                                             "keyc", "keyd", "keye", "keyf"};
}

Keypad::Keypad(Context& ctx) : Device(ctx, "keypad") {
  for (int k = 0; k < KEYS; ++k) {
    keys_[size_t(k)] = std::make_unique<Contact>(ctx, KEY_NAMES[k]);
    keys_[size_t(k)]->closed_line.on_change([this](bool) { any_key.set(closed() != 0); });
  }
}

uint16_t Keypad::closed() const {
  uint16_t v = 0;
  for (int k = 0; k < KEYS; ++k)
    if (keys_[size_t(k)]->closed()) v = uint16_t(v | (1u << k));
  return v;
}

uint8_t Keypad::row_byte(uint32_t offset) const {
  uint8_t columns = 0x0f;
  uint16_t down = closed();
  for (int row = 0; row < 4; ++row) {
    if ((offset >> (row + 1)) & 1) continue;  // this row's address line is high: not selected
    for (int col = 0; col < 4; ++col)
      if ((down >> (4 * row + col)) & 1) columns = uint8_t(columns & ~(8u >> col));
  }
  return uint8_t(0xf0 | columns);
}

uint32_t Keypad::peek(uint32_t off) {
  uint32_t v = 0;
  for (uint32_t i = 0; i < 4; ++i) v |= uint32_t(row_byte(off + i)) << (8 * i);
  return v;
}

BusValue Keypad::read(uint32_t off, unsigned size) {
  if (!select.level()) {
    ctx_.warn("keypad", "keypad read at " + hex32(BASE + off) + " while " + select.name() +
                            " is not nGCS3: bank 3 is not selected and the bus floats (reads as 0)");
    return stable(0);
  }
  // Wider accesses reach the 8-bit keypad one byte lane at a time.
  uint32_t v = 0;
  for (uint32_t i = 0; i < size; ++i) v |= uint32_t(row_byte(off + i)) << (8 * i);
  return stable(v);
}

void Keypad::write(uint32_t off, uint32_t value, unsigned) {
  ctx_.warn("keypad", "write of " + hex32(value) + " to the keypad at " + hex32(BASE + off) +
                        ": the keypad can only be read; the write goes nowhere");
}

}  // namespace zorl
