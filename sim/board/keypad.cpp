#include "keypad.h"

namespace zorl {

namespace {
const char* const KEY_NAMES[Keypad::KEYS] = {"key0", "key1", "key2", "key3", "key4", "key5",
                                             "key6", "key7", "key8", "key9", "keya", "keyb",
                                             "keyc", "keyd", "keye", "keyf"};
}

Keypad::Keypad(Machine& m, Ports& ports) : Device(m, "keypad"), ports_(ports) {
  m.map_device(BASE, SIZE, this);  // all of bank 3: the rows decode low address lines only
  for (int k = 0; k < KEYS; ++k)
    keys_[size_t(k)] = std::make_unique<Contact>(m, KEY_NAMES[k], [this](bool) { update_line(); });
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

void Keypad::update_line() {
  ports_.drive(PORT_G, LINE_PIN, closed() ? 0 : -1);
}

uint32_t Keypad::peek(uint32_t off) {
  uint32_t v = 0;
  for (uint32_t i = 0; i < 4; ++i) v |= uint32_t(row_byte(off + i)) << (8 * i);
  return v;
}

uint32_t Keypad::read(uint32_t off, unsigned size) {
  if (ports_.config(PORT_B, 8) != 1) {
    m_.warn("keypad", "keypad read at " + hex32(BASE + off) +
                          " while PB8 is not nGCS3 (PCONB bit 8 clear): bank 3 is not "
                          "selected and the bus floats (reads as 0)");
    return 0;
  }
  // Wider accesses reach the 8-bit keypad one byte lane at a time.
  uint32_t v = 0;
  for (uint32_t i = 0; i < size; ++i) v |= uint32_t(row_byte(off + i)) << (8 * i);
  return v;
}

void Keypad::write(uint32_t off, uint32_t value, unsigned) {
  m_.warn("keypad", "write of " + hex32(value) + " to the keypad at " + hex32(BASE + off) +
                        ": the keypad can only be read; the write goes nowhere");
}

}  // namespace zorl
