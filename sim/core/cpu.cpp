#include "cpu.h"

#include <unicorn/unicorn.h>

#include <array>
#include "state.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace zorl {

namespace {

constexpr uint64_t NEVER_ADDR = 0xfffffff0;  // emu "until" address nothing executes

void check(uc_err e, const char* what) {
  if (e != UC_ERR_OK) throw std::runtime_error(std::string(what) + ": " + uc_strerror(e));
}

// Regions of open bus (no memory, no device): [start, end).
struct Span {
  uint64_t start, end;
};
constexpr Span OPEN_SPANS[] = {
    {ROM_BASE + ROM_SIZE, SFR_BASE},
    {SFR_BASE + SFR_SIZE, SDRAM_BASE},
    {SDRAM_BASE + SDRAM_SIZE, ISRAM_BASE},
    {ISRAM_BASE + ISRAM_SIZE, LRU_BASE},
    {LRU_BASE + LRU_SIZE, 0x100000000ULL},
};

// Drops every translation (this Unicorn's header names the macro for it
// after the TLB).
void flush_translations(uc_engine* uc) { uc_ctl(uc, UC_CTL_WRITE(UC_CTL_TB_FLUSH, 0)); }

// A PC as Unicorn takes it when it is written or execution starts there:
// bit 0 set keeps the core in Thumb state.
uint32_t in_state(uint32_t pc, uint32_t cpsr) { return pc | ((cpsr & CPSR_T) ? 1u : 0u); }

// Copies the low `n` bytes of `v` (a host word: this host is little-endian)
// to `to`, with fixed-size copies for the sizes of a load or store.
void put_low_bytes(uint8_t* to, uint64_t v, uint32_t n) {
  static_assert(std::endian::native == std::endian::little, "values are copied as host words");
  switch (n) {
    case 1: std::memcpy(to, &v, 1); break;
    case 2: std::memcpy(to, &v, 2); break;
    case 4: std::memcpy(to, &v, 4); break;
    default: std::memcpy(to, &v, std::min<uint32_t>(n, 8)); break;
  }
}

// Coprocessor instructions (CDP, MCR, MRC, LDC, STC). The ARM7TDMI has no
// coprocessor attached on this chip: each of them traps as undefined.
bool is_coprocessor(uint32_t w) {
  if ((w >> 28) == 0xf) return false;
  uint32_t bits = (w >> 24) & 0xf;
  if (bits == 0xe) return true;           // CDP / MCR / MRC
  if (((w >> 25) & 7) == 6) return true;  // LDC / STC
  return false;
}

// The emulator's number of each CpuReg.
constexpr int UC_REGS[] = {
    UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,  UC_ARM_REG_R4,  UC_ARM_REG_R5,
    UC_ARM_REG_R6, UC_ARM_REG_R7, UC_ARM_REG_R8,  UC_ARM_REG_R9,  UC_ARM_REG_R10, UC_ARM_REG_R11,
    UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR, UC_ARM_REG_PC, UC_ARM_REG_CPSR, UC_ARM_REG_SPSR,
};
static_assert(std::size(UC_REGS) == size_t(CpuReg::SPSR) + 1);
int uc_reg(CpuReg r) { return UC_REGS[size_t(r)]; }

// Whether [a, a + an) and [b, b + bn) share a byte (either may end at the
// top of the address space); `first`: the first byte of the second that
// the first touches.
bool overlap(uint32_t a, uint32_t an, uint32_t b, uint32_t bn, uint32_t& first) {
  uint64_t a_end = uint64_t(a) + an, b_end = uint64_t(b) + bn;
  if (a >= b_end || b >= a_end) return false;
  first = std::max(a, b);
  return true;
}

// What CoreView::state holds, in its order.
constexpr int STATE_REGS[16] = {UC_ARM_REG_R0,  UC_ARM_REG_R1,  UC_ARM_REG_R2,  UC_ARM_REG_R3,
                                UC_ARM_REG_R4,  UC_ARM_REG_R5,  UC_ARM_REG_R6,  UC_ARM_REG_R7,
                                UC_ARM_REG_R8,  UC_ARM_REG_R9,  UC_ARM_REG_R10, UC_ARM_REG_R11,
                                UC_ARM_REG_R12, UC_ARM_REG_R13, UC_ARM_REG_R14, UC_ARM_REG_CPSR};

}  // namespace

// The emulator's handle and what has been added to it: the hooks (the
// debugger's by what they stop at) and the I/O regions' user data. Its
// callbacks hand each event to the Cpu.
struct Cpu::Engine {
  uc_engine* uc = nullptr;
  std::vector<uc_hook> hooks;
  std::vector<std::unique_ptr<std::pair<Cpu*, uint32_t>>> regions;
  std::map<uint32_t, uc_hook> breakpoints;
  struct Watchpoint {
    WatchKind kind;
    uint32_t addr, len;
  };
  // In the order they were set: of two that an access touches, the first
  // is the one reported.
  std::vector<Watchpoint> watchpoints;
  // The bytes the watchpoints watch, merged into sorted [lo, hi) spans: for
  // stores (write and access watchpoints) and for loads (read and access).
  // An access is looked up in them before the list, so that thousands of
  // watchpoints cost a binary search per access, not a pass over them all.
  using Spans = std::vector<std::pair<uint64_t, uint64_t>>;
  Spans stores_watched, loads_watched;
  // One memory hook for each kind of access, over all its spans (Unicorn
  // walks every hook on every access: one per watchpoint would make each
  // access cost as many).
  std::optional<uc_hook> store_hook, load_hook;
  // The watchpoints changed since the core last ran: its translations are
  // dropped before it runs again, once for however many changes (dropping
  // them resets the whole code buffer, milliseconds each time).
  bool translations_stale = false;

  static bool touches(const Spans& spans, uint64_t lo, uint64_t hi) {
    auto it = std::upper_bound(spans.begin(), spans.end(),
                               std::pair<uint64_t, uint64_t>(lo, UINT64_MAX));
    if (it != spans.begin() && std::prev(it)->second > lo) return true;
    return it != spans.end() && it->first < hi;
  }
  // While any watchpoint is set: the hook on every instruction that stops
  // the core after a watched access.
  std::optional<uc_hook> access_stop;
  // While the debugger steps: the hook on every instruction that ends a step.
  std::optional<uc_hook> step_stop;
  // While a count stop is within a block: the hook on every instruction that finds it.
  std::optional<uc_hook> count_stop;
  std::pair<uint32_t, uint32_t> count_range;  // the block it is on

  static void cb_block(uc_engine*, uint64_t addr, uint32_t size, void* user) {
    static_cast<Cpu*>(user)->on_block(addr, size);
  }
  static void cb_code(uc_engine*, uint64_t addr, uint32_t, void* user) {
    static_cast<Cpu*>(user)->on_code(addr);
  }
  static void cb_breakpoint(uc_engine*, uint64_t addr, uint32_t, void* user) {
    static_cast<Cpu*>(user)->on_breakpoint(uint32_t(addr));
  }
  static void cb_count(uc_engine*, uint64_t addr, uint32_t, void* user) {
    static_cast<Cpu*>(user)->on_count_instruction(uint32_t(addr));
  }
  static void cb_step(uc_engine*, uint64_t addr, uint32_t, void* user) {
    static_cast<Cpu*>(user)->on_step_instruction(uint32_t(addr));
  }
  static void cb_instruction(uc_engine*, uint64_t addr, uint32_t, void* user) {
    static_cast<Cpu*>(user)->on_instruction(uint32_t(addr));
  }
  static void cb_watched(uc_engine*, uc_mem_type type, uint64_t addr, int size, int64_t,
                         void* user) {
    static_cast<Cpu*>(user)->on_watched_access(type == UC_MEM_WRITE, uint32_t(addr), size);
  }
  static void cb_intr(uc_engine*, uint32_t intno, void* user) {
    static_cast<Cpu*>(user)->on_intr(intno);
  }
  static uint64_t cb_mmio_read(uc_engine*, uint64_t offset, unsigned size, void* user) {
    auto* region = static_cast<std::pair<Cpu*, uint32_t>*>(user);
    return region->first->mmio_read(uint32_t(region->second + offset), size);
  }
  static void cb_mmio_write(uc_engine*, uint64_t offset, unsigned size, uint64_t value,
                            void* user) {
    auto* region = static_cast<std::pair<Cpu*, uint32_t>*>(user);
    region->first->mmio_write(uint32_t(region->second + offset), size, value);
  }
  static bool cb_bad(uc_engine*, uc_mem_type type, uint64_t addr, int size, int64_t value,
                     void* user) {
    return static_cast<Cpu*>(user)->on_bad_access(int(type), addr, size, value);
  }
  static void cb_ram(uc_engine*, uc_mem_type type, uint64_t addr, int size, int64_t, void* user) {
    static_cast<Cpu*>(user)->on_ram_read(int(type), addr, size);
  }
  static void cb_timed(uc_engine*, uc_mem_type type, uint64_t addr, int size, int64_t,
                       void* user) {
    static_cast<Cpu*>(user)->on_timed_access(type == UC_MEM_WRITE, addr, size);
  }
  // With the core's timing: one hook each way on SDRAM and what lies above
  // it up to the internal SRAM's end (one hook more on every access costs
  // every access).
  static void cb_data_read(uc_engine*, uc_mem_type type, uint64_t addr, int size, int64_t,
                           void* user) {
    Cpu* cpu = static_cast<Cpu*>(user);
    if (addr - SDRAM_BASE < SDRAM_SIZE) cpu->on_ram_read(int(type), addr, size);
    else if (addr >= ISRAM_BASE) cpu->on_timed_access(false, addr, size);
  }
  static void cb_data_write(uc_engine*, uc_mem_type, uint64_t addr, int size, int64_t value,
                            void* user) {
    Cpu* cpu = static_cast<Cpu*>(user);
    if (addr - SDRAM_BASE < SDRAM_SIZE) cpu->on_ram_write(addr, size, value);
    else if (addr >= ISRAM_BASE) cpu->on_timed_access(true, addr, size);
  }
  static void cb_exact(uc_engine*, uint64_t addr, uint32_t, void* user) {
    static_cast<Cpu*>(user)->on_exact_instruction(uint32_t(addr));
  }
  static void cb_ram_write(uc_engine*, uc_mem_type, uint64_t addr, int size, int64_t value,
                           void* user) {
    static_cast<Cpu*>(user)->on_ram_write(addr, size, value);
  }
  static void cb_register_read(uc_engine*, uc_mem_type, uint64_t addr, int size, int64_t,
                               void* user) {
    static_cast<Cpu*>(user)->on_register_read(uint32_t(addr), unsigned(size));
  }
  static void cb_register_write(uc_engine*, uc_mem_type, uint64_t addr, int size, int64_t value,
                                void* user) {
    uint64_t mask = size >= 4 ? 0xffffffffu : (uint64_t(1) << (8 * size)) - 1;
    static_cast<Cpu*>(user)->mmio_write(uint32_t(addr), unsigned(size), uint64_t(value) & mask);
  }
};

