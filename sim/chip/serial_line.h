// Characters on an asynchronous serial line, as both ends see them: a
// start bit (0), the data bits least significant first, an optional parity
// bit and the stop bits (1), each lasting one bit time of the sender's
// clock. A receiver finds the start bit's falling edge and samples every
// bit in its middle by its own clock, so a receiver set to another frame
// format, or to a bit rate off by more than a UART tolerates (about
// 2.5 %), reads other bits: wrong characters, framing errors (a stop bit
// read as 0), parity errors, and extra characters where a data bit's
// falling edge looks like a start bit. The line is idle (1) around a frame.
// A break holds the line at 0 for a whole frame, stop bits included: a
// receiver reads it as a 0 with a framing error, and knows it as a break
// (every bit it sampled, the stop bit too, was 0).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "../core/time.h"
#include "../core/state.h"

namespace zorl {

enum class Parity : uint8_t { None, Odd, Even, Mark, Space };

struct SerialFormat {
  Time bit = 0;  // one bit time
  unsigned data_bits = 8;
  Parity parity = Parity::None;
  unsigned stop_bits = 1;
  void state(StateArchive& a) { a(bit, data_bits, parity, stop_bits); }

  unsigned bits() const { return 1 + data_bits + (parity != Parity::None) + stop_bits; }
  // "8N1"
  std::string frame_name() const;
  // Bits a second, rounded.
  uint64_t baud() const { return bit ? (SEC + bit / 2) / bit : 0; }
  // "115200" or "115200-8N1", "9600-7E2": a host terminal's setting. nullopt on bad text.
  static std::optional<SerialFormat> parse(std::string_view text);
};

struct SerialFrame {
  Time start = 0;  // the start bit's falling edge
  SerialFormat format;
  uint32_t value = 0;  // the data bits
  bool line_break = false;  // the line held at 0 for the frame's length
  void state(StateArchive& a) { a(start, format, value, line_break); }
};

struct SerialChar {
  uint8_t value = 0;
  bool framing_error = false, parity_error = false;
  bool line_break = false;  // 0 throughout, the stop bit included
};

// What a receiver set to `rx` reads from `frame`.
std::vector<SerialChar> receive(const SerialFrame& frame, const SerialFormat& rx);

// A formats' bit rates differ by more than a receiver tolerates, or their
// frames differ.
bool formats_differ(const SerialFormat& a, const SerialFormat& b);

// The device at the other end of a serial line.
class SerialLink {
 public:
  virtual ~SerialLink() = default;
  // A whole frame arrived (called when its last stop bit ends).
  virtual void frame(const SerialFrame& f) = 0;
};

}  // namespace zorl
