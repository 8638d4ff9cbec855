// The scenario reader on arbitrary text: a file is refused with an
// InputError naming its place ("FILE:LINE: ..."), or every step it gives is
// a known one; nothing runs here, so no board is built.
#include <cstddef>
#include <cstdint>
#include <string>

#include "harness/scenario.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  const std::string path = "/nonexistent/fuzz.scn";
  try {
    auto steps = zorl::parse_scenario_text(text, path);
    const auto& known = zorl::scenario_steps();
    for (auto& s : steps)
      if (!known.count(s.name) || s.line < 1) __builtin_trap();
  } catch (const zorl::InputError& e) {
    // Every refusal says where, and a message stays short whatever the
    // input's tokens are.
    std::string m = e.what();
    if (m.compare(0, path.size(), path) != 0) __builtin_trap();
    if (m.size() > 1000) __builtin_trap();
  }
  return 0;
}
