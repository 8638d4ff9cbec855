#include "s3cev40.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace zorl {

namespace {

std::string dir_of(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

std::string find_boot_rom(const BoardOptions& opt) {
  if (!opt.boot_rom.empty()) return opt.boot_rom;
  return dir_of(opt.elf) + "/boot.elf";
}

ElfImage load_checked(const std::string& path, const char* what) {
  try {
    return ElfImage::load(path);
  } catch (const InputError& e) {
    throw InputError(std::string(what) + ": " + e.what());
  }
}

}  // namespace

std::vector<MediaRegion> read_manifest(const std::string& manifest, const ElfImage* image) {
  std::ifstream in(manifest);
  if (!in) throw InputError("media manifest " + manifest + ": cannot open");
  std::vector<MediaRegion> out;
  std::string line;
  int lineno = 0;
  std::string base = dir_of(manifest);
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
    char* end = nullptr;
    unsigned long addr = std::strtoul(addr_s.c_str(), &end, 16);
    if (*end || addr > 0xffffffffUL) throw InputError(where + "bad address '" + addr_s + "'");
    std::string path = file[0] == '/' ? file : base + "/" + file;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
      throw InputError(where + "media file " + path + " is missing");
    uint64_t size = uint64_t(st.st_size);
    if (addr < SDRAM_BASE || addr + size > HANDLER_SLOTS)
      throw InputError(where + file + " (" + std::to_string(size) + " bytes at " +
                       hex32(uint32_t(addr)) +
                       ") does not fit in SDRAM below the handler slots at 0x0c7fff00");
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

Board::Board(const BoardOptions& opt)
    : m_(opt.machine),
      image_(load_checked(opt.elf, "firmware image")),
      boot_(load_checked(find_boot_rom(opt), "boot ROM")),
      intc(m_.add<InterruptController>()),
      clock(m_.add<ClockPower>(BOARD_CLKIN)),
      ports(m_.add<Ports>(intc, clock)),
      watchdog(m_.add<Watchdog>(intc)),
      uart0(m_.add<Uart>(0, intc, clock, ports)),
      uart1(m_.add<Uart>(1, intc, clock, ports)),
      segs(m_.add<SevenSegment>(ports)),
      leds(m_, ports) {
  add_stored_blocks(m_);
  io = make_io(*this);
  display = make_display(*this);
  audio = make_audio(*this);

  for (auto& s : boot_.segments)
    if (uint64_t(s.vaddr) + s.memsz > ROM_SIZE)
      throw InputError(boot_.path + ": boot ROM segment at " + hex32(s.vaddr) +
                       " lies outside the 2 MB ROM");
  for (auto& s : image_.segments)
    if (s.vaddr < SDRAM_BASE || uint64_t(s.vaddr) + s.memsz > HANDLER_SLOTS)
      throw InputError(image_.path + ": segment at " + hex32(s.vaddr) +
                       " lies outside SDRAM below the handler slots");
  auto trap = boot_.address_of("boot_return_trap");
  if (!trap) throw InputError(boot_.path + ": no boot_return_trap symbol");
  trap_ = *trap;
  auto main = image_.address_of("main");
  main_ = main ? *main : image_.entry;

  m_.load_elf(boot_);
  m_.load_elf(image_);
  if (opt.media) {
    for (auto& r : read_manifest(*opt.media, &image_)) {
      std::ifstream f(r.path, std::ios::binary);
      std::vector<char> data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
      if (data.size() != r.size) throw InputError(r.path + ": short read");
      m_.write_bytes(r.addr, data.data(), data.size());
    }
  }
  m_.set_symbols(&image_);
  m_.set_return_trap(trap_);
  m_.reset_devices();
  enter_main();
}

Board::~Board() = default;

void Board::enter_main() {
  m_.set_reg(UC_ARM_REG_CPSR, MODE_SVC | CPSR_I | CPSR_F);
  m_.set_banked_sp(MODE_UND, STACK_UND);
  m_.set_banked_sp(MODE_ABT, STACK_ABT);
  m_.set_banked_sp(MODE_FIQ, STACK_FIQ);
  m_.set_banked_sp(MODE_IRQ, STACK_IRQ);
  m_.set_banked_sp(MODE_SYS, STACK_USR);
  m_.set_reg(UC_ARM_REG_SP, STACK_SVC);
  m_.set_reg(UC_ARM_REG_LR, trap_);
  m_.set_reg(UC_ARM_REG_PC, main_);
}

}  // namespace zorl
