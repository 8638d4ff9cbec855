#include "terminal.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <iterator>
#include <cstdio>
#include <cstring>

#include "harness/screen.h"
#include "screenview.h"
#include "pacer.h"

namespace zorl {

namespace {

// The terminal's settings from before the front end made it raw, for the
// signal handlers: whatever ends the program, the terminal gets its echo
// and line editing back.
termios g_saved{};
volatile sig_atomic_t g_raw = 0;
volatile sig_atomic_t g_signal = 0;  // a signal asking the front end to end

void restore_terminal() {
  if (g_raw) tcsetattr(0, TCSANOW, &g_saved);  // async-signal-safe
}

// Hangup, terminate, interrupt, quit: end the run as the quit key does, so
// that every output is completed.
void on_end_signal(int sig) { g_signal = sig; }

// A crash: give the terminal back, then die of the same signal.
void on_crash_signal(int sig) {
  restore_terminal();
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

constexpr int END_SIGNALS[] = {SIGHUP, SIGTERM, SIGINT, SIGQUIT};
constexpr int CRASH_SIGNALS[] = {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL};

struct RawMode {
  termios saved{};
  bool ok = false;
  struct sigaction old_end[std::size(END_SIGNALS)]{}, old_crash[std::size(CRASH_SIGNALS)]{};
  RawMode() {
    g_signal = 0;
    struct sigaction sa{};
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = on_end_signal;
    for (size_t i = 0; i < std::size(END_SIGNALS); ++i) {
      sigaction(END_SIGNALS[i], &sa, &old_end[i]);
      // A signal the user had ignored (nohup) stays ignored.
      if (old_end[i].sa_handler == SIG_IGN) sigaction(END_SIGNALS[i], &old_end[i], nullptr);
    }
    sa.sa_handler = on_crash_signal;
    sa.sa_flags = SA_RESETHAND;
    for (size_t i = 0; i < std::size(CRASH_SIGNALS); ++i)
      sigaction(CRASH_SIGNALS[i], &sa, &old_crash[i]);
    if (tcgetattr(0, &saved) == 0) {
      g_saved = saved;
      termios raw = saved;
      // Ctrl-C and Ctrl-Q reach the key table instead of the terminal
      // driver (which would stop the program in raw mode, or take Ctrl-Q
      // for flow control).
      raw.c_lflag &= ~tcflag_t(ICANON | ECHO | ISIG);
      raw.c_iflag &= ~tcflag_t(IXON);
      raw.c_cc[VMIN] = 0;
      raw.c_cc[VTIME] = 0;
      ok = tcsetattr(0, TCSANOW, &raw) == 0;
      g_raw = ok;
    }
  }
  ~RawMode() {
    if (ok) tcsetattr(0, TCSANOW, &saved);
    g_raw = 0;
    for (size_t i = 0; i < std::size(END_SIGNALS); ++i) sigaction(END_SIGNALS[i], &old_end[i], nullptr);
    for (size_t i = 0; i < std::size(CRASH_SIGNALS); ++i)
      sigaction(CRASH_SIGNALS[i], &old_crash[i], nullptr);
  }
};

int hex_value(int ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  return ch - 'A' + 10;
}

}  // namespace

struct TerminalUi::Binding {
  const char* keys;   // the characters that do it
  const char* label;  // how the legend names them
  const char* legend;
  bool in_serial_mode;  // also while typing goes to serial port 0
  void (*act)(TerminalUi& ui, int ch);
};

const std::vector<TerminalUi::Binding>& TerminalUi::bindings() {
  static const std::vector<Binding> table = {
      {"0123456789abcdefABCDEF", "0-9 a-f", "press that keypad key", false,
       [](TerminalUi& ui, int ch) { ui.tap(Control::key(hex_value(ch))); }},
      {"z[", "z or [", "press the left push button", false,
       [](TerminalUi& ui, int) { ui.tap(Control::pb_left()); }},
      {"x]", "x or ]", "press the right push button", false,
       [](TerminalUi& ui, int) { ui.tap(Control::pb_right()); }},
      {"p", "p", "save a screenshot (zorl-screen-N.png here, twice the panel's size)", false,
       [](TerminalUi& ui, int) {
         std::string name = next_screenshot_name();
         try {
           save_screenshot(ui.h_, name, 2);
           ui.status_line("screenshot " + name);
         } catch (const HarnessError& e) {
           ui.status_line(e.what());
         }
       }},
      {"v", "v", "show or hide the picture of the screen when it changes", false,
       [](TerminalUi& ui, int) {
         ui.show_picture_ = !ui.show_picture_;
         ui.status_line(ui.show_picture_ ? "screen pictures on" : "screen pictures off");
       }},
      {"\x14", "Ctrl-T", "type to serial port 0 instead (Ctrl-T again: back to the board)", true,
       [](TerminalUi& ui, int) {
         ui.serial_mode_ = !ui.serial_mode_;
         ui.status_line(ui.serial_mode_ ? "typing to serial port 0 (Ctrl-T: back to the board)"
                                        : "typing to the board's controls");
       }},
      {"\x11\x03", "Ctrl-Q", "quit (Ctrl-C too)", true, [](TerminalUi& ui, int) { ui.quit_ = true; }},
  };
  return table;
}

TerminalUi::TerminalUi(Harness& h, bool realtime) : h_(h), view_(h), realtime_(realtime) {}

void TerminalUi::status_line(const std::string& text) {
  if (!at_line_start_) std::fputs("\r\n", stdout);
  std::printf("\x1b[2m[%s] %s\x1b[0m\r\n", format_time(h_.now()).c_str(), text.c_str());
  at_line_start_ = true;
  std::fflush(stdout);
}

void TerminalUi::print_picture() {
  winsize ws{};
  int columns = ioctl(1, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 ? ws.ws_col : 80;
  const std::vector<uint8_t>& levels = view_.picture();
  int width = int(view_.width()), height = int(view_.height());
  // At most 80 columns by 30 lines: the screen text is told beside it.
  int scale = std::max(screen_scale_for(columns, width), 4);
  std::fputs(render_screen_ansi(levels.data(), width, height, scale).c_str(), stdout);
  std::fflush(stdout);
}

void TerminalUi::serial(int port, uint8_t byte) {
  if (port != 0) return;
  std::fputc(byte, stdout);
  at_line_start_ = byte == '\n';
  std::fflush(stdout);
}

void TerminalUi::led(const std::string& which, bool on) {
  status_line("LED " + which + (on ? " on" : " off"));
}

void TerminalUi::segs(uint8_t, const std::string& glyph) { status_line("7-segment display: " + glyph); }

void TerminalUi::warning(Time, const std::string& message, const std::string& func) {
  status_line("warning: " + message + " [" + func + "]");
}

void TerminalUi::fatal(Time, const std::string& message) { status_line("fatal-error stop: " + message); }
void TerminalUi::halted(Time, const std::string& reason) { status_line("halt: " + reason); }
void TerminalUi::reset(Time, const std::string& reason) { status_line("reset: " + reason); }

void TerminalUi::print_legend() {
  std::printf("\x1b[1mZorl on the simulated S3CEV40 board\x1b[0m\r\n");
  for (auto& b : bindings()) std::printf("  %-8s %s\r\n", b.label, b.legend);
  std::printf("\r\n");
  std::fflush(stdout);
}

void TerminalUi::tap(const Control& c) {
  std::string name = control_name(c);
  Machine& m = h_.machine();
  auto it = releases_.find(name);
  if (it != releases_.end()) {
    // Still down from the last time (a held terminal key repeats): keep it down.
    m.cancel(it->second);
  } else {
    press(h_, c);
    status_line("press " + name);
  }
  releases_[name] = m.schedule_in(TAP, "ui-release", [this, c, name](Time) {
    releases_.erase(name);
    release(h_, c);
  });
}

void TerminalUi::handle_key(int c) {
  for (auto& b : bindings())
    if (c > 0 && std::strchr(b.keys, c) && (b.in_serial_mode || !serial_mode_)) {
      b.act(*this, c);
      return;
    }
  if (serial_mode_) h_.uart_send(std::string(1, char(c)));
}

int TerminalUi::run(const std::optional<std::string>& until) {
  RawMode raw;
  print_legend();
  Machine& m = h_.machine();
  view_.set_listener(this);

  // The text on the screen, told once the screen has settled after a change.
  std::unique_ptr<ScreenTextWatcher> screen;
  if (h_.has_symbol("font")) try {
      screen = std::make_unique<ScreenTextWatcher>(h_);
    } catch (const HarnessError& e) {
      status_line(std::string("the screen's text is not told: ") + e.what());
    }

  Time limit = TIME_MAX;
  bool stop_on_exit = true;
  if (until && *until != "exit") {
    limit = *parse_duration(*until);
    stop_on_exit = false;
  }
  // Keys are read between steps and, at real time, while the pacer waits
  // for the wall clock: a key takes effect at the next step boundary.
  auto read_keys = [&] {
    pollfd pfd{0, POLLIN, 0};
    while (!quit_ && poll(&pfd, 1, 0) > 0) {
      if (!(pfd.revents & POLLIN)) {
        // POLLHUP, POLLERR, POLLNVAL: the terminal is gone.
        if (pfd.revents) input_gone_ = true;
        break;
      }
      unsigned char c;
      ssize_t n = read(0, &c, 1);
      if (n == 1) {
        handle_key(c);
        continue;
      }
      // End of input, or EIO once the terminal has hung up: nobody can
      // type the quit key any more, so the run ends here.
      if (n == 0 || (errno != EAGAIN && errno != EINTR)) input_gone_ = true;
      break;
    }
  };
  RealTimePacer pacer(m.now());
  constexpr Time STEP = 10 * MS;
  RealTimePacer::Work last{};  // what the board did in its last step
  while (!quit_ && m.now() < limit) {
    if (g_signal) {
      ended_by_ = g_signal;
      break;
    }
    read_keys();
    if (input_gone_) break;
    // Flat out, steps of STEP; at real time as the pacer plans them.
    Time to = realtime_ ? pacer.run_to(m.now(), last, STEP) : time_add(m.now(), STEP);
    RealTimePacer::Work before = RealTimePacer::work_of(m);
    RunResult r = view_.run_for(std::min(to, limit) - m.now());
    last = RealTimePacer::work_of(m) - before;
    if (screen)
      if (auto text = screen->poll()) {
        status_line("screen: " + *text);
        if (show_picture_) print_picture();
      }
    if (r.reason == StopReason::Returned && stop_on_exit) {
      status_line("main returned");
      break;
    }
    if (r.reason == StopReason::Halted) break;
    // Sleep, not spin, until the wall clock reaches the board.
    if (realtime_) {
      Time wait = pacer.wait_for(m.now(), m.scheduler().next_deadline(), last);
      bool idle = RealTimePacer::idle(last);
      while (!quit_ && !input_gone_ && !g_signal && pacer.wait_until(wait, {0})) {
        read_keys();
        if (idle) break;  // it catches up with the wall clock and takes the key now
      }
    }
  }
  std::fputs("\r\n", stdout);
  std::fflush(stdout);
  if (ended_by_) return 128 + ended_by_;
  return (h_.fatal() || h_.halted()) ? 3 : 0;
}

}  // namespace zorl
