#include "profiler.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "coverage.h"

namespace zorl {

namespace {

bool is_bl(uint32_t w) { return (w & 0x0f000000) == 0x0b000000; }
uint32_t bl_target(uint32_t at, uint32_t w) {
  int32_t off = int32_t(w << 8) >> 6;  // the 24-bit word offset, sign-extended, in bytes
  return at + 8 + uint32_t(off);
}
// A jump through a register or a load into PC, which after `mov lr, pc` is a call.
bool is_jump(uint32_t w) {
  return (w & 0x0ffffff0) == 0x012fff10 ||                                  // BX
         ((w & 0x0c000000) == 0x04000000 && (w & 0x0010f000) == 0x0010f000) ||  // LDR pc
         (w & 0x0fe0f000) == 0x01a0f000;                                     // MOV pc
}
bool is_exception_return(uint32_t w) {
  bool data_processing_s_into_pc = (w & 0x0c10f000) == 0x0010f000 &&
                                   ((w >> 21 & 15) == 2 || (w >> 21 & 15) == 13);  // SUBS, MOVS
  bool ldm_with_pc_and_s = (w & 0x0e508000) == 0x08508000;                        // LDM {.., pc}^
  return data_processing_s_into_pc || ldm_with_pc_and_s;
}

}  // namespace

Profiler::Profiler(Machine& m) : m_(m) {
  fn_names_ = {"(boot ROM)", "(idle)"};
  fn_addr_ = {0, 0};
  boot_rom_fn_ = 0;
  idle_fn_ = 1;
  self_.resize(2);
  last_instr_ = m.cpu().instructions();
  last_time_ = m.now();
  // The time the core sleeps, from the IDLE bit's events.
  trace_handle_ = m.trace().subscribe([this](const TraceEvent& e) {
    if (e.type != "idle") return;
    if (e.get_int("on")) {
      idle_since_ = e.t;
    } else if (idle_since_ != TIME_MAX) {
      idle_time_ += e.t - idle_since_;
      idle_since_ = TIME_MAX;
    }
  });
  m.cpu().set_block_listener([this](uint32_t addr, uint32_t size) { on_block(addr, size); });
}

Profiler::~Profiler() {
  m_.cpu().set_block_listener({});
  m_.trace().unsubscribe(trace_handle_);
}

uint32_t Profiler::function_of(uint32_t addr) {
  if (addr < ROM_SIZE) return boot_rom_fn_;
  const ElfImage* img = m_.symbols();
  const ElfSymbol* s = img ? img->function_at(addr) : nullptr;
  if (s) {
    auto [it, added] = fn_of_symbol_.emplace(s, uint32_t(fn_names_.size()));
    if (added) {
      fn_names_.push_back(s->demangled.empty() ? s->name : s->demangled);
      fn_addr_.push_back(s->addr & ~1u);
      self_.emplace_back();
    }
    return it->second;
  }
  auto [it, added] = fn_of_address_.emplace(addr, uint32_t(fn_names_.size()));
  if (added) {
    fn_names_.push_back(hex32(addr));
    fn_addr_.push_back(0);
    self_.emplace_back();
  }
  return it->second;
}

Profiler::Block& Profiler::block_at(uint32_t addr, uint32_t size) {
  auto it = blocks_.find(addr);
  if (it != blocks_.end() && it->second.end == addr + size) return it->second;
  Block b;
  b.end = addr + size;
  b.fn = function_of(addr);
  uint32_t last = 0, before = 0;
  Bus& bus = m_.bus();
  if (size >= 4 && bus.read_memory(b.end - 4, &last, 4)) {
    if (is_bl(last)) {
      b.exit = Exit::Call;
      b.target = bl_target(b.end - 4, last);
    } else if (is_exception_return(last)) {
      b.exit = Exit::ExceptionReturn;
    } else if (size >= 8 && is_jump(last) && bus.read_memory(b.end - 8, &before, 4) &&
               before == 0xe1a0e00f) {  // mov lr, pc
      b.exit = Exit::Call;
    }
  }
  return blocks_[addr] = b;
}

void Profiler::push(uint32_t fn, uint32_t ret, FrameKind kind) {
  stack_.push_back({fn, ret, kind, total_instr_, total_cycles_});
}

void Profiler::pop() {
  Frame f = stack_.back();
  stack_.pop_back();
  if (stack_.empty()) return;
  Edge& e = edges_[{stack_.back().fn, f.fn}];
  ++e.calls;
  e.inclusive.instr += total_instr_ - f.instr0;
  e.inclusive.cycles += total_cycles_ - f.cycles0;
}

void Profiler::on_block(uint32_t addr, uint32_t size) {
  uint64_t instr = m_.cpu().instructions();
  Time now = m_.now();
  Time slept = std::min(idle_time_ + (idle_since_ != TIME_MAX ? now - idle_since_ : 0),
                        now - last_time_);
  idle_time_ = 0;
  if (idle_since_ != TIME_MAX) idle_since_ = now;
  Time ct = m_.cycle_time();
  uint64_t d_instr = instr - last_instr_;
  uint64_t d_cycles = (now - last_time_ - slept) / ct;
  last_instr_ = instr;
  last_time_ = now;

  Block& b = block_at(addr, size);
  ++b.runs;
  // Where this block stands in the calls.
  const Block* p = prev_;
  bool done = false;
  if (stack_.empty()) {
    push(b.fn, 0, FrameKind::Root);
    done = true;
  }
  if (!done && p && p->exit == Exit::Call && (p->target == 0 || p->target == addr)) {
    push(b.fn, p->end, FrameKind::Call);
    done = true;
  }
  if (!done) {
    for (size_t i = stack_.size(); i-- > 1;)
      if (stack_[i].kind == FrameKind::Call && stack_[i].ret == addr) {
        while (stack_.size() > i) pop();
        break;
      }
  }
  if (!done && p && p->exit == Exit::ExceptionReturn) {
    for (size_t i = stack_.size(); i-- > 1;)
      if (stack_[i].kind == FrameKind::Interrupt) {
        while (stack_.size() > i) pop();
        break;
      }
  }
  if (!done && b.fn == boot_rom_fn_ && p && p->fn != boot_rom_fn_) {
    push(b.fn, 0, FrameKind::Interrupt);
    done = true;
  }
  if (!done && b.fn != stack_.back().fn) {
    // Back in a function further down (returned by a jump), or a jump on.
    size_t i = stack_.size() - 1;
    while (i > 0 && stack_[i].fn != b.fn) --i;
    if (stack_[i].fn == b.fn && i > 0) {
      while (stack_.size() > i + 1) pop();
    } else if (stack_[0].fn == b.fn) {
      while (stack_.size() > 1) pop();
    } else {
      push(b.fn, 0, FrameKind::Jump);
    }
  }
  // The sleep first, called from the function that went idle.
  if (slept) {
    uint64_t c = slept / ct;
    push(idle_fn_, 0, FrameKind::Jump);
    self_[idle_fn_].cycles += c;
    total_cycles_ += c;
    pop();
  }
  self_[stack_.back().fn].instr += d_instr;
  self_[stack_.back().fn].cycles += d_cycles;
  total_instr_ += d_instr;
  total_cycles_ += d_cycles;
  prev_ = &b;
}

std::map<uint32_t, Profiler::BlockRuns> Profiler::block_runs() const {
  std::map<uint32_t, BlockRuns> out;
  for (auto& [addr, b] : blocks_) out[addr] = {b.end, b.runs};
  return out;
}

std::string Profiler::callgrind(const std::string& command) const {
  // The calls still on the stack count up to now, as if they returned.
  std::map<std::pair<uint32_t, uint32_t>, Edge> edges = edges_;
  for (size_t i = 1; i < stack_.size(); ++i) {
    Edge& e = edges[{stack_[i - 1].fn, stack_[i].fn}];
    ++e.calls;
    e.inclusive.instr += total_instr_ - stack_[i].instr0;
    e.inclusive.cycles += total_cycles_ - stack_[i].cycles0;
  }
  std::string out;
  char buf[128];
  out += "# callgrind format\nversion: 1\ncreator: zorl-sim\n";
  out += "cmd: " + command + "\n";
  out += "positions: line\nevents: Instr Cycles\n";
  std::snprintf(buf, sizeof buf, "summary: %llu %llu\n\n", (unsigned long long)total_instr_,
                (unsigned long long)total_cycles_);
  out += buf;
  // Each function's source file and line, from the image's debugging
  // information; "???" (the format's unknown file) where there is none.
  std::map<uint32_t, SourceLine> decls;
  if (m_.symbols()) decls = function_lines(m_.symbols()->path);
  std::vector<std::string> files;
  std::vector<uint32_t> fn_file(fn_names_.size()), fn_line(fn_names_.size());
  for (uint32_t f = 0; f < fn_names_.size(); ++f) {
    auto d = fn_addr_[f] ? decls.find(fn_addr_[f]) : decls.end();
    std::string file = d == decls.end() ? "???" : d->second.file;
    fn_line[f] = d == decls.end() ? 0 : d->second.line;
    auto at = std::find(files.begin(), files.end(), file);
    fn_file[f] = uint32_t(at - files.begin());
    if (at == files.end()) files.push_back(file);
  }
  std::vector<bool> named(fn_names_.size()), file_named(files.size());
  auto name = [&](uint32_t f) {
    std::string id = "(" + std::to_string(f + 1) + ")";
    if (named[f]) return id;
    named[f] = true;
    return id + " " + fn_names_[f];
  };
  auto file = [&](uint32_t f) {
    uint32_t i = fn_file[f];
    std::string id = "(" + std::to_string(i + 1) + ")";
    if (file_named[i]) return id;
    file_named[i] = true;
    return id + " " + files[i];
  };
  for (uint32_t f = 0; f < fn_names_.size(); ++f) {
    bool has_calls = false;
    for (auto& [k, e] : edges)
      if (k.first == f) has_calls = true;
    if (!self_[f].instr && !self_[f].cycles && !has_calls) continue;
    out += "\nfl=" + file(f) + "\nfn=" + name(f) + "\n";
    std::snprintf(buf, sizeof buf, "%u %llu %llu\n", fn_line[f], (unsigned long long)self_[f].instr,
                  (unsigned long long)self_[f].cycles);
    out += buf;
    for (auto& [k, e] : edges) {
      if (k.first != f) continue;
      out += "cfl=" + file(k.second) + "\ncfn=" + name(k.second) + "\n";
      std::snprintf(buf, sizeof buf, "calls=%llu %u\n%u %llu %llu\n", (unsigned long long)e.calls,
                    fn_line[k.second], fn_line[f], (unsigned long long)e.inclusive.instr,
                    (unsigned long long)e.inclusive.cycles);
      out += buf;
    }
  }
  return out;
}

std::string Profiler::write(const std::string& path, const std::string& command) const {
  std::string text = callgrind(command);
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return "cannot write " + path + ": " + std::strerror(errno);
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  ok = (std::fclose(f) == 0) && ok;
  return ok ? std::string() : "writing " + path + " failed: " + std::strerror(errno);
}

}  // namespace zorl
