#include "elf.h"

#include <cxxabi.h>
#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace zorl {

std::string hex32(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08x", v);
  return buf;
}

static std::string demangle(const std::string& name) {
  int status = 0;
  char* out = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
  if (status != 0 || !out) return name;
  std::string s = out;
  std::free(out);
  return s;
}

ElfImage ElfImage::load(const std::string& path) {
  if (elf_version(EV_CURRENT) == EV_NONE) throw InputError("libelf initialisation failed");
  int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) throw InputError(path + ": cannot open: " + std::strerror(errno));
  struct Closer {
    int fd;
    Elf* e = nullptr;
    ~Closer() {
      if (e) elf_end(e);
      ::close(fd);
    }
  } c{fd};
  off_t file_size = ::lseek(fd, 0, SEEK_END);
  ::lseek(fd, 0, SEEK_SET);
  c.e = elf_begin(fd, ELF_C_READ, nullptr);
  if (!c.e || elf_kind(c.e) != ELF_K_ELF) throw InputError(path + ": not an ELF file");
  GElf_Ehdr eh;
  if (!gelf_getehdr(c.e, &eh)) throw InputError(path + ": unreadable ELF header (truncated?)");
  if (eh.e_ident[EI_CLASS] != ELFCLASS32 || eh.e_ident[EI_DATA] != ELFDATA2LSB)
    throw InputError(path + ": not a 32-bit little-endian ELF file");
  if (eh.e_machine != EM_ARM) throw InputError(path + ": not an ARM executable (e_machine " +
                                               std::to_string(eh.e_machine) + ")");
  if (eh.e_type != ET_EXEC) throw InputError(path + ": not an executable ELF file");

  ElfImage img;
  img.path = path;
  img.entry = uint32_t(eh.e_entry);
  size_t nph = 0;
  if (elf_getphdrnum(c.e, &nph) != 0) throw InputError(path + ": unreadable program headers");
  for (size_t i = 0; i < nph; ++i) {
    GElf_Phdr ph;
    if (!gelf_getphdr(c.e, int(i), &ph)) throw InputError(path + ": unreadable program header");
    if (ph.p_type != PT_LOAD || ph.p_memsz == 0) continue;
    if (ph.p_offset + ph.p_filesz > uint64_t(file_size))
      throw InputError(path + ": truncated (a segment runs past the end of the file)");
    if (ph.p_filesz > ph.p_memsz) throw InputError(path + ": malformed segment");
    ElfSegment seg;
    seg.vaddr = uint32_t(ph.p_paddr ? ph.p_paddr : ph.p_vaddr);
    seg.memsz = uint32_t(ph.p_memsz);
    seg.exec = (ph.p_flags & PF_X) != 0;
    seg.data.resize(ph.p_filesz);
    if (ph.p_filesz) {
      if (::pread(fd, seg.data.data(), ph.p_filesz, off_t(ph.p_offset)) != ssize_t(ph.p_filesz))
        throw InputError(path + ": truncated (short read)");
    }
    img.segments.push_back(std::move(seg));
  }
  if (img.segments.empty()) throw InputError(path + ": no loadable segments");

  Elf_Scn* scn = nullptr;
  while ((scn = elf_nextscn(c.e, scn)) != nullptr) {
    GElf_Shdr sh;
    if (!gelf_getshdr(scn, &sh) || sh.sh_type != SHT_SYMTAB) continue;
    if (sh.sh_offset + sh.sh_size > uint64_t(file_size))
      throw InputError(path + ": truncated (symbol table runs past the end of the file)");
    Elf_Data* d = elf_getdata(scn, nullptr);
    if (!d) continue;
    size_t n = sh.sh_entsize ? sh.sh_size / sh.sh_entsize : 0;
    for (size_t i = 0; i < n; ++i) {
      GElf_Sym s;
      if (!gelf_getsym(d, int(i), &s)) continue;
      int type = GELF_ST_TYPE(s.st_info);
      if (type != STT_FUNC && type != STT_OBJECT && type != STT_NOTYPE) continue;
      if (s.st_shndx == SHN_UNDEF) continue;
      const char* nm = elf_strptr(c.e, sh.sh_link, s.st_name);
      if (!nm || !*nm || nm[0] == '$') continue;  // mapping symbols $a/$d
      ElfSymbol sym;
      sym.addr = uint32_t(s.st_value) & ~1u;
      sym.size = uint32_t(s.st_size);
      sym.name = nm;
      sym.demangled = demangle(sym.name);
      sym.base = sym.demangled.substr(0, sym.demangled.find('('));
      sym.func = type == STT_FUNC;
      img.symbols.push_back(std::move(sym));
    }
  }
  std::stable_sort(img.symbols.begin(), img.symbols.end(),
                   [](const ElfSymbol& a, const ElfSymbol& b) { return a.addr < b.addr; });
  return img;
}

const ElfSymbol* ElfImage::find(std::string_view name) const {
  const ElfSymbol* best = nullptr;
  for (auto& s : symbols) {
    if (s.name == name || s.demangled == name || s.base == name) {
      if (s.func) return &s;
      if (!best) best = &s;
    }
  }
  return best;
}

std::optional<uint32_t> ElfImage::address_of(std::string_view name) const {
  if (auto s = find(name)) return s->addr;
  return std::nullopt;
}

const ElfSymbol* ElfImage::function_at(uint32_t addr) const {
  const ElfSymbol* best = nullptr;
  for (auto& s : symbols) {
    if (s.addr > addr) break;
    if (!s.func) continue;
    if (addr < s.addr + std::max<uint32_t>(s.size, 1)) best = &s;
    else if (!best || best->addr < s.addr) best = s.size == 0 ? &s : best;
  }
  return best;
}

std::string ElfImage::describe(uint32_t addr) const {
  const ElfSymbol* f = function_at(addr);
  if (!f) return hex32(addr);
  char buf[24];
  std::snprintf(buf, sizeof buf, "+0x%x", addr - f->addr);
  return f->base + (addr == f->addr ? std::string() : std::string(buf));
}

}  // namespace zorl
