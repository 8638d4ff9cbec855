// The media manifest: which file goes where in SDRAM before the firmware
// runs ("ADDRESS FILE" per line). The loader puts the files in place
// (loader.h); the tools write manifests for the media sets they make.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "../core/elf.h"
#include "loader.h"

namespace zorl {

// Media end below the scratch area: from there up to the handler slots the
// loader and the harness own the memory (scratch, then every mode's stack),
// and a clip placed there would be overwritten by the first call or the
// first interrupt.
constexpr uint32_t MEDIA_END = SCRATCH_BASE;

struct MediaRegion {
  uint32_t addr;
  std::string path;
  uint32_t size;
};

// Reads a media manifest ("ADDRESS FILE" per line, '#' comments) and checks
// that each file exists, lies in SDRAM below the scratch area and the
// stacks (MEDIA_END), and overlaps neither another region nor the firmware
// image. Throws InputError.
std::vector<MediaRegion> read_manifest(const std::string& manifest,
                                       const ElfImage* image = nullptr);
// The same from the manifest's text; files are looked up relative to `base`.
std::vector<MediaRegion> parse_manifest(const std::string& text, const std::string& manifest,
                                        const std::string& base, const ElfImage* image = nullptr);

}  // namespace zorl
