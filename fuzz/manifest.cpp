// The media manifest reader on arbitrary text, against a folder of a few
// media files (made once, removed at the end): a manifest is refused with
// an InputError or gives regions that lie in SDRAM below the stacks and do
// not overlap.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "system/manifest.h"
#include "temp_folder.h"

namespace {

const std::string& media_dir() {
  static const zorl::fuzz::TempFolder dir("media");
  static const bool made = [] {
    const std::string& d = dir.path();
    std::ofstream(d + "/a.raw", std::ios::binary) << std::string(1000, 'a');
    std::ofstream(d + "/b.bmp", std::ios::binary) << std::string(38518, 'b');
    std::ofstream(d + "/empty.raw", std::ios::binary);
    ::mkdir((d + "/sub").c_str(), 0777);
    return true;
  }();
  (void)made;
  return dir.path();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  try {
    auto regions = zorl::parse_manifest(text, "fuzz.manifest", media_dir());
    std::sort(regions.begin(), regions.end(),
              [](auto& a, auto& b) { return a.addr < b.addr; });
    for (size_t i = 0; i < regions.size(); ++i) {
      const auto& r = regions[i];
      if (r.addr < zorl::SDRAM_BASE || uint64_t(r.addr) + r.size > zorl::MEDIA_END) __builtin_trap();
      if (i && uint64_t(regions[i - 1].addr) + regions[i - 1].size > r.addr) __builtin_trap();
    }
  } catch (const zorl::InputError&) {
  }
  return 0;
}
