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

#include "files.h"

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
  // Read whole, so that an image through a pipe loads like one from a file.
  std::string bytes = read_input_file(path, MAX_ELF_INPUT, "");
  return parse(bytes, path);
}

namespace {

uint16_t rd16(const std::string& b, size_t at) {
  return uint16_t(uint8_t(b[at]) | uint8_t(b[at + 1]) << 8);
}
uint32_t rd32(const std::string& b, size_t at) {
  return uint32_t(rd16(b, at)) | uint32_t(rd16(b, at + 2)) << 16;
}

// Readers over b[at, end) that step `at` past what they read; nullopt when
// the value does not fit.
std::optional<uint32_t> attr_u32(const std::string& b, size_t& at, size_t end) {
  if (end - at < 4) return std::nullopt;
  uint32_t v = rd32(b, at);
  at += 4;
  return v;
}
std::optional<uint32_t> attr_uleb(const std::string& b, size_t& at, size_t end) {
  uint64_t v = 0;
  for (int shift = 0; at < end && shift < 35; shift += 7) {
    uint8_t c = uint8_t(b[at++]);
    v |= uint64_t(c & 0x7f) << shift;
    if (!(c & 0x80)) return v > 0xffffffffu ? std::nullopt : std::optional<uint32_t>(uint32_t(v));
  }
  return std::nullopt;
}
std::optional<std::string> attr_ntbs(const std::string& b, size_t& at, size_t end) {
  size_t nul = b.find('\0', at);
  if (nul == std::string::npos || nul >= end) return std::nullopt;
  std::string s = b.substr(at, nul - at);
  at = nul + 1;
  return s;
}

// File attributes: each a ULEB128 tag and a ULEB128 or string value. What
// cannot be read ends the reading; what was read stays.
void read_file_attributes(const std::string& b, size_t at, size_t end, ArmAttributes& out) {
  while (at < end) {
    auto tag = attr_uleb(b, at, end);
    if (!tag) return;
    // Strings: the CPU's names, Tag_compatibility's (after a number),
    // Tag_also_compatible_with, Tag_conformance, and past 32 the odd tags.
    bool text = *tag == 4 || *tag == 5 || *tag == 65 || *tag == 67 || (*tag > 32 && *tag % 2);
    if (*tag == 32) {
      if (!attr_uleb(b, at, end) || !attr_ntbs(b, at, end)) return;
    } else if (text) {
      auto v = attr_ntbs(b, at, end);
      if (!v) return;
      if (*tag == 5) out.cpu_name = *v;
    } else {
      auto v = attr_uleb(b, at, end);
      if (!v) return;
      if (*tag == 6) out.cpu_arch = *v;
      if (*tag == 7) out.cpu_profile = *v;
      if (*tag == 9) out.thumb_isa = *v;
    }
  }
}

// An .ARM.attributes section: a version byte 'A', then subsections (a
// length, a vendor name, then sub-subsections of a tag, a length and the
// attributes). Only the "aeabi" vendor's file attributes are read.
ArmAttributes read_arm_attributes(const std::string& b, size_t at, size_t size) {
  ArmAttributes out;
  if (size < 1 || b[at] != 'A') return out;
  const size_t end = at + size;
  for (size_t sub = at + 1; sub < end;) {
    size_t p = sub;
    auto len = attr_u32(b, p, end);
    if (!len || *len < 4 || *len > end - sub) return out;
    const size_t sub_end = sub + *len;
    auto vendor = attr_ntbs(b, p, sub_end);
    if (vendor && *vendor == "aeabi") {
      while (p < sub_end) {
        const size_t s0 = p;
        auto tag = attr_uleb(b, p, sub_end);
        auto n = attr_u32(b, p, sub_end);
        if (!tag || !n || *n > sub_end - s0 || p > s0 + *n) break;
        if (*tag == 1) read_file_attributes(b, p, s0 + *n, out);  // Tag_File
        p = s0 + *n;
      }
    }
    sub = sub_end;
  }
  return out;
}

}  // namespace

