#include "manifest.h"

#include <algorithm>
#include <sstream>

#include "../core/files.h"

namespace zorl {

std::vector<MediaRegion> read_manifest(const std::string& manifest, const ElfImage* image) {
  return parse_manifest(read_input_file(manifest, MAX_TEXT_INPUT, "media manifest"), manifest,
                        directory_of(manifest), image);
}

std::vector<MediaRegion> parse_manifest(const std::string& text, const std::string& manifest,
                                        const std::string& base, const ElfImage* image) {
  std::istringstream in(text);
  std::vector<MediaRegion> out;
  std::string line;
  int lineno = 0;
  while (std::getline(in, line)) {
    ++lineno;
    auto hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    std::istringstream ls(line);
    std::string addr_s, file;
    if (!(ls >> addr_s)) continue;
    std::string where = manifest + ":" + std::to_string(lineno) + ": ";
    if (!(ls >> file)) throw InputError(where + "expected 'ADDRESS FILE'");
    std::string extra;
    if (ls >> extra) throw InputError(where + "unexpected text after the file name");
    // Hexadecimal digits only (with an optional 0x): strtoul would take a
    // sign, blanks and a value past 32 bits.
    std::string digits = addr_s.size() > 2 && addr_s[0] == '0' && (addr_s[1] | 0x20) == 'x'
                             ? addr_s.substr(2) : addr_s;
    bool hex = !digits.empty() && digits.size() <= 8 &&
               digits.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
    if (!hex) throw InputError(where + "bad address '" + shown(addr_s) + "'");
    uint64_t addr = std::stoull(digits, nullptr, 16);
    std::string path = file[0] == '/' ? file : base + "/" + file;
    uint64_t size = 0;
    std::string problem = regular_file_problem(path, MAX_MEDIA_INPUT, &size);
    if (!problem.empty()) throw InputError(where + "media file " + shown(path, 200) + " " + problem);
    if (addr < SDRAM_BASE || addr + size > MEDIA_END)
      throw InputError(where + shown(file, 200) + " (" + std::to_string(size) + " bytes at " +
                       hex32(uint32_t(addr)) +
                       ") does not fit in SDRAM below the scratch area and the stacks at " +
                       hex32(MEDIA_END) + " (the handler slots are at 0x0c7fff00)");
    out.push_back({uint32_t(addr), path, uint32_t(size)});
  }
  std::vector<MediaRegion> sorted = out;
  std::sort(sorted.begin(), sorted.end(),
            [](const MediaRegion& a, const MediaRegion& b) { return a.addr < b.addr; });
  for (size_t i = 1; i < sorted.size(); ++i)
    if (uint64_t(sorted[i - 1].addr) + sorted[i - 1].size > sorted[i].addr)
      throw InputError(manifest + ": " + sorted[i - 1].path + " overlaps " + sorted[i].path);
  if (image)
    for (auto& r : sorted)
      for (auto& s : image->segments)
        if (r.addr < uint64_t(s.vaddr) + s.memsz && s.vaddr < uint64_t(r.addr) + r.size)
          throw InputError(manifest + ": " + r.path + " overlaps the firmware image at " +
                           hex32(s.vaddr));
  return out;
}

}  // namespace zorl
