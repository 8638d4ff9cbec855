#include "machine.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace zorl {

namespace {

constexpr uint32_t PAGE_BITS = 14;  // 16 KB bus pages
constexpr uint64_t NEVER_ADDR = 0xfffffff0;  // emu "until" address nothing executes
constexpr size_t SCAN_CACHE = 8192;

void cb_block(uc_engine*, uint64_t addr, uint32_t size, void* user) {
  static_cast<Machine*>(user)->on_block(addr, size);
}
void cb_code(uc_engine*, uint64_t addr, uint32_t, void* user) {
  static_cast<Machine*>(user)->on_code(addr);
}
void cb_intr(uc_engine*, uint32_t intno, void* user) {
  static_cast<Machine*>(user)->on_intr(intno);
}
uint64_t cb_mmio_read(uc_engine*, uint64_t offset, unsigned size, void* user) {
  auto* region = static_cast<std::pair<Machine*, uint32_t>*>(user);
  return region->first->mmio_read(uint32_t(region->second + offset), size);
}
void cb_mmio_write(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* user) {
  auto* region = static_cast<std::pair<Machine*, uint32_t>*>(user);
  region->first->mmio_write(uint32_t(region->second + offset), size, value);
}
bool cb_bad(uc_engine*, uc_mem_type type, uint64_t addr, int size, int64_t value, void* user) {
  return static_cast<Machine*>(user)->on_bad_access(int(type), addr, size, value);
}
void cb_ram(uc_engine*, uc_mem_type type, uint64_t addr, int size, int64_t, void* user) {
  static_cast<Machine*>(user)->on_ram_access(int(type), addr, size);
}

void check(uc_err e, const char* what) {
  if (e != UC_ERR_OK)
    throw std::runtime_error(std::string(what) + ": " + uc_strerror(e));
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

// Stores in one ARM instruction word (cond != 1111): STR/STRB/STRH,
// STM, SWP. Used to prove a polling loop has no side effects.
bool is_store(uint32_t w) {
  if ((w >> 28) == 0xf) return false;
  uint32_t op = (w >> 25) & 7;
  if (op == 2 || op == 3) return ((w >> 20) & 1) == 0;      // LDR/STR (imm/reg)
  if (op == 4) return ((w >> 20) & 1) == 0;                 // LDM/STM
  if (op == 0) {
    if ((w & 0x0fb00ff0) == 0x01000090) return true;        // SWP/SWPB
    if ((w & 0x90) == 0x90 && (w & 0x60) != 0)              // halfword/signed transfer
      return ((w >> 20) & 1) == 0;
  }
  return false;
}

// Coprocessor instructions (CDP, MCR, MRC, LDC, STC). The ARM7TDMI has no
// coprocessor attached on this chip: each of them traps as undefined.
bool is_coprocessor(uint32_t w) {
  if ((w >> 28) == 0xf) return false;
  uint32_t bits = (w >> 24) & 0xf;
  if (bits == 0xe) return true;              // CDP / MCR / MRC
  if (((w >> 25) & 7) == 6) return true;     // LDC / STC
  return false;
}

}  // namespace

Machine::Machine(MachineConfig cfg) : cfg_(cfg), pages_(size_t(1) << (32 - PAGE_BITS)) {
  check(uc_open(UC_ARCH_ARM, UC_MODE_ARM, &uc_), "uc_open");
  check(uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_TI925T), "cpu model");
  check(uc_mem_map(uc_, ROM_BASE, ROM_SIZE, UC_PROT_READ | UC_PROT_EXEC), "map ROM");
  check(uc_mem_map(uc_, SDRAM_BASE, SDRAM_SIZE, UC_PROT_ALL), "map SDRAM");
  check(uc_mem_map(uc_, ISRAM_BASE, ISRAM_SIZE, UC_PROT_ALL), "map internal SRAM");
  check(uc_mem_map(uc_, LRU_BASE, LRU_SIZE, UC_PROT_ALL), "map LRU window");

  static_assert(sizeof(std::pair<Machine*, uint32_t>) > 0);
  auto add_mmio = [&](uint64_t start, uint64_t end) {
    auto* ctx = new std::pair<Machine*, uint32_t>(this, uint32_t(start));
    check(uc_mmio_map(uc_, start, size_t(end - start), cb_mmio_read, ctx, cb_mmio_write, ctx),
          "map bus window");
    mmio_ctx_.emplace_back(ctx);
  };
  add_mmio(SFR_BASE, SFR_BASE + SFR_SIZE);
  for (const Span& s : OPEN_SPANS) add_mmio(s.start, s.end);

