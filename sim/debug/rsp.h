// The framing of the GDB remote serial protocol, apart from any target:
// packets `$data#xx` (xx: the sum of the data bytes modulo 256, two hex
// digits), the acknowledgements `+` and `-`, and the interrupt byte 0x03
// that a debugger sends while the target runs. Plus the hex and binary
// encodings the packets use.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace zorl::rsp {

uint8_t checksum(std::string_view data);
// "$data#xx", with '$', '#', '}' and '*' escaped ('}' then the byte xor 0x20)
// so that no reply can end early or be read as run-length encoded.
std::string frame(std::string_view data);
// The binary data of an X packet, escapes undone; nullopt when it ends in
// the middle of an escape.
std::optional<std::string> unescape(std::string_view data);

std::string hex(const void* data, size_t n);
std::string hex(std::string_view s);
std::string hex32le(uint32_t v);  // a register: its bytes in target order
// Strict parsers: the whole text must be hex digits (1..8 of them for a
// number); nullopt otherwise.
std::optional<uint32_t> parse_hex(std::string_view s);
std::optional<std::string> unhex(std::string_view s);

// What arrives from the debugger, one item at a time.
struct Input {
  enum class Kind {
    Packet,       // a well-formed packet: its data
    Interrupt,    // 0x03 outside a packet: stop the target
    Ack,          // '+'
    Nak,          // '-': send the last reply again
    BadChecksum,  // a packet whose checksum is wrong or not hex: ask again
    TooLong,      // a packet longer than the size the stub offered
  };
  Kind kind;
  std::string data;
};

class Reader {
 public:
  explicit Reader(size_t max_packet) : max_(max_packet) {}
  void feed(const char* p, size_t n);
  void feed(std::string_view s) { feed(s.data(), s.size()); }
  std::optional<Input> pop();
  bool empty() const { return out_.empty(); }
  // A packet has begun and not ended (a connection closing now truncates it).
  bool in_packet() const { return state_ != State::Idle; }
  // An interrupt byte is queued (checked while the target runs).
  bool interrupt_queued() const;
  void clear() {
    out_.clear();
    state_ = State::Idle;
    buf_.clear();
  }

 private:
  enum class State { Idle, Data, Sum1, Sum2 };
  size_t max_;
  State state_ = State::Idle;
  std::string buf_;
  bool overflow_ = false;
  uint8_t sum_ = 0;
  int hi_ = 0;
  std::deque<Input> out_;
};

}  // namespace zorl::rsp
