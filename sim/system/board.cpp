#include "board.h"

#include "../core/files.h"
#include "boot_rom.h"
#include "image_check.h"
#include "loader.h"

namespace zorl {

namespace {

// The boot ROM given, or the one built in.
ElfImage load_boot_rom(const BoardOptions& opt) {
  if (!opt.boot_rom.empty()) return load_checked(opt.boot_rom, "boot ROM");
  return ElfImage::parse(std::string(builtin_boot_rom()), "the built-in boot ROM");
}

}  // namespace

Board::Board(const BoardOptions& opt)
    : machine_(opt.machine),
      hw_(machine_.context(), machine_.bus()),
      guards_(machine_.context(), machine_.cpu(), hw_.chip.intc),
      image_(load_checked(opt.elf, "firmware image")),
      boot_(load_boot_rom(opt)) {
  wire_cpu();
  load(opt);
  machine_.add_state_part("board", [this](StateArchive& a) {
    hw_.state(a);
    guards_.state(a);
    a(fatal_, fatal_message_);
  });
}

uint64_t Board::image_identity() const {
  uint64_t h = checksum64(nullptr, 0);
  for (const ElfImage* img : {&image_, &boot_})
    for (const ElfSegment& s : img->segments) {
      uint32_t at[2] = {s.vaddr, s.memsz};
      h = checksum64(reinterpret_cast<const uint8_t*>(at), sizeof at, h);
      h = checksum64(s.data.data(), s.data.size(), h);
    }
  return h;
}

SnapshotOrigin Board::snapshot_origin() const {
  const MachineConfig& c = const_cast<Machine&>(machine_).config();
  std::string timing = c.timing == CoreTiming::Flat ? "timing flat, cycles-per-instruction " +
                                                         std::to_string(c.cycles_per_instruction)
                       : c.timing == CoreTiming::Exact ? "timing exact"
                                                       : "timing cycles";
  return {image_identity(),
          timing + (c.check_alignment ? ", alignment check" : ", no alignment check")};
}

std::vector<uint8_t> Board::save_state_bytes() {
  return snapshot_to_bytes(*machine_.save_state(), snapshot_origin());
}

void Board::load_state_bytes(const uint8_t* data, size_t n) {
  machine_.load_state(snapshot_from_bytes(data, n, snapshot_origin()));
}

Board::~Board() = default;

// The core: the interrupt controller's outputs, IDLE, the chip reset that
// the watchdog can pull, and the SDRAM it runs from.
void Board::wire_cpu() {
  Cpu& cpu = machine_.cpu();
  S3c44b0x& chip = hw_.chip;
  cpu.connect_interrupts(chip.intc, chip.intc.irq, chip.intc.fiq);
  chip.clock.idle.on_change([&cpu](bool v) {
    if (v) cpu.set_idle(true);
  });
  chip.clock.locking.on_change([&cpu](bool v) { cpu.set_held(v); });
  chip.watchdog.reset_out.on_change([this](bool v) {
    if (v) machine_.reset_chip(Watchdog::reset_reason());
  });
  // The internal SRAM window shrinks as the cache takes it.
  chip.syscfg.sram_changed.on_change([this, &cpu](bool up) {
    if (up) cpu.set_sram_bytes(hw_.chip.syscfg.sram_bytes());
  });
  // The program runs from the SDRAM: without it the core cannot go on.
  chip.memctl.sdram_lost.on_change([this](bool lost) {
    if (lost) machine_.halt("SDRAM lost: " + hw_.chip.memctl.fault());
  });
}

// The boot ROM always; the image and the media unless the board is left
// empty for a debugger to load.
void Board::load(const BoardOptions& opt) {
  EntryPoints at = check_images(boot_, image_, opt.bare);
  trap_ = at.trap;
  main_ = at.main;

  machine_.load_elf(boot_);
  if (opt.load) load_image(machine_, image_, opt.media);
  machine_.set_symbols(&image_);
  machine_.set_return_trap(trap_);
  guards_.watch(image_);
  watch_fatal_stop();
  machine_.reset_devices();
  // What the board's boot ROM sets up before anything is loaded: the
  // SDRAM's bank (its width and timing are what the core's fetches cost).
  hw_.chip.memctl.set_up_for_board();
  if (opt.load) enter_main();
  else machine_.cpu().reset();
}

// The firmware's fatal-error stop: it prints its message and spins for
// ever, so the board says so when it is entered.
void Board::watch_fatal_stop() {
  auto fe = image_.address_of("fatalerror");
  if (!fe) return;
  machine_.watch(*fe, [this](uint32_t) {
    if (fatal_) return;
    fatal_ = true;
    uint32_t msg = machine_.reg(CpuReg::R0);
    fatal_message_.clear();
    for (uint32_t i = 0; msg && i < 256; ++i) {
      char c = char(machine_.peek(msg + i, 1));
      if (!c) break;
      fatal_message_ += c;
    }
    machine_.emit("fatal", {{"message", fatal_message_}, {"lr", machine_.reg(CpuReg::LR)}});
  });
}

void Board::enter_main() { zorl::enter_main(machine_, {main_, trap_}); }

}  // namespace zorl
