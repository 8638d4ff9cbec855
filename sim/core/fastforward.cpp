#include "fastforward.h"

#include <algorithm>

#include "bus.h"

namespace zorl {

namespace {

bool is_ram(uint32_t a) {
  return (a >= SDRAM_BASE && a - SDRAM_BASE < SDRAM_SIZE) ||
         (a >= ISRAM_BASE && a - ISRAM_BASE < ISRAM_SIZE) ||
         (a >= LRU_BASE && a - LRU_BASE < LRU_SIZE);
}

}  // namespace

FastForward::FastForward(Context& ctx, CoreView& core, unsigned cycles_per_instruction,
                         bool enabled, bool loops)
    : ctx_(ctx), core_(core), cpi_(cycles_per_instruction), enabled_(enabled), loops_(loops),
      infos_(INFO_SLOTS),
      sites_(SITE_SLOTS), poll_sites_(POLL_SITE_SLOTS) {}

void FastForward::forget_code() {
  std::fill(infos_.begin(), infos_.end(), BlockInfo{});
  std::fill(sites_.begin(), sites_.end(), Site{});
  std::fill(poll_sites_.begin(), poll_sites_.end(), PollSite{});
  reset();
}

[[gnu::noinline]] const FastForward::BlockInfo& FastForward::decode(BlockInfo& b, uint32_t addr,
                                                                    uint32_t size, bool thumb) {
  b = BlockInfo{};
  b.addr = addr;
  b.size = size;
  b.thumb = thumb;
  classify(b);
  if (cycle_costs_) work_out_cost(b);
  return b;
}

// What the block does: its side effects, and whether it is a pure poll or
// a counted loop's.
void FastForward::classify(BlockInfo& b) {
  uint32_t addr = b.addr, size = b.size;
  bool thumb = b.thumb;
  core_.note_code(addr, size);
  uint32_t words[64];
  uint32_t len = std::min<uint32_t>(size, sizeof words);
  if (size == 0 || size % (thumb ? 2 : 4) || !core_.read_memory(addr, words, len)) return;
  if (!thumb) core_.scan_block(addr, words, len / 4);
  if (size > sizeof words || core_.watched(addr, size)) return;  // side effects assumed
  if (!thumb)
    if (auto p = match_pure_poll(words, size / 4, addr)) {
      b.pure_poll = true;
      b.poll = *p;
    }
  unsigned effects = 0;
  if (thumb) {
    const auto* h = reinterpret_cast<const uint16_t*>(words);
    for (uint32_t i = 0; i < size / 2; ++i) effects |= thumb_effects(h[i]);
  } else {
    for (uint32_t i = 0; i < size / 4; ++i) effects |= arm_effects(words[i]);
    uint32_t ahead[16], loop[32];
    if (core_.read_memory(addr, ahead, sizeof ahead))
      if (auto br = find_loop_branch(ahead, 16, addr)) {
        uint32_t head = br->second, n = (addr - head) / 4 + br->first + 1;
        if (n <= 32 && core_.read_memory(head, loop, 4 * n) && !core_.watched(head, 4 * n))
          if (auto l = match_counted_loop(loop, n, (addr - head) / 4, size / 4)) {
            b.counted = true;
            b.loop = *l;
            b.loop_head = head;
          }
      }
  }
  b.side_effects = effects != 0;
  b.may_switch = (effects & INSN_SWITCH) != 0;
  b.plain = b.side_effects && !b.counted && !b.pure_poll;
  b.idle_only = !b.side_effects && !b.counted && !b.pure_poll;
}

// The block's instructions one by one (cycles.h), read in pieces: a block
// can be longer than decode looks at.
void FastForward::work_out_cost(BlockInfo& b) {
  const BusTiming& t = ctx_.bus_timing();
  BlockCost& c = b.cost;
  c = BlockCost{};
  c.gen = t.generation;
  unsigned width = b.thumb ? 2 : 4, code = bus_region(b.addr);
  uint32_t n = b.size / width;
  uint16_t written = 0;     // registers written so far
  unsigned accesses = 0;    // data accesses so far
  unsigned starts = 0;
  uint32_t end_at = 0;      // the instruction of the multiply read at the end
  auto worst_multiply = [&] { c.cycles += 4; };
  uint32_t buf[32];
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t k = i % (sizeof buf / width);
    if (k == 0 && !core_.read_memory(b.addr + i * width, buf,
                                     std::min<uint32_t>(sizeof buf, (n - i) * width)))
      return;
    InsnCycles ic = b.thumb ? thumb_cycles(reinterpret_cast<const uint16_t*>(buf)[k])
                            : arm_cycles(buf[k]);
    unsigned data = data_in_block_ ? data_cost(ic, t, REGION_SDRAM) : 0;
    if (i + 1 == n && ic.writes_pc) {
      unsigned failed = ic.cond ? failed_cost(t, code, width) : 0;
      c.cycles += failed;
      InsnCycles fetches = ic;
      fetches.i = 0;
      c.last = {true,     ic.cond,  int16_t(int(ic.i + data) - int(failed)),
                uint16_t(code_cost(fetches, t, code, width)), ic.cn, ic.cs, uint8_t(width),
                uint8_t(code)};
    } else {
      c.cycles += code_cost(ic, t, code, width) + data;
    }
    unsigned count = ic.rn + ic.rs + ic.wn + ic.ws;
    if (ic.rs + ic.ws)
      for (unsigned j = 1; j < count; ++j)
        if (accesses + j < 64) c.seq |= uint64_t(1) << (accesses + j);
    accesses += count;
    if (ic.mul_rs >= 0) {
      uint16_t rs = uint16_t(1u << ic.mul_rs);
      if (!(written & rs) && starts < 2) {
        c.start_rs[starts] = ic.mul_rs;
        c.start_signed[starts++] = ic.mul_signed;
      } else if (c.end_rs < 0 && !(ic.writes & rs)) {
        c.end_rs = ic.mul_rs;
        c.end_signed = ic.mul_signed;
        end_at = i;
      } else {
        worst_multiply();
      }
    }
    if (c.end_rs >= 0 && i > end_at && (ic.writes & (1u << c.end_rs))) {
      c.end_rs = -1;  // its operand is gone by the block's end
      worst_multiply();
    }
    written |= ic.writes;
  }
  if (b.counted) {
    uint32_t words[32];
    uint32_t len = b.loop.length;
    if (len > 32 || !core_.read_memory(b.loop_head, words, 4 * len)) return;
    unsigned head = bus_region(b.loop_head);
    for (uint32_t i = 0; i < len; ++i) {
      InsnCycles ic = arm_cycles(words[i]);
      c.loop_code += code_cost(ic, t, head, 4);
      c.loop_reads = uint8_t(c.loop_reads + ic.rn);
      c.loop_writes = uint8_t(c.loop_writes + ic.wn);
    }
  }
}

