// zorl-media's picture path on arbitrary bytes, as `zorl-media picture`
// takes a file (PNG or JPEG, told apart by their first bytes; the png and
// jpeg targets differ only in their seeds): refused with a MediaError whose
// reason is one short line, or a screen of the LCD's 16 levels that makes
// the firmware's BMP. libjpeg's and libpng's memory is whatever they ask
// for; the run's -rss_limit_mb and -malloc_limit_mb catch a picture that
// asks for too much.
#include <cstddef>
#include <cstdint>
#include <string>

#include "media_files.h"
#include "media_input.h"
#include "picture.h"

using namespace zorl::media;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = zorl::fuzz::as_file(data, size, "in");
  try {
    // Both fits, by the input's length: each input is converted once.
    const std::vector<uint8_t> px = convert_picture(path, size % 2 ? Fit::Pad : Fit::Crop);
    if (px.size() != size_t(PIC_W) * PIC_H) __builtin_trap();
    for (uint8_t v : px)
      if (v > 15) __builtin_trap();
    if (encode_bmp(px).size() != size_t(BMP_SIZE)) __builtin_trap();
  } catch (const MediaError& e) {
    const std::string m = e.what();
    if (m.empty() || m.size() > 300 || m.find('\n') != std::string::npos) __builtin_trap();
  }
  return 0;
}