// Marks the load or store a hook runs for, so that pc() names the
// instruction making it.
class Cpu::AccessScope {
 public:
  AccessScope(Cpu& cpu, bool write, uint32_t addr, unsigned size) : cpu_(cpu) {
    cpu.access_ = {addr, uint16_t(size), write, true};
  }
  ~AccessScope() { cpu_.access_ = {}; }
  AccessScope(const AccessScope&) = delete;
  AccessScope& operator=(const AccessScope&) = delete;

 private:
  Cpu& cpu_;
};

Cpu::Cpu(Context& ctx, Bus& bus, CpuConfig cfg)
    : ctx_(ctx), bus_(bus), cfg_(cfg), emu_(std::make_unique<Engine>()),
      ff_(ctx, *this, cfg.timing == CoreTiming::Flat ? cfg.cycles_per_instruction : 0,
          cfg.fast_forward, cfg.skip_loops) {
  check(uc_open(UC_ARCH_ARM, UC_MODE_ARM, &emu_->uc), "uc_open");
  uc_engine* uc = emu_->uc;
  check(uc_ctl_set_cpu_model(uc, UC_CPU_ARM_TI925T), "cpu model");
  // The emulator runs on the bus's memory buffers. The boot ROM is made
  // read-only once mapped: only then does the emulator drop a store to it
  // (mapped read-only from the start, it would make the store after the
  // fault hook let it go on).
  for (const MemoryRegion& r : bus_.memory()) {
    check(uc_mem_map_ptr(uc, r.base, r.size, UC_PROT_ALL, r.bytes.get()), "map memory");
    if (r.base == ROM_BASE)
      check(uc_mem_protect(uc, r.base, r.size, UC_PROT_READ | UC_PROT_EXEC), "protect the ROM");
    if (r.base == SDRAM_BASE) sdram_ = r.bytes.get();
  }

  auto add_mmio = [&](uint64_t start, uint64_t end) {
    auto* region = new std::pair<Cpu*, uint32_t>(this, uint32_t(start));
    emu_->regions.emplace_back(region);
    check(uc_mmio_map(uc, start, size_t(end - start), Engine::cb_mmio_read, region,
                      Engine::cb_mmio_write, region),
          "map bus window");
  };
  uc_hook h;
  if (cfg_.check_alignment) {
    // With a memory hook in place, every load and store leaves the
    // emulator's fast path anyway, and then a hook costs less than an I/O
    // region (about half, for a load): the register window is a buffer that
    // a read hook fills with the register's value just before the load
    // takes it, and a write hook hands stores on. The buffer is made
    // read-only once mapped: the emulator then drops the store itself after
    // the hook, where a writable one would take its path for stores to RAM
    // that may hold code (which, in this Unicorn, allocates on every store:
    // three times the cost of the whole access).
    registers_ = std::make_unique_for_overwrite<uint8_t[]>(SFR_SIZE);  // each read fills it first
    check(uc_mem_map_ptr(uc, SFR_BASE, SFR_SIZE, UC_PROT_READ | UC_PROT_WRITE, registers_.get()),
          "map the register window");
    check(uc_mem_protect(uc, SFR_BASE, SFR_SIZE, UC_PROT_READ), "protect the register window");
    check(uc_hook_add(uc, &h, UC_HOOK_MEM_READ, (void*)Engine::cb_register_read, this, SFR_BASE,
                      SFR_BASE + SFR_SIZE - 1),
          "register read hook");
    emu_->hooks.push_back(h);
    check(uc_hook_add(uc, &h, UC_HOOK_MEM_WRITE, (void*)Engine::cb_register_write, this, SFR_BASE,
                      SFR_BASE + SFR_SIZE - 1),
          "register write hook");
    emu_->hooks.push_back(h);
  } else {
    add_mmio(SFR_BASE, SFR_BASE + SFR_SIZE);
  }
  for (const Span& s : OPEN_SPANS) add_mmio(s.start, s.end);

  check(uc_hook_add(uc, &h, UC_HOOK_BLOCK, (void*)Engine::cb_block, this, 1, 0), "block hook");
  emu_->hooks.push_back(h);
  check(uc_hook_add(uc, &h, UC_HOOK_INTR, (void*)Engine::cb_intr, this, 1, 0), "intr hook");
  emu_->hooks.push_back(h);
  check(uc_hook_add(uc, &h, UC_HOOK_MEM_INVALID, (void*)Engine::cb_bad, this, 1, 0), "fault hook");
  emu_->hooks.push_back(h);
  // Stores to SDRAM: this Unicorn sends each store to RAM down a path that
  // looks for translated code to drop and allocates twice on every store
  // (about 800 host instructions). SDRAM is read-only to the emulator
  // instead, which then drops each store after the write hook has made it,
  // and the hook drops the translations of code that a store overwrites.
  // The core's timing. With a hook on every load already there (the
  // alignment check's), each data access is charged as it is made, at the
  // timing of the bank it reaches: the SDRAM's hooks reach up to the
  // internal SRAM's end, and the boot ROM gets one of its own. Without it
  // the blocks' figures take their accesses as made to SDRAM, and only the
  // register window and the other banks, reached through callbacks anyway,
  // add what they cost beyond that.
  timed_data_ = cfg_.timing != CoreTiming::Flat && cfg_.check_alignment;
  charge_time_ = cfg_.timing == CoreTiming::Cycles;
  uint64_t ram_end = timed_data_ ? LRU_BASE + LRU_SIZE : SDRAM_BASE + SDRAM_SIZE;
  check(uc_hook_add(uc, &h, UC_HOOK_MEM_WRITE,
                    timed_data_ ? (void*)Engine::cb_data_write : (void*)Engine::cb_ram_write, this,
                    SDRAM_BASE, ram_end - 1),
        "SDRAM store hook");
  emu_->hooks.push_back(h);
  check(uc_mem_protect(uc, SDRAM_BASE, SDRAM_SIZE, UC_PROT_READ | UC_PROT_EXEC), "protect SDRAM");
  code_words_.assign(SDRAM_SIZE / 4, false);
  if (cfg_.check_alignment) {
    check(uc_hook_add(uc, &h, UC_HOOK_MEM_READ,
                      timed_data_ ? (void*)Engine::cb_data_read : (void*)Engine::cb_ram, this,
                      SDRAM_BASE, ram_end - 1),
          "alignment hook");
    emu_->hooks.push_back(h);
  }
  if (cfg_.timing != CoreTiming::Flat) {
    ff_.set_cycle_costs(true, !timed_data_);
    if (timed_data_) {
      check(uc_hook_add(uc, &h, UC_HOOK_MEM_READ, (void*)Engine::cb_timed, this, ROM_BASE,
                        ROM_BASE + ROM_SIZE - 1),
            "ROM timing hook");
      emu_->hooks.push_back(h);
    }
    if (cfg_.timing == CoreTiming::Exact) {
      check(uc_hook_add(uc, &h, UC_HOOK_CODE, (void*)Engine::cb_exact, this, 1, 0), "exact timing");
      emu_->hooks.push_back(h);
    }
  }
  ctx_.set_pc_source([this] { return pc(); });
}

