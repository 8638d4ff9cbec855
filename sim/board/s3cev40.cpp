#include "s3cev40.h"

#include "../core/files.h"
#include "boot_rom.h"
#include "image_check.h"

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

ElfImage load_checked(const std::string& path, const char* what) {
  try {
    return ElfImage::load(path);
  } catch (const InputError& e) {
    throw InputError(std::string(what) + ": " + e.what());
  }
}

// The boot ROM given, or the one built in.
ElfImage load_boot_rom(const BoardOptions& opt) {
  if (!opt.boot_rom.empty()) return load_checked(opt.boot_rom, "boot ROM");
  return ElfImage::parse(std::string(builtin_boot_rom()), "the built-in boot ROM");
}

}  // namespace

std::vector<MediaRegion> read_manifest(const std::string& manifest, const ElfImage* image) {
  return parse_manifest(read_input_file(manifest, MAX_TEXT_INPUT, "media manifest"), manifest,
                        dir_of(manifest), image);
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

// --- the netlist ------------------------------------------------------------------

namespace {

// A switch between a pin and ground: closed, it pulls the wire low; open,
// it lets it go.
void ground_while(Line& closed, Ports& ports, int port, int pin) {
  closed.on_change([&ports, port, pin](bool c) { ports.drive(port, pin, c ? 0 : -1); });
}

}  // namespace

S3cev40::S3cev40(Context& ctx, Bus& bus)
    : chip(ctx, bus, ChipOptions{BOARD_CLKIN, PANEL_WIDTH, PANEL_HEIGHT}),
      segs(ctx),
      keypad(ctx),
      buttons(ctx),
      leds(ctx),
      codec(ctx),
      serial0(ctx, 0),
      serial1(ctx, 1) {
  Ports& ports = chip.ports;

  // The serial connectors: each UART's TxD and RxD through its line driver
  // to a terminal.
  chip.uart0.connect(&serial0);
  serial0.connect(&chip.uart0);
  chip.uart1.connect(&serial1);
  serial1.connect(&chip.uart1);

  // Bank 1 (nGCS1 on PB6): the 7-segment latch; the rest of the bank is empty.
  bus.attach(segs, SevenSegment::BANK, 0x02000000);
  segs.select.set_name("PB6");
  ports.function(PORT_B, 6, 1).connect(segs.select);

  // Bank 3 (nGCS3 on PB8): the keypad, which decodes the low address lines
  // only; its any-key line on PG1 (EINT1).
  bus.attach(keypad, Keypad::BASE, Keypad::SIZE);
  keypad.select.set_name("PB8");
  ports.function(PORT_B, 8, 1).connect(keypad.select);
  ground_while(keypad.any_key, ports, PORT_G, 1);

  // The push buttons on PG6 (EINT6) and PG7 (EINT7).
  ground_while(buttons.left().closed_line, ports, PORT_G, 6);
  ground_while(buttons.right().closed_line, ports, PORT_G, 7);

  // The LEDs, from the supply to PB9 (left) and PB10 (right).
  ports.sink_line(PORT_B, 9).connect(leds.left);
  ports.sink_line(PORT_B, 10).connect(leds.right);

  // The codec: L3DATA on PA9, L3MODE on PB4, L3CLOCK on PB5; its audio port
  // on the IIS lines (LRCK, SDO, SDI, SCLK and CODECLK, routed in the chip).
  ports.level_line(PORT_A, 9).connect(codec.l3_data);
  ports.level_line(PORT_B, 4).connect(codec.l3_mode);
  ports.level_line(PORT_B, 5).connect(codec.l3_clock);
  chip.iis.connect(&codec);
}

Board::Board(const BoardOptions& opt)
    : detail::BoardMachine(opt.machine),
      S3cev40(m_.context(), m_.bus()),
      image_(load_checked(opt.elf, "firmware image")),
      boot_(load_boot_rom(opt)) {
  wire_cpu();
  load(opt);
}

Board::~Board() = default;

// The core: the interrupt controller's outputs, IDLE, the chip reset that
// the watchdog can pull, and the SDRAM it runs from.
void Board::wire_cpu() {
  Cpu& cpu = m_.cpu();
  cpu.connect_interrupts(chip.intc, chip.intc.irq, chip.intc.fiq);
  chip.clock.idle.on_change([&cpu](bool v) {
    if (v) cpu.set_idle(true);
  });
  chip.clock.locking.on_change([&cpu](bool v) { cpu.set_held(v); });
  chip.watchdog.reset_out.on_change([this](bool v) {
    if (v) m_.reset_chip(Watchdog::reset_reason());
  });
  // The internal SRAM window shrinks as the cache takes it.
  chip.syscfg.sram_changed.on_change([this, &cpu](bool up) {
    if (up) cpu.set_sram_bytes(chip.syscfg.sram_bytes());
  });
  // The program runs from the SDRAM: without it the core cannot go on.
  chip.memctl.sdram_lost.on_change([this](bool lost) {
    if (lost) m_.halt("SDRAM lost: " + chip.memctl.fault());
  });
}

// --- the loader ---------------------------------------------------------------------

void Board::load(const BoardOptions& opt) {
  if (std::string why = image_problem(image_); !why.empty()) throw InputError(why);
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
  if (!opt.bare)
    for (const char* needed : {"main", "fatalerror"})
      if (!image_.address_of(needed))
        throw InputError(image_.path + ": no '" + needed +
                         "' symbol (a stripped or damaged image?); --bare runs an image "
                         "without it from its entry point");
  main_ = main ? *main : image_.entry;

  m_.load_elf(boot_);
  if (!opt.load) {
    m_.set_symbols(&image_);
    m_.set_return_trap(trap_);
    watch_fatal_stop();
    m_.reset_devices();
    m_.cpu().reset();
    return;
  }
  m_.load_elf(image_);
  if (opt.media) {
    for (auto& r : read_manifest(*opt.media, &image_)) {
      std::string data = read_input_file(r.path, MAX_MEDIA_INPUT, "media file");
      if (data.size() != r.size) throw InputError(r.path + ": changed while it was read");
      m_.write_bytes(r.addr, data.data(), data.size());
    }
  }
  m_.set_symbols(&image_);
  m_.set_return_trap(trap_);
  watch_fatal_stop();
  m_.reset_devices();
  enter_main();
}

// The firmware's fatal-error stop: it prints its message and spins for
// ever, so the board says so when it is entered.
void Board::watch_fatal_stop() {
  auto fe = image_.address_of("fatalerror");
  if (!fe) return;
  m_.watch(*fe, [this](uint32_t) {
    if (fatal_) return;
    fatal_ = true;
    uint32_t msg = m_.reg(UC_ARM_REG_R0);
    fatal_message_.clear();
    for (uint32_t i = 0; msg && i < 256; ++i) {
      char c = char(m_.peek(msg + i, 1));
      if (!c) break;
      fatal_message_ += c;
    }
    m_.emit("fatal", {{"message", fatal_message_}, {"lr", m_.reg(UC_ARM_REG_LR)}});
  });
}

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
