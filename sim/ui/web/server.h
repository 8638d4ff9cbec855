// The web board's HTTP and WebSocket server: the page's built-in assets, a
// WebSocket for the board's messages, the downloads and the WAV upload.
//
// One thread does all of it, on non-blocking sockets (epoll): no page and
// no request holds anything another one needs. It never touches the board:
// it decodes what the pages send and posts it to the board (BoardPort),
// asks it for files and sends them when they come, and fans the board's
// messages out to every page. Each page has a queue of its own with a
// bound: a page that stops reading falls behind only itself, and once it
// is further behind than the bound it is dropped, with a line in the log
// (its page connects again and starts from the present). Only the newest
// screen waits in a queue; sound and the rest are never dropped.
//
// What it refuses: a request with two Host headers, malformed or oversized
// heads (400, 431), requests that name another host than the server while
// it listens on a loopback address (403), WebSocket upgrades and uploads
// from another origin (403), more pages than max_pages (503, with a page
// that says so), paths outside the built-in assets (404), uploads over
// 16 MiB (413) or that are not a WAV file the codec can take (400), loads
// of an image over 32 MiB, a media set over 16 MiB or a snapshot over 64 MiB (413, from the
// Content-Length, before any of the body is read) or malformed (400), or
// that the board cannot build or a snapshot it refuses (422, with the
// reason), bodies past what the
// uploads under way already hold (503, ServerLimits::upload_bytes); a
// malformed message gets an error message back; an unmasked frame, a
// reserved opcode or reserved bits close the connection (1002), as do a
// fragmented message (1003) and an oversized one (1009). Pings get their
// pong.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "board.h"
#include "protocol.h"

namespace zorl::web {

// The page's files, built into the binary (assets.cpp is generated).
struct Asset {
  const char* path;
  const char* mime;
  const unsigned char* data;
  size_t size;
};
const Asset* find_asset(std::string_view path);

struct ServerLimits {
  size_t max_pages = 128;         // WebSocket connections at once
  size_t max_connections = 1000;  // every socket, pages and requests
  // How far a page may fall behind (bytes queued for it) before it is dropped.
  size_t page_backlog = 4u << 20;
  // Time to send a request's head, and the longest pause in its body.
  int request_timeout_ms = 10000;
  // Time the board has to answer for a download.
  int board_timeout_ms = 10000;
  // Bytes of request bodies (uploads, loads) held at once, over every
  // connection: one more that would pass it is answered 503 from its head.
  size_t upload_bytes = 64u << 20;
};

// A line for the server's log (the CLI: stderr).
using ServerLog = std::function<void(const std::string&)>;

class WebServer {
 public:
  // Binds to `at`; throws InputError with a one-line reason when it cannot.
  explicit WebServer(const ListenAddress& at, ServerLimits limits = {}, ServerLog log = {});
  ~WebServer();
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  // Starts taking requests for `board` (which must outlive the server's
  // stop, see stop()).
  void serve(BoardPort* board);
  // Closes every connection; nothing is posted to the board after it returns.
  void stop();
  std::string url() const;
  unsigned port() const { return port_; }
  // Queues a message for every page (any thread; never waits).
  void send(Outgoing m);
  // Pages connected now.
  size_t clients() const { return pages_.load(); }
  // Screen frames a newer one replaced before they went out.
  uint64_t dropped() const { return dropped_.load(); }
  // Pages dropped for falling behind.
  uint64_t pages_dropped() const { return pages_dropped_.load(); }

 private:
  struct Loop;
  ListenAddress at_;
  unsigned port_ = 0;
  std::unique_ptr<Loop> loop_;
  std::thread thread_;
  std::atomic<size_t> pages_{0};
  std::atomic<uint64_t> dropped_{0}, pages_dropped_{0};
};

}  // namespace zorl::web
