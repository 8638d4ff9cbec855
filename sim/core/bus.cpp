#include "bus.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace zorl {

Bus::Bus(Context& ctx) : ctx_(ctx), pages_(zeroed_array<Page>(size_t(1) << (32 - PAGE_BITS))) {
  for (auto [base, size] : {std::pair{ROM_BASE, ROM_SIZE}, {SDRAM_BASE, SDRAM_SIZE},
                            {ISRAM_BASE, ISRAM_SIZE}, {LRU_BASE, LRU_SIZE}})
    memory_.push_back({base, size, zeroed_array<uint8_t>(size)});
}
Bus::~Bus() = default;

const MemoryRegion* Bus::region(uint32_t addr, size_t n) const {
  for (const MemoryRegion& r : memory_)
    if (addr >= r.base && uint64_t(addr) + n <= uint64_t(r.base) + r.size) return &r;
  return nullptr;
}

MemoryRegion& Bus::region_at(uint32_t base) {
  for (MemoryRegion& r : memory_)
    if (r.base == base) return r;
  throw std::logic_error("no memory region at " + hex32(base));
}
const MemoryRegion& Bus::region_at(uint32_t base) const {
  return const_cast<Bus*>(this)->region_at(base);
}

void Bus::set_sram_bytes(uint32_t n) {
  MemoryRegion& r = region_at(ISRAM_BASE);
  std::memset(r.bytes.get(), 0, ISRAM_SIZE);
  r.size = n;
}

bool Bus::read_memory(uint32_t addr, void* dst, size_t n) const {
  const MemoryRegion* r = region(addr, n);
  if (!r) return false;
  std::memcpy(dst, r->bytes.get() + (addr - r->base), n);
  return true;
}

bool Bus::write_memory(uint32_t addr, const void* src, size_t n) {
  const MemoryRegion* r = region(addr, n);
  if (!r) return false;
  ++master_writes_;
  std::memcpy(r->bytes.get() + (addr - r->base), src, n);
  if (r->base == SDRAM_BASE) note_sdram_write(addr - SDRAM_BASE, n);
  return true;
}

void Bus::attach(Device& dev, uint32_t base, uint32_t size) {
  uint64_t first = base >> PAGE_BITS;
  uint64_t last = (uint64_t(base) + std::max<uint32_t>(size, 1) - 1) >> PAGE_BITS;
  for (uint64_t p = first; p <= last; ++p) pages_[p] = Page{&dev, uint32_t(first << PAGE_BITS)};
  attach(dev);
}

void Bus::attach(Device& dev) {
  if (std::find(reset_devices_.begin(), reset_devices_.end(), &dev) == reset_devices_.end())
    reset_devices_.push_back(&dev);
}

void Bus::reset_devices() {
  for (Device* d : reset_devices_) d->reset();
  for (Device* d : reset_devices_) d->reset_lines();
}

// The reports of a device access that goes wrong, kept out of the way of
// the accesses that do not.
[[gnu::cold, gnu::noinline]] void Bus::report_open(bool write, uint32_t addr, uint32_t value,
                                                   unsigned size) {
  if (write)
    ctx_.warn("open-bus", "write of " + std::to_string(size * 8) + " bits (" + hex32(value) +
                              ") at " + hex32(addr) + ": nothing is mapped there; the write is lost");
  else
    ctx_.warn("open-bus", "read of " + std::to_string(size * 8) + " bits at " + hex32(addr) +
                              ": nothing is mapped there (the bus floats; reads as 0)");
}

[[gnu::cold, gnu::noinline]] void Bus::report_unaligned(bool write, uint32_t addr, unsigned size,
                                                        const Device& d) {
  ctx_.warn("unaligned-io", "unaligned " + std::to_string(size * 8) + "-bit " +
                                (write ? "write of " : "read of ") + hex32(addr) + " (" + d.name() + ")");
}

BusValue Bus::io_read(uint32_t addr, unsigned size) {
  const Page& pg = pages_[addr >> PAGE_BITS];
  Device* d = pg.dev;
  if (!d) {
    report_open(false, addr, 0, size);
    return {0, ctx_.now()};
  }
  if (addr & (size - 1)) report_unaligned(false, addr, size, *d);
  return d->read(addr - pg.base, size);
}

void Bus::io_write(uint32_t addr, uint32_t value, unsigned size) {
  const Page& pg = pages_[addr >> PAGE_BITS];
  Device* d = pg.dev;
  if (!d) {
    report_open(true, addr, value, size);
    return;
  }
  if (addr & (size - 1)) report_unaligned(true, addr, size, *d);
  d->write(addr - pg.base, value, size);
}

uint32_t Bus::peek(uint32_t addr, unsigned size) {
  if (is_memory(addr)) {
    uint32_t v = 0;
    read_memory(addr, &v, size);
    return v;
  }
  const Page& pg = pages_[addr >> PAGE_BITS];
  if (pg.dev) {
    uint32_t off = addr - pg.base;
    return lane_read(pg.dev->peek(off & ~3u), off, size);
  }
  return 0;
}

uint32_t Bus::read(uint32_t addr, unsigned size) {
  if (is_memory(addr)) return peek(addr, size);
  return io_read(addr, size).value;
}

void Bus::write(uint32_t addr, uint32_t value, unsigned size) {
  ++master_writes_;
  if (is_memory(addr)) {
    write_memory(addr, &value, size);
    return;
  }
  io_write(addr, value, size);
}

void Bus::read_bytes(uint32_t addr, void* dst, size_t n) {
  if (!read_memory(addr, dst, n))
    throw std::runtime_error("read of " + std::to_string(n) + " bytes at " + hex32(addr) +
                             " outside memory");
}

void Bus::write_bytes(uint32_t addr, const void* src, size_t n) {
  if (!write_memory(addr, src, n))
    throw std::runtime_error("write of " + std::to_string(n) + " bytes at " + hex32(addr) +
                             " outside memory");
}

void Bus::load_elf(const ElfImage& img) {
  for (const ElfSegment& s : img.segments) {
    uint64_t end = uint64_t(s.vaddr) + s.memsz;
    bool rom = end <= ROM_BASE + ROM_SIZE;
    bool ram = s.vaddr >= SDRAM_BASE && end <= uint64_t(SDRAM_BASE) + SDRAM_SIZE;
    if (!rom && !ram)
      throw InputError(img.path + ": segment at " + hex32(s.vaddr) + " (" +
                       std::to_string(s.memsz) + " bytes) lies outside the boot ROM and SDRAM");
    if (!s.data.empty()) write_bytes(s.vaddr, s.data.data(), s.data.size());
    if (s.memsz > s.data.size()) {
      std::vector<uint8_t> zeros(s.memsz - s.data.size(), 0);
      write_bytes(s.vaddr + uint32_t(s.data.size()), zeros.data(), zeros.size());
    }
  }
}

void Bus::check_alignment(bool write, uint32_t addr, unsigned size) {
  if (size == 4 && (addr & 3)) {
    ctx_.warn("unaligned-word",
              std::string("unaligned word ") + (write ? "store to " : "load from ") + hex32(addr) +
                  (write ? ": the ARM7TDMI stores to the aligned word " + hex32(addr & ~3u)
                         : ": the ARM7TDMI loads the aligned word " + hex32(addr & ~3u) +
                               ", rotated right by " + std::to_string(8 * (addr & 3)) + " bits"));
  } else if (size == 2 && (addr & 1)) {
    ctx_.warn("unaligned-half", "unaligned half-word access at " + hex32(addr) +
                                    ": its result is unpredictable on the ARM7TDMI");
  }
}

}  // namespace zorl
