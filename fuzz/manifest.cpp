// The media manifest reader on arbitrary text, against a folder of a few
// media files (made once): a manifest is refused with an InputError or
// gives regions that lie in SDRAM below the stacks and do not overlap.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "board/s3cev40.h"

namespace {

// A folder of a few media files in $TMPDIR (or /tmp), made on first use and
// removed with everything in it when the run ends.
class MediaDir {
 public:
  MediaDir() {
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/zorl-fuzz-media-XXXXXX";
    if (!::mkdtemp(tmpl.data())) {
      std::perror(tmpl.c_str());
      std::abort();
    }
    path = tmpl;
    std::ofstream(path + "/a.raw", std::ios::binary) << std::string(1000, 'a');
    std::ofstream(path + "/b.bmp", std::ios::binary) << std::string(38518, 'b');
    std::ofstream(path + "/empty.raw", std::ios::binary);
    ::mkdir((path + "/sub").c_str(), 0777);
  }
  ~MediaDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string path;
};

const std::string& media_dir() {
  static MediaDir dir;
  return dir.path;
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
