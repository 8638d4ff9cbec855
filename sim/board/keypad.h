// The S3CEV40's 4x4 keypad: a matrix of 16 keys read through memory bank 3
// (0x06000000..0x07ffffff), and an any-key line.
//
// A byte read at 0x06000000 + offset selects the rows whose address line is
// low: row r (keys 4r .. 4r+3) on address bit r + 1. Data bits 3..0 are the
// columns: a bit reads 0 when a key in that column of any selected row is
// down (the rows are wired-AND onto the columns), 1 otherwise; in each row
// the key on bit 3 has the row's lowest code, the one on bit 0 its highest.
// Bits 7..4 are not driven by the keypad and read 1. The keypad only answers
// while its chip select reaches it (`select`: the pin carries nGCS3);
// otherwise the read gets the floating bus (0), which is reported. Writes
// go nowhere: the keypad has no latch.
//
// `any_key` is high while at least one key's contact is closed: the board
// grounds the any-key line then, and lets it go otherwise (the pull-up the
// firmware turns on makes it read 1).
#pragma once
#include <array>
#include <memory>

#include "../core/device.h"
#include "../core/line.h"
#include "buttons.h"
#include "../core/state.h"

namespace zorl {

class Keypad : public Device {
 public:
  static constexpr uint32_t BASE = 0x06000000, SIZE = 0x02000000;
  static constexpr int KEYS = 16;
  explicit Keypad(Context& ctx);

  Line select{"nGCS3"};
  Line any_key{"keypad any-key"};

  Contact& key(int code) { return *keys_[size_t(code)]; }
  // Bit k set while key k's contact is closed.
  uint16_t closed() const;
  // The byte a read at BASE + offset gives with the keys as they are.
  uint8_t row_byte(uint32_t offset) const;

  BusValue read(uint32_t off, unsigned size) override;
  void write(uint32_t off, uint32_t value, unsigned size) override;
  uint32_t peek(uint32_t off) override;
  void state(StateArchive& a) override { a(select, any_key, keys_); }

 private:
  std::array<std::unique_ptr<Contact>, KEYS> keys_;
};

}  // namespace zorl
