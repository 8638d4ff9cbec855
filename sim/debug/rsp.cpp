/*
 * Outgoing data goes through frame, which escapes it and appends the checksum. Incoming bytes go
 * through Reader::feed, a state machine whose state outlives the call, so a packet may arrive in
 * pieces of any size. Finished items queue up in arrival order until pop takes them. The data of a
 * Packet item is still escaped; unescape is a separate step for the caller.
 */
#include "rsp.h"

namespace zorl::rsp {

namespace {

int hexval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr char DIGITS[] = "0123456789abcdef";

}  // namespace

uint8_t checksum(std::string_view data) {
  unsigned s = 0;
  for (unsigned char c : data) s += c;
  return uint8_t(s);
}

std::string frame(std::string_view data) {
  std::string body;
  body.reserve(data.size() + 8);
  for (char c : data) {
    if (c == '$' || c == '#' || c == '}' || c == '*') {
      body += '}';
      body += char(c ^ 0x20);
    } else {
      body += c;
    }
  }
  // The sum covers the escaped bytes, as they travel: the data "}" becomes "}]", 0x7d + 0x5d =
  // 0xda, and the frame is "$}]#da".
  uint8_t s = checksum(body);
  std::string out = "$" + body + "#";
  out += DIGITS[s >> 4];
  out += DIGITS[s & 15];
  return out;
}

std::optional<std::string> unescape(std::string_view data) {
  std::string out;
  out.reserve(data.size());
  for (size_t i = 0; i < data.size(); ++i) {
    if (data[i] == '}') {
      // Steps onto the escaped byte; an escape with nothing after it makes the whole text invalid.
      if (++i == data.size()) return std::nullopt;
      out += char(data[i] ^ 0x20);
    } else {
      out += data[i];
    }
  }
  return out;
}

std::string hex(const void* data, size_t n) {
  const auto* p = static_cast<const uint8_t*>(data);
  std::string out;
  out.reserve(2 * n);
  for (size_t i = 0; i < n; ++i) {
    out += DIGITS[p[i] >> 4];
    out += DIGITS[p[i] & 15];
  }
  return out;
}

std::string hex(std::string_view s) { return hex(s.data(), s.size()); }

std::string hex32le(uint32_t v) {
  // Lowest byte first: 0x12345678 gives "78563412".
  uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  return hex(b, 4);
}

std::optional<uint32_t> parse_hex(std::string_view s) {
  // Eight digits fill 32 bits exactly, so the shift below never loses one.
  if (s.empty() || s.size() > 8) return std::nullopt;
  uint32_t v = 0;
  for (char c : s) {
    int d = hexval(c);
    if (d < 0) return std::nullopt;
    v = v << 4 | uint32_t(d);
  }
  return v;
}

std::optional<std::string> unhex(std::string_view s) {
  // Two digits make a byte, so an odd length is refused; empty text gives an empty string, not
  // nullopt.
  if (s.size() % 2) return std::nullopt;
  std::string out;
  out.reserve(s.size() / 2);
  for (size_t i = 0; i < s.size(); i += 2) {
    int h = hexval(s[i]), l = hexval(s[i + 1]);
    if (h < 0 || l < 0) return std::nullopt;
    out += char(h << 4 | l);
  }
  return out;
}

void Reader::feed(const char* p, size_t n) {
  using K = Input::Kind;
  for (size_t i = 0; i < n; ++i) {
    char c = p[i];
    switch (state_) {
      case State::Idle:
        if (c == '$') {
          state_ = State::Data;
          buf_.clear();
          sum_ = 0;
          overflow_ = false;
        } else if (c == '+') {
          out_.push_back({K::Ack, {}});
        } else if (c == '-') {
          out_.push_back({K::Nak, {}});
        } else if (c == '\x03') {
          out_.push_back({K::Interrupt, {}});
        }
        // Anything else between packets is line noise: dropped.
        break;
      case State::Data:
        if (c == '#') {
          state_ = State::Sum1;
        } else if (c == '$') {
          // A new start inside a packet: the debugger gave up on the old
          // one (a lost '#'); it is dropped unanswered.
          buf_.clear();
          sum_ = 0;
          overflow_ = false;
        } else {
          // Bytes beyond max_ are not stored but still summed, so an overlong packet with a
          // correct checksum is reported as TooLong and not as BadChecksum.
          sum_ = uint8_t(sum_ + uint8_t(c));
          if (buf_.size() < max_) buf_ += c;
          else overflow_ = true;
        }
        break;
      case State::Sum1:
        hi_ = hexval(c);
        state_ = State::Sum2;
        if (hi_ < 0) {
          state_ = State::Idle;
          out_.push_back({K::BadChecksum, {}});
          // A '$' in place of a checksum digit opens the next packet. The state is already Idle,
          // so the nested call takes it as a start and goes no deeper.
          if (c == '$') feed(&c, 1);
        }
        break;
      case State::Sum2: {
        int lo = hexval(c);
        state_ = State::Idle;
        // The checksum is judged before the length: a damaged packet is BadChecksum even when it
        // also overflowed.
        if (lo < 0 || uint8_t(hi_ << 4 | lo) != sum_) {
          out_.push_back({K::BadChecksum, {}});
          if (c == '$') feed(&c, 1);
        } else if (overflow_) {
          out_.push_back({K::TooLong, {}});
        } else {
          out_.push_back({K::Packet, std::move(buf_)});
          buf_.clear();
        }
        break;
      }
    }
  }
}

std::optional<Input> Reader::pop() {
  if (out_.empty()) return std::nullopt;
  Input in = std::move(out_.front());
  out_.pop_front();
  return in;
}

bool Reader::interrupt_queued() const {
  // Only looks: the interrupt stays queued behind whatever arrived before it.
  for (const Input& in : out_)
    if (in.kind == Input::Kind::Interrupt) return true;
  return false;
}

}  // namespace zorl::rsp