uint64_t FastForward::passes_before_limit(Time period, Time head, Time valid_until) const {
  if (period == 0 || core_.leaving() || ctx_.stop_pending()) return 0;
  Time limit = std::min(ctx_.scheduler().next_deadline(), ctx_.slice_end());
  // `head` is when the pass that runs now started. Every block that the
  // skipped passes would have started, up to the start of the pass that
  // then runs, must start before the limit: the run without skips would
  // have stopped at the first one at or past it to take the event.
  if (head >= limit) return 0;
  uint64_t k = (limit - 1 - head) / period;
  // A register read in each pass must still give the value the read that
  // is being repeated gave: the last skipped one comes `k` passes after it.
  Time now = ctx_.now();
  if (valid_until != TIME_MAX)
    k = now < valid_until ? std::min<uint64_t>(k, (valid_until - 1 - now) / period) : 0;
  // Short of a count stop: each pass's instructions take `period` at the
  // clock's rate.
  if (uint64_t stop = core_.count_limit(); stop != ~uint64_t(0)) [[unlikely]] {
    uint64_t left = stop > core_.instructions() ? stop - core_.instructions() : 0;
    Time insn = Time(cpi_) * ctx_.cycle_time();
    uint64_t per_pass = insn ? std::max<uint64_t>(1, period / insn) : 1;
    k = std::min<uint64_t>(k, left / per_pass);
  }
  return k;
}

