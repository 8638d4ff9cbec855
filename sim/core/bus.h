// The system bus: the memory map, the devices hung on it, and every access
// that is not the CPU's own load or store to memory (the CPU's register
// accesses come here through the Cpu; the DMA, the LCD's fetch, the
// harness and debuggers come here directly).
//
// Memory map (little-endian):
//   0x00000000  2 MB   boot ROM (read/execute; CPU writes are reported and ignored)
//   0x01c00000  4 MB   the chip's registers, dispatched to the chip models
//   0x02000000..       external banks 1..5: board devices where wired, else open bus
//   0x0c000000  8 MB   SDRAM (bank 6)
//   0x10000000  8 KB   internal SRAM (cache off), 0x10004000 2 KB LRU window
//   everything else    open bus: reads give 0, every access is reported
// The chip has no bus-abort path for these, so nothing faults.
//
// The bus owns the memory: host buffers that the CPU runs on directly (the
// Cpu maps them into the emulator), so that every other reader (the LCD's
// frame fetch, DMA, the fast-forward's decoding, the harness) makes plain
// copies; model tests use them with no CPU at all.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

#include "device.h"
#include "elf.h"

namespace zorl {

constexpr uint32_t ROM_BASE = 0x00000000, ROM_SIZE = 0x00200000;
constexpr uint32_t SFR_BASE = 0x01c00000, SFR_SIZE = 0x00400000;
constexpr uint32_t SDRAM_BASE = 0x0c000000, SDRAM_SIZE = 0x00800000;
constexpr uint32_t ISRAM_BASE = 0x10000000, ISRAM_SIZE = 0x2000;
constexpr uint32_t LRU_BASE = 0x10004000, LRU_SIZE = 0x1000;

// Buffers from calloc(3): the large ones are fresh pages from the kernel,
// zero already, so that a board starts without writing megabytes of zeros
// (and without touching pages the program never uses).
struct FreeBytes {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using ZeroedArray = std::unique_ptr<T[], FreeBytes>;
template <class T>
ZeroedArray<T> zeroed_array(size_t n) {
  static_assert(std::is_trivially_default_constructible_v<T>);
  void* p = std::calloc(n, sizeof(T));
  if (!p) throw std::bad_alloc();
  return ZeroedArray<T>(static_cast<T*>(p));
}

// One region of memory and its host buffer.
struct MemoryRegion {
  uint32_t base = 0, size = 0;
  ZeroedArray<uint8_t> bytes;
};

class Bus {
 public:
  explicit Bus(Context& ctx);
  ~Bus();
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;

  // Hangs `dev` on [base, base + size) (16 KB granularity; size rounded up)
  // and on the reset line. A device without registers goes on the reset
  // line only.
  void attach(Device& dev, uint32_t base, uint32_t size);
  void attach(Device& dev);
  // Chip reset: every device's state, then every device's lines.
  void reset_devices();
  // Every device attached, in the order they were.
  const std::vector<Device*>& devices() const { return reset_devices_; }

  bool is_memory(uint32_t addr) const { return region(addr, 1) != nullptr; }
  // [addr, addr + n) lies wholly in one memory region.
  bool is_memory(uint32_t addr, size_t n) const { return region(addr, n) != nullptr; }
  // The regions: ROM, SDRAM, internal SRAM, the LRU window.
  std::vector<MemoryRegion>& memory() { return memory_; }
  // The part of the internal SRAM window that is RAM: [ISRAM_BASE, +bytes)
  // (the rest is cache, see the system configuration).
  uint32_t sram_bytes() const { return region_at(ISRAM_BASE).size; }
  // What it held is lost.
  void set_sram_bytes(uint32_t n);
  bool mapped(uint32_t addr) const { return pages_[addr >> PAGE_BITS].dev != nullptr; }
  Device* device_at(uint32_t addr) const { return pages_[addr >> PAGE_BITS].dev; }

