#include "machine.h"

#include <algorithm>
#include <cstring>

namespace zorl {

Machine::Machine(MachineConfig cfg) : cfg_(cfg), bus_(ctx_), cpu_(ctx_, bus_, cfg_) {
  cpu_.set_service([this] { return serve(); });
}

Machine::~Machine() = default;

void Machine::load_elf(const ElfImage& img) {
  bus_.load_elf(img);
  for (const ElfSegment& s : img.segments) cpu_.code_changed(s.vaddr, s.memsz);
}

void Machine::stop(std::string why) {
  stop_ = true;
  stop_why_ = std::move(why);
  ctx_.request_stop();
}

void Machine::reset_chip(const std::string& why) {
  ctx_.emit("reset", {{"reason", why}});
  bus_.reset_devices();
  cpu_.reset();
  halt(why + ": the chip restarts from its boot ROM, which does not reload the image");
}

Time Machine::next_slice_end(Time limit) {
  return std::min({ctx_.scheduler().next_deadline(), limit, TIME_END,
                   time_add(ctx_.now(), cfg_.max_slice)});
}

// The top of the run loop, for a core that can go on as it is: the same
// checks in the same order, any of which hands over to the loop itself.
bool Machine::serve() {
  if (hooked() || stop_ || !until_ || interrupted()) return false;
  ctx_.scheduler().run_due(ctx_.now());
  if (cpu_.halted() || cpu_.returned() || stop_) return false;
  if (*until_ && (*until_)()) {
    condition_met_ = true;
    return false;
  }
  if (ctx_.now() >= limit_ || ctx_.now() >= TIME_END) return false;
  ctx_.set_slice_end(next_slice_end(limit_));
  return true;
}

RunResult Machine::run_until(Time limit, const std::function<bool()>& until) {
  ++runs_;
  stop_ = false;
  Scheduler& sched = ctx_.scheduler();
  InterruptLines* lines = cpu_.interrupt_lines();
  // A run inside the debug hook leaves the one around it as it found it.
  struct Done {
    Machine& m;
    Time limit;
    const std::function<bool()>* until;
    bool met;
    ~Done() {
      m.limit_ = limit;
      m.until_ = until;
      m.condition_met_ = met;
    }
  } done{*this, limit_, until_, condition_met_};
  limit_ = limit;
  until_ = &until;
  condition_met_ = false;
  for (;;) {
    sched.run_due(ctx_.now());
    // Before the debugger's hook, which would otherwise wait for a client.
    if (interrupted()) return {StopReason::Stopped, "interrupted"};
    if (hooked()) debug_hook_();
    if (cpu_.halted()) return {StopReason::Halted, cpu_.halt_reason()};
    if (cpu_.take_returned()) return {StopReason::Returned, {}};
    if (stop_) {
      stop_ = false;
      return {StopReason::Stopped, stop_why_};
    }
    if (condition_met_ || (until && until())) return {StopReason::Condition, {}};
    if (ctx_.now() >= limit) return {StopReason::Limit, {}};
    if (ctx_.now() >= TIME_END) {
      cpu_.halt("virtual time ran out: a run lasts at most " + format_time(TIME_END));
      continue;
    }

    Time next = next_slice_end(limit);
    if (cpu_.held()) {
      ctx_.set_now(std::max(ctx_.now(), next));  // no clock reaches the core
      continue;
    }
    if (cpu_.idle()) {
      if (lines && lines->wake_request()) {
        cpu_.set_idle(false);
      } else {
        ctx_.set_now(std::max(ctx_.now(), next));  // the core is clocked off: only time passes
        continue;
      }
    }
    cpu_.apply_memory_changes();
    cpu_.take_interrupts();
    ctx_.set_slice_end(next);
    cpu_.run_slice();
  }
}

RunResult Machine::run_to_count(uint64_t count, Time at) {
  uint64_t keep = cpu_.count_stop();
  cpu_.set_count_stop(count);
  auto there = [&] {
    uint64_t n = cpu_.instructions();
    if (n < count) return false;
    // Time passes at the count only while the core is clocked off; one
    // that runs on has taken another way (nothing to wait for then).
    return ctx_.now() >= at || n > count || !(cpu_.idle() || cpu_.held());
  };
  RunResult r = there() ? RunResult{StopReason::Condition, {}} : run_until(TIME_END, there);
  cpu_.set_count_stop(keep);
  return r;
}

// --- snapshots -------------------------------------------------------------------

void Machine::state(StateArchive& a) {
  a.section("context", [&] { ctx_.state(a); });
  a.section("cpu", [&] { cpu_.state(a); });
  a.section("memory", [&] {
    // (The boot ROM is the image's, checked by the snapshot's origin.)
    for (MemoryRegion& r : bus_.memory())
      if (r.base == ISRAM_BASE || r.base == LRU_BASE) {
        uint32_t n = r.size;
        a(n);
        if (n != r.size) throw StateError("the internal SRAM's size differs");
        if (a.saving()) {
          a.bytes(r.bytes.get(), n);
          continue;
        }
        std::vector<uint8_t> bytes(n);
        a.bytes(bytes.data(), n);
        if (n && std::memcmp(bytes.data(), r.bytes.get(), n) != 0) {
          std::memcpy(r.bytes.get(), bytes.data(), n);
          cpu_.memory_replaced(r.base, n);  // it may hold code too
        }
      }
  });
  for (Part& p : parts_) a.section(p.name, [&] { p.fn(a); });
}

std::shared_ptr<Snapshot> Machine::save_state(const Snapshot* base) {
  static uint64_t next_id = 1;
  std::vector<std::string> stuck = ctx_.scheduler().unrestorable();
  if (!stuck.empty())
    throw StateError("an input is on its way (" + stuck.front() +
                     "): the board can be saved once it has arrived");
  auto s = std::make_shared<Snapshot>();
  s->state.reserve(base ? base->state.size() + 4096 : size_t(256) << 10);
  s->id = next_id++;
  s->time = ctx_.now();
  s->instructions = cpu_.instructions();
  StateArchive a(s->state);
  state(a);

  static const Snapshot::Page zeros(Bus::SNAP_PAGE, 0);
  const uint8_t* sdram = nullptr;
  for (MemoryRegion& r : bus_.memory())
    if (r.base == SDRAM_BASE) sdram = r.bytes.get();
  constexpr uint32_t pages = SDRAM_SIZE / Bus::SNAP_PAGE;
  bool share = base && base->id == bus_.clean_of() && base->sdram.size() == pages;
  const std::vector<uint8_t>& written = bus_.written_pages();
  s->sdram.resize(pages);
  for (uint32_t p = 0; p < pages; ++p) {
    if (share && !written[p]) {
      s->sdram[p] = base->sdram[p];
      continue;
    }
    const uint8_t* at = sdram + size_t(p) * Bus::SNAP_PAGE;
    if (std::memcmp(at, zeros.data(), Bus::SNAP_PAGE) == 0) continue;
    s->sdram[p] = std::make_shared<const Snapshot::Page>(at, at + Bus::SNAP_PAGE);
    s->own_bytes += Bus::SNAP_PAGE;
  }
  if (base) bus_.mark_clean(s->id);
  return s;
}

void Machine::load_state(const Snapshot& s) {
  StateArchive a(s.state.data(), s.state.size());
  state(a);
  if (a.remaining()) throw StateError("the snapshot holds parts this board does not have");
  uint8_t* sdram = nullptr;
  for (MemoryRegion& r : bus_.memory())
    if (r.base == SDRAM_BASE) sdram = r.bytes.get();
  // Only the pages that differ are written, and only code translated from
  // them is dropped: the rest of the translations stay good.
  static const Snapshot::Page zeros(Bus::SNAP_PAGE, 0);
  for (size_t p = 0; p < SDRAM_SIZE / Bus::SNAP_PAGE; ++p) {
    uint8_t* at = sdram + p * Bus::SNAP_PAGE;
    const Snapshot::Page* page = p < s.sdram.size() ? s.sdram[p].get() : nullptr;
    const uint8_t* want = page ? page->data() : zeros.data();
    if (std::memcmp(at, want, Bus::SNAP_PAGE) == 0) continue;
    std::memcpy(at, want, Bus::SNAP_PAGE);
    cpu_.memory_replaced(SDRAM_BASE + uint32_t(p) * Bus::SNAP_PAGE, Bus::SNAP_PAGE);
  }
  bus_.mark_clean(s.id);
  stop_ = false;
}

}  // namespace zorl
