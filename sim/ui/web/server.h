// The web board's HTTP and WebSocket server (civetweb): the page's
// built-in assets, a WebSocket for the board's messages, the downloads and
// the WAV upload. Its threads never touch the board: they decode what the
// pages send and post it to the WebBoard, and a sender thread writes what
// the board hands over to every page.
//
// What it refuses: requests that name another host than the server while
// it listens on a loopback address (403), WebSocket upgrades and uploads
// from another origin (403), paths outside the built-in assets (404),
// uploads over 16 MiB (413) or that are not a WAV file the codec can take
// (400); a malformed message gets an error message back, an oversized or
// fragmented one closes its connection.
#pragma once
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "board.h"
#include "protocol.h"

struct mg_context;
struct mg_connection;

namespace zorl::web {

// The page's files, built into the binary (assets.cpp is generated).
struct Asset {
  const char* path;
  const char* mime;
  const unsigned char* data;
  size_t size;
};
const Asset* find_asset(std::string_view path);

class WebServer {
 public:
  // Binds to `at`; throws InputError with a one-line reason when it cannot.
  explicit WebServer(const ListenAddress& at);
  ~WebServer();
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  // Starts taking requests for `board` (which must outlive the server's
  // stop, see stop()).
  void serve(WebBoard* board);
  void stop();
  std::string url() const;
  unsigned port() const { return port_; }
  // Queues a message for every page (any thread).
  void send(Outgoing m);
  size_t clients();
  uint64_t dropped() const { return dropped_; }

 private:
  struct Queued {
    Outgoing m;
    const mg_connection* to = nullptr;  // nullptr: every page
  };
  void push(Queued q);
  void sender();
  bool allowed(const mg_connection* c, bool need_origin, int* status);

  static int on_http(mg_connection* c, void* self);
  static int on_ws_connect(const mg_connection* c, void* self);
  static void on_ws_ready(mg_connection* c, void* self);
  static int on_ws_data(mg_connection* c, int flags, char* data, size_t len, void* self);
  static void on_ws_close(const mg_connection* c, void* self);
  int http(mg_connection* c);
  int ws_data(mg_connection* c, int flags, const char* data, size_t len);

  ListenAddress at_;
  unsigned port_ = 0;
  mg_context* ctx_ = nullptr;
  std::atomic<WebBoard*> board_{nullptr};

  std::mutex conns_mu_;
  std::set<const mg_connection*> conns_;
  std::map<const mg_connection*, std::set<std::string>> held_;  // controls each page holds down

  std::mutex q_mu_;
  std::condition_variable q_cv_;
  std::deque<Queued> queue_;
  bool stopping_ = false;
  std::thread sender_;
  std::atomic<uint64_t> dropped_{0};
  static constexpr size_t QUEUE_MAX = 4096;
};

}  // namespace zorl::web
