// zorl-sim: runs the firmware image on the simulated S3CEV40 board.
//
//   zorl-sim [options] [ELF]
//
// Exit status: 0 the run ended as asked, 1 a scenario step failed, 2 bad
// usage or unreadable input, 3 the firmware hit the fatal-error stop (or the
// board could not go on: a runaway program, a watchdog reset), 128 + the
// signal when SIGTERM, SIGINT, SIGHUP or SIGPIPE stopped a headless run.
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <cerrno>
#include <optional>
#include <set>
#include <string>

#include "core/access_trace.h"
#include "core/files.h"
#include "debug/gdb_stub.h"

#include "harness/audio_io.h"
#include "harness/chip_inputs.h"
#include "harness/harness.h"
#include "harness/logic_analyser.h"
#include "harness/coverage.h"
#include "harness/profiler.h"
#include "harness/report.h"
#include "harness/scenario.h"
#include "ui/terminal.h"
#include "ui/web/web.h"

using namespace zorl;

namespace {

const char* USAGE =
    "usage: zorl-sim [options] [ELF]\n"
    "Runs the firmware image ELF (default: the build's zorl.elf) on the simulated board.\n"
    "  --headless            no interactive front end: serial port 0 to standard output\n"
    "  --scenario FILE       run the steps of a scenario file, then stop\n"
    "  --trace FILE          write every board event to FILE as JSON Lines\n"
    "  --trace-access BLOCK[,BLOCK...]|all\n"
    "                        with --trace: every access to those blocks' registers too\n"
    "                        (register, read or write, value, changed fields, PC, function)\n"
    "  --profile FILE        write the run's cost per function (instructions and cycles,\n"
    "                        self and inclusive, with the calls) in the callgrind format\n"
    "  --coverage FILE       write the firmware's line coverage (lcov tracefile format)\n"
    "  --vcd FILE            write the board's pins and lines over time to FILE as a Value\n"
    "                        Change Dump (UART, L3, IIS, keypad, EINT pins, LEDs, 7-segment)\n"
    "  --vcd-signals LIST    the signals (names or groups, such as uart0,iis.lrck; all);\n"
    "                        default every one but iis.codeclk\n"
    "  --vcd-from T, --vcd-to T\n"
    "                        only the part of the run from T to T (virtual time)\n"
    "  --vcd-limit MB        write no VCD larger than this (default 100)\n"
    "  --media MANIFEST      media to place in SDRAM (default: the build's set)\n"
    "  --no-media            start with no media loaded\n"
    "  --until exit|DURATION stop when main returns, or after DURATION of virtual time\n"
    "                        (not with --scenario, whose steps decide); after --load-state,\n"
    "                        DURATION is the instant on the board's clock to run to\n"
    "  --save-state FILE     at the end of the run, write the whole board to FILE (a snapshot,\n"
    "                        see docs/snapshots.md)\n"
    "  --load-state FILE     start from the snapshot FILE instead of power-on (the same image\n"
    "                        and --cpi; a scenario's `at` steps then come after its time)\n"
    "  --gdb-history MB      with --gdb: memory for reverse execution's snapshots (default 256;\n"
    "                        0: no reverse execution)\n"
    "  --gdb-history-every T with --gdb: a snapshot every T of virtual time (default 500ms)\n"
    "  --speed realtime|max  pace virtual time to the wall clock, or run flat out\n"
    "  --audio-out FILE.wav  write everything the codec plays to FILE.wav\n"
    "  --audio-in FILE.wav   the codec's input: FILE.wav, from its start at every recording\n"
    "  --audio-in2 FILE.wav  the codec's input 2 (line-in; input 1 is the microphone), the same way\n"
    "  --serial BAUD[-FMT][-rtscts]\n"
    "                        serial port 0's terminal settings (default 115200-8N1; FMT as 7E1);\n"
    "                        -rtscts: it sends only while the chip's nRTS0 is asserted\n"
    "  --rtc TIME|now        the real-time clock's time at power-on: YYYY-MM-DD[THH:MM[:SS]]\n"
    "                        (default 2001-01-01T00:00:00), or the host's local time\n"
    "  --adc CH=CODE         the A/D converter's input AIN<CH> (0..7) carries CODE (0..1023);\n"
    "                        may be given once per channel (default: 0 on every input)\n"
    "  --boot-rom FILE       the boot ROM image (default: the one built in)\n"
    "  --timing cycles|flat|exact\n"
    "                        how the core's time is counted: cycles (the default) charges the\n"
    "                        ARM7TDMI's cycles and the memory bus's for each instruction and\n"
    "                        access; flat charges --cpi cycles per instruction; exact is cycles\n"
    "                        worked out instruction by instruction (a slow reference)\n"
    "  --cpi N               with --timing flat (which it implies): cycles per instruction\n"
    "                        (default 2)\n"
    "  --no-fast-forward     execute busy-wait spins, idle and delay loops instead of skipping\n"
    "                        them (the run is the same, only slower)\n"
    "  --no-alignment-check  do not watch SDRAM accesses for unaligned words (faster; an\n"
    "                        unaligned word load then is not rotated as the chip rotates it)\n"
    "  --report DIR          with --scenario: a report of the run in DIR (index.html with\n"
    "                        the steps, screenshots, sound, serial log and LED timeline)\n"
    "  --output DIR          with --scenario: where its screenshots go (default: here)\n"
    "  --bare                run an image without main or the fatal-error stop from its\n"
    "                        entry point (otherwise such an image is refused)\n"
    "  --strict              a hardware-misuse warning fails the run (exit 1), unless the\n"
    "                        scenario expects it with expect-warning\n"
    "  --gdb [ADDR:]PORT     serve GDB's remote protocol (default address 127.0.0.1;\n"
    "                        port 0 picks a free one and prints it)\n"
    "  --gdb-wait            start halted at main's entry until a debugger attaches\n"
    "  --gdb-disconnect resume|end\n"
    "                        when the debugger detaches or goes away (default resume)\n"
    "  --gdb-step-interrupts a single step takes an interrupt that falls due\n"
    "  --gdb-hw-units N      refuse breakpoints and watchpoints that would not fit in N\n"
    "                        EmbeddedICE units, as on the chip (2); default: no limit\n"
    "  --no-load             an empty board (boot ROM only, the chip as after reset) for\n"
    "                        a debugger to load, as on the real board; needs --gdb\n"
    "  --ui terminal|web     the interactive front end: the terminal (the default on a\n"
    "                        terminal), or the board as a local web page\n"
    "  --listen ADDR:PORT    with --ui web: where the page is served (default\n"
    "                        127.0.0.1:8044, or a free port when that one is taken;\n"
    "                        port 0: a free port)\n"
    "  --no-open             with --ui web: do not open the page in the desktop's browser\n"
    "  --help                this text\n";

struct Args {
  std::string elf;
  bool headless = false;
  std::optional<std::string> scenario, trace, media;
  std::optional<std::string> trace_access;  // the blocks whose register accesses are traced
  std::optional<VcdOptions> vcd;             // the logic analyser
  std::optional<std::string> profile;        // the callgrind file
  std::optional<std::string> coverage;       // the lcov tracefile
  bool no_media = false;
  std::optional<std::string> until;
  std::optional<std::string> report, output;
  bool bare = false;
  GdbOptions gdb;
  bool no_load = false;
  std::string speed;
  std::string boot_rom;
  MachineConfig mc;
  std::vector<std::pair<std::string, std::string>> extra;  // options for other parts
  std::optional<std::string> serial;                        // the terminal on serial port 0
  bool serial_flow = false;                                 // ... with hardware flow control
  std::vector<std::pair<std::string, std::string>> chip_inputs;  // --rtc, --adc
  bool strict = false;  // a hardware-misuse warning not expected fails the run
  // The front end: "" (the terminal when there is one), "terminal" or "web".
  std::string ui;
  web::WebUiOptions web;
  bool listen_given = false;
  std::optional<std::string> save_state, load_state;  // snapshot files
};

[[noreturn]] void usage_error(const std::string& why) {
  std::fprintf(stderr, "zorl-sim: %s\n", why.c_str());
  std::exit(2);
}

// The front end's options (--ui, --listen, --no-open); false when `o` is
// not one of them.
template <class Value>
bool parse_ui_option(Args& a, const std::string& o, Value value) {
  if (o == "--ui") {
    a.ui = value("terminal or web");
    if (a.ui != "terminal" && a.ui != "web") usage_error("--ui takes terminal or web");
  } else if (o == "--listen") {
    std::string why;
    a.web.listen = value("ADDR:PORT");
    if (!web::parse_listen(a.web.listen, &why)) usage_error(why);
    a.listen_given = true;
  } else if (o == "--no-open") {
    a.web.open_browser = false;
  } else {
    return false;
  }
  return true;
}

// Refuses a file option that names a directory or a device: the run would
// otherwise go ahead as if the file were empty or missing.
void refuse_non_file(const std::string& option, const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return;  // the reader says what is wrong
  if (S_ISDIR(st.st_mode)) usage_error(option + " " + shown(path, 200) + ": is a directory");
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
    if (option != "--trace" && option != "--audio-out")  // /dev/null is a fine place to write
      usage_error(option + " " + shown(path, 200) + ": is a device, not a file");
}

Args parse(int argc, char** argv) {
  Args a;
  std::set<std::string> seen;
  bool cpi_given = false, timing_given = false;
  for (int i = 1; i < argc; ++i) {
    std::string o = argv[i];
    // A value is never empty, and an option that takes one is given once:
    // a second one would silently win over the first.
    auto value = [&](const char* what) -> std::string {
      if (i + 1 >= argc) usage_error(o + " needs " + what);
      std::string v = argv[++i];
      if (v.empty()) usage_error(o + " needs " + what + ", not an empty string");
      if (o != "--audio-out" && o != "--audio-in" && o != "--audio-in2" && o != "--adc" &&
          !seen.insert(o).second)
        usage_error(o + " given twice");
      return v;
    };
    if (o == "--help" || o == "-h") {
      std::fputs(USAGE, stdout);
      std::exit(0);
    } else if (o == "--headless") a.headless = true;
    else if (o == "--scenario") a.scenario = value("a file");
    else if (o == "--trace") a.trace = value("a file");
    else if (o == "--trace-access") a.trace_access = value("block names or all");
    else if (o == "--profile") a.profile = value("a file");
    else if (o == "--coverage") a.coverage = value("a file");
    else if (o == "--vcd" || o == "--vcd-signals" || o == "--vcd-from" || o == "--vcd-to" ||
             o == "--vcd-limit") {
      if (!a.vcd) a.vcd = VcdOptions{};
      std::string v = value(o == "--vcd"           ? "a file"
                            : o == "--vcd-signals" ? "signal names"
                            : o == "--vcd-limit"   ? "a size in MB"
                                                   : "a time such as 1.5s");
      std::string why;
      if (o == "--vcd") a.vcd->path = v;
      else if (o == "--vcd-signals") a.vcd->signals = v;
      else if (o == "--vcd-limit") {
        char* end = nullptr;
        unsigned long long mb = std::strtoull(v.c_str(), &end, 10);
        if (*end || mb == 0 || mb > 1000000) usage_error("--vcd-limit takes a size in MB");
        a.vcd->limit_bytes = mb << 20;
      } else if (auto t = parse_duration(v, &why)) {
        (o == "--vcd-from" ? a.vcd->from : a.vcd->to) = *t;
      } else {
        usage_error(o + " takes a time such as 1.5s or 200ms: " + why);
      }
    }
    else if (o == "--media") a.media = value("a manifest");
    else if (o == "--no-media") a.no_media = true;
    else if (o == "--until") a.until = value("exit or a duration");
    else if (o == "--report") a.report = value("a folder");
    else if (o == "--output") a.output = value("a folder");
    else if (o == "--bare") a.bare = true;
    else if (o == "--strict") a.strict = true;
    else if (o == "--speed") {
      a.speed = value("realtime or max");
      if (a.speed != "realtime" && a.speed != "max") usage_error("--speed takes realtime or max");
    } else if (o == "--boot-rom") a.boot_rom = value("a file");
    else if (o == "--cpi") {
      std::string v = value("a number");
      char* end = nullptr;
      long n = std::strtol(v.c_str(), &end, 10);
      if (*end || n < 1 || n > 100) usage_error("--cpi takes a number from 1 to 100");
      a.mc.cycles_per_instruction = unsigned(n);
      cpi_given = true;
    } else if (o == "--timing") {
      std::string v = value("cycles, flat or exact");
      if (v == "cycles") a.mc.timing = CoreTiming::Cycles;
      else if (v == "flat") a.mc.timing = CoreTiming::Flat;
      else if (v == "exact") a.mc.timing = CoreTiming::Exact;
      else usage_error("--timing takes cycles, flat or exact");
      timing_given = true;
    } else if (o == "--no-fast-forward") a.mc.fast_forward = false;
    else if (o == "--no-alignment-check") a.mc.check_alignment = false;
    else if (o == "--audio-out" || o == "--audio-in" || o == "--audio-in2")
      a.extra.emplace_back(o, value("a WAV file"));
    else if (o == "--rtc") {
      std::string v = value("a date and time such as 2024-05-17T13:45:00, or now"), why;
      if (!parse_rtc_setting(v, &why)) usage_error("--rtc: " + why);
      a.chip_inputs.emplace_back(o, v);
    } else if (o == "--adc") {
      std::string v = value("CHANNEL=CODE"), why;
      auto eq = v.find('=');
      if (eq == std::string::npos || !parse_adc_setting(v.substr(0, eq), v.substr(eq + 1), &why))
        usage_error("--adc takes CHANNEL=CODE, such as 2=512" + (why.empty() ? "" : ": " + why));
      a.chip_inputs.emplace_back(o, v);
    } else if (o == "--serial") {
      std::string v = value("terminal settings such as 115200-8N1");
      const std::string flow = "-rtscts";
      if (v.size() > flow.size() && v.compare(v.size() - flow.size(), flow.size(), flow) == 0) {
        a.serial_flow = true;
        v.resize(v.size() - flow.size());
      }
      if (!SerialFormat::parse(v))
        usage_error("--serial takes BAUD or BAUD-FORMAT, such as 9600-7E1, and -rtscts after it");
      a.serial = v;
    }
    else if (o == "--no-load") a.no_load = true;
    else if (o == "--save-state") a.save_state = value("a file");
    else if (o == "--load-state") a.load_state = value("a snapshot file");
    else if ([&] {
               try {
                 return a.gdb.parse(o, [&](const char* what) { return value(what); });
               } catch (const InputError& e) {
                 usage_error(e.what());
               }
             }()) {
    }
    else if (parse_ui_option(a, o, value)) continue;
    else if (!o.empty() && o[0] == '-') usage_error("unknown option " + shown(o) + " (see --help)");
    else if (o.empty()) usage_error("an empty image name (give the ELF file, or nothing for the default)");
    else if (a.elf.empty()) a.elf = o;
    else usage_error("more than one image given: " + shown(a.elf, 200) + " and " + shown(o, 200));
  }
  if (a.report && !a.scenario) usage_error("--report needs a --scenario to report on");
  // A rate per instruction is the flat timing's.
  if (cpi_given && !timing_given) a.mc.timing = CoreTiming::Flat;
  if (cpi_given && a.mc.timing != CoreTiming::Flat)
    usage_error("--cpi goes with --timing flat: the other timings count each instruction's cycles");
  if (a.vcd && a.vcd->path.empty()) usage_error("--vcd-signals, --vcd-from, --vcd-to and --vcd-limit need --vcd FILE");
  if (a.vcd && a.vcd->to <= a.vcd->from) usage_error("--vcd-to must come after --vcd-from");
  if ((a.profile || a.coverage) && a.ui == "web")
    usage_error("--profile and --coverage work with the terminal or headless runs, not with --ui web yet");
  if (a.vcd && a.ui == "web")
    usage_error("--vcd works with the terminal or headless runs, not with --ui web yet");
  if (a.trace_access && !a.trace)
    usage_error("--trace-access needs --trace FILE, the trace its events go to");
  if (a.trace_access && a.ui == "web")
    usage_error("--trace-access works with the terminal or headless runs, not with --ui web yet");
  if (a.no_load && !a.gdb.enabled())
    usage_error("--no-load needs --gdb: an empty board runs only what a debugger loads");
  if (a.no_load) a.gdb.wait = true;  // nothing to run until the debugger has loaded it
  if (a.output && !a.scenario) usage_error("--output needs a --scenario whose outputs it holds");
  if (a.until && a.scenario)
    usage_error("--until has no say in a --scenario run, whose steps decide how long it goes "
                "(end the scenario with 'wait 5s' or 'wait-exit')");
  if (a.output && a.report) usage_error("--output and --report both say where outputs go: give one");
  if (a.media && a.no_media) usage_error("--media and --no-media contradict each other");
  if ((a.save_state || a.load_state) && a.ui == "web")
    usage_error("--save-state and --load-state work with the terminal or headless runs; the web "
                "board saves and restores from its page");
  if (a.load_state && a.no_load) usage_error("--load-state and --no-load contradict each other");
  if (a.load_state) refuse_non_file("--load-state", *a.load_state);
  if (a.save_state) refuse_non_file("--save-state", *a.save_state);
  std::string why;
  if (a.until && *a.until != "exit" && !parse_duration(*a.until, &why))
    usage_error("--until takes 'exit' or a duration like 10s or 500ms, not '" + shown(*a.until) +
                "': " + why);
  if (!a.elf.empty()) refuse_non_file("the image", a.elf);
  if (!a.boot_rom.empty()) refuse_non_file("--boot-rom", a.boot_rom);
  if (a.scenario) refuse_non_file("--scenario", *a.scenario);
  if (a.media) refuse_non_file("--media", *a.media);
  if (a.trace) refuse_non_file("--trace", *a.trace);
  if (a.vcd) refuse_non_file("--vcd", a.vcd->path);
  if (a.profile) refuse_non_file("--profile", *a.profile);
  if (a.coverage) refuse_non_file("--coverage", *a.coverage);
  for (auto& [opt, path] : a.extra) refuse_non_file(opt, path);
  if (a.output) {
    struct stat st;
    if (::stat(a.output->c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
      usage_error("--output " + shown(*a.output, 200) + ": is not a folder");
  }
  return a;
}

// Every output of a run: a failed write ends the run with a non-zero
// status and a one-line reason, never silently.
struct Outputs {
  std::FILE* trace = nullptr;
  std::string trace_path;
  std::string trace_error;  // the first failure

  void write_trace(const std::string& line) {
    if (!trace || !trace_error.empty()) return;
    if (std::fputs(line.c_str(), trace) < 0 || std::fputc('\n', trace) == EOF)
      trace_error = std::strerror(errno);
  }
  // Closes the trace; "" or the reason it failed.
  std::string close_trace() {
    if (!trace) return {};
    if (std::fflush(trace) != 0 && trace_error.empty()) trace_error = std::strerror(errno);
    if (std::fclose(trace) != 0 && trace_error.empty()) trace_error = std::strerror(errno);
    trace = nullptr;
    return trace_error.empty() ? std::string() : "writing the trace " + trace_path + " failed: " + trace_error;
  }
};

// --- a headless run stopped by a signal ----------------------------------------------

// The handler only notes the signal; the run loop sees it between slices
// (Machine::set_interrupt) and the run ends as at any other end, with its
// outputs complete: the WAV file's header, the trace's last line, the report.
volatile std::sig_atomic_t g_stop_signal = 0;

// The first one counts: a SIGPIPE while the outputs are finished says
// nothing new.
void note_stop_signal(int sig) {
  if (!g_stop_signal) g_stop_signal = sig;
}

// SIGPIPE among them: standard output closed by its reader must not end
// the process before the other outputs are finished.
constexpr int STOP_SIGNALS[] = {SIGTERM, SIGINT, SIGHUP, SIGPIPE};

const char* signal_name(int sig) {
  switch (sig) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    case SIGHUP: return "SIGHUP";
    case SIGPIPE: return "SIGPIPE";
    default: return "a signal";
  }
}

void catch_stop_signals() {
  struct sigaction sa{};
  sa.sa_handler = note_stop_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;  // a write the signal lands in goes on
  for (int sig : STOP_SIGNALS) {
    struct sigaction old{};
    // A signal the caller had ignored (nohup, a background job's SIGINT)
    // stays ignored.
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaction(sig, &sa, nullptr);
  }
}

void print_warning_summary(Machine& m) {
  for (const std::string& line : m.context().warning_summary())
    std::fprintf(stderr, "[%s] warning: %s\n", format_time(m.now()).c_str(), line.c_str());
}

int run(const Args& a) {
  bool interactive = !a.headless && !a.scenario && isatty(0) && isatty(1);
  bool web_board = a.ui == "web" && !a.headless && !a.scenario;
  // The front ends handle signals their own way.
  if (!interactive && !web_board) catch_stop_signals();

  HarnessOptions ho;
  ho.elf = a.elf;
  ho.boot_rom = a.boot_rom;
  ho.machine = a.mc;
  ho.record_events = false;
  ho.bare = a.bare;
  ho.load = !a.no_load;
  if (a.media) ho.media = a.media;
  else if (!a.no_media) {
    std::string def = default_media_manifest();
    if (std::ifstream(def)) ho.media = def;
  }

  std::unique_ptr<Harness> h;
  std::vector<ScenarioStep> steps;
  std::unique_ptr<Report> report;
  try {
    // The scenario first: a bad file is refused before the board is built.
    if (a.scenario) steps = parse_scenario(*a.scenario);
    h = std::make_unique<Harness>(ho);
    if (a.report) report = std::make_unique<Report>(*h, *a.report);
    if (a.output && ::mkdir(a.output->c_str(), 0777) != 0 && errno != EEXIST)
      throw InputError("--output " + *a.output + ": cannot create: " + std::strerror(errno));
    // Where the steps write, once their folder is there: a screenshot that
    // cannot be written is refused now, not after the run up to it.
    check_scenario_outputs(steps, report ? report->dir() : a.output.value_or(""));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zorl-sim: %s\n", e.what());
    return 2;
  }
  Machine& m = h->machine();
  if (!interactive && !web_board) m.set_interrupt(&g_stop_signal);

  // The GDB stub: the board stops where the debugger says.
  std::unique_ptr<GdbStub> gdb;
  if (a.gdb.enabled()) {
    try {
      gdb = std::make_unique<GdbStub>(m, a.gdb);
    } catch (const InputError& e) {
      std::fprintf(stderr, "zorl-sim: %s\n", e.what());
      return 2;
    }
  }

  Outputs out;
  if (a.trace) {
    out.trace = std::fopen(a.trace->c_str(), "w");
    out.trace_path = *a.trace;
    if (!out.trace) {
      std::fprintf(stderr, "zorl-sim: cannot write trace file %s: %s\n", a.trace->c_str(),
                   std::strerror(errno));
      return 2;
    }
    m.trace().subscribe([&out](const TraceEvent& e) { out.write_trace(e.to_json()); });
  }
  std::unique_ptr<AccessTrace> access_trace;
  if (a.trace_access) {
    try {
      access_trace = std::make_unique<AccessTrace>(m.context(), m.bus(), *a.trace_access);
    } catch (const InputError& e) {
      std::fprintf(stderr, "zorl-sim: --trace-access: %s\n", e.what());
      return 2;
    }
  }

  if (a.serial) h->set_serial_format(*SerialFormat::parse(*a.serial));
  h->board().hw().serial0.set_flow_control(a.serial_flow);

  std::unique_ptr<Profiler> profiler;
  if (a.profile || a.coverage) profiler = std::make_unique<Profiler>(m);
  std::unique_ptr<LogicAnalyser> analyser;
  if (a.vcd) {
    try {
      analyser = std::make_unique<LogicAnalyser>(*h, *a.vcd);
    } catch (const InputError& e) {
      std::fprintf(stderr, "zorl-sim: --vcd-signals: %s\n", e.what());
      return 2;
    }
  }

  std::string audio_error;
  if (!apply_chip_input_options(*h, a.chip_inputs, &audio_error)) {
    std::fprintf(stderr, "zorl-sim: %s\n", audio_error.c_str());
    return 2;
  }
  if (!apply_audio_options(*h, a.extra, &audio_error)) {
    std::fprintf(stderr, "zorl-sim: %s\n", audio_error.c_str());
    return 2;
  }
  if (a.load_state) {
    try {
      h->load_state_file(*a.load_state);
    } catch (const InputError& e) {
      std::fprintf(stderr, "zorl-sim: --load-state %s\n", e.what());
      return 2;
    }
    if (a.until && *a.until != "exit" && *parse_duration(*a.until) < m.now()) {
      std::fprintf(stderr, "zorl-sim: --until %s is before the snapshot's time, %s\n",
                   a.until->c_str(), format_time(m.now()).c_str());
      return 2;
    }
  }

  int status = 0;
  std::string stopped_in;  // the scenario step a signal stopped, as FILE:LINE
  // What went wrong with an output, at the end of the run.
  auto finish = [&](int st, bool terminal_gone = false) {
    std::fflush(stdout);
    std::vector<std::string> failures;
    if (!finish_audio_out(*h, &audio_error)) failures.push_back("--audio-out: " + audio_error);
    if (std::string e = out.close_trace(); !e.empty()) failures.push_back(e);
    if (analyser)
      if (std::string e = analyser->write(); !e.empty()) failures.push_back("--vcd: " + e);
    std::string what = (a.elf.empty() ? std::string("zorl.elf") : a.elf) +
                       (a.scenario ? " --scenario " + *a.scenario : std::string());
    if (a.profile)
      if (std::string e = profiler->write(*a.profile, what); !e.empty())
        failures.push_back("--profile: " + e);
    if (a.coverage) {
      try {
        const ElfImage* img = m.symbols();
        if (!img) throw InputError("the run has no image to cover");
        std::string name = a.scenario ? *a.scenario : img->path;
        name = name.substr(name.find_last_of('/') + 1);
        for (char& c : name)
          if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        std::string text = lcov_tracefile(img->path, *img, profiler->block_runs(), name);
        std::ofstream f(*a.coverage, std::ios::binary);
        f << text;
        f.close();
        if (!f) throw InputError("cannot write " + *a.coverage);
      } catch (const InputError& e) {
        failures.push_back(std::string("--coverage: ") + e.what());
      }
    }
    int sig = g_stop_signal;
    // Once the terminal has gone away, its output is lost by the user's
    // choice, not by a fault; so is standard output once its reader has.
    if (terminal_gone) std::fprintf(stderr, "zorl-sim: the terminal went away; the run ended\n");
    else if ((std::fflush(stdout) != 0 || std::ferror(stdout)) && sig != SIGPIPE)
      failures.push_back("writing the serial output to standard output failed");
    print_warning_summary(m);
    for (auto& f : failures) std::fprintf(stderr, "zorl-sim: %s\n", f.c_str());
    if (!failures.empty() && st == 0) st = 2;
    if (sig) {
      std::string during = stopped_in.empty() ? "" : ", during " + stopped_in;
      std::fprintf(stderr,
                   "zorl-sim: stopped by %s at %s of virtual time%s; the outputs hold the run "
                   "up to there\n",
                   signal_name(sig), format_time(m.now()).c_str(), during.c_str());
      st = 128 + sig;
    }
    return st;
  };

  // The web board: the simulation runs here, the page's server beside it.
  if (web_board) {
    web::WebUiOptions wo = a.web;
    if (!a.listen_given) wo.listen.clear();
    wo.realtime = a.speed != "max";
    if (a.until && *a.until != "exit") wo.until = *parse_duration(*a.until);
    wo.gdb = gdb.get();
    // The board as it was set up first; a reset builds a new one the same way.
    auto first = std::make_shared<std::unique_ptr<Harness>>(std::move(h));
    auto extra = a.extra;
    auto serial = a.serial;
    bool serial_flow = a.serial_flow;
    auto chip_inputs = a.chip_inputs;
    // A page may load another image or media set in place of the command
    // line's (files in the board's own folders).
    web::BoardMaker maker;
    maker.build = [first, ho](const web::BoardSource& src) {
      if (*first) return std::move(*first);
      HarnessOptions o = ho;
      if (!src.elf.empty()) o.elf = src.elf;
      if (src.media_given) o.media = src.media;
      return std::make_unique<Harness>(o);
    };
    maker.setup = [extra, serial, serial_flow, chip_inputs](Harness& fresh) {
      if (serial) fresh.set_serial_format(*SerialFormat::parse(*serial));
      fresh.board().hw().serial0.set_flow_control(serial_flow);
      std::string why;
      if (!apply_chip_input_options(fresh, chip_inputs, &why))
        std::fprintf(stderr, "zorl-sim: %s\n", why.c_str());
      if (!apply_audio_options(fresh, extra, &why)) std::fprintf(stderr, "zorl-sim: %s\n", why.c_str());
    };
    int rc = web::run_web_ui(std::move(maker), wo);
    if (std::string e = out.close_trace(); !e.empty()) {
      std::fprintf(stderr, "zorl-sim: %s\n", e.c_str());
      if (rc == 0) rc = 2;
    }
    if (gdb) rc = gdb->finish(rc, false);
    return rc;
  }

  if (interactive) {
    TerminalUi ui(*h, a.speed != "max");
    int rc = ui.run(a.until);
    return finish(rc, ui.input_gone());
  }

  // Headless: serial port 0 as raw bytes on standard output, the simulator's
  // own messages on standard error.
  m.trace().subscribe([](const TraceEvent& e) {
    if (e.type == "serial") {
      if (e.get_int("port") != 0) return;
      int b = int(e.get_int("byte"));
      std::fputc(b, stdout);
      if (b == '\n') std::fflush(stdout);
    } else if (e.type == "warning" || e.type == "halt" || e.type == "reset" || e.type == "fatal")
      std::fprintf(stderr, "[%s] %s: %s%s\n", format_time(e.t).c_str(), e.type.c_str(),
                   e.type == "warning" ? e.get_str("message").c_str()
                   : e.type == "fatal" ? e.get_str("message").c_str()
                                        : e.get_str("reason").c_str(),
                   e.type == "warning" ? (" [" + e.get_str("func") + "]").c_str() : "");
  });

  if (a.scenario) {
    ScenarioContext ctx{*h, a.output.value_or("")};
    ctx.strict = a.strict;
    ScenarioResult r = report ? report->run(ctx, steps) : run_scenario(ctx, steps);
    std::fflush(stdout);
    if (r.stopped && r.steps_run > 0) {
      const ScenarioStep& s = steps[r.steps_run - 1];
      stopped_in = s.file + ":" + std::to_string(s.line);
    } else if (!r.ok) {
      std::fprintf(stderr, "%s\n", r.message.c_str());
      status = 1;
    }
    if (report) {
      try {
        RunFigures f = report->write();
        std::fprintf(stderr, "report: %s/index.html\n%s\n", report->dir().c_str(),
                     f.describe().c_str());
      } catch (const std::exception& e) {
        std::fprintf(stderr, "zorl-sim: %s\n", e.what());
        if (status == 0) status = 2;
      }
    }
  } else {
    // No scenario step looks at the sound played: none is kept (an hour of
    // it would be an hour of memory). --audio-out writes it as it goes.
    audio(*h).played.set_limit(0);
    Time limit = TIME_MAX;
    if (a.until && *a.until != "exit") limit = *parse_duration(*a.until);
    Time fatal_at = TIME_MAX;
    for (;;) {
      Time until = std::min(limit, time_add(m.now(), 100 * MS));
      if (fatal_at != TIME_MAX) until = std::min(until, fatal_at + 1 * SEC);
      RunResult r = h->run_for(until - m.now());
      if (h->fatal() && fatal_at == TIME_MAX) fatal_at = m.now();
      // Once main has returned the board has nothing more to run, whatever
      // duration was asked for.
      if (r.reason == StopReason::Returned || r.reason == StopReason::Halted) break;
      if (fatal_at != TIME_MAX && m.now() >= fatal_at + 1 * SEC) break;
      if (m.now() >= limit) break;
      // An output that can no longer be written ends the run now.
      if (!out.trace_error.empty()) break;
      if (g_stop_signal) break;
    }
  }
  // A board that halted (a runaway program, a watchdog reset) could not go
  // on, whether or not a step was waiting for it.
  if (h->halted() && status != 2) status = 3;
  if (status == 0 && h->fatal()) status = 3;
  // A scenario checks its own warnings; a plain strict run checks them here.
  if (status == 0 && a.strict && !a.scenario && !g_stop_signal) {
    std::string list = h->unexpected_warnings();
    if (!list.empty()) {
      std::fprintf(stderr, "zorl-sim: --strict: hardware-misuse warnings: %s\n", list.c_str());
      status = 1;
    }
  }
  if (h->main_returned())
    std::fprintf(stderr, "[%s] main returned\n", format_time(m.now()).c_str());
  if (a.save_state && !g_stop_signal) {
    try {
      h->save_state_file(*a.save_state);
    } catch (const InputError& e) {
      std::fprintf(stderr, "zorl-sim: --save-state %s\n", e.what());
      if (status == 0) status = 2;
    }
  }
  if (gdb) status = gdb->finish(status, h->fatal());
  return finish(status);
}

}  // namespace

int main(int argc, char** argv) {
  Args a = parse(argc, argv);
  try {
    return run(a);
  } catch (const std::exception& e) {
    // Nothing the simulator meets may end it without a reason; the
    // terminal front end has restored the terminal on the way here.
    std::fprintf(stderr, "zorl-sim: the run could not go on: %s\n", e.what());
    return 3;
  }
}