  // A register or device access (not memory), with its side effects; open
  // bus and unaligned accesses are reported.
  BusValue io_read(uint32_t addr, unsigned size);
  void io_write(uint32_t addr, uint32_t value, unsigned size);

  // Side-effect-free read of any address (memory, or a device's peek).
  uint32_t peek(uint32_t addr, unsigned size);
  // Any address as a bus master reaches it (device accesses have their
  // side effects).
  uint32_t read(uint32_t addr, unsigned size);
  void write(uint32_t addr, uint32_t value, unsigned size);
  // Memory only; throws std::runtime_error outside it.
  void read_bytes(uint32_t addr, void* dst, size_t n);
  void write_bytes(uint32_t addr, const void* src, size_t n);
  // The same, false outside memory.
  bool read_memory(uint32_t addr, void* dst, size_t n) const;
  bool write_memory(uint32_t addr, const void* src, size_t n);
  // Loads ELF segments (ROM or SDRAM only; anything else is an InputError).
  void load_elf(const ElfImage& img);
  // The host bytes of [addr, addr + n) when it lies wholly in one memory
  // region, else nullptr: for loaders that fill memory in place.
  uint8_t* host_bytes(uint32_t addr, size_t n) {
    const MemoryRegion* r = region(addr, n);
    return r ? r->bytes.get() + (addr - r->base) : nullptr;
  }

  // A CPU load or store of `size` bytes at a memory address: reports
  // unaligned words, saying what the ARM7TDMI makes of them (which the Cpu
  // does too: almost always a program's mistake all the same), and
  // unaligned half-words, whose result the ARM7TDMI leaves unpredictable.
  void check_alignment(bool write, uint32_t addr, unsigned size);

  // --- snapshots -------------------------------------------------------------------
  // SDRAM in pages of this size: a snapshot taken after another shares the
  // pages nobody wrote in between.
  static constexpr uint32_t SNAP_PAGE_BITS = 12, SNAP_PAGE = 1u << SNAP_PAGE_BITS;
  // A write to SDRAM at offset `off` (every write through the bus is noted
  // here; the CPU's stores, made in the buffer by its hook, note themselves).
  void note_sdram_write(uint32_t off, size_t n) {
    if (n == 0) return;
    for (uint32_t p = off >> SNAP_PAGE_BITS, last = uint32_t((off + n - 1) >> SNAP_PAGE_BITS);
         p <= last; ++p)
      written_[p] = 1;
  }
  // The pages written since the memory was last that of snapshot `clean_of()`.
  const std::vector<uint8_t>& written_pages() const { return written_; }
  uint64_t clean_of() const { return clean_of_; }
  // Writes made through the bus (not the CPU's own stores), so far.
  uint64_t master_writes() const { return master_writes_; }
  void mark_clean(uint64_t snapshot) {
    std::fill(written_.begin(), written_.end(), 0);
    clean_of_ = snapshot;
  }

 private:
  static constexpr uint32_t PAGE_BITS = 14;  // 16 KB bus pages
  struct Page {  // all zero: nothing mapped
    Device* dev;
    uint32_t base;  // the device's window base
  };
  void report_open(bool write, uint32_t addr, uint32_t value, unsigned size);
  void report_unaligned(bool write, uint32_t addr, unsigned size, const Device& d);
  const MemoryRegion* region(uint32_t addr, size_t n) const;
  MemoryRegion& region_at(uint32_t base);
  const MemoryRegion& region_at(uint32_t base) const;

  Context& ctx_;
  ZeroedArray<Page> pages_;  // one entry per 16 KB page of the 4 GB space
  std::vector<Device*> reset_devices_;
  std::vector<MemoryRegion> memory_;
  std::vector<uint8_t> written_ = std::vector<uint8_t>(SDRAM_SIZE >> SNAP_PAGE_BITS, 1);
  uint64_t clean_of_ = 0;  // none
  uint64_t master_writes_ = 0;
};

}  // namespace zorl