Cpu::~Cpu() {
  uc_engine* uc = emu_->uc;
  ctx_.set_pc_source({});
  if (uc) uc_close(uc);
}

// --- memory ----------------------------------------------------------------------

void Cpu::code_changed(uint32_t addr, size_t n) {
  uc_ctl_remove_cache(emu_->uc, addr, uint64_t(addr) + n);
  ff_.forget_code();
}

bool Cpu::watched(uint32_t addr, uint32_t size) const {
  auto it = watches_.lower_bound(addr);
  return it != watches_.end() && it->first < uint64_t(addr) + size;
}

void Cpu::set_sram_bytes(uint32_t bytes) {
  sram_wanted_ = bytes;
  ctx_.request_stop();
}

void Cpu::apply_memory_changes() {
  uc_engine* uc = emu_->uc;
  if (sram_wanted_ == sram_mapped_) return;
  uc_mem_unmap(uc, ISRAM_BASE, ISRAM_SIZE);
  bus_.set_sram_bytes(sram_wanted_);
  for (const MemoryRegion& r : bus_.memory())
    if (r.base == ISRAM_BASE && r.size)
      check(uc_mem_map_ptr(uc, ISRAM_BASE, r.size, UC_PROT_ALL, r.bytes.get()),
            "map internal SRAM");
  ff_.forget_code();
  if (sram_wanted_ < ISRAM_SIZE) {
    auto* region = new std::pair<Cpu*, uint32_t>(this, ISRAM_BASE + sram_wanted_);
    emu_->regions.emplace_back(region);
    check(uc_mmio_map(uc, ISRAM_BASE + sram_wanted_, ISRAM_SIZE - sram_wanted_,
                      Engine::cb_mmio_read, region, Engine::cb_mmio_write, region),
          "map the cache window");
  }
  uc_ctl_remove_cache(uc, ISRAM_BASE, uint64_t(ISRAM_BASE) + ISRAM_SIZE);
  sram_mapped_ = sram_wanted_;
}

// The emulator reports an access with the PC at the start of its block
// (it brings the PC up to date only at a block's start, and at each
// instruction while a code hook covers it) but with every register as
// the instruction making the access found it. That instruction is the first
// of the block's, from the last one found in this run of the block on,
// whose condition passes and which makes an access of this kind and size
// at the address with the registers as they are. (An instruction
// earlier in the block that would make the same access with the same
// registers and did, unreported, could be taken for it; none of the
// accesses reported are ones a program makes twice in a row.)
[[gnu::cold]] uint32_t Cpu::access_pc() {
  if (emu_->access_stop) return insn_pc_;  // every instruction reports itself then
  uint32_t from = access_memo_.instructions == instructions_ ? access_memo_.pc : block_addr_;
  if (from < block_addr_ || from >= block_end_) from = block_addr_;
  State st = state();
  unsigned width = block_thumb_ ? 2 : 4;
  const Access& a = access_;
  for (uint32_t at = from; at < block_end_; at += width) {
    std::optional<InsnAccess> acc;
    if (block_thumb_) {
      uint16_t h;
      if (!bus_.read_memory(at, &h, 2)) break;
      acc = thumb_access(h, at, st.data());
    } else {
      uint32_t w;
      if (!bus_.read_memory(at, &w, 4)) break;
      acc = arm_access(w, at, st.data());
    }
    if (!acc || !(a.write ? acc->store : acc->load) || acc->size != a.size) continue;
    uint32_t into = a.addr - acc->lo;  // one of its accesses starts here
    if (into >= acc->hi - acc->lo || into % acc->size) continue;
    access_memo_ = {instructions_, at};
    return at;
  }
  return block_addr_;
}

// (The register accesses mark themselves without an AccessScope: this is
// the hottest path of a polling program, and it needs no cleanup on the
// way out of an exception, which cannot cross the emulator anyway.)
uint64_t Cpu::mmio_read(uint32_t addr, unsigned size) {
  put_back_load_bytes();
  if (cfg_.timing != CoreTiming::Flat) charge_data(addr, size, false);
  bool mapped = bus_.mapped(addr);
  access_ = {addr, uint16_t(size), false, true};
  BusValue v = bus_.io_read(addr, size);
  access_ = {};
  if (!mapped) {
    ff_.reset();
    return v.value;
  }
  if (ff_.enabled() && ctx_.running()) ff_.on_read(addr, size, v.value, v.valid_until);
  return v.value;
}

void Cpu::on_register_read(uint32_t addr, unsigned size) {
  uint32_t v = uint32_t(mmio_read(addr, size));
  uint32_t off = addr - SFR_BASE;
  put_low_bytes(registers_.get() + off, v, std::min<uint32_t>(size, SFR_SIZE - off));
}

void Cpu::mmio_write(uint32_t addr, unsigned size, uint64_t value) {
  put_back_load_bytes();
  if (cfg_.timing != CoreTiming::Flat) charge_data(addr, size, true);
  ff_.reset();
  access_ = {addr, uint16_t(size), true, true};
  bus_.io_write(addr, uint32_t(value), size);
  access_ = {};
  if (cfg_.timing != CoreTiming::Flat) access_costs_up_to_date();
}

bool Cpu::on_bad_access(int type, uint64_t addr, int size, int64_t value) {
  // A store to SDRAM or the register window, which the write hook has made
  // or handed on.
  if (type == UC_MEM_WRITE_PROT &&
      (addr - SDRAM_BASE < SDRAM_SIZE || (registers_ && addr - SFR_BASE < SFR_SIZE)))
    return true;
  bool write = type == UC_MEM_WRITE_PROT || type == UC_MEM_WRITE_UNMAPPED;
  AccessScope access(*this, write, uint32_t(addr), unsigned(size));
  uint32_t pc = type == UC_MEM_FETCH_PROT || type == UC_MEM_FETCH_UNMAPPED ? reg(CpuReg::PC)
                                                                           : this->pc();
  switch (type) {
    case UC_MEM_WRITE_PROT:
      // Dropped as the emulator drops the stores above, and the core goes
      // on: ending the run here would leave it to resume from the start of
      // the block, doing again what came before the store.
      ctx_.warn("rom-write", "write of " + hex32(uint32_t(value)) + " (" +
                                 std::to_string(size * 8) + " bits) to the boot ROM at " +
                                 hex32(uint32_t(addr)) +
                                 ": ROM is not writable; the write is ignored");
      return true;
    case UC_MEM_FETCH_PROT:
    case UC_MEM_FETCH_UNMAPPED:
      halt("instruction fetch from " + hex32(uint32_t(addr)) +
           ", where there is no memory (runaway program; last PC " + ctx_.describe(pc) + ")");
      return false;
    default:
      halt("memory access fault at " + hex32(uint32_t(addr)) + " (type " + std::to_string(type) +
           ") at " + ctx_.describe(pc));
      return false;
  }
}

// Every load from SDRAM comes here: one test for the two rare cases.
void Cpu::on_ram_access(int type, uint64_t addr, int size) {
  if ((addr & uint64_t(size - 1)) | patch_.len) [[unlikely]] {
    put_back_load_bytes();
    if (addr & uint64_t(size - 1)) on_unaligned(type != UC_MEM_READ, addr, size);
  }
}

void Cpu::on_unaligned(bool write, uint64_t addr, int size) {
  AccessScope access(*this, write, uint32_t(addr), unsigned(size));
  ff_.reset();  // each pass reports: a loop that does so is not idle
  bus_.check_alignment(write, uint32_t(addr), unsigned(size));
  if (!write && size == 4) shape_unaligned_load(uint32_t(addr - SDRAM_BASE));
}

// The ARM7TDMI reads the aligned word and rotates it right by 8 bits per
// byte of offset (LDR, SWP), or, for LDM and POP, takes the aligned word as
// it is. The emulator reads the four bytes from the address: the bytes it
// reads are made those of the chip's value (the ones of the next word that
// a rotated load does not need, or all four), and put back at the next
// access, block or look at memory that can come after the load.
[[gnu::cold]] void Cpu::shape_unaligned_load(uint32_t off) {
  uint32_t aligned = off & ~3u, k = off & 3;
  if (aligned + 8 > SDRAM_SIZE) return;  // the last word: nothing of SDRAM follows it
  uint32_t pc = access_pc();
  bool multiple = false;
  if (block_thumb_) {
    uint16_t h = 0;
    bus_.read_memory(pc, &h, 2);
    multiple = (h & 0xf000) == 0xc000 || (h & 0xf600) == 0xb400;  // LDMIA, PUSH/POP
  } else {
    uint32_t w = 0;
    bus_.read_memory(pc, &w, 4);
    multiple = ((w >> 25) & 7) == 4;  // LDM
  }
  uint8_t word[4];
  std::memcpy(word, sdram_ + aligned, 4);
  patch_.off = multiple ? off : aligned + 4;
  patch_.len = multiple ? 4 : k;
  std::memcpy(patch_.saved, sdram_ + patch_.off, patch_.len);
  std::memcpy(sdram_ + patch_.off, word, patch_.len);
}

