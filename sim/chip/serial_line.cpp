#include "serial_line.h"

#include <cstdlib>

namespace zorl {

namespace {

bool parity_bit(Parity p, uint32_t value, unsigned bits) {
  unsigned ones = unsigned(__builtin_popcount(value & ((1u << bits) - 1)));
  switch (p) {
    case Parity::Odd: return (ones & 1) == 0;
    case Parity::Even: return (ones & 1) != 0;
    case Parity::Mark: return true;
    case Parity::Space: return false;
    case Parity::None: break;
  }
  return true;
}

// The line's level at `t` while `f` is sent (idle outside it).
bool level_at(const SerialFrame& f, Time t) {
  if (t < f.start) return true;
  uint64_t k = (t - f.start) / f.format.bit;
  const SerialFormat& s = f.format;
  if (f.line_break) return k >= s.bits();
  if (k == 0) return false;
  if (k <= s.data_bits) return (f.value >> (k - 1)) & 1;
  if (s.parity != Parity::None && k == s.data_bits + 1) return parity_bit(s.parity, f.value, s.data_bits);
  return true;  // stop bits, then idle
}

}  // namespace

std::string SerialFormat::frame_name() const {
  static const char P[] = {'N', 'O', 'E', 'M', 'S'};
  return std::to_string(data_bits) + P[int(parity)] + std::to_string(stop_bits);
}

std::optional<SerialFormat> SerialFormat::parse(std::string_view text) {
  std::string t(text);
  auto dash = t.find('-');
  std::string baud = t.substr(0, dash);
  char* end = nullptr;
  unsigned long b = std::strtoul(baud.c_str(), &end, 10);
  if (baud.empty() || *end || b < 50 || b > 4000000) return std::nullopt;
  SerialFormat f;
  f.bit = (SEC + b / 2) / b;
  if (dash == std::string::npos) return f;
  std::string fmt = t.substr(dash + 1);
  if (fmt.size() != 3 || fmt[0] < '5' || fmt[0] > '8' || (fmt[2] != '1' && fmt[2] != '2'))
    return std::nullopt;
  f.data_bits = unsigned(fmt[0] - '0');
  f.stop_bits = unsigned(fmt[2] - '0');
  switch (fmt[1]) {
    case 'N': case 'n': f.parity = Parity::None; break;
    case 'O': case 'o': f.parity = Parity::Odd; break;
    case 'E': case 'e': f.parity = Parity::Even; break;
    case 'M': case 'm': f.parity = Parity::Mark; break;
    case 'S': case 's': f.parity = Parity::Space; break;
    default: return std::nullopt;
  }
  return f;
}

bool formats_differ(const SerialFormat& a, const SerialFormat& b) {
  if (a.data_bits != b.data_bits || a.parity != b.parity || a.stop_bits != b.stop_bits) return true;
  Time hi = a.bit > b.bit ? a.bit : b.bit, lo = a.bit > b.bit ? b.bit : a.bit;
  return (hi - lo) * 1000 > lo * 25;  // beyond 2.5 %
}

std::vector<SerialChar> receive(const SerialFrame& f, const SerialFormat& rx) {
  std::vector<SerialChar> out;
  const Time end = f.start + f.format.bits() * f.format.bit;
  Time edge = f.start;
  while (edge < end) {
    // The start bit must still be low at its middle, or it was a glitch.
    if (!level_at(f, edge + rx.bit / 2)) {
      SerialChar c;
      unsigned k = 1;
      bool all_low = true;
      for (unsigned i = 0; i < rx.data_bits; ++i, ++k)
        if (level_at(f, edge + k * rx.bit + rx.bit / 2)) c.value = uint8_t(c.value | (1u << i));
      if (rx.parity != Parity::None) {
        bool p = level_at(f, edge + k * rx.bit + rx.bit / 2);
        c.parity_error = p != parity_bit(rx.parity, c.value, rx.data_bits);
        all_low = !p;
        ++k;
      }
      Time stop = edge + k * rx.bit + rx.bit / 2;
      c.framing_error = !level_at(f, stop);
      c.line_break = c.framing_error && c.value == 0 && all_low;
      out.push_back(c);
      edge = stop;
    } else {
      edge += rx.bit / 2;
    }
    // The next start bit: a falling edge of the sender's bits after `edge`.
    Time next = end;
    uint64_t k = edge < f.start ? 0 : (edge - f.start) / f.format.bit + 1;
    for (; f.start + k * f.format.bit < end; ++k) {
      Time b = f.start + k * f.format.bit;
      if (b > edge && level_at(f, b - 1) && !level_at(f, b)) {
        next = b;
        break;
      }
    }
    edge = next;
  }
  return out;
}

}  // namespace zorl