  uc_hook h;
  check(uc_hook_add(uc_, &h, UC_HOOK_BLOCK, (void*)cb_block, this, 1, 0), "block hook");
  hooks_.push_back(h);
  check(uc_hook_add(uc_, &h, UC_HOOK_INTR, (void*)cb_intr, this, 1, 0), "intr hook");
  hooks_.push_back(h);
  check(uc_hook_add(uc_, &h, UC_HOOK_MEM_INVALID, (void*)cb_bad, this, 1, 0), "fault hook");
  hooks_.push_back(h);
  if (cfg_.check_alignment) {
    check(uc_hook_add(uc_, &h, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE, (void*)cb_ram, this,
                      SDRAM_BASE, SDRAM_BASE + SDRAM_SIZE - 1),
          "alignment hook");
    hooks_.push_back(h);
  }
  scanned_.assign(SCAN_CACHE, 0xffffffffu);
  instr_fs_ = cfg_.cycles_per_instruction * cycle_fs_;
}

Machine::~Machine() {
  if (uc_) uc_close(uc_);
}

// --- time ----------------------------------------------------------------------

void Machine::set_mclk(uint64_t hz) {
  if (hz == 0) hz = 1;
  if (hz == mclk_hz_) return;
  mclk_hz_ = hz;
  cycle_fs_ = period_of(hz);
  instr_fs_ = cfg_.cycles_per_instruction * cycle_fs_;
  emit("clock", {{"mclk", hz}});
  for (auto& fn : clock_listeners_) fn();
  request_stop();
}

EventId Machine::schedule_at(Time when, const char* name, Scheduler::Callback cb) {
  if (when < now_) when = now_;
  EventId id = sched_.schedule_at(when, name, std::move(cb));
  if (running_ && when < slice_end_) slice_end_ = when;  // the block hook ends the slice there
  return id;
}

void Machine::advance_to(Time t) {
  for (Time next; (next = sched_.next_deadline()) <= t;) {
    now_ = std::max(now_, next);
    sched_.run_due(now_);
  }
  now_ = std::max(now_, t);
}

// --- bus -------------------------------------------------------------------------

void Machine::map_device(uint32_t base, uint32_t size, Device* dev) {
  uint64_t first = base >> PAGE_BITS;
  uint64_t last = (uint64_t(base) + std::max<uint32_t>(size, 1) - 1) >> PAGE_BITS;
  for (uint64_t p = first; p <= last; ++p) pages_[p] = Page{dev, uint32_t(first << PAGE_BITS)};
}

static bool in_ram(uint32_t a) {
  return (a >= SDRAM_BASE && a - SDRAM_BASE < SDRAM_SIZE) || a < ROM_SIZE ||
         (a >= ISRAM_BASE && a - ISRAM_BASE < ISRAM_SIZE) ||
         (a >= LRU_BASE && a - LRU_BASE < LRU_SIZE);
}

uint32_t Machine::peek(uint32_t addr, unsigned size) {
  if (in_ram(addr)) {
    uint32_t v = 0;
    uc_mem_read(uc_, addr, &v, size);
    return v;
  }
  const Page& pg = pages_[addr >> PAGE_BITS];
  if (pg.dev) {
    uint32_t off = addr - pg.base;
    return lane_read(pg.dev->peek(off & ~3u), off, size);
  }
  return 0;
}

uint32_t Machine::read(uint32_t addr, unsigned size) {
  if (in_ram(addr)) return peek(addr, size);
  return uint32_t(mmio_read(addr, size));
}

void Machine::write(uint32_t addr, uint32_t value, unsigned size) {
  if (in_ram(addr)) {
    uc_mem_write(uc_, addr, &value, size);
    return;
  }
  mmio_write(addr, size, value);
}

void Machine::read_bytes(uint32_t addr, void* dst, size_t n) {
  if (uc_mem_read(uc_, addr, dst, n) != UC_ERR_OK)
    throw std::runtime_error("read of " + std::to_string(n) + " bytes at " + hex32(addr) +
                             " outside memory");
}