[[gnu::cold]] void Cpu::undo_load_bytes() const {
  std::memcpy(sdram_ + patch_.off, patch_.saved, patch_.len);
  patch_.len = 0;
}

void Cpu::on_ram_write(uint64_t addr, int size, int64_t value) {
  put_back_load_bytes();
  if (timed_data_) charge_data(uint32_t(addr), unsigned(size), true);
  uint32_t off = uint32_t(addr - SDRAM_BASE);
  // A word store to an unaligned address writes the aligned word on the
  // ARM7TDMI (reported by the alignment check).
  uint32_t at = size == 4 ? off & ~3u : off;
  uint32_t n = std::min<uint32_t>(uint32_t(size), SDRAM_SIZE - at);  // the rest is not SDRAM
  put_low_bytes(sdram_ + at, uint64_t(value), n);
  bus_.note_sdram_write(at, n);
  if (uint32_t(addr) - store_lo_ < store_span_) store_watch_(uint32_t(addr), unsigned(size));
  if (cfg_.check_alignment) on_ram_access(UC_MEM_WRITE, addr, size);
  uint32_t first = at >> 2, last = (at + n - 1) >> 2;
  if (code_words_[first] || code_words_[last]) {
    // Code that has run is overwritten: its translations go (the block
    // storing finishes as translated), and so does what was decoded there.
    for (uint32_t w = first; w <= last; ++w) code_words_[w] = false;
    uc_ctl_remove_cache(emu_->uc, SDRAM_BASE + at, SDRAM_BASE + at + n);
    ff_.forget_code();
  }
}

void Cpu::note_code(uint32_t addr, uint32_t size) {
  uint32_t off = addr - SDRAM_BASE;
  if (off >= SDRAM_SIZE || size == 0) return;
  uint32_t last = std::min<uint32_t>((off + size - 1) >> 2, SDRAM_SIZE / 4 - 1);
  for (uint32_t w = off >> 2; w <= last; ++w) code_words_[w] = true;
}

// --- registers and exceptions ------------------------------------------------------

uint32_t Cpu::reg(CpuReg r) {
  uint32_t v = 0;
  uc_reg_read(emu_->uc, uc_reg(r), &v);
  return v;
}

void Cpu::set_reg(CpuReg r, uint32_t v) { uc_reg_write(emu_->uc, uc_reg(r), &v); }

// (The PC Unicorn reports inside a hook is the last one it synchronised:
// the fast-forward has the block's address for it.)
CoreView::State Cpu::state() {
  State regs;
  void* ptrs[16];
  for (int i = 0; i < 16; ++i) ptrs[i] = &regs[i];
  uc_reg_read_batch(emu_->uc, const_cast<int*>(STATE_REGS), ptrs, 16);
  return regs;
}

void Cpu::set_banked_sp(uint32_t mode, uint32_t sp) {
  uint32_t old = cpsr();
  set_reg(CpuReg::CPSR, (old & ~0x1fu) | mode);
  set_reg(CpuReg::SP, sp);
  set_reg(CpuReg::CPSR, old);
}

void Cpu::enter_exception(uint32_t mode, uint32_t vector, uint32_t lr, bool mask_fiq) {
  uint32_t old = cpsr();
  uint32_t now = (old & ~(0x1fu | CPSR_T)) | mode | CPSR_I | (mask_fiq ? uint32_t(CPSR_F) : 0u);
  set_reg(CpuReg::CPSR, now);  // switches the register bank
  set_reg(CpuReg::SPSR, old);
  set_reg(CpuReg::LR, lr);
  set_reg(CpuReg::PC, vector);
}

void Cpu::take_interrupts() {
  if (!lines_) return;
  uint32_t ps = cpsr();
  if (!(ps & CPSR_F) && lines_->fiq_asserted()) {
    uint32_t pc = this->pc();
    lines_->take_fiq();
    ctx_.emit("exception", {{"kind", "fiq"}, {"pc", pc}});
    enter_exception(MODE_FIQ, 0x1c, pc + 4, true);
    charge_exception(0x1c);
    ps = cpsr();
  }
  if (!(ps & CPSR_I) && lines_->irq_asserted()) {
    uint32_t pc = this->pc();
    uint32_t vector = lines_->take_irq();
    enter_exception(MODE_IRQ, vector, pc + 4, false);
    charge_exception(vector);
  }
}

void Cpu::raise_abort(bool data) {
  uint32_t pc = this->pc();
  ctx_.emit("exception", {{"kind", data ? "data-abort" : "prefetch-abort"}, {"pc", pc}});
  enter_exception(MODE_ABT, data ? 0x10 : 0x0c, pc + (data ? 8 : 4), false);
  charge_exception(data ? 0x10 : 0x0c);
}

void Cpu::reset() {
  if (in_service_) {
    // Inside the emulator the registers cannot be rewritten: the reset
    // takes effect as the slice ends, at once.
    reset_pending_ = true;
    service_pc_ = 0;
    return;
  }
  set_reg(CpuReg::CPSR, MODE_SVC | CPSR_I | CPSR_F);
  set_reg(CpuReg::PC, 0);
  idle_ = false;
  held_ = false;
}

void Cpu::set_idle(bool idle) {
  if (idle == idle_) return;
  idle_ = idle;
  ctx_.emit("idle", {{"on", idle}});
  if (idle) ctx_.request_stop();
}

void Cpu::watch(uint32_t addr, Watch fn) {
  uc_engine* uc = emu_->uc;
  bool first = watches_.find(addr) == watches_.end();
  watches_[addr].push_back(std::move(fn));
  if (first) {
    uc_hook h;
    check(uc_hook_add(uc, &h, UC_HOOK_CODE, (void*)Engine::cb_code, this, addr, addr), "code hook");
    emu_->hooks.push_back(h);
    uc_ctl_remove_cache(uc, addr, uint64_t(addr) + 4);
    ff_.forget_code();  // a loop around it may no longer be skipped
  }
}

void Cpu::set_return_trap(uint32_t addr) {
  return_trap_ = addr;
  watch(addr, [this](uint32_t) {
    returned_ = true;
    ctx_.request_stop();
  });
}

void Cpu::halt(std::string why) {
  if (!halted_) {
    halted_ = true;
    halt_why_ = why;
    ctx_.emit("halt", {{"reason", why}, {"pc", pc()}});
  }
  ctx_.request_stop();
}

// --- snapshots ---------------------------------------------------------------------------

namespace {

// The modes with banked registers: r8..r14 of each (only FIQ banks r8..r12)
// and the SPSR of each but user/system.
constexpr uint32_t BANKED_MODES[] = {MODE_USR, MODE_FIQ, MODE_IRQ, MODE_SVC, MODE_ABT, MODE_UND};
constexpr int BANKED_REGS[] = {UC_ARM_REG_R8,  UC_ARM_REG_R9, UC_ARM_REG_R10, UC_ARM_REG_R11,
                               UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR,  UC_ARM_REG_SPSR};

}  // namespace

void Cpu::state(StateArchive& a) {
  uc_engine* uc = emu_->uc;
  put_back_load_bytes();
  std::array<uint32_t, 17> now{};  // r0..r15, CPSR: the mode the core is in
  std::array<std::array<uint32_t, 8>, std::size(BANKED_MODES)> banks{};
  if (a.saving()) {
    for (int i = 0; i < 17; ++i) uc_reg_read(uc, UC_REGS[i], &now[size_t(i)]);
    for (size_t m = 0; m < banks.size(); ++m) {
      uint32_t ps = (now[16] & ~0x1fu) | BANKED_MODES[m];
      uc_reg_write(uc, UC_ARM_REG_CPSR, &ps);
      for (size_t r = 0; r < 8; ++r)
        if (r < 7 || BANKED_MODES[m] != MODE_USR) uc_reg_read(uc, BANKED_REGS[r], &banks[m][r]);
    }
    uc_reg_write(uc, UC_ARM_REG_CPSR, &now[16]);
  }
  a(now, banks);
  a(instructions_, returned_, swi_pending_, irq_waiting_, halted_, halt_why_, idle_, held_);
  a(sram_wanted_, reset_pending_);
  // The timing's counts and what the block that ran last leaves to settle
  // (the access costs are worked out again from the bus's timing).
  a(fast_cycles_, exact_cycles_, settle_, seq_mask_, accesses_, exact_pc_, exact_last_,
    exact_refill_);
  if (sram_wanted_ > ISRAM_SIZE)
    throw StateError("the internal SRAM's size in the state is too large");
  a.section("fast-forward", [&] { ff_.state(a); });
  if (a.saving()) return;
  for (size_t m = 0; m < banks.size(); ++m) {
    uint32_t ps = (now[16] & ~0x1fu) | BANKED_MODES[m];
    uc_reg_write(uc, UC_ARM_REG_CPSR, &ps);
    for (size_t r = 0; r < 8; ++r)
      if (r < 7 || BANKED_MODES[m] != MODE_USR) uc_reg_write(uc, BANKED_REGS[r], &banks[m][r]);
  }
  uc_reg_write(uc, UC_ARM_REG_CPSR, &now[16]);
  for (int i = 0; i < 16; ++i) uc_reg_write(uc, UC_REGS[i], &now[size_t(i)]);
  // (The translations of code whose memory the load changes go with the
  // memory: memory_replaced.)
  ff_.reset();
  access_costs_gen_ = ~0u;
  access_memo_ = {};
  access_memo_.instructions = ~uint64_t(0);
  stopped_at_block_ = false;
  in_service_ = false;
  late_ = {};
  foreseen_ = false;
  if (sram_wanted_ != sram_mapped_) apply_memory_changes();
}

