#include "terminal.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

namespace zorl {

namespace {

struct RawMode {
  termios saved{};
  bool ok = false;
  RawMode() {
    if (tcgetattr(0, &saved) == 0) {
      termios raw = saved;
      raw.c_lflag &= ~tcflag_t(ICANON | ECHO);
      raw.c_cc[VMIN] = 0;
      raw.c_cc[VTIME] = 0;
      ok = tcsetattr(0, TCSANOW, &raw) == 0;
    }
  }
  ~RawMode() {
    if (ok) tcsetattr(0, TCSANOW, &saved);
  }
};

}  // namespace

TerminalUi::TerminalUi(Harness& h, bool realtime) : h_(h), realtime_(realtime) {}

void TerminalUi::status_line(const std::string& text) {
  if (!at_line_start_) std::fputs("\r\n", stdout);
  std::printf("\x1b[2m[%s] %s\x1b[0m\r\n", format_time(h_.now()).c_str(), text.c_str());
  at_line_start_ = true;
  std::fflush(stdout);
}

void TerminalUi::print_legend() {
  std::printf(
      "\x1b[1mZorl on the simulated S3CEV40 board\x1b[0m\r\n"
      "  Ctrl-Q quits. Everything else you type goes to serial port 0.\r\n\r\n");
  std::fflush(stdout);
}

void TerminalUi::handle_key(int c) {
  if (c == 0x11) {  // Ctrl-Q
    quit_ = true;
    return;
  }
  h_.uart_send(std::string(1, char(c)));
}

int TerminalUi::run(const std::optional<std::string>& until) {
  RawMode raw;
  print_legend();
  Machine& m = h_.machine();
  h_.board().uart0.on_byte([this](uint8_t b) {
    std::fputc(b, stdout);
    at_line_start_ = b == '\n';
    std::fflush(stdout);
  });
  m.trace().subscribe([this](const TraceEvent& e) {
    if (e.type == "led")
      status_line("LED " + e.get_str("led") + (e.get_int("on") ? " on" : " off"));
    else if (e.type == "segs")
      status_line("7-segment display: " + e.get_str("glyph"));
    else if (e.type == "warning")
      status_line("warning: " + e.get_str("message") + " [" + e.get_str("func") + "]");
    else if (e.type == "fatal")
      status_line("fatal-error stop: " + e.get_str("message"));
    else if (e.type == "halt" || e.type == "reset")
      status_line(e.type + ": " + e.get_str("reason"));
  });

  Time limit = TIME_MAX;
  bool stop_on_exit = true;
  if (until && *until != "exit") {
    limit = *parse_duration(*until);
    stop_on_exit = false;
  }
  auto wall0 = std::chrono::steady_clock::now();
  Time virt0 = m.now();
  constexpr Time STEP = 10 * MS;
  while (!quit_ && m.now() < limit) {
    pollfd pfd{0, POLLIN, 0};
    while (poll(&pfd, 1, 0) > 0 && (pfd.revents & POLLIN)) {
      unsigned char c;
      if (read(0, &c, 1) != 1) break;
      handle_key(c);
    }
    RunResult r = h_.run_for(std::min(STEP, limit - m.now()));
    if (r.reason == StopReason::Returned && stop_on_exit) {
      status_line("main returned");
      break;
    }
    if (r.reason == StopReason::Halted) break;
    if (realtime_) {
      auto target = wall0 + std::chrono::microseconds((m.now() - virt0) / US);
      std::this_thread::sleep_until(target);
    }
  }
  std::fputs("\r\n", stdout);
  return (h_.fatal() || h_.halted()) ? 3 : 0;
}

}  // namespace zorl