void Machine::write_bytes(uint32_t addr, const void* src, size_t n) {
  if (uc_mem_write(uc_, addr, src, n) != UC_ERR_OK)
    throw std::runtime_error("write of " + std::to_string(n) + " bytes at " + hex32(addr) +
                             " outside memory");
}

void Machine::load_elf(const ElfImage& img) {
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
    uc_ctl_remove_cache(uc_, s.vaddr, uint64_t(s.vaddr) + s.memsz);
  }
}

uint64_t Machine::mmio_read(uint32_t addr, unsigned size) {
  const Page& pg = pages_[addr >> PAGE_BITS];
  Device* d = pg.dev;
  if (!d) {
    warn("open-bus", "read of " + std::to_string(size * 8) + " bits at " + hex32(addr) +
                         ": nothing is mapped there (the bus floats; reads as 0)");
    ff_reset();
    return 0;
  }
  if (addr & (size - 1))
    warn("unaligned-io", "unaligned " + std::to_string(size * 8) + "-bit read of " + hex32(addr) +
                             " (" + d->name() + ")");
  ff_valid_until_ = TIME_MAX;
  uint32_t v = d->read(addr - pg.base, size);
  if (cfg_.fast_forward) ff_poll(addr, v);
  return v;
}

void Machine::mmio_write(uint32_t addr, unsigned size, uint64_t value) {
  ff_reset();
  const Page& pg = pages_[addr >> PAGE_BITS];
  Device* d = pg.dev;
  if (!d) {
    warn("open-bus", "write of " + std::to_string(size * 8) + " bits (" + hex32(uint32_t(value)) +
                         ") at " + hex32(addr) + ": nothing is mapped there; the write is lost");
    return;
  }
  if (addr & (size - 1))
    warn("unaligned-io", "unaligned " + std::to_string(size * 8) + "-bit write of " + hex32(addr) +
                             " (" + d->name() + ")");
  d->write(addr - pg.base, uint32_t(value), size);
}

bool Machine::on_bad_access(int type, uint64_t addr, int size, int64_t value) {
  uint32_t pc = this->pc();
  switch (type) {
    case UC_MEM_WRITE_PROT:
      warn("rom-write", "write of " + hex32(uint32_t(value)) + " (" + std::to_string(size * 8) +
                            " bits) to the boot ROM at " + hex32(uint32_t(addr)) +
                            ": ROM is not writable; the write is ignored");
      skip_insn_ = true;
      return false;
    case UC_MEM_FETCH_PROT:
    case UC_MEM_FETCH_UNMAPPED:
      halt("instruction fetch from " + hex32(uint32_t(addr)) +
           ", where there is no memory (runaway program; last PC " + describe(pc) + ")");
      return false;
    default:
      halt("memory access fault at " + hex32(uint32_t(addr)) + " (type " + std::to_string(type) +
           ") at " + describe(pc));
      return false;
  }
}

void Machine::on_ram_access(int type, uint64_t addr, int size) {
  if (size == 4 && (addr & 3)) {
    warn("unaligned-word",
         std::string("unaligned word ") + (type == UC_MEM_READ ? "load from " : "store to ") +
             hex32(uint32_t(addr)) +
             (type == UC_MEM_READ
                  ? ": the ARM7TDMI loads the aligned word rotated, this model does not"
                  : ": the ARM7TDMI stores to the aligned word, this model does not"));
  } else if (size == 2 && (addr & 1)) {
    warn("unaligned-half", "unaligned half-word access at " + hex32(uint32_t(addr)) +
                               ": its result is unpredictable on the ARM7TDMI");
  }
}

// --- CPU -------------------------------------------------------------------------

uint32_t Machine::reg(int r) {
  uint32_t v = 0;
  uc_reg_read(uc_, r, &v);
  return v;
}

void Machine::set_reg(int r, uint32_t v) { uc_reg_write(uc_, r, &v); }

void Machine::set_banked_sp(uint32_t mode, uint32_t sp) {
  uint32_t old = cpsr();
  set_reg(UC_ARM_REG_CPSR, (old & ~0x1fu) | mode);
  set_reg(UC_ARM_REG_SP, sp);
  set_reg(UC_ARM_REG_CPSR, old);
}