void Cpu::memory_replaced(uint32_t addr, size_t n) {
  if (n == 0) return;
  uint32_t off = addr - SDRAM_BASE;
  if (off < SDRAM_SIZE) {
    uint32_t first = off >> 2, last = uint32_t((off + n - 1) >> 2);
    bool code = false;
    for (uint32_t w = first; w <= last && w < code_words_.size(); ++w)
      if (code_words_[w]) {
        code = true;
        code_words_[w] = false;
      }
    if (!code) return;
  }
  uc_ctl_remove_cache(emu_->uc, addr, uint64_t(addr) + n);
  ff_.forget_code();
}

// --- hooks ------------------------------------------------------------------------------

void Cpu::on_code(uint64_t addr) {
  auto it = watches_.find(uint32_t(addr));
  if (it == watches_.end()) return;
  auto fns = it->second;  // a watch may add watches
  for (auto& fn : fns) fn(uint32_t(addr));
}

void Cpu::on_intr(uint32_t intno) {
  if (intno == 2) {
    swi_pending_ = true;
  } else {
    halt("unexpected CPU exception " + std::to_string(intno) + " at " + ctx_.describe(pc()));
  }
  uc_emu_stop(emu_->uc);
}

void Cpu::scan_block(uint32_t addr, const uint32_t* words, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t a = addr + 4 * i;
    if (is_coprocessor(words[i])) {
      char word[16];
      std::snprintf(word, sizeof word, "0x%08x", words[i]);
      ctx_.warn_at("coprocessor",
                   std::string("coprocessor instruction ") + word + " at " + ctx_.describe(a) +
                       ": the ARM7TDMI has no coprocessor here and takes the "
                       "undefined-instruction trap",
                   a, 1);
    }
  }
}

// The block that ran last ended with a conditional branch (or the like),
// charged as not taken: it was if the core did not go on at the block's
// end. Its multiply read at the end takes its operand from the registers.
// The cycles are charged with the next block, after the run loop's work
// between the two (done inside the emulator or out of it alike).
[[gnu::always_inline]] inline unsigned Cpu::settle(uint32_t next) {
  settle_.pending = false;
  unsigned c = 0;
  const BlockCost::Last& l = settle_.last;
  if (l.pc && (!l.cond || next != settle_.end)) {
    unsigned r = bus_region(next);
    int run = l.run + int(r == l.region ? l.own : refill_cycles(r, l.n, l.s, l.width));
    c = run > 0 ? unsigned(run) : 0;
  }
  if (settle_.rs >= 0) [[unlikely]] c += settle_multiply();
  return c;
}

// (Out of line: reading a register is a call into Unicorn.)
[[gnu::noinline]] unsigned Cpu::settle_multiply() {
  return multiply_cycles(reg(CpuReg(settle_.rs)), settle_.rs_signed);
}

[[gnu::noinline]] unsigned Cpu::start_multiplies(const BlockCost& bc) {
  unsigned c = 0;
  for (int k = 0; k < 2 && bc.start_rs[k] >= 0; ++k)
    c += multiply_cycles(reg(CpuReg(bc.start_rs[k])), bc.start_signed[k]);
  return c;
}

// The fetches after a branch, at the bank of its target.
inline unsigned Cpu::refill_cycles(unsigned region, unsigned n, unsigned s, unsigned width) {
  unsigned k = width >> 1;
  return n * access_costs_[region][0][0][k].cycles + s * access_costs_[region][1][0][k].cycles;
}

// The block's own figure (FastForward decodes and costs each block once),
// what the block before left to settle, and the multiplies whose operands
// are in the registers now. Returns the time charged (for the fast-forward's
// passes; none under Exact, which charges each instruction as it runs).
[[gnu::always_inline]] inline Time Cpu::charge_block(uint32_t addr, uint32_t end) {
  access_costs_up_to_date();
  unsigned before = settle_.owed;
  settle_.owed = 0;
  if (settle_.pending) before += settle(addr);
  settle_.charged = before;
  const BlockCost& bc = ff_.block_cost();
  unsigned c = bc.cycles;
  if (bc.start_rs[0] >= 0) [[unlikely]] c += start_multiplies(bc);
  seq_mask_ = bc.seq;
  accesses_ = 0;
  if (bc.last.pc || bc.end_rs >= 0) {
    settle_.pending = true;
    settle_.end = end;
    settle_.last = bc.last;
    settle_.rs = bc.end_rs;
    settle_.rs_signed = bc.end_signed;
  }
  fast_cycles_ += before + c;
  if (!charge_time_) return 0;
  Time cycle = ctx_.cycle_time(), cost = Time(before + c) * cycle;
  ctx_.add_time(cost);
  // A loop of this one block branches back into its own bank.
  int own = bc.last.pc ? bc.last.run + bc.last.own : 0;
  ff_.block_settled(Time(before) * cycle, Time(own > 0 ? own : 0) * cycle);
  return cost;
}

// The checks that hold up a block, and the stop itself, out of the block
// hook's way (they are rare, and inline they would make every call save
// registers it needs only here). Returns whether the block is stopped.
[[gnu::noinline, gnu::cold]] bool Cpu::block_stops(uint32_t addr, uint32_t size) {
  if (!(ctx_.stop_pending() || (ctx_.now() >= ctx_.slice_end() && !serve_between_blocks(addr)) ||
        (count_stop_ != NO_COUNT && stop_for_count(addr, size))))
    return false;
  ctx_.clear_stop_pending();
  // The PC Unicorn reports after such a stop is the last one it
  // synchronised, which after chained blocks can be an earlier block's;
  // the run loop puts back this block's address, where execution resumes.
  // (What the block before leaves to settle is decided now, and charged
  // with the next block: the run loop's work comes first either way.)
  if (settle_.pending) settle_.owed += settle(addr);
  stopped_at_block_ = true;
  stop_block_pc_ = addr;
  note_code(addr, size);  // translated, to run later
  uc_emu_stop(emu_->uc);
  return true;
}

// An interrupt is waiting for the core to unmask it (msr clearing I or F):
// take it at the first block after that, as the core would.
[[gnu::noinline, gnu::cold]] void Cpu::check_unmasked() {
  uint32_t ps = cpsr();
  if ((irq_waiting_ & CPSR_I & ~ps) || (irq_waiting_ & CPSR_F & ~ps)) ctx_.request_stop();
}

// The block runs: its instructions are counted and its time charged
// (`cost`, for the fast-forward). Four bytes an instruction in ARM state,
// two in Thumb state (where a BL is a pair of half-words and counts twice).
[[gnu::always_inline]] inline uint32_t Cpu::count_block(uint32_t addr, uint32_t size, Time& cost) {
  bool thumb = ff_.enter_block(addr, size);
  uint32_t n = thumb ? size / 2 : size / 4;
  instructions_ += n;
  if (cfg_.timing == CoreTiming::Flat) {
    cost = n * cfg_.cycles_per_instruction * ctx_.cycle_time();
    ctx_.add_time(cost);
  } else {
    cost = charge_block(addr, addr + size);
  }
  block_addr_ = addr;
  block_end_ = addr + size;
  block_thumb_ = thumb;
  return n;
}

// Most blocks run inside the slice, with no stop asked for, no count to
// stop at, no waiting interrupt, no listener and no single step: they take
// a path with no call of its own but the fast-forward's detectors (last, so
// the compiler can jump to them), and everything else goes by the full one.
void Cpu::on_block(uint64_t addr, uint32_t size) {
  if (irq_waiting_ || ctx_.stop_pending() || ctx_.now() >= ctx_.slice_end() ||
      count_stop_ != NO_COUNT || block_listener_ || step_ || !ff_.enabled()) [[unlikely]] {
    on_block_full(addr, size);
    return;
  }
  Time cost;
  uint32_t n = count_block(uint32_t(addr), size, cost);
  ff_.on_block(n, cost);
}

