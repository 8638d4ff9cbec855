// The ELF loader on arbitrary bytes: it refuses them with an InputError or
// gives an image whose every part can be used (segments within the file,
// symbols named, addresses described).
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/elf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  try {
    zorl::ElfImage img = zorl::ElfImage::parse(bytes, "fuzz.elf");
    size_t total = 0;
    for (auto& s : img.segments) {
      if (s.data.size() > s.memsz) __builtin_trap();
      total += s.data.size();
    }
    if (total > size) __builtin_trap();
    (void)img.describe(img.entry);
    (void)img.address_of("main");
    for (size_t i = 0; i < img.symbols.size() && i < 64; ++i) {
      (void)img.describe(img.symbols[i].addr + 4);
      (void)img.find(img.symbols[i].name);
    }
    (void)img.describe(0xfffffffcu);
  } catch (const zorl::InputError&) {
  }
  return 0;
}
