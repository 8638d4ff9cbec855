#include "harness.h"

#include <algorithm>
#include <cstring>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "../core/files.h"
#include "coverage.h"
#include "profiler.h"
#include "sound.h"

#ifndef ZORL_DEFAULT_ELF
#define ZORL_DEFAULT_ELF "build/firmware/zorl.elf"
#endif
#ifndef ZORL_DEFAULT_MEDIA
#define ZORL_DEFAULT_MEDIA "build/media/manifest"
#endif

namespace zorl {

std::string default_elf() { return ZORL_DEFAULT_ELF; }
std::string default_media_manifest() { return ZORL_DEFAULT_MEDIA; }

std::optional<std::string> utf8_to_latin1(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = s[i];
    if (c < 0x80) {
      out += char(c);
    } else if (c >= 0xc2 && c <= 0xdf && i + 1 < s.size() &&
               (static_cast<unsigned char>(s[i + 1]) & 0xc0) == 0x80) {
      unsigned cp = ((c & 0x1f) << 6) | (s[i + 1] & 0x3f);
      if (cp > 0xff) return std::nullopt;
      out += char(cp);
      ++i;
    } else {
      return std::nullopt;
    }
  }
  return out;
}

std::string latin1_to_utf8(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (c < 0x80) {
      out += char(c);
    } else {
      out += char(0xc0 | (c >> 6));
      out += char(0x80 | (c & 0x3f));
    }
  }
  return out;
}

Harness::Harness(HarnessOptions opt) : opt_(std::move(opt)) {
  BoardOptions bo;
  bo.elf = opt_.elf.empty() ? default_elf() : opt_.elf;
  bo.boot_rom = opt_.boot_rom;
  bo.media = opt_.media;
  bo.machine = opt_.machine;
  bo.load = opt_.load;
  bo.bare = opt_.bare;
  board_ = std::make_unique<Board>(bo);
  S3cev40& b = board_->hw();
  audio_ = std::make_unique<Audio>(board_->machine().context(), b.chip.iis, b.chip.bdma, b.codec);
  b.codec.set_played_sink(&audio_->played);
  b.chip.iis.set_observer(&audio_->streams);
  board_->machine().trace().subscribe([this](const TraceEvent& e) { observe(e); });
  watch_uncalibrated_delays();
  board_->machine().add_state_part("harness", [this](StateArchive& a) {
    a(main_returned_, delay_warned_, audio_->streams);
    // The input's frames are the file given again; where it stands is state.
    for (auto* feed : {&audio_->feed, &audio_->feed2}) {
      bool had = *feed != nullptr;
      a(had);
      if (had && *feed) (*feed)->state(a);
      else if (had) InputFeed({}, 0, InputCue::Now, 0).state(a);  // this run has none
    }
  });
  if (const char* dir = std::getenv("ZORL_COVERAGE_DIR"); dir && *dir && opt_.load) {
    coverage_dir_ = dir;
    coverage_ = std::make_unique<Profiler>(board_->machine());
  }
}

// sw_delay_ms and sw_delay_s count a loop whose speed timers_init measures;
// before it has run, loop_s is 0 and they return at once, on the board too.
// A program that waits first (the usual first mistake) is told so once,
// charged to the call; a strict run fails on it.
void Harness::watch_uncalibrated_delays() {
  auto loop_s = board_->image().address_of("loop_s");
  if (!loop_s) return;
  for (const char* fn : {"sw_delay_ms", "sw_delay_s"}) {
    auto entry = board_->image().address_of(fn);
    if (!entry) continue;
    machine().watch(*entry, [this, fn, loop_s = *loop_s](uint32_t) {
      if (delay_warned_ || read32(loop_s) != 0) return;
      delay_warned_ = true;
      machine().context().warn_at(
          "delay-uncalibrated",
          std::string(fn) + " before timers_init: the delay loop is not measured yet (loop_s is 0), "
                            "so it returns at once; call timers_init first (keypad_init and "
                            "pbs_init call it)",
          reg(CpuReg::LR), 1);
    });
  }
}

void Harness::write_coverage() {
  const ElfImage* img = machine().symbols();
  if (!img) return;
  static unsigned n = 0;
  std::string path = coverage_dir_ + "/harness-" + std::to_string(::getpid()) + "-" +
                     std::to_string(n++) + ".info";
  try {
    std::string text = lcov_tracefile(img->path, *img, coverage_->block_runs(), "firmware_tests");
    std::ofstream(path, std::ios::binary) << text;
  } catch (const InputError&) {
    // An image without a line table (a test's own) has nothing to cover.
  }
}

