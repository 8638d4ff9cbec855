// Web board memory (not a test): an idle page over a simulated hour. The
// player sits in its main menu while the board is driven slice by slice as
// in real time but without pacing, so that everything a page gets in an
// hour (the sound stream, the status) goes through the server to one page
// that reads it all, at the simulator's pace. Prints the process's resident
// memory every ten simulated minutes, the sound kept on disk for the WAV
// download, and what reached the page.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "bench.h"
#include "ui/web/board.h"
#include "ui/web/server.h"

using namespace zorl;
using namespace zorl::web;

namespace {

long rss_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// A page that reads everything the server sends it, and counts it.
struct ReadingPage {
  int fd = -1;
  std::atomic<uint64_t> bytes{0};
  std::atomic<bool> open{true};
  std::thread reader;
  explicit ReadingPage(unsigned port) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
    std::string host = "127.0.0.1:" + std::to_string(port);
    std::string req = "GET /ws HTTP/1.1\r\nHost: " + host + "\r\nOrigin: http://" + host +
                      "\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
                      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
    if (::send(fd, req.data(), req.size(), MSG_NOSIGNAL) < 0) return;
    reader = std::thread([this] {
      char b[1 << 16];
      for (;;) {
        ssize_t n = ::recv(fd, b, sizeof b, 0);
        if (n <= 0) break;
        bytes += uint64_t(n);
      }
      open = false;
    });
  }
  ~ReadingPage() {
    ::shutdown(fd, SHUT_RDWR);
    if (reader.joinable()) reader.join();
    ::close(fd);
  }
};

}  // namespace

void bench_web() {
  std::printf("Web board: an idle page over a simulated hour (the main menu; driven as in real\n"
              "time without pacing; one page reading everything)\n");
  WebServer server(ListenAddress{"127.0.0.1", 0, true});
  auto make = [] {
    HarnessOptions o;
    o.elf = ZORL_TEST_ELF;
    o.media = ZORL_TEST_MEDIA;
    o.record_events = false;
    return std::make_unique<Harness>(o);
  };
  size_t warnings = 0;
  std::string first_warning;
  WebBoard board(
      make,
      [&](Outgoing m) {
        if (!m.binary && m.data.find("\"type\":\"warning\"") != std::string::npos && !warnings++)
          first_warning = m.data;
        server.send(std::move(m));
      },
      true);
  server.serve(&board);
  ReadingPage page(server.port());
  auto run_to = [&](Time t) {
    while (board.harness().now() < t) board.step(WebBoard::REALTIME_SLICE);
  };
  auto click = [&](const char* name) {
    for (bool down : {true, false}) {
      Command c;
      c.kind = CommandKind::Control;
      c.control = *parse_control(name);
      c.down = down;
      board.post(c);
    }
  };
  run_to(1 * SEC);
  click("pb-left");
  run_to(10 * SEC);  // the greeting played; the main menu
  long base = rss_kib();
  auto t0 = std::chrono::steady_clock::now();
  std::printf("  %10s %12s %12s %14s %14s\n", "virtual", "host s", "RSS KiB", "WAV on disk", "to the page");
  auto row = [&](Time t) {
    double host = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("  %8.0f s %12.1f %12ld %11.1f MB %11.1f MB\n", to_seconds(t), host, rss_kib(),
                double(board.tap().kept_frames()) * 4 / 1e6, double(page.bytes.load()) / 1e6);
    std::fflush(stdout);
  };
  row(board.harness().now());
  for (Time t = 10 * SEC + 600 * SEC; t <= 3610 * SEC; t += 600 * SEC) {
    run_to(t);
    row(t);
  }
  long end = rss_kib();
  std::printf("  resident memory over the hour: %ld KiB -> %ld KiB (%+ld KiB); the page %s, "
              "%llu pages dropped\n",
              base, end, end - base, page.open ? "still connected" : "disconnected",
              (unsigned long long)server.pages_dropped());

  // The same page listening: a track accepted in the track menu every
  // 20 s, so that the player plays for most of another hour.
  std::printf("Then an hour of listening (a track accepted every 20 s in the track menu)\n");
  Time start = board.harness().now();
  click("key2");  // the main menu's first entry: the track menu
  run_to(start + 1 * SEC);
  base = rss_kib();
  for (Time t = start + 20 * SEC; t <= start + 3600 * SEC; t += 20 * SEC) {
    click("key2");
    run_to(t);
    if ((t - start) % (600 * SEC) == 0) row(t);
  }
  end = rss_kib();
  std::printf("  resident memory over the hour: %ld KiB -> %ld KiB (%+ld KiB); %zu warnings%s%s\n",
              base, end, end - base, warnings, warnings ? ", the first: " : "", first_warning.c_str());
  server.stop();
}