void Machine::enter_exception(uint32_t mode, uint32_t vector, uint32_t lr, bool mask_fiq) {
  uint32_t old = cpsr();
  uint32_t now = (old & ~(0x1fu | CPSR_T)) | mode | CPSR_I | (mask_fiq ? uint32_t(CPSR_F) : 0u);
  set_reg(UC_ARM_REG_CPSR, now);  // switches the register bank
  set_reg(UC_ARM_REG_SPSR, old);
  set_reg(UC_ARM_REG_LR, lr);
  set_reg(UC_ARM_REG_PC, vector);
}

void Machine::take_interrupts() {
  if (!lines_) return;
  uint32_t ps = cpsr();
  if (!(ps & CPSR_F) && lines_->fiq_asserted()) {
    uint32_t pc = this->pc();
    lines_->take_fiq();
    emit("exception", {{"kind", "fiq"}, {"pc", pc}});
    enter_exception(MODE_FIQ, 0x1c, pc + 4, true);
    ps = cpsr();
  }
  if (!(ps & CPSR_I) && lines_->irq_asserted()) {
    uint32_t pc = this->pc();
    uint32_t vector = lines_->take_irq();
    enter_exception(MODE_IRQ, vector, pc + 4, false);
  }
}

void Machine::raise_abort(bool data) {
  uint32_t pc = this->pc();
  emit("exception", {{"kind", data ? "data-abort" : "prefetch-abort"}, {"pc", pc}});
  enter_exception(MODE_ABT, data ? 0x10 : 0x0c, pc + (data ? 8 : 4), false);
}

void Machine::set_idle(bool idle) {
  if (idle == idle_) return;
  idle_ = idle;
  emit("idle", {{"on", idle}});
  if (idle) request_stop();
}

void Machine::watch(uint32_t addr, Watch fn) {
  bool first = watches_.find(addr) == watches_.end();
  watches_[addr].push_back(std::move(fn));
  if (first) {
    uc_hook h;
    check(uc_hook_add(uc_, &h, UC_HOOK_CODE, (void*)cb_code, this, addr, addr), "code hook");
    hooks_.push_back(h);
    uc_ctl_remove_cache(uc_, addr, uint64_t(addr) + 4);
  }
}

void Machine::set_return_trap(uint32_t addr) {
  return_trap_ = addr;
  watch(addr, [this](uint32_t) {
    returned_ = true;
    request_stop();
  });
}

std::string Machine::describe(uint32_t addr) const {
  return symbols_ ? symbols_->describe(addr) + " (" + hex32(addr) + ")" : hex32(addr);
}

void Machine::on_code(uint64_t addr) {
  auto it = watches_.find(uint32_t(addr));
  if (it == watches_.end()) return;
  auto fns = it->second;  // a watch may add watches
  for (auto& fn : fns) fn(uint32_t(addr));
}

void Machine::on_intr(uint32_t intno) {
  if (intno == 2) {
    swi_pending_ = true;
  } else {
    halt("unexpected CPU exception " + std::to_string(intno) + " at " + describe(pc()));
  }
  uc_emu_stop(uc_);
}

void Machine::scan_block(uint32_t addr, uint32_t size) {
  size_t slot = (addr >> 2) & (SCAN_CACHE - 1);
  if (scanned_[slot] == addr) return;
  scanned_[slot] = addr;
  uint32_t words[64];
  uint32_t n = std::min<uint32_t>(size / 4, 64);
  if (uc_mem_read(uc_, addr, words, n * 4) != UC_ERR_OK) return;
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t a = addr + 4 * i;
    if (is_coprocessor(words[i]) && cop_reported_.insert(a).second) {
      char buf[120];
      std::snprintf(buf, sizeof buf,
                    "coprocessor instruction 0x%08x at %s: the ARM7TDMI has no coprocessor "
                    "here and takes the undefined-instruction trap",
                    words[i], describe(a).c_str());
      emit("warning", {{"category", "coprocessor"}, {"message", std::string(buf)}, {"pc", a}});
      warn_counts_["coprocessor"]++;
    }
  }
}

