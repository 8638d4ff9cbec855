// zorl-sim: runs the firmware image on the simulated S3CEV40 board.
//
//   zorl-sim [options] [ELF]
//
// Exit status: 0 the run ended as asked, 1 a scenario step failed, 2 bad
// usage or unreadable input, 3 the firmware hit the fatal-error stop (or the
// board could not go on: a runaway program, a watchdog reset).
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>

#include "harness/audio_io.h"
#include "harness/harness.h"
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
    "  --media MANIFEST      media to place in SDRAM (default: the build's set)\n"
    "  --no-media            start with no media loaded\n"
    "  --until exit|DURATION stop when main returns, or after DURATION of virtual time\n"
    "  --speed realtime|max  pace virtual time to the wall clock, or run flat out\n"
    "  --audio-out FILE.wav  write everything the codec plays to FILE.wav\n"
    "  --audio-in FILE.wav   the codec's input: FILE.wav, from its start at every recording\n"
    "  --boot-rom FILE       the boot ROM image (default: boot.elf beside ELF)\n"
    "  --cpi N               cycles charged per instruction (default 2)\n"
    "  --no-fast-forward     execute busy-wait spins instead of skipping them\n"
    "  --no-alignment-check  do not watch SDRAM accesses for unaligned words (faster)\n"
    "  --report DIR          with --scenario: a report of the run in DIR (index.html with\n"
    "                        the steps, screenshots, sound, serial log and LED timeline)\n"
    "  --ui terminal|web     the interactive front end: the terminal (the default on a\n"
    "                        terminal), or the board as a local web page\n"
    "  --listen ADDR:PORT    with --ui web: where the page is served (default\n"
    "                        127.0.0.1:8044, or a free port when that one is taken;\n"
    "                        port 0: a free port)\n"
    "  --no-open             with --ui web: do not open the page in the desktop's browser\n"
    "  --help                this text\n";

[[noreturn]] void usage_error(const std::string& why) {
  std::fprintf(stderr, "zorl-sim: %s\n", why.c_str());
  std::exit(2);
}

struct Args {
  std::string elf;
  bool headless = false;
  std::optional<std::string> scenario, trace, media;
  bool no_media = false;
  std::optional<std::string> until;
  std::optional<std::string> report;
  std::string speed;
  std::string boot_rom;
  MachineConfig mc;
  std::vector<std::pair<std::string, std::string>> extra;  // options for other parts
  // The front end: "" (the terminal when there is one), "terminal" or "web".
  std::string ui;
  web::WebUiOptions web;
  bool listen_given = false;
};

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


Args parse(int argc, char** argv) {
  Args a;
  for (int i = 1; i < argc; ++i) {
    std::string o = argv[i];
    auto value = [&](const char* what) -> std::string {
      if (i + 1 >= argc) usage_error(o + " needs " + what);
      return argv[++i];
    };
    if (o == "--help" || o == "-h") {
      std::fputs(USAGE, stdout);
      std::exit(0);
    } else if (o == "--headless") a.headless = true;
    else if (o == "--scenario") a.scenario = value("a file");
    else if (o == "--trace") a.trace = value("a file");
    else if (o == "--media") a.media = value("a manifest");
    else if (o == "--no-media") a.no_media = true;
    else if (o == "--until") a.until = value("exit or a duration");
    else if (o == "--report") a.report = value("a folder");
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
    } else if (o == "--no-fast-forward") a.mc.fast_forward = false;
    else if (o == "--no-alignment-check") a.mc.check_alignment = false;
    else if (o == "--audio-out" || o == "--audio-in") a.extra.emplace_back(o, value("a WAV file"));
    else if (parse_ui_option(a, o, value)) continue;
    else if (!o.empty() && o[0] == '-') usage_error("unknown option " + o + " (see --help)");
    else if (a.elf.empty()) a.elf = o;
    else usage_error("more than one image given: " + a.elf + " and " + o);
  }
  if (a.report && !a.scenario) usage_error("--report needs a --scenario to report on");
  if (a.until && *a.until != "exit" && !parse_duration(*a.until))
    usage_error("--until takes 'exit' or a duration like 10s or 500ms");
  return a;
}

}  // namespace