[[gnu::noinline]] void Cpu::on_block_full(uint64_t addr, uint32_t size) {
  // Stopping from a block hook keeps the block from running at all, so a
  // slice ends here, before the block is counted. (Stopping from inside a
  // device access instead would abandon the block half done and restart it
  // from its first instruction, repeating what it had already done: device
  // callbacks therefore only ask for a stop, which takes effect here.)
  // Only a block that may change the mode or the flags (MSR, an exception
  // return) can have unmasked a waiting interrupt, so the CPSR is read
  // after those alone.
  if (irq_waiting_ && ff_.cpsr_may_have_changed()) [[unlikely]]
    check_unmasked();
  if (ctx_.stop_pending() || ctx_.now() >= ctx_.slice_end() || count_stop_ != NO_COUNT)
      [[unlikely]] {
    if (block_stops(uint32_t(addr), size)) return;
  }
  Time cost;
  uint32_t n = count_block(uint32_t(addr), size, cost);
  // A debugger's single step runs one instruction: nothing is skipped then.
  if (ff_.enabled() && !step_) ff_.on_block(n, cost);
  if (block_listener_) block_listener_(uint32_t(addr), size);
}

// --- the core's timing ------------------------------------------------------------------

// Every region's access costs, by sequential, write and size, for the
// bus timing they were worked out for.
[[gnu::cold]] void Cpu::work_out_access_costs() {
  const BusTiming& t = ctx_.bus_timing();
  Time cycle = ctx_.cycle_time();
  for (unsigned r = 0; r < REGIONS; ++r)
    for (unsigned seq = 0; seq < 2; ++seq)
      for (unsigned write = 0; write < 2; ++write)
        for (unsigned k = 0; k < 3; ++k) {
          unsigned c = t.access(r, seq, 1u << k, write);
          access_costs_[r][seq][write][k] = {c, charge_time_ ? c * cycle : 0};
        }
  access_costs_gen_ = t.generation;
  access_costs_cycle_ = cycle;
}

void Cpu::charge_beyond_sdram(uint32_t addr, unsigned size, bool write) {
  // The block's figure took it as made to SDRAM: only what it costs more.
  const BusTiming& t = ctx_.bus_timing();
  unsigned here = t.access(bus_region(addr), false, size, write);
  unsigned sdram = t.access(REGION_SDRAM, false, size, write);
  unsigned c = here > sdram ? here - sdram : 0;
  fast_cycles_ += c;
  if (cfg_.timing == CoreTiming::Cycles) {
    Time d = Time(c) * ctx_.cycle_time();
    ctx_.add_time(d);
    ff_.add_cost(d);
  }
}

unsigned Cpu::exact_cost(uint32_t addr, bool thumb, const State& st, Refill* later) {
  const BusTiming& t = ctx_.bus_timing();
  unsigned code = bus_region(addr), fetch = thumb ? 2 : 4;
  InsnCycles ic;
  std::optional<InsnAccess> acc;
  bool passes = true;
  if (thumb) {
    uint16_t h = 0;
    if (!bus_.read_memory(addr, &h, 2)) return 1;
    ic = thumb_cycles(h);
    if (ic.cond) passes = condition_passes((h >> 8) & 0xf, st[15]);
    if (passes) acc = thumb_access(h, addr, st.data());
  } else {
    uint32_t w = 0;
    if (!bus_.read_memory(addr, &w, 4)) return 1;
    ic = arm_cycles(w);
    if (ic.cond) passes = condition_passes(w >> 28, st[15]);
    if (passes) acc = arm_access(w, addr, st.data());
  }
  if (!passes) return failed_cost(t, code, fetch);
  unsigned data = acc ? bus_region(acc->lo) : REGION_SDRAM;
  uint32_t rs = ic.mul_rs >= 0 && ic.mul_rs < 15 ? st[size_t(ic.mul_rs)] : 0;
  if (later && ic.writes_pc) {
    // Its fetches are the target's, charged at the next instruction.
    *later = {true, ic.cn, ic.cs, uint8_t(fetch)};
    InsnCycles rest = ic;
    rest.cs = rest.cn = 0;
    return insn_cost(rest, t, code, data, fetch, rs);
  }
  return insn_cost(ic, t, code, data, fetch, rs);
}

[[gnu::cold]] void Cpu::charge_exact_refill(uint32_t at) {
  unsigned c = refill_cycles(bus_region(at), exact_refill_.n, exact_refill_.s, exact_refill_.width);
  exact_refill_.pending = false;
  exact_cycles_ += c;
  ctx_.add_time(Time(c) * ctx_.cycle_time());
}

[[gnu::cold]] void Cpu::on_exact_instruction(uint32_t addr) {
  if (exact_refill_.pending) charge_exact_refill(addr);
  unsigned c = exact_cost(addr, block_thumb_, state(), &exact_refill_);
  exact_pc_ = addr;
  exact_last_ = c;
  exact_cycles_ += c;
  ctx_.add_time(Time(c) * ctx_.cycle_time());
}

[[gnu::cold]] unsigned Cpu::block_cycles_from(uint32_t addr, uint32_t end, bool thumb) {
  const BusTiming& t = ctx_.bus_timing();
  unsigned width = thumb ? 2 : 4, code = bus_region(addr), c = 0;
  for (uint32_t at = addr; at < end; at += width) {
    uint32_t w = 0;
    if (!bus_.read_memory(at, &w, width)) break;
    InsnCycles ic = thumb ? thumb_cycles(uint16_t(w)) : arm_cycles(w);
    if (at + width == end && ic.writes_pc) {  // the rest is settled with the next block
      if (ic.cond) c += failed_cost(t, code, width);
      continue;
    }
    c += code_cost(ic, t, code, width);
    if (!timed_data_) c += data_cost(ic, t, REGION_SDRAM);
  }
  return c;
}

// IRQ, FIQ and the aborts: the fetches start again at the vector, 2S + 1N.
void Cpu::charge_exception(uint32_t vector) {
  if (cfg_.timing == CoreTiming::Flat) return;
  const BusTiming& t = ctx_.bus_timing();
  unsigned r = bus_region(vector);
  unsigned c = 2 * t.access(r, true, 4, false) + t.access(r, false, 4, false);
  fast_cycles_ += c;
  if (cfg_.timing == CoreTiming::Exact) exact_cycles_ += c;
  ctx_.add_time(Time(c) * ctx_.cycle_time());
}

// --- one slice --------------------------------------------------------------------------

void Cpu::note_masked_requests(uint32_t ps) {
  irq_waiting_ = 0;
  if (lines_) {
    if (lines_->irq_asserted() && (ps & CPSR_I)) irq_waiting_ |= CPSR_I;
    if (lines_->fiq_asserted() && (ps & CPSR_F)) irq_waiting_ |= CPSR_F;
  }
}

bool Cpu::serve_between_blocks(uint32_t addr) {
  if (!service_ || step_) return false;
  put_back_load_bytes();  // events may read memory (DMA, the screen)
  in_service_ = true;
  service_pc_ = addr;
  ctx_.set_running(false);
  bool go_on = service_();
  ctx_.set_running(true);
  in_service_ = false;
  if (!go_on || halted_ || reset_pending_ || idle_ || held_ || sram_wanted_ != sram_mapped_)
    return false;
  uint32_t ps = cpsr();
  if (lines_ && ((!(ps & CPSR_F) && lines_->fiq_asserted()) ||
                 (!(ps & CPSR_I) && lines_->irq_asserted())))
    return false;  // to be taken, as at any slice's start
  note_masked_requests(ps);
  // An event may have written memory that the loop being watched reads.
  ff_.reset();
  return true;
}