void FastForward::skip(SkipStats& kind, uint64_t passes, uint64_t instr_per_pass, Time period) {
  core_.charge(passes * instr_per_pass);
  ctx_.add_time(passes * period);
  skipped_cycles_ += cpi_ ? passes * instr_per_pass * cpi_ : passes * (period / ctx_.cycle_time());
  ++kind.skips;
  kind.instructions += passes * instr_per_pass;
}

void FastForward::on_loop_block(uint32_t n) {
  const BlockInfo& b = *cur_info_;
  if (poll_state_ != 0) {
    poll_last_block_ = cur_block_;
    if (++poll_blocks_ > MAX_LOOP_BLOCKS) poll_state_ = 0;
    if (b.side_effects) poll_clean_ = false;
  }
  if (!loops_) return;
  if (b.plain) {
    // Part of no loop that can be skipped: it only ends the idle loop.
    anchor_ = NO_BLOCK;
    return;
  }
  if (b.counted && !b.thumb) try_counted(b, n);
  // A poll seen reading a register reads it every pass: never idle.
  if (b.pure_poll) {
    const PollSite& s = poll_site(b.addr);
    if (s.block == b.addr && s.pure) {
      anchor_ = NO_BLOCK;
      if (last_read_.valid && last_read_.addr == s.addr && last_read_.size == b.poll.size &&
          s.spins_on(last_read_.value))
        pure_poll_entry(b);
      return;
    }
  }
  on_idle_block(b);
}

CpuReg FastForward::reg_of(int r) const { return CpuReg(r); }

// A pure poll entered with its register's value known (read since the
// last device access, and holding until `last_read_.until`): if it reads
// that register, the passes up to the one that reads it after it may have
// changed are skipped before the first runs. The time of this block is
// charged already, so the pass that then runs must start before the limit.
void FastForward::pure_poll_entry(const BlockInfo& b) {
  // Read by this block's previous pass, with no block between: the same
  // load, whose base the block never writes. Otherwise the base tells.
  bool same_load = poll_state_ != 0 && poll_block_ == b.addr && poll_blocks_ == 1 &&
                   poll_last_block_ == b.addr;
  if (!same_load && core_.reg(reg_of(b.poll.base)) + uint32_t(b.poll.offset) != last_read_.addr)
    return;
  // Pass j (from 0) starts at start + j * period, `start` being this block's
  // own start, and reads at now + j * period: a pass sooner than the passes
  // passes_before_limit counts after one started at `start`, so the read
  // may come up to a period later.
  // With the cycles timing the read is charged as it is made: it comes that
  // much later in each pass, which takes that much longer.
  Time read = 0;
  if (cycle_costs_) {
    const BusTiming& t = ctx_.bus_timing();
    unsigned r = bus_region(last_read_.addr), size = b.poll.size;
    unsigned c = t.access(r, false, size, false), sdram = t.access(REGION_SDRAM, false, size, false);
    read = Time(data_in_block_ ? (c > sdram ? c - sdram : 0) : c) * ctx_.cycle_time();
  }
  Time period = pass_cost() + read, start = ctx_.now() - cur_cost_;
  uint64_t k = passes_before_limit(period, start, time_add(last_read_.until, period - read));
  if (k > 0) skip(poll_, k, cur_n_, period);
}

// --- counted delay loops ---------------------------------------------------------