// The interface hands its slots over when something looks: what the codec
// made up to now goes out before a save (so that a board loaded from it
// does not hand the same slots over again) and before a load (so that they
// are not lost with the moment the board leaves).
std::vector<uint8_t> Harness::save_state() {
  audio_->iis.sync();
  return board_->save_state_bytes();
}

void Harness::load_state(const uint8_t* data, size_t n) {
  audio_->iis.sync();
  board_->load_state_bytes(data, n);
}

void Harness::save_state_file(const std::string& path) {
  std::vector<uint8_t> bytes;
  try {
    bytes = save_state();
  } catch (const StateError& e) {
    throw InputError(path + ": cannot save the board: " + e.what());
  }
  std::string tmp = path + ".part";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    f.close();
    if (!f) {
      std::remove(tmp.c_str());
      throw InputError(path + ": cannot write the snapshot: " + std::strerror(errno));
    }
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    std::remove(tmp.c_str());
    throw InputError(path + ": cannot write the snapshot: " + std::strerror(errno));
  }
}

void Harness::load_state_file(const std::string& path) {
  uint64_t size = 0;
  std::string why = regular_file_problem(path, MAX_SNAPSHOT_FILE, &size);
  if (!why.empty()) throw InputError(path + ": " + why);
  if (size == 0) throw InputError(path + ": is empty, not a snapshot");
  std::ifstream f(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (f.bad()) throw InputError(path + ": cannot read: " + std::strerror(errno));
  try {
    load_state(bytes.data(), bytes.size());
  } catch (const StateError& e) {
    throw InputError(path + ": " + e.what());
  }
}

namespace {
std::function<void(const std::string&)>& unexpected_hook() {
  static std::function<void(const std::string&)> fn;
  return fn;
}
}  // namespace

void Harness::on_unexpected_warnings(std::function<void(const std::string&)> fn) {
  unexpected_hook() = std::move(fn);
}

std::string Harness::unexpected_warnings() const {
  std::string out;
  for (auto& [category, n] : board_->machine().warning_counts())
    if (n && !expected_.count(category)) {
      auto first = first_warning_.find(category);
      out += (out.empty() ? "" : ", ") + category + " (" + std::to_string(n) + ")" +
             (first != first_warning_.end() ? ": " + first->second : std::string());
    }
  return out;
}

Harness::~Harness() {
  if (coverage_) {
    write_coverage();
    coverage_.reset();
  }
  if (unexpected_hook()) {
    auto u = unexpected_warnings();
    if (!u.empty()) unexpected_hook()(u);
  }
  board_->hw().chip.iis.set_observer(nullptr);
  board_->hw().codec.set_played_sink(nullptr);
  board_->hw().codec.set_output(nullptr);
  board_->hw().codec.set_input(nullptr);
  board_->hw().codec.set_input2(nullptr);
}

// What the harness keeps of the board's event stream.
void Harness::observe(const TraceEvent& e) {
  if (opt_.record_events) events_.push_back(e);
  if (e.type == "warning") first_warning_.emplace(e.get_str("category"), e.get_str("message"));
  if (e.type == "serial") {
    if (e.get_int("port") == 0) serial_ += char(e.get_int("byte"));
  } else if (e.type == "record-start") {
    if (audio_->feed) audio_->feed->recording_started(board_->hw().codec.adc_frames());
    if (audio_->feed2) audio_->feed2->recording_started(board_->hw().codec.adc_frames());
  }
}

// The UARTs' transmitters go on by themselves after the core has stopped
// at the return trap, as on the board: the bytes still in a FIFO or a
// shift register leave in their frame time, and the run ends after them.
void Harness::main_has_returned() {
  if (main_returned_) return;
  main_returned_ = true;
  const S3c44b0x& chip = board_->hw().chip;
  Time left = std::max(chip.uart0.tx_drain_time(), chip.uart1.tx_drain_time());
  if (left > 0) machine().advance_to(time_add(now(), left));
}

RunResult Harness::run_for(Time duration) {
  Machine& m = machine();
  RunResult r = m.run_until(time_add(m.now(), duration));
  if (r.reason == StopReason::Returned && !in_call_) main_has_returned();
  return r;
}

bool Harness::run_until(const std::function<bool()>& cond, Time timeout) {
  Machine& m = machine();
  Time limit = time_add(m.now(), timeout);
  for (;;) {
    RunResult r = m.run_until(limit, cond);
    if (r.reason == StopReason::Condition) return true;
    if (r.reason == StopReason::Returned && !in_call_) {
      main_has_returned();
      return cond();
    }
    if (r.reason != StopReason::Stopped || m.interrupted()) return cond();
  }
}

bool Harness::run_until_exit(Time timeout) {
  if (main_returned_) return true;
  run_until([this] { return main_returned_; }, timeout);
  return main_returned_;
}

bool Harness::wait_serial(std::string_view text, Time timeout) {
  std::string t(text);
  return run_until([this, t] { return serial_.find(t) != std::string::npos; }, timeout);
}

uint32_t Harness::symbol(std::string_view name) const {
  auto a = board_->image().address_of(name);
  if (!a) throw HarnessError("no symbol '" + std::string(name) + "' in the firmware image");
  return *a;
}

bool Harness::has_symbol(std::string_view name) const {
  return board_->image().address_of(name).has_value();
}

uint32_t Harness::call(std::string_view fn, std::vector<uint32_t> args, Time timeout) {
  Machine& m = machine();
  uint32_t addr = symbol(fn);
  static constexpr CpuReg SAVED[] = {
      CpuReg::R0, CpuReg::R1, CpuReg::R2,  CpuReg::R3,  CpuReg::R4,  CpuReg::R5,
      CpuReg::R6, CpuReg::R7, CpuReg::R8,  CpuReg::R9,  CpuReg::R10, CpuReg::R11,
      CpuReg::R12, CpuReg::SP, CpuReg::LR, CpuReg::PC};
  uint32_t saved_cpsr = m.cpsr();
  uint32_t saved[16];
  for (int i = 0; i < 16; ++i) saved[i] = m.reg(SAVED[i]);
  bool was_returned = main_returned_;

  uint32_t sp = saved[13];
  if (args.size() > 4) {
    size_t extra = args.size() - 4;
    sp = (sp - uint32_t(4 * extra)) & ~7u;
    for (size_t i = 0; i < extra; ++i) m.write(sp + uint32_t(4 * i), args[4 + i], 4);
  } else {
    sp &= ~7u;
  }
  for (size_t i = 0; i < 4 && i < args.size(); ++i) m.set_reg(CpuReg(i), args[i]);
  m.set_reg(CpuReg::SP, sp);
  m.set_reg(CpuReg::LR, board_->return_trap());
  m.set_reg(CpuReg::PC, addr);

  in_call_ = true;
  Time limit = time_add(m.now(), timeout);
  RunResult r{StopReason::Limit, {}};
  bool fatal_before = fatal();
  for (;;) {
    // A call that ends in the fatal-error stop will never return.
    r = m.run_until(limit, [&] { return fatal() && !fatal_before; });
    if (r.reason != StopReason::Stopped || m.interrupted()) break;
  }
  in_call_ = false;
  main_returned_ = was_returned;
  if (r.reason != StopReason::Returned) {
    std::string why = r.reason == StopReason::Limit       ? "did not return within " + format_time(timeout)
                      : r.reason == StopReason::Condition ? std::string("did not return")
                                                          : "stopped: " + r.detail;
    if (fatal()) why += " (fatal error: " + fatal_message() + ")";
    throw HarnessError("call of " + std::string(fn) + " " + why);
  }
  uint32_t result = m.reg(CpuReg::R0);
  last_call_cpsr_ = m.cpsr();
  last_call_sp_ = m.reg(CpuReg::SP);
  m.set_reg(CpuReg::CPSR, saved_cpsr);
  for (int i = 0; i < 16; ++i) m.set_reg(SAVED[i], saved[i]);
  return result;
}

uint32_t Harness::stage(const void* data, size_t n) {
  uint32_t a = (scratch_next_ + 3) & ~3u;
  if (a + n > SCRATCH_BASE + SCRATCH_SIZE) a = SCRATCH_BASE;  // wrap: old staging is stale
  if (a + n > SCRATCH_BASE + SCRATCH_SIZE) throw HarnessError("staged data too large");
  machine().write_bytes(a, data, n);
  scratch_next_ = a + uint32_t(n);
  return a;
}

uint32_t Harness::stage_string(std::string_view s) {
  std::string z(s);
  return stage(z.c_str(), z.size() + 1);
}

uint32_t Harness::stage_zeros(size_t n) {
  std::vector<uint8_t> z(n, 0);
  return stage(z.data(), n);
}

std::vector<uint8_t> Harness::read_bytes(uint32_t a, size_t n) {
  std::vector<uint8_t> out(n);
  machine().read_bytes(a, out.data(), n);
  return out;
}

std::string Harness::read_cstring(uint32_t a, size_t max) {
  std::string out;
  for (size_t i = 0; i < max; ++i) {
    char c = char(machine().peek(a + uint32_t(i), 1));
    if (!c) break;
    out += c;
  }
  return out;
}

void Harness::uart_send(std::string_view bytes) {
  board_->hw().serial0.send(std::string(bytes));
}

std::vector<TraceEvent> Harness::events_of(std::string_view type) const {
  std::vector<TraceEvent> out;
  for (auto& e : events_)
    if (e.type == type) out.push_back(e);
  return out;
}

}  // namespace zorl
