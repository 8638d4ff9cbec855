#include "loader.h"

#include "image_check.h"

#include "../core/files.h"
#include "manifest.h"

namespace zorl {

ElfImage load_checked(const std::string& path, const char* what) {
  try {
    return ElfImage::load(path);
  } catch (const InputError& e) {
    throw InputError(std::string(what) + ": " + e.what());
  }
}

EntryPoints check_images(const ElfImage& boot, const ElfImage& image, bool bare) {
  if (std::string why = image_problem(image); !why.empty()) throw InputError(why);
  for (auto& s : boot.segments)
    if (uint64_t(s.vaddr) + s.memsz > ROM_SIZE)
      throw InputError(boot.path + ": boot ROM segment at " + hex32(s.vaddr) +
                       " lies outside the 2 MB ROM");
  for (auto& s : image.segments)
    if (s.vaddr < SDRAM_BASE || uint64_t(s.vaddr) + s.memsz > HANDLER_SLOTS)
      throw InputError(image.path + ": segment at " + hex32(s.vaddr) +
                       " lies outside SDRAM below the handler slots");
  EntryPoints at;
  auto trap = boot.address_of("boot_return_trap");
  if (!trap) throw InputError(boot.path + ": no boot_return_trap symbol");
  at.trap = *trap;
  auto main = image.address_of("main");
  if (!bare)
    for (const char* needed : {"main", "fatalerror"})
      if (!image.address_of(needed))
        throw InputError(image.path + ": no '" + needed +
                         "' symbol (a stripped or damaged image?); --bare runs an image "
                         "without it from its entry point");
  at.main = main ? *main : image.entry;
  return at;
}

void load_image(Machine& m, const ElfImage& image, const std::optional<std::string>& media) {
  m.load_elf(image);
  if (media) {
    for (auto& r : read_manifest(*media, &image)) {
      // Read straight into SDRAM: there is no other copy to make.
      if (uint8_t* dst = m.bus().host_bytes(r.addr, r.size)) {
        if (read_input_file(r.path, MAX_MEDIA_INPUT, "media file", dst, r.size) != r.size)
          throw InputError(r.path + ": changed while it was read");
        continue;
      }
      std::string data = read_input_file(r.path, MAX_MEDIA_INPUT, "media file");
      if (data.size() != r.size) throw InputError(r.path + ": changed while it was read");
      m.write_bytes(r.addr, data.data(), data.size());
    }
  }
}

void enter_main(Machine& m, const EntryPoints& at) {
  m.set_reg(CpuReg::CPSR, MODE_SVC | CPSR_I | CPSR_F);
  m.set_banked_sp(MODE_UND, STACK_UND);
  m.set_banked_sp(MODE_ABT, STACK_ABT);
  m.set_banked_sp(MODE_FIQ, STACK_FIQ);
  m.set_banked_sp(MODE_IRQ, STACK_IRQ);
  m.set_banked_sp(MODE_SYS, STACK_USR);
  m.set_reg(CpuReg::SP, STACK_SVC);
  m.set_reg(CpuReg::LR, at.trap);
  m.set_reg(CpuReg::PC, at.main);
}

}  // namespace zorl