void Machine::on_block(uint64_t addr, uint32_t size) {
  // Stopping from a block hook keeps the block from running at all, so a
  // slice ends here, before the block is counted. (Stopping from inside a
  // device access instead would abandon the block half done and restart it
  // from its first instruction, repeating what it had already done: device
  // callbacks therefore only ask for a stop, which takes effect here.)
  // An interrupt is waiting for the core to unmask it (msr clearing I or F):
  // take it at the first block after that, as the core would.
  if (irq_waiting_) {
    uint32_t ps = cpsr();
    if ((irq_waiting_ & CPSR_I & ~ps) || (irq_waiting_ & CPSR_F & ~ps)) stop_pending_ = true;
  }
  if (stop_pending_ || now_ >= slice_end_) {
    stop_pending_ = false;
    // The PC Unicorn reports after such a stop is the last one it
    // synchronised, which after chained blocks can be an earlier block's;
    // the run loop puts back this block's address, where execution resumes.
    stopped_at_block_ = true;
    stop_block_pc_ = uint32_t(addr);
    uc_emu_stop(uc_);
    return;
  }
  uint32_t n = size / 4;
  instructions_ += n;
  now_ += n * instr_fs_;
  if (ff_state_ != 0) {
    if (ff_blocks_.size() < 32) ff_blocks_.emplace_back(uint32_t(addr), size);
    else ff_reset();
  }
  scan_block(uint32_t(addr), size);
}

// --- fast-forward ---------------------------------------------------------------
//
// The firmware waits on flags by reading one register in a tight loop. When
// the same instruction reads the same register twice and gets the same value,
// with every CPU register equal at both reads, no store and no other device
// access in between, the loop is a pure spin: nothing it does can change
// anything until the register's value changes, which only an event (or the
// time a lazily-counted register named in value_valid_until) can bring. Such
// a spin is skipped by whole iterations up to just before that moment, with
// the skipped instructions and time charged exactly, so that every later
// instruction runs at the same virtual time and instruction count as without
// the skip.

bool Machine::block_has_stores(uint32_t addr, uint32_t size) {
  auto key = std::make_pair(addr, size);
  auto it = store_cache_.find(key);
  if (it != store_cache_.end()) return it->second;
  bool stores = true;
  uint32_t words[64];
  uint32_t n = size / 4;
  if (n <= 64 && uc_mem_read(uc_, addr, words, n * 4) == UC_ERR_OK) {
    stores = false;
    for (uint32_t i = 0; i < n && !stores; ++i) stores = is_store(words[i]);
  }
  store_cache_[key] = stores;
  return stores;
}

void Machine::ff_poll(uint32_t addr, uint32_t value) {
  if (!running_) return;
  uint32_t pc = this->pc();
  bool repeat = ff_state_ != 0 && pc == ff_pc_ && addr == ff_addr_ && value == ff_value_;
  if (!repeat) {
    // A new candidate: remember where it polls; the registers are only
    // read once the same read comes round again.
    ff_state_ = 1;
    ff_pc_ = pc;
    ff_addr_ = addr;
    ff_value_ = value;
  } else {
    static constexpr int REGS[17] = {
        UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,  UC_ARM_REG_R4,
        UC_ARM_REG_R5, UC_ARM_REG_R6, UC_ARM_REG_R7,  UC_ARM_REG_R8,  UC_ARM_REG_R9,
        UC_ARM_REG_R10, UC_ARM_REG_R11, UC_ARM_REG_R12, UC_ARM_REG_R13, UC_ARM_REG_R14,
        UC_ARM_REG_CPSR, UC_ARM_REG_PC};
    std::array<uint32_t, 17> regs;
    void* ptrs[17];
    for (int i = 0; i < 17; ++i) ptrs[i] = &regs[i];
    uc_reg_read_batch(uc_, const_cast<int*>(REGS), ptrs, 17);
    if (ff_state_ == 2 && regs == ff_regs_) {
      bool clean = !ff_blocks_.empty();
      for (auto& [a, sz] : ff_blocks_)
        if (block_has_stores(a, sz)) clean = false;
      uint64_t period_instr = instructions_ - ff_instr_;
      Time period = now_ - ff_time_;
      Time limit = std::min({sched_.next_deadline(), slice_end_, ff_valid_until_});
      if (clean && period > 0 && now_ < limit && !returned_ && !swi_pending_ && !stop_pending_) {
        uint64_t k = (limit - 1 - now_) / period;
        if (k > 0) {
          instructions_ += k * period_instr;
          now_ += k * period;
          ff_skipped_cycles_ += k * period_instr * cfg_.cycles_per_instruction;
        }
      }
    }
    ff_state_ = 2;
    ff_regs_ = regs;
  }
  ff_instr_ = instructions_;
  ff_time_ = now_;
  ff_blocks_.clear();
}