void Cpu::run_slice() {
  // A count stop within the block it stopped at: that block runs with a
  // hook on each of its instructions (hooks reach only code translated
  // after them, so its translation goes when the hook comes and goes).
  // (An interrupt taken at that stop may bring the count to another
  // block first: the hook then moves there.)
  bool precise = count_stop_ != NO_COUNT && count_precise_;
  auto& hooked = emu_->count_stop;
  if ((precise || hooked) &&
      (precise != hooked.has_value() || emu_->count_range.first != count_block_)) [[unlikely]] {
    if (hooked) {
      uc_hook_del(emu_->uc, *hooked);
      hooked.reset();
      uc_ctl_remove_cache(emu_->uc, emu_->count_range.first, emu_->count_range.second);
    }
    if (precise) {
      uc_hook h;
      check(uc_hook_add(emu_->uc, &h, UC_HOOK_CODE, (void*)Engine::cb_count, this, count_block_,
                        count_block_end_ - 1),
            "count hook");
      hooked = h;
      emu_->count_range = {count_block_, count_block_end_};
      uc_ctl_remove_cache(emu_->uc, count_block_, count_block_end_);
    } else {
      count_precise_ = false;
    }
  }
  uint32_t ps = cpsr();
  ff_.start_slice(ps & CPSR_T);
  note_masked_requests(ps);
  if (!step_ && emu_->step_stop) end_stepping();
  if (emu_->translations_stale) [[unlikely]] {
    emu_->translations_stale = false;
    flush_translations(emu_->uc);
  }
  ctx_.set_running(true);
  stopped_at_block_ = false;
  uc_err err = uc_emu_start(emu_->uc, in_state(pc(), ps), NEVER_ADDR, 0, 0);
  ctx_.set_running(false);
  put_back_load_bytes();
  if (stopped_at_block_ && err == UC_ERR_OK) set_reg(CpuReg::PC, in_state(stop_block_pc_, cpsr()));
  if (cfg_.timing != CoreTiming::Flat) access_costs_up_to_date();
  if (settle_.pending) settle_.owed += settle(reg(CpuReg::PC) & ~1u);
  if (exact_refill_.pending) charge_exact_refill(reg(CpuReg::PC) & ~1u);
  ff_.reset();
  if (reset_pending_) {
    reset_pending_ = false;
    reset();
    return;
  }

  if (swi_pending_) {
    swi_pending_ = false;
    uint32_t pc = this->pc();  // already past the SWI
    ctx_.emit("exception", {{"kind", "swi"}, {"pc", pc - 4}});
    enter_exception(MODE_SVC, 0x08, pc, false);
  }
  if (err == UC_ERR_OK) return;
  if (err == UC_ERR_INSN_INVALID) {
    uint32_t pc = this->pc();
    ctx_.emit("exception", {{"kind", "undefined"}, {"pc", pc}, {"func", ctx_.describe(pc)}});
    enter_exception(MODE_UND, 0x04, pc + 4, false);
    return;
  }
  if (!halted_) halt(std::string("emulator error: ") + uc_strerror(err) + " at " + ctx_.describe(pc()));
}

// --- debugger support ------------------------------------------------------------------

// A step is a hook on every instruction that lets the first one run and
// stops the core before the second. Hooks reach only code translated after
// they are added, so every translation is dropped when the hook comes (code
// translated before would run on without it: the emulator's own
// instruction count, which works the same way, never stops in such code)
// and again when the core runs on, so that the hook costs nothing then.
// The block hook has charged the whole block by the time the core stops
// (and, after a branch, the next one too): the step is charged one
// instruction at the clock it ran at. Should the hook not stop the core,
// the slice's end stops it before its second block.
[[gnu::cold]] void Cpu::step() {
  uint64_t instr = instructions_;
  Time start = ctx_.now();
  Time cycle = ctx_.cycle_time();
  uint64_t fast = fast_cycles_, exact = exact_cycles_;
  unsigned cycles = cfg_.cycles_per_instruction;
  // With CoreTiming::Cycles, what the block before left settled but not
  // yet charged (the fetches after its branch) goes with the instruction
  // that runs next, this one; and the fetches after this one, if it writes
  // PC, are owed to the next in turn, as the block-wise count has them (so
  // that a step to an instruction and a run to it read the same time).
  bool cycles_mode = cfg_.timing == CoreTiming::Cycles;
  unsigned owed = cycles_mode ? settle_.owed : 0;
  Refill later;
  if (cfg_.timing != CoreTiming::Flat) {
    uint32_t ps = cpsr();
    cycles = exact_cost(reg(CpuReg::PC) & ~1u, ps & CPSR_T, state(), cycles_mode ? &later : nullptr);
  }
  ctx_.set_slice_end(time_add(start, 1));
  ctx_.clear_stop_pending();
  if (!emu_->step_stop) {
    uc_hook h;
    check(uc_hook_add(emu_->uc, &h, UC_HOOK_CODE, (void*)Engine::cb_step, this, 1, 0),
          "step hook");
    emu_->step_stop = h;
    flush_translations(emu_->uc);
  }
  step_ = true;
  step_insns_ = 0;
  run_slice();
  step_ = false;
  // (Nothing ran when the debugger stopped the core before the first
  // instruction: a watchpoint that it would have touched.)
  bool ran = step_insns_ > 0;
  instructions_ = instr + (ran ? 1 : 0);
  ctx_.set_now(ran ? start + (owed + cycles) * cycle : start);
  if (cfg_.timing != CoreTiming::Flat) {
    settle_.pending = false;
    settle_.owed = !ran ? owed
                   : later.pending
                       ? refill_cycles(bus_region(reg(CpuReg::PC) & ~1u), later.n, later.s, later.width)
                       : 0;
    exact_refill_.pending = false;
    fast_cycles_ = fast + (ran ? owed + cycles : 0);
    if (cfg_.timing == CoreTiming::Exact) exact_cycles_ = exact + (ran ? cycles : 0);
  }
}

[[gnu::cold]] void Cpu::on_step_instruction(uint32_t addr) {
  if (!step_) return;
  if (step_insns_++ == 0) step_first_ = addr;
  else stop_before(addr);
}

// From the block hook: whether the block must not run as a whole for the
// count stop. At the count the core stops before the block, as at a
// slice's end, which changes nothing; short of it, it stops there too, and
// goes on one instruction at a time (a Thumb block may hold twice as many
// instructions as an ARM one of its size: that bound is taken).
[[gnu::cold]] bool Cpu::stop_for_count(uint32_t addr, uint32_t size) {
  if (step_) return false;  // a debugger's step runs its instruction whatever the count
  if (count_precise_ && addr >= count_block_ && addr < count_block_end_) return false;  // hooked
  if (instructions_ >= count_stop_) return true;
  if (instructions_ + size / 2 <= count_stop_) return false;
  count_precise_ = true;
  count_block_ = addr;
  count_block_end_ = addr + size;
  return true;
}

// The instruction at `addr` of the block counted last is the count's
// instructions_ - (what the block holds from it on).
[[gnu::cold]] void Cpu::on_count_instruction(uint32_t addr) {
  if (step_ || count_stop_ == NO_COUNT || addr < block_addr_ || addr >= block_end_) return;
  uint64_t at = instructions_ - (block_end_ - addr) / (block_thumb_ ? 2 : 4);
  if (at >= count_stop_) stop_before(addr);
}

[[gnu::cold]] void Cpu::end_stepping() {
  uc_hook_del(emu_->uc, *emu_->step_stop);
  emu_->step_stop.reset();
  flush_translations(emu_->uc);
}

void Cpu::stop_before(uint32_t addr) {
  // A hook after the step's own at the step's first instruction: that one
  // does not run after all.
  if (step_ && step_insns_ == 1 && addr == step_first_) step_insns_ = 0;
  if (addr >= block_addr_ && addr < block_end_) {
    uint64_t n = (block_end_ - addr) / (block_thumb_ ? 2 : 4);
    instructions_ -= n;
    if (cfg_.timing == CoreTiming::Flat) {
      ctx_.set_now(ctx_.now() - n * cfg_.cycles_per_instruction * ctx_.cycle_time());
    } else {
      // What the block's figure charged for them, and nothing to settle of
      // its last instruction, which does not run now.
      unsigned c = block_cycles_from(addr, block_end_, block_thumb_);
      // Stopped before the block's first instruction, the core is where a
      // slice's end before the block leaves it: what the block before left
      // to settle is owed to the next block (so that a stop there reads the
      // same time, made by a breakpoint or by a count).
      if (addr == block_addr_) {
        c += settle_.charged;
        settle_.owed += settle_.charged;
      }
      settle_.charged = 0;
      fast_cycles_ -= c;
      if (cfg_.timing == CoreTiming::Cycles) ctx_.set_now(ctx_.now() - c * ctx_.cycle_time());
      if (cfg_.timing == CoreTiming::Exact && exact_pc_ == addr && exact_last_) {
        exact_cycles_ -= exact_last_;
        ctx_.set_now(ctx_.now() - exact_last_ * ctx_.cycle_time());
        exact_last_ = 0;
      }
      settle_.pending = false;
    }
    block_end_ = addr;
  }
  uc_emu_stop(emu_->uc);
}

// A breakpoint is a code hook on its one address. Hooks reach code
// translated after they are added, so the translations there are dropped
// whenever one is added or deleted.
[[gnu::cold]] bool Cpu::add_breakpoint(uint32_t addr) {
  uc_engine* uc = emu_->uc;
  if (emu_->breakpoints.count(addr)) return true;
  uc_hook h;
  if (uc_hook_add(uc, &h, UC_HOOK_CODE, (void*)Engine::cb_breakpoint, this, addr, addr) !=
      UC_ERR_OK)
    return false;
  emu_->breakpoints[addr] = h;
  uc_ctl_remove_cache(uc, addr, uint64_t(addr) + 4);
  ff_.pause(true);
  return true;
}