int main(int argc, char** argv) {
  Args a = parse(argc, argv);
  bool interactive = !a.headless && !a.scenario && isatty(0) && isatty(1);

  HarnessOptions ho;
  ho.elf = a.elf;
  ho.boot_rom = a.boot_rom;
  ho.machine = a.mc;
  ho.record_events = false;
  if (a.media) ho.media = a.media;
  else if (!a.no_media) {
    std::string def = default_media_manifest();
    if (std::ifstream(def)) ho.media = def;
  }

  std::unique_ptr<Harness> h;
  std::vector<ScenarioStep> steps;
  std::unique_ptr<Report> report;
  try {
    h = std::make_unique<Harness>(ho);
    if (a.scenario) steps = parse_scenario(*a.scenario);
    if (a.report) report = std::make_unique<Report>(*h, *a.report);
  } catch (const InputError& e) {
    std::fprintf(stderr, "zorl-sim: %s\n", e.what());
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zorl-sim: %s\n", e.what());
    return 2;
  }
  Machine& m = h->machine();

  std::ofstream trace;
  if (a.trace) {
    trace.open(*a.trace);
    if (!trace) {
      std::fprintf(stderr, "zorl-sim: cannot write trace file %s\n", a.trace->c_str());
      return 2;
    }
    m.trace().subscribe([&trace](const TraceEvent& e) { trace << e.to_json() << '\n'; });
  }

  std::string audio_error;
  if (!apply_audio_options(*h, a.extra, &audio_error)) {
    std::fprintf(stderr, "zorl-sim: %s\n", audio_error.c_str());
    return 2;
  }

  // The web board: the simulation runs here, the page's server beside it.
  if (a.ui == "web" && !a.headless && !a.scenario) {
    if (!a.listen_given) a.web.listen.clear();
    a.web.realtime = a.speed != "max";
    if (a.until && *a.until != "exit") a.web.until = *parse_duration(*a.until);
    // The board as it was set up first; a reset builds a new one the same way.
    auto first = std::make_shared<std::unique_ptr<Harness>>(std::move(h));
    auto extra = a.extra;
    int rc = web::run_web_ui(
        [first, ho, extra]() {
          if (*first) return std::move(*first);
          auto fresh = std::make_unique<Harness>(ho);
          std::string why;
          if (!apply_audio_options(*fresh, extra, &why)) std::fprintf(stderr, "zorl-sim: %s\n", why.c_str());
          return fresh;
        },
        a.web);
    return rc;
  }

  if (interactive) {
    TerminalUi ui(*h, a.speed != "max");
    int rc = ui.run(a.until);
    if (!finish_audio_out(*h, &audio_error)) std::fprintf(stderr, "zorl-sim: %s\n", audio_error.c_str());
    return rc;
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

  int status = 0;
  if (a.scenario) {
    ScenarioContext ctx{*h, {}};
    ScenarioResult r = report ? report->run(ctx, steps) : run_scenario(ctx, steps);
    std::fflush(stdout);
    if (!r.ok) {
      std::fprintf(stderr, "%s\n", r.message.c_str());
      status = 1;
    }
    if (report) {
      try {
        RunFigures f = report->write();
        std::fprintf(stderr, "report: %s/index.html\n%s\n", report->dir().c_str(),
                     f.describe().c_str());
      } catch (const InputError& e) {
        std::fprintf(stderr, "zorl-sim: %s\n", e.what());
        if (status == 0) status = 2;
      }
    }
  } else {
    Time limit = TIME_MAX;
    if (a.until && *a.until != "exit") limit = *parse_duration(*a.until);
    Time fatal_at = TIME_MAX;
    for (;;) {
      Time until = std::min(limit, m.now() + 100 * MS);
      if (fatal_at != TIME_MAX) until = std::min(until, fatal_at + 1 * SEC);
      RunResult r = h->run_for(until - m.now());
      if (h->fatal() && fatal_at == TIME_MAX) fatal_at = m.now();
      // Once main has returned the board has nothing more to run, whatever
      // duration was asked for.
      if (r.reason == StopReason::Returned || r.reason == StopReason::Halted) break;
      if (fatal_at != TIME_MAX && m.now() >= fatal_at + 1 * SEC) break;
      if (m.now() >= limit) break;
    }
  }
  std::fflush(stdout);
  if (!finish_audio_out(*h, &audio_error)) std::fprintf(stderr, "zorl-sim: %s\n", audio_error.c_str());
  if (status == 0 && (h->fatal() || h->halted())) status = 3;
  if (h->main_returned())
    std::fprintf(stderr, "[%s] main returned\n", format_time(m.now()).c_str());
  return status;
}
