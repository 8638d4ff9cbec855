#include "web.h"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "server.h"

extern char** environ;

namespace zorl::web {

namespace {

std::atomic<WebBoard*> g_board{nullptr};

extern "C" void on_stop_signal(int) {
  if (WebBoard* b = g_board.load()) b->quit_from_signal();
}

bool on_path(const char* prog) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::string p = path;
  size_t i = 0;
  while (i <= p.size()) {
    size_t j = p.find(':', i);
    if (j == std::string::npos) j = p.size();
    std::string f = p.substr(i, j - i) + "/" + prog;
    if (access(f.c_str(), X_OK) == 0) return true;
    i = j + 1;
  }
  return false;
}

void open_in_browser(const std::string& url) {
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) return;
  if (!on_path("xdg-open")) return;
  pid_t pid;
  const char* argv[] = {"xdg-open", url.c_str(), nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnp(&pid, "xdg-open", &fa, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&fa);
}

}  // namespace

int run_web_ui(BoardMaker make, const WebUiOptions& o) {
  std::string why;
  // No address given: the usual port, or any free one when it is taken.
  bool fallback = o.listen.empty();
  auto at = parse_listen(fallback ? "127.0.0.1:8044" : o.listen, &why);
  if (!at) {
    std::fprintf(stderr, "zorl-sim: %s\n", why.c_str());
    return 2;
  }
  if (!at->loopback)
    std::fprintf(stderr,
                 "zorl-sim: warning: listening on %s, which is not a loopback address: anyone who "
                 "can reach it can operate the board\n",
                 at->host.c_str());
  std::unique_ptr<WebServer> server;
  try {
    try {
      server = std::make_unique<WebServer>(*at);
    } catch (const InputError&) {
      if (!fallback) throw;
      at->port = 0;
      server = std::make_unique<WebServer>(*at);
    }
  } catch (const InputError& e) {
    std::fprintf(stderr, "zorl-sim: %s\n", e.what());
    return 2;
  }
  WebServer* srv = server.get();
  WebBoard board(std::move(make), [srv](Outgoing m) { srv->send(std::move(m)); }, o.realtime);
  board.set_debugger(o.gdb);
  server->serve(&board);
  g_board = &board;
  struct sigaction sa{};
  sa.sa_handler = on_stop_signal;
  sigemptyset(&sa.sa_mask);
  // A hangup (the terminal it was started from closing) ends it as Ctrl-C does.
  struct sigaction old_int{}, old_term{}, old_hup{};
  sigaction(SIGINT, &sa, &old_int);
  sigaction(SIGTERM, &sa, &old_term);
  sigaction(SIGHUP, &sa, &old_hup);
  std::signal(SIGPIPE, SIG_IGN);
  // Said once the signals are taken: whoever reads this line may stop it.
  std::printf("The board is at %s (Ctrl-C to stop)\n", server->url().c_str());
  std::fflush(stdout);
  if (o.open_browser) open_in_browser(server->url());

  int rc = board.run(o.until.value_or(TIME_MAX));

  sigaction(SIGINT, &old_int, nullptr);
  sigaction(SIGTERM, &old_term, nullptr);
  sigaction(SIGHUP, &old_hup, nullptr);
  server->stop();  // no thread posts to the board after this
  g_board = nullptr;
  return rc;
}

}  // namespace zorl::web