// --- running -----------------------------------------------------------------------

void Machine::request_stop() {
  if (running_) stop_pending_ = true;
}

void Machine::stop(std::string why) {
  stop_ = true;
  stop_why_ = std::move(why);
  request_stop();
}

void Machine::halt(std::string why) {
  if (!halted_) {
    halted_ = true;
    halt_why_ = why;
    emit("halt", {{"reason", why}, {"pc", pc()}});
  }
  request_stop();
}

void Machine::reset_devices() {
  for (Device* d : reset_devices_) d->reset();
  for (Device* d : reset_devices_) d->reset_lines();
}

void Machine::reset_chip(const std::string& why) {
  emit("reset", {{"reason", why}});
  reset_devices();
  set_reg(UC_ARM_REG_CPSR, MODE_SVC | CPSR_I | CPSR_F);
  set_reg(UC_ARM_REG_PC, 0);
  idle_ = false;
  halt(why + ": the chip restarts from its boot ROM, which does not reload the image");
}

void Machine::warn(const std::string& category, const std::string& message) {
  uint32_t pc = this->pc();
  uint64_t n = ++warn_sites_[{category, pc}];
  ++warn_counts_[category];
  if (n <= 3) {
    emit("warning", {{"category", category},
                     {"message", message + (n == 3 ? " (further ones from here are counted only)" : "")},
                     {"pc", pc},
                     {"func", symbols_ ? symbols_->describe(pc) : hex32(pc)}});
  }
}

RunResult Machine::run_until(Time limit, const std::function<bool()>& until) {
  stop_ = false;
  for (;;) {
    sched_.run_due(now_);
    if (halted_) return {StopReason::Halted, halt_why_};
    if (returned_) {
      returned_ = false;
      return {StopReason::Returned, {}};
    }
    if (stop_) {
      stop_ = false;
      return {StopReason::Stopped, stop_why_};
    }
    if (until && until()) return {StopReason::Condition, {}};
    if (now_ >= limit) return {StopReason::Limit, {}};

    Time next = std::min({sched_.next_deadline(), limit, now_ + cfg_.max_slice});
    if (idle_) {
      if (lines_ && lines_->wake_request()) {
        idle_ = false;
        emit("idle", {{"on", false}});
      } else {
        now_ = std::max(now_, next);  // the core is clocked off: only time passes
        continue;
      }
    }
    take_interrupts();

    slice_end_ = next;
    ff_reset();
    irq_waiting_ = 0;
    if (lines_) {
      uint32_t ps = cpsr();
      if (lines_->irq_asserted() && (ps & CPSR_I)) irq_waiting_ |= CPSR_I;
      if (lines_->fiq_asserted() && (ps & CPSR_F)) irq_waiting_ |= CPSR_F;
    }
    running_ = true;
    stopped_at_block_ = false;
    uc_err err = uc_emu_start(uc_, pc(), NEVER_ADDR, 0, 0);
    running_ = false;
    if (stopped_at_block_ && err == UC_ERR_OK) set_reg(UC_ARM_REG_PC, stop_block_pc_);
    ff_reset();

    if (swi_pending_) {
      swi_pending_ = false;
      uint32_t pc = this->pc();  // already past the SWI
      emit("exception", {{"kind", "swi"}, {"pc", pc - 4}});
      enter_exception(MODE_SVC, 0x08, pc, false);
    }
    if (err == UC_ERR_OK) continue;
    if (err == UC_ERR_INSN_INVALID) {
      uint32_t pc = this->pc();
      emit("exception", {{"kind", "undefined"}, {"pc", pc}, {"func", describe(pc)}});
      enter_exception(MODE_UND, 0x04, pc + 4, false);
      continue;
    }
    if (skip_insn_ && err == UC_ERR_WRITE_PROT) {
      skip_insn_ = false;
      set_reg(UC_ARM_REG_PC, pc() + 4);
      continue;
    }
    if (!halted_) halt(std::string("emulator error: ") + uc_strerror(err) + " at " + describe(pc()));
  }
}

}  // namespace zorl