void FastForward::try_counted(const BlockInfo& b, uint32_t n) {
  uint32_t a = core_.reg(reg_of(b.loop.base)) + uint32_t(b.loop.offset);
  if ((a & 3) || !is_ram(a) || !is_ram(a + 3)) return;
  uint32_t counter;
  if (!core_.read_memory(a, &counter, 4)) return;
  uint64_t backs = counted_loop_backs(b.loop, counter);
  n = b.loop.length;
  Time period = Time(n) * cpi_ * ctx_.cycle_time();
  if (cycle_costs_) {
    // A pass at its cycles, the counter's accesses where the counter is.
    const BusTiming& t = ctx_.bus_timing();
    unsigned data = data_in_block_ ? REGION_SDRAM : bus_region(a);
    period = Time(b.cost.loop_code + b.cost.loop_reads * t.access(data, false, 4, false) +
                  b.cost.loop_writes * t.access(data, false, 4, true)) *
             ctx_.cycle_time();
  }
  uint64_t k = std::min<uint64_t>(backs, passes_before_limit(period, ctx_.now() - cur_cost_));
  if (k == 0) return;
  counter += uint32_t(k) * uint32_t(b.loop.step);
  core_.write_memory(a, &counter, 4);
  skip(counted_, k, n, period);
}

// --- idle loops ----------------------------------------------------------------------

// What most blocks take: those with side effects end the loop, those
// that are no anchor or wait to be tried again are counted; the rest (a
// visit of the anchor, with its register snapshot) is out of line.
inline void FastForward::on_idle_block(const BlockInfo& b) {
  if (b.side_effects) {
    anchor_ = NO_BLOCK;
    return;
  }
  if (anchor_ == NO_BLOCK) {
    Site& s = site(b.addr);
    if (s.addr == b.addr && s.wait > 0) {
      --s.wait;
      return;
    }
    anchor_at(b, s);
    return;
  }
  if (b.addr != anchor_) {
    if (++idle_blocks_ > MAX_LOOP_BLOCKS) anchor_ = NO_BLOCK;
    return;
  }
  anchor_visit(b);
}

[[gnu::noinline]] void FastForward::anchor_at(const BlockInfo& b, const Site& s) {
  anchor_ = b.addr;
  anchor_visits_ = 1;
  idle_blocks_ = 1;
  if (s.addr == b.addr && s.idle) {
    anchor_regs_ = core_.state();
    anchor_time_ = ctx_.now();
    anchor_instr_ = core_.instructions();
    anchor_visits_ = 2;
  }
}

// Back at the anchor, with only blocks without side effects and no device
// access since the last visit: one pass of a loop.
[[gnu::noinline]] void FastForward::anchor_visit(const BlockInfo& b) {
  Time now = ctx_.now();
  uint64_t instr = core_.instructions();
  if (anchor_visits_ >= 2 && passes_before_limit(now - anchor_time_, now - cur_cost_) == 0) {
    // No pass fits before the next event: not worth a register snapshot.
    anchor_visits_ = 1;
    anchor_time_ = now;
    anchor_instr_ = instr;
    idle_blocks_ = 1;
    return;
  }
  CoreView::State regs = core_.state();
  if (anchor_visits_ >= 2) {
    Site& s = site(b.addr);
    if (regs != anchor_regs_) {
      if (s.addr != b.addr) s = Site{b.addr, 0, 0};
      s.idle = false;
      if (s.fails < 12) ++s.fails;
      s.wait = uint16_t(1u << s.fails);
      anchor_ = NO_BLOCK;
      return;
    }
    s = Site{b.addr, 0, 0, true};
    Time period = now - anchor_time_;
    uint64_t k = passes_before_limit(period, now - cur_cost_);
    if (k > 0) {
      skip(idle_, k, instr - anchor_instr_, period);
      now = ctx_.now();
      instr = core_.instructions();
    }
  }
  anchor_regs_ = regs;
  anchor_time_ = now;
  anchor_instr_ = instr;
  ++anchor_visits_;
  idle_blocks_ = 1;
}