[[gnu::cold]] void Cpu::remove_breakpoint(uint32_t addr) {
  uc_engine* uc = emu_->uc;
  auto it = emu_->breakpoints.find(addr);
  if (it == emu_->breakpoints.end()) return;
  uc_hook_del(uc, it->second);
  emu_->breakpoints.erase(it);
  uc_ctl_remove_cache(uc, addr, uint64_t(addr) + 4);
  ff_.pause(!emu_->breakpoints.empty() || !emu_->watchpoints.empty());
}

// A watchpoint is an entry in the list and its bytes in the spans; the
// memory hooks cover the spans.
[[gnu::cold]] bool Cpu::add_watchpoint(WatchKind kind, uint32_t addr, uint32_t len) {
  for (const Engine::Watchpoint& w : emu_->watchpoints)
    if (w.kind == kind && w.addr == addr && w.len == len) return true;
  emu_->watchpoints.push_back({kind, addr, len});
  if (!update_access_stops()) {
    emu_->watchpoints.pop_back();
    update_access_stops();
    return false;
  }
  return true;
}

[[gnu::cold]] void Cpu::remove_watchpoint(WatchKind kind, uint32_t addr, uint32_t len) {
  auto& ws = emu_->watchpoints;
  auto it = std::find_if(ws.begin(), ws.end(), [&](const Engine::Watchpoint& w) {
    return w.kind == kind && w.addr == addr && w.len == len;
  });
  if (it == ws.end()) return;
  ws.erase(it);
  update_access_stops();
}

// Memory hooks are compiled into translated code, and so is the
// per-instruction hook that stops the core after a watched access: both
// take effect once the translations are dropped, which is left to the
// next run: a debugger sets many at once.
[[gnu::cold]] bool Cpu::update_access_stops() {
  uc_engine* uc = emu_->uc;
  Engine& e = *emu_;
  auto merged = [&](bool stores) {
    Engine::Spans spans;
    for (const Engine::Watchpoint& w : e.watchpoints)
      if (w.kind == WatchKind::Access || (w.kind == WatchKind::Write) == stores)
        spans.emplace_back(w.addr, uint64_t(w.addr) + w.len);
    std::sort(spans.begin(), spans.end());
    Engine::Spans out;
    for (auto& s : spans) {
      if (!out.empty() && s.first <= out.back().second)
        out.back().second = std::max(out.back().second, s.second);
      else
        out.push_back(s);
    }
    return out;
  };
  e.stores_watched = merged(true);
  e.loads_watched = merged(false);
  bool ok = true;
  auto hook = [&](std::optional<uc_hook>& h, const Engine::Spans& spans, int type) {
    if (h) uc_hook_del(uc, *h);
    h.reset();
    if (spans.empty()) return;
    // Unicorn matches a hook's range against an access's first byte only: a
    // word access that starts up to 3 bytes below still touches the range.
    uint64_t lo = spans.front().first, begin = lo >= 3 ? lo - 3 : 0, end = spans.back().second - 1;
    uc_hook added;
    if (uc_hook_add(uc, &added, type, (void*)Engine::cb_watched, this, begin, end) != UC_ERR_OK) ok = false;
    else h = added;
  };
  hook(e.store_hook, e.stores_watched, UC_HOOK_MEM_WRITE);
  hook(e.load_hook, e.loads_watched, UC_HOOK_MEM_READ);
  ff_.pause(!e.breakpoints.empty() || !e.watchpoints.empty());
  if (!e.watchpoints.empty() && !e.access_stop) {
    uc_hook h;
    if (uc_hook_add(uc, &h, UC_HOOK_CODE, (void*)Engine::cb_instruction, this, 1, 0) == UC_ERR_OK)
      e.access_stop = h;
  } else if (e.watchpoints.empty() && e.access_stop) {
    uc_hook_del(uc, *e.access_stop);
    e.access_stop.reset();
  }
  e.translations_stale = true;
  return ok;
}

bool Cpu::has_watchpoints() const { return !emu_->watchpoints.empty(); }

[[gnu::cold]] void Cpu::clear_debug_stops() {
  uc_engine* uc = emu_->uc;
  bool any = !emu_->breakpoints.empty() || !emu_->watchpoints.empty();
  for (auto& [addr, h] : emu_->breakpoints) uc_hook_del(uc, h);
  for (auto* h : {&emu_->store_hook, &emu_->load_hook, &emu_->access_stop}) {
    if (*h) uc_hook_del(uc, **h);
    h->reset();
  }
  emu_->breakpoints.clear();
  emu_->watchpoints.clear();
  emu_->stores_watched.clear();
  emu_->loads_watched.clear();
  if (any) {
    uc_ctl_remove_cache(uc, 0, 0xffffffffULL);
    ff_.pause(false);
  }
}

void Cpu::on_breakpoint(uint32_t addr) {
  if (debug_ && emu_->breakpoints.count(addr)) debug_->breakpoint_reached(addr);
}

// Each instruction, while a watchpoint is set, is looked at before it runs:
// if its load or store would touch a watched range (by its encoding and
// the registers as they are), the listener hears of it then, before
// anything of it is done. The memory hooks of the watchpoints stay as the
// check: an access they see that was not foreseen is reported at the next
// instruction, after it.
[[gnu::cold]] void Cpu::on_instruction(uint32_t addr) {
  insn_pc_ = addr;
  foreseen_ = false;
  if (!debug_) return;
  if (late_.pending) {
    late_.pending = false;
    debug_->watchpoint_reached(late_.kind, late_.addr, addr);
    return;
  }
  std::optional<InsnAccess> acc;
  if (block_thumb_) {
    uint16_t h;
    if (!bus_.read_memory(addr, &h, 2) || !thumb_touches_memory(h)) return;
    acc = thumb_access(h, addr, state().data());
  } else {
    uint32_t w;
    if (!bus_.read_memory(addr, &w, 4) || !arm_touches_memory(w)) return;
    acc = arm_access(w, addr, state().data());
  }
  if (!acc) return;
  // Most accesses touch nothing watched: the spans say so at once.
  if ((acc->store || acc->load) &&
      !(acc->store && Engine::touches(emu_->stores_watched, acc->lo, acc->hi)) &&
      !(acc->load && Engine::touches(emu_->loads_watched, acc->lo, acc->hi)))
    return;
  for (const Engine::Watchpoint& wp : emu_->watchpoints) {
    if (!(wp.kind == WatchKind::Write ? acc->store : wp.kind == WatchKind::Read ? acc->load : true))
      continue;
    uint32_t hit;
    if (!overlap(acc->lo, acc->hi - acc->lo, wp.addr, wp.len, hit)) continue;
    foreseen_ = true;
    debug_->watchpoint_reached(wp.kind, hit, addr);
    return;
  }
}

[[gnu::cold]] void Cpu::on_watched_access(bool write, uint32_t addr, int size) {
  if (!debug_ || foreseen_) return;
  const Engine::Spans& spans = write ? emu_->stores_watched : emu_->loads_watched;
  if (!Engine::touches(spans, addr, uint64_t(addr) + uint32_t(size))) return;
  for (const Engine::Watchpoint& w : emu_->watchpoints) {
    if (w.kind == WatchKind::Write && !write) continue;
    if (w.kind == WatchKind::Read && write) continue;
    uint32_t hit;
    if (overlap(addr, uint32_t(size), w.addr, w.len, hit)) {
      late_ = {true, w.kind, hit};
      return;
    }
  }
}

// --- the emulator alone ----------------------------------------------------------------

struct BareEmulator::Engine {
  uc_engine* uc = nullptr;
};

BareEmulator::BareEmulator(const ElfImage& img) : emu_(std::make_unique<Engine>()) {
  uc_engine*& uc = emu_->uc;
  uc_open(UC_ARCH_ARM, UC_MODE_ARM, &uc);
  uc_ctl_set_cpu_model(uc, UC_CPU_ARM_TI925T);
  uc_mem_map(uc, 0x0c000000, 0x00800000, UC_PROT_ALL);
  uc_mem_map(uc, 0x01c00000, 0x00400000, UC_PROT_ALL);  // plain RAM standing in for registers
  uc_mem_map(uc, 0, 0x1000, UC_PROT_ALL);
  for (auto& s : img.segments) uc_mem_write(uc, s.vaddr, s.data.data(), s.data.size());
}

BareEmulator::~BareEmulator() {
  if (emu_->uc) uc_close(emu_->uc);
}

// The function returns to a branch to itself, where the run ends.
void BareEmulator::call(uint32_t addr) {
  uc_engine* uc = emu_->uc;
  uint32_t trap = 0x100, trap_insn = 0xeafffffe, sp = 0x0c7fdc00;
  uc_mem_write(uc, trap, &trap_insn, 4);
  uc_reg_write(uc, UC_ARM_REG_LR, &trap);
  uc_reg_write(uc, UC_ARM_REG_SP, &sp);
  uc_emu_start(uc, addr, trap, 0, 0);
}

uint32_t BareEmulator::read32(uint32_t addr) {
  uint32_t v = 0;
  uc_mem_read(emu_->uc, addr, &v, 4);
  return v;
}

}  // namespace zorl