std::string arm_arch_name(uint32_t tag) {
  static const char* const NAMES[] = {
      "pre-ARMv4", "ARMv4",      "ARMv4T",     "ARMv5T",      "ARMv5TE",    "ARMv5TEJ",
      "ARMv6",     "ARMv6KZ",    "ARMv6T2",    "ARMv6K",      "ARMv7",      "ARMv6-M",
      "ARMv6S-M",  "ARMv7E-M",   "ARMv8-A",    "ARMv8-R",     "ARMv8-M.base", "ARMv8-M.main",
      "ARMv8.1-A", "ARMv8.2-A",  "ARMv8.3-A",  "ARMv8.1-M.main", "ARMv9-A"};
  if (tag < sizeof NAMES / sizeof NAMES[0]) return NAMES[tag];
  return "architecture " + std::to_string(tag);
}

ElfImage ElfImage::parse(const std::string& bytes, const std::string& path) {
  if (elf_version(EV_CURRENT) == EV_NONE) throw InputError("libelf initialisation failed");
  const uint64_t file_size = bytes.size();
  // The header's own tables are checked against the file before libelf
  // sees them: a file cut short would otherwise load with its sections (and
  // so its symbols) silently missing.
  if (file_size < 4 || bytes.compare(0, 4, "\x7f" "ELF") != 0) throw InputError(path + ": not an ELF file");
  if (file_size < 52) throw InputError(path + ": truncated (the ELF header is incomplete)");
  if (uint8_t(bytes[EI_CLASS]) != ELFCLASS32 || uint8_t(bytes[EI_DATA]) != ELFDATA2LSB)
    throw InputError(path + ": not a 32-bit little-endian ELF file");
  const uint32_t phoff = rd32(bytes, 28), shoff = rd32(bytes, 32);
  const uint16_t phentsize = rd16(bytes, 42), phnum = rd16(bytes, 44);
  const uint16_t shentsize = rd16(bytes, 46), shnum = rd16(bytes, 48);
  if (phnum && phentsize != sizeof(Elf32_Phdr))
    throw InputError(path + ": malformed (program header entries of " + std::to_string(phentsize) +
                     " bytes)");
  if (phnum == 0xffff) throw InputError(path + ": malformed (extended program header count)");
  if (uint64_t(phoff) + uint64_t(phnum) * phentsize > file_size)
    throw InputError(path + ": truncated (the program headers run past the end of the file)");
  if (shoff != 0) {
    if (shentsize != sizeof(Elf32_Shdr))
      throw InputError(path + ": malformed (section header entries of " + std::to_string(shentsize) +
                       " bytes)");
    if (shnum == 0) throw InputError(path + ": malformed (extended section numbering)");
    if (uint64_t(shoff) + uint64_t(shnum) * shentsize > file_size)
      throw InputError(path + ": truncated (the section header table at offset " +
                       std::to_string(shoff) + " runs past the end of the file, " +
                       std::to_string(file_size) + " bytes)");
  }

  // libelf reads the buffer in place and never writes it.
  Elf* e = elf_memory(const_cast<char*>(bytes.data()), bytes.size());
  struct Closer {
    Elf* e;
    ~Closer() {
      if (e) elf_end(e);
    }
  } c{e};
  if (!e || elf_kind(e) != ELF_K_ELF) throw InputError(path + ": not an ELF file");
  GElf_Ehdr eh;
  if (!gelf_getehdr(e, &eh)) throw InputError(path + ": unreadable ELF header (truncated?)");
  if (eh.e_machine != EM_ARM) throw InputError(path + ": not an ARM executable (e_machine " +
                                               std::to_string(eh.e_machine) + ")");
  if (eh.e_type != ET_EXEC) throw InputError(path + ": not an executable ELF file");

  ElfImage img;
  img.path = path;
  img.entry = uint32_t(eh.e_entry);
  for (size_t i = 0; i < phnum; ++i) {
    GElf_Phdr ph;
    if (!gelf_getphdr(e, int(i), &ph)) throw InputError(path + ": unreadable program header");
    if (ph.p_type != PT_LOAD || ph.p_memsz == 0) continue;
    if (ph.p_offset + ph.p_filesz > file_size)
      throw InputError(path + ": truncated (a segment runs past the end of the file)");
    if (ph.p_filesz > ph.p_memsz) throw InputError(path + ": malformed segment");
    ElfSegment seg;
    seg.vaddr = uint32_t(ph.p_paddr ? ph.p_paddr : ph.p_vaddr);
    seg.memsz = uint32_t(ph.p_memsz);
    if (uint64_t(seg.vaddr) + seg.memsz > 0x100000000ULL)
      throw InputError(path + ": malformed (a segment at " + hex32(seg.vaddr) +
                       " runs past the end of the address space)");
    seg.exec = (ph.p_flags & PF_X) != 0;
    seg.data.assign(bytes.begin() + long(ph.p_offset), bytes.begin() + long(ph.p_offset + ph.p_filesz));
    img.segments.push_back(std::move(seg));
  }
  if (img.segments.empty()) throw InputError(path + ": no loadable segments");

  for (size_t i = 0; i < shnum && shoff; ++i) {
    Elf_Scn* scn = elf_getscn(e, i);
    GElf_Shdr sh;
    if (!scn || !gelf_getshdr(scn, &sh)) throw InputError(path + ": unreadable section header");
    if (sh.sh_type != SHT_NOBITS && sh.sh_offset + sh.sh_size > file_size)
      throw InputError(path + ": truncated (section " + std::to_string(i) +
                       " runs past the end of the file)");
    if (sh.sh_type == SHT_ARM_ATTRIBUTES)
      img.arm = read_arm_attributes(bytes, size_t(sh.sh_offset), size_t(sh.sh_size));
  }
  for (size_t i = 0; i < shnum && shoff; ++i) {
    Elf_Scn* scn = elf_getscn(e, i);
    GElf_Shdr sh;
    if (!scn || !gelf_getshdr(scn, &sh) || sh.sh_type != SHT_SYMTAB) continue;
    if (sh.sh_link >= shnum) throw InputError(path + ": malformed symbol table (no string table)");
    Elf_Data* d = elf_getdata(scn, nullptr);
    if (!d) throw InputError(path + ": unreadable symbol table");
    size_t n = sh.sh_entsize ? d->d_size / sh.sh_entsize : 0;
    for (size_t k = 0; k < n; ++k) {
      GElf_Sym s;
      if (!gelf_getsym(d, int(k), &s)) continue;
      int type = GELF_ST_TYPE(s.st_info);
      if (type != STT_FUNC && type != STT_OBJECT && type != STT_NOTYPE) continue;
      if (s.st_shndx == SHN_UNDEF) continue;
      const char* nm = elf_strptr(e, sh.sh_link, s.st_name);
      if (!nm || !*nm || nm[0] == '$') continue;  // mapping symbols $a/$d
      ElfSymbol sym;
      sym.addr = uint32_t(s.st_value) & ~1u;
      sym.size = uint32_t(s.st_size);
      sym.name = nm;
      sym.demangled = demangle(sym.name);
      sym.base = sym.demangled.substr(0, sym.demangled.find('('));
      sym.func = type == STT_FUNC;
      sym.thumb = sym.func && (s.st_value & 1);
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

const ElfSegment* ElfImage::segment_at(uint32_t addr) const {
  for (auto& s : segments)
    if (addr >= s.vaddr && uint64_t(addr) < uint64_t(s.vaddr) + s.memsz) return &s;
  return nullptr;
}

bool ElfImage::holds(uint32_t addr, uint32_t n) const {
  const ElfSegment* s = segment_at(addr);
  return s && uint64_t(addr) + n <= uint64_t(s->vaddr) + s->memsz;
}

const ElfSymbol* ElfImage::function_at(uint32_t addr) const {
  // A sized function holds its own range. A function of unknown size (an
  // assembly routine without .size) is taken to reach the next symbol, and
  // no further than its segment: it must not absorb every address above it.
  const ElfSymbol* sized = nullptr;
  const ElfSymbol* unsized = nullptr;
  for (auto& s : symbols) {
    if (s.addr > addr) break;
    if (!s.func) continue;
    if (s.size == 0) unsized = &s;
    else if (uint64_t(addr) < uint64_t(s.addr) + s.size) sized = &s;
  }
  if (sized) return sized;
  if (!unsized) return nullptr;
  for (auto& s : symbols)
    if (s.addr > unsized->addr) {
      if (addr >= s.addr) return nullptr;
      break;
    }
  const ElfSegment* seg = segment_at(unsized->addr);
  if (!seg || seg != segment_at(addr)) return nullptr;
  return unsized;
}

std::string ElfImage::describe(uint32_t addr) const {
  const ElfSymbol* f = function_at(addr);
  if (!f) return segment_at(addr) ? hex32(addr) : std::string("outside the image");
  char buf[24];
  std::snprintf(buf, sizeof buf, "+0x%x", addr - f->addr);
  return f->base + (addr == f->addr ? std::string() : std::string(buf));
}

}  // namespace zorl