// --- register polls --------------------------------------------------------------------

// A pure poll (the block's one load) spins on `value` if it was seen to, or
// if the block ran just before with no other block between and read the
// same: then every pass is this one again while the value holds.
void FastForward::pure_poll_read(uint32_t addr, uint32_t value, Time valid_until) {
  PollSite& site = poll_site(cur_block_);
  bool same_site = site.block == cur_block_ && site.pure && site.addr == addr;
  bool known = same_site && site.spins_on(value);
  bool again = poll_state_ != 0 && poll_block_ == cur_block_ && poll_addr_ == addr &&
               poll_value_ == value && poll_blocks_ == 1 && poll_last_block_ == cur_block_;
  poll_state_ = 1;
  poll_block_ = cur_block_;
  poll_index_ = 0;
  poll_addr_ = addr;
  poll_value_ = value;
  poll_blocks_ = 0;
  poll_clean_ = true;
  if (!known && !again) return;
  if (!known) {
    if (!same_site) site = PollSite{cur_block_, 0, addr, true};
    site.add(value);
  }
  Time now = ctx_.now();
  uint64_t k = passes_before_limit(pass_cost(), now - cur_cost_, valid_until);
  if (k > 0) skip(poll_, k, cur_n_, pass_cost());
}

void FastForward::on_read(uint32_t addr, unsigned size, uint32_t value, Time valid_until) {
  // A pass that reads a device is not idle; the poll has its own check.
  anchor_ = NO_BLOCK;
  last_read_ = {true, addr, value, size, valid_until};
  if (loops_ && cur_info_ && cur_info_->pure_poll && cur_info_->addr == cur_block_ &&
      poll_reads_ == 0) {
    ++poll_reads_;
    pure_poll_read(addr, value, valid_until);
    return;
  }
  uint32_t index = poll_reads_++;
  bool repeat = poll_state_ != 0 && cur_block_ == poll_block_ && index == poll_index_ &&
                addr == poll_addr_ && value == poll_value_;
  if (!repeat) {
    // A new candidate: remember where it polls. The registers are read
    // when the same read comes round again, or at once at a place already
    // seen spinning (the sound FIFO's, a key's), where the skip can then
    // come one pass sooner.
    poll_block_ = cur_block_;
    poll_index_ = index;
    poll_addr_ = addr;
    poll_value_ = value;
    PollSite& site = poll_site(cur_block_);
    if (site.block == cur_block_ && site.index == index && site.addr == addr) {
      poll_regs_ = core_.state();
      poll_state_ = 2;
    } else {
      poll_state_ = 1;
    }
  } else {
    Time period = ctx_.now() - poll_time_;
    // A loop of one block starts its pass at that block's start; a longer
    // one is taken as starting now (fewer passes skipped, still exact).
    bool one_block = poll_blocks_ == 1 && poll_last_block_ == cur_block_;
    uint64_t k = passes_before_limit(period, ctx_.now() - (one_block ? cur_cost_ : 0), valid_until);
    if (k == 0) {
      // Too close to the next event to skip a pass (as after a skip): no
      // need for the registers; start over with the next read.
      poll_state_ = 1;
    } else {
      CoreView::State regs = core_.state();
      if (poll_state_ == 2 && regs == poll_regs_ && poll_clean_ && poll_blocks_ > 0) {
        skip(poll_, k, core_.instructions() - poll_instr_, period);
        poll_site(cur_block_) = PollSite{cur_block_, index, addr};
      }
      poll_state_ = 2;
      poll_regs_ = regs;
    }
  }
  poll_instr_ = core_.instructions();
  poll_time_ = ctx_.now();
  poll_blocks_ = 0;
  poll_clean_ = true;
}

}  // namespace zorl
