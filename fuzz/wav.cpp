// The WAV reader on arbitrary bytes: refused with a reason, or a rate and
// frames that the bytes hold.
#include <cstddef>
#include <cstdint>
#include <string>

#include "harness/wav.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  std::string why;
  auto w = zorl::parse_wav(bytes, "fuzz.wav", &why);
  if (w) {
    if (w->rate == 0) __builtin_trap();
    if (w->frames.size() * 2 > size) __builtin_trap();  // at least 2 bytes a frame
  } else if (why.empty()) {
    __builtin_trap();
  }
  return 0;
}
