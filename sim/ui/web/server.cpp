#include "server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <vector>

#include "core/files.h"

namespace zorl::web {

namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr size_t MAX_HEAD = 16 * 1024;
// A download is read from its spool this much at a time, as the socket takes it.
constexpr uint64_t SPOOL_PIECE_FRAMES = 64 * 1024;
// After its answer a request's connection is read and discarded for this
// long before it is closed, so that the answer is not lost to a reset.
constexpr auto LINGER = std::chrono::seconds(2);

const char* SECURITY_HEADERS =
    "X-Content-Type-Options: nosniff\r\n"
    "Referrer-Policy: no-referrer\r\n"
    "Cache-Control: no-store\r\n"
    "Content-Security-Policy: default-src 'self'; img-src 'self' data: blob:; "
    "media-src 'self' blob:; frame-ancestors 'none'; base-uri 'none'; form-action 'none'\r\n";

const char* reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 422: return "Unprocessable Content";
    case 426: return "Upgrade Required";
    case 431: return "Request Header Fields Too Large";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
  }
  return "Error";
}

std::string full_page(size_t pages) {
  return "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>Zorl board: too "
         "many pages</title></head>\n<body><h1>Too many pages</h1>\n<p>The board has " +
         std::to_string(pages) +
         " pages open, the most it serves at once. Close one of them and load this page "
         "again.</p></body></html>\n";
}

// The bytes a connection still has to send: shared between every page a
// message goes to.
struct Piece {
  std::shared_ptr<const std::string> data;
  bool droppable = false;  // a screen frame a newer one replaces
};

struct Conn {
  uint64_t id = 0;
  int fd = -1;
  std::string peer;
  enum State { Head, Body, Waiting, Page, Lingering } state = Head;
  std::string in;
  HttpRequest req;
  Clock::time_point deadline;
  // What goes out, in order; the front piece has sent `sent` bytes.
  std::deque<Piece> out;
  size_t sent = 0;
  size_t queued = 0;  // bytes in `out` not yet sent
  // A download's samples still to be read from its spool.
  std::shared_ptr<const FrameSpool> spool;
  uint64_t spool_next = 0, spool_end = 0;
  bool close_after = false;  // once `out` is sent: an HTTP answer, a close frame
  bool peer_done = false;    // the other end sends no more
  bool page = false;         // counted among the pages
  bool watching_out = false;
  std::set<std::string> held;  // controls this page holds down
  bool panels = false;         // it has panels open (the board sends to it for them)
  size_t reserved = 0;         // bytes of its body counted against ServerLimits::upload_bytes
};

}  // namespace

struct WebServer::Loop {
  WebServer& server;
  ServerLimits limits;
  ServerLog log;
  int listen_fd = -1, epoll_fd = -1, wake_fd = -1;
  std::atomic<BoardPort*> board{nullptr};

  // From other threads: messages for every page and the board's answers.
  struct Mail {
    std::mutex mu;
    std::deque<Outgoing> messages;
    std::deque<std::pair<uint64_t, File>> files;
    // The board's answers to loads: the request, its status and its JSON.
    struct Answer {
      uint64_t id;
      int status;
      std::string body;
    };
    std::deque<Answer> answers;
    bool stopping = false;
    int wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);  // held by late answers too
    ~Mail() {
      if (wake_fd >= 0) ::close(wake_fd);
    }
    void wake() {
      uint64_t one = 1;
      ssize_t r = ::write(wake_fd, &one, sizeof one);
      (void)r;
    }
  };
  std::shared_ptr<Mail> mail = std::make_shared<Mail>();

  std::map<uint64_t, Conn> conns;
  std::map<int, uint64_t> by_fd;
  uint64_t next_id = 1;
  size_t pages = 0;
  size_t reserved = 0;  // of upload_bytes, by the bodies being read
  bool listen_paused = false;  // out of descriptors: no accepting for now

  Loop(WebServer& s, ServerLimits l, ServerLog lg) : server(s), limits(l), log(std::move(lg)) {
    if (!log) log = [](const std::string& line) { std::fprintf(stderr, "zorl-sim: %s\n", line.c_str()); };
    // Each connection is a descriptor: leave room for the rest of the process.
    rlimit r{};
    if (getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur != RLIM_INFINITY && r.rlim_cur > 128)
      limits.max_connections = std::min<size_t>(limits.max_connections, size_t(r.rlim_cur) - 64);
  }
  ~Loop() {
    for (auto& [id, c] : conns) ::close(c.fd);
    if (listen_fd >= 0) ::close(listen_fd);
    if (epoll_fd >= 0) ::close(epoll_fd);
  }

  // --- the loop -------------------------------------------------------------------
  void run() {
    epoll_event evs[64];
    for (;;) {
      int timeout = next_timeout_ms();
      int n = epoll_wait(epoll_fd, evs, 64, timeout);
      if (n < 0 && errno != EINTR) break;
      for (int i = 0; i < n; ++i) {
        int fd = evs[i].data.fd;
        if (fd == wake_fd) {
          uint64_t v;
          ssize_t r = ::read(wake_fd, &v, sizeof v);
          (void)r;
          continue;
        }
        if (fd == listen_fd) {
          accept_all();
          continue;
        }
        auto it = by_fd.find(fd);
        if (it == by_fd.end()) continue;
        uint64_t id = it->second;
        if (evs[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR | EPOLLRDHUP)) readable(id);
        if (conns.count(id) && (evs[i].events & EPOLLOUT)) writable(id);
      }
      if (!take_mail()) break;
      expire();
    }
  }

  // A page has no deadline until it closes; everything else has one.
  static bool timed(const Conn& c) { return c.state != Conn::Page || c.close_after; }

  int next_timeout_ms() {
    auto now = Clock::now();
    auto soonest = now + std::chrono::seconds(1);
    for (auto& [id, c] : conns)
      if (timed(c) && c.deadline < soonest) soonest = c.deadline;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(soonest - now).count();
    return int(std::max<long long>(0, ms) + 1);
  }

  void expire() {
    auto now = Clock::now();
    std::vector<uint64_t> late;
    for (auto& [id, c] : conns)
      if (timed(c) && c.deadline <= now) late.push_back(id);
    for (uint64_t id : late) {
      Conn& c = conns.at(id);
      // A head or a body that never came whole, an answer nobody takes,
      // the end of a linger: closed. Only a download the board did not
      // answer in time gets an answer.
      if (c.state == Conn::Waiting) answer_text(c, 503, "the board did not answer in time");
      else drop(id);
    }
  }

  // False once the server stops.
  bool take_mail() {
    std::deque<Outgoing> msgs;
    std::deque<std::pair<uint64_t, File>> files;
    std::deque<Mail::Answer> answers;
    {
      std::lock_guard<std::mutex> l(mail->mu);
      if (mail->stopping) return false;
      msgs.swap(mail->messages);
      files.swap(mail->files);
      answers.swap(mail->answers);
    }
    for (auto& a : answers) {
      auto it = conns.find(a.id);
      if (it != conns.end() && it->second.state == Conn::Waiting) answer_json(it->second, a.status, a.body);
    }
    for (auto& m : msgs) broadcast(m);
    for (auto& [id, f] : files) {
      auto it = conns.find(id);
      if (it != conns.end() && it->second.state == Conn::Waiting) answer_file(it->second, std::move(f));
    }
    return true;
  }

  // --- connections ------------------------------------------------------------------
  void accept_all() {
    for (;;) {
      sockaddr_storage sa{};
      socklen_t len = sizeof sa;
      int fd = accept4(listen_fd, reinterpret_cast<sockaddr*>(&sa), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK && !listen_paused) {
          // Out of descriptors: the rest wait in the backlog until a
          // connection closes (the listening socket would wake us for
          // nothing until then).
          epoll_ctl(epoll_fd, EPOLL_CTL_DEL, listen_fd, nullptr);
          listen_paused = true;
        }
        return;
      }
      if (conns.size() >= limits.max_connections) {
        static const char busy[] =
            "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain\r\nContent-Length: 32\r\n"
            "Connection: close\r\n\r\nthe server has too many requests\n";
        ssize_t r = ::send(fd, busy, sizeof busy - 1, MSG_NOSIGNAL);
        (void)r;
        ::close(fd);
        continue;
      }
      int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      Conn c;
      c.id = next_id++;
      c.fd = fd;
      c.peer = describe(sa);
      c.deadline = Clock::now() + std::chrono::milliseconds(limits.request_timeout_ms);
      epoll_event ev{};
      ev.events = EPOLLIN | EPOLLRDHUP;
      ev.data.fd = fd;
      epoll_ctl(epoll_fd, EPOLL_CTL_ADD, fd, &ev);
      by_fd[fd] = c.id;
      conns.emplace(c.id, std::move(c));
    }
  }

  static std::string describe(const sockaddr_storage& sa) {
    char host[INET6_ADDRSTRLEN] = "?";
    unsigned port = 0;
    if (sa.ss_family == AF_INET) {
      auto* a = reinterpret_cast<const sockaddr_in*>(&sa);
      inet_ntop(AF_INET, &a->sin_addr, host, sizeof host);
      port = ntohs(a->sin_port);
      return std::string(host) + ":" + std::to_string(port);
    }
    auto* a = reinterpret_cast<const sockaddr_in6*>(&sa);
    inet_ntop(AF_INET6, &a->sin6_addr, host, sizeof host);
    port = ntohs(a->sin6_port);
    return "[" + std::string(host) + "]:" + std::to_string(port);
  }

  void drop(uint64_t id) {
    auto it = conns.find(id);
    if (it == conns.end()) return;
    Conn& c = it->second;
    leave(c);
    release(c);
    epoll_ctl(epoll_fd, EPOLL_CTL_DEL, c.fd, nullptr);
    by_fd.erase(c.fd);
    ::close(c.fd);
    conns.erase(it);
    if (listen_paused) {
      epoll_event ev{};
      ev.events = EPOLLIN;
      ev.data.fd = listen_fd;
      epoll_ctl(epoll_fd, EPOLL_CTL_ADD, listen_fd, &ev);
      listen_paused = false;
    }
  }

  // Its body no longer counts against the bound (answered, or handed on).
  void release(Conn& c) {
    reserved -= c.reserved;
    c.reserved = 0;
  }

  static bool sending(const Conn& c) { return !c.out.empty() || (c.spool && c.spool_next < c.spool_end); }

  // A page goes (its connection closes, or is about to): it is no longer
  // counted, and lets go of what it held.
  void leave(Conn& c) {
    if (!c.page) return;
    c.page = false;
    --pages;
    server.pages_.store(pages);
    if (BoardPort* b = board.load(); b && c.panels) {
      // Its panels close with it.
      c.panels = false;
      Command closed;
      closed.kind = CommandKind::Panels;
      closed.page = c.id;
      b->post(std::move(closed));
    }
    if (BoardPort* b = board.load())
      for (auto& name : c.held) {
        Command cmd;
        cmd.kind = CommandKind::Control;
        cmd.control = *parse_control(name);
        cmd.down = false;
        b->post(std::move(cmd));
      }
    c.held.clear();
  }

  void watch(Conn& c) {
    bool want_out = sending(c);
    bool want_in = c.state != Conn::Waiting && !c.peer_done;
    epoll_event ev{};
    ev.events = (want_in ? uint32_t(EPOLLIN | EPOLLRDHUP) : 0u) | (want_out ? uint32_t(EPOLLOUT) : 0u);
    ev.data.fd = c.fd;
    epoll_ctl(epoll_fd, EPOLL_CTL_MOD, c.fd, &ev);
    c.watching_out = want_out;
  }

  void readable(uint64_t id) {
    char buf[65536];
    for (;;) {
      Conn& c = conns.at(id);
      ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (n <= 0) {
        // The other end is gone or has said all it will. An answer on its
        // way still goes out; anything else ends here.
        if (c.close_after && c.state != Conn::Lingering && sending(c)) {
          c.peer_done = true;
          watch(c);
        } else {
          drop(id);
        }
        return;
      }
      if (c.state == Conn::Lingering || c.close_after) continue;  // read and dropped
      c.in.append(buf, size_t(n));
      if (c.state == Conn::Page) take_frames(c);
      else take_request(c);
      if (!conns.count(id)) return;
    }
  }

  void writable(uint64_t id) {
    Conn& c = conns.at(id);
    for (;;) {
      if (c.out.empty()) refill(c);
      if (c.out.empty()) break;
      const std::string& d = *c.out.front().data;
      ssize_t n = ::send(c.fd, d.data() + c.sent, d.size() - c.sent, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      if (n <= 0) {
        drop(id);
        return;
      }
      c.sent += size_t(n);
      c.queued -= size_t(n);
      // A long download is on time for as long as it moves.
      if (c.close_after) c.deadline = Clock::now() + std::chrono::milliseconds(limits.request_timeout_ms);
      if (c.sent == d.size()) {
        c.out.pop_front();
        c.sent = 0;
      }
    }
    bool done = !sending(c);
    if (done && c.close_after && c.peer_done) {
      drop(id);
      return;
    }
    if (done && c.close_after) {
      // The answer is out: the other end gets an orderly end, and what it
      // still sends is read and dropped until it closes too.
      ::shutdown(c.fd, SHUT_WR);
      c.state = Conn::Lingering;
      c.deadline = Clock::now() + LINGER;
      c.close_after = false;
    }
    if (c.watching_out != !done || c.state == Conn::Lingering) watch(c);
  }

  void refill(Conn& c) {
    if (!c.spool || c.spool_next >= c.spool_end) return;
    uint64_t n = std::min(SPOOL_PIECE_FRAMES, c.spool_end - c.spool_next);
    auto piece = std::make_shared<std::string>();
    if (!c.spool->read(c.spool_next, n, *piece)) {
      // The file is cut short; its length said more: the client sees the
      // connection end early rather than wrong samples.
      c.spool.reset();
      c.out.clear();
      c.queued = 0;
      return;
    }
    c.spool_next += n;
    c.queued += piece->size();
    c.out.push_back({piece, false});
  }

  void queue(Conn& c, std::shared_ptr<const std::string> data, bool droppable = false) {
    c.queued += data->size();
    c.out.push_back({std::move(data), droppable});
    if (!c.watching_out) watch(c);
  }
  void queue(Conn& c, std::string data) { queue(c, std::make_shared<const std::string>(std::move(data))); }

  // --- HTTP ----------------------------------------------------------------------------
  void respond(Conn& c, int status, const std::string& mime, const std::string& body,
               const std::string& extra = {}, bool head_only = false) {
    char line[160];
    std::snprintf(line, sizeof line, "HTTP/1.1 %d %s\r\nContent-Type: %s\r\nContent-Length: %zu\r\n",
                  status, reason_phrase(status), mime.c_str(), body.size());
    std::string r = line;
    r += SECURITY_HEADERS;
    r += extra;
    r += "Connection: close\r\n\r\n";
    if (!head_only) r += body;
    finish(c, std::move(r));
  }
  void answer_text(Conn& c, int status, const std::string& text, const std::string& extra = {}) {
    respond(c, status, "text/plain; charset=utf-8", text + "\n", extra);
  }
  void answer_json(Conn& c, int status, const std::string& body) { respond(c, status, "application/json", body); }

  void finish(Conn& c, std::string bytes) {
    release(c);
    c.state = Conn::Head;  // not Waiting: its input is read (and dropped) again
    c.in.clear();
    c.close_after = true;
    c.deadline = Clock::now() + std::chrono::milliseconds(limits.request_timeout_ms);
    queue(c, std::move(bytes));
    watch(c);
  }

  bool host_ok(const HttpRequest& q) {
    const std::string* host = q.header("host");
    return host && host_allowed(*host, server.at_, server.port_);
  }
  bool origin_ok(const HttpRequest& q) {
    const std::string* host = q.header("host");
    const std::string* origin = q.header("origin");
    return host && origin && origin_allowed(*origin, *host);
  }

  void take_request(Conn& c) {
    if (c.state == Conn::Head) {
      HeadResult h = parse_request_head(c.in, MAX_HEAD);
      if (h.status == HeadResult::Incomplete) return;
      if (h.status == HeadResult::Refused) return answer_text(c, h.code, "refused: " + h.why);
      c.req = std::move(h.request);
      c.in.erase(0, h.used);
      c.state = Conn::Body;
    }
    if (c.state != Conn::Body) return;
    HttpRequest& q = c.req;
    if (!host_ok(q)) return answer_text(c, 403, "refused: the request does not come from this board's page");
    if (q.method == "POST") {
      bool audio = q.path == "/audio-in";
      auto kind = q.path.rfind("/load/", 0) == 0 ? load_kind(std::string_view(q.path).substr(6)) : std::nullopt;
      bool load = kind.has_value();
      LoadRequest::What what = kind.value_or(LoadRequest::Elf);
      if ((!audio && !load) || !board.load()) return answer_text(c, 404, "no such page");
      if (!origin_ok(q)) return answer_text(c, 403, "refused: the upload does not come from this board's page");
      if (!q.header("content-length")) return answer_text(c, 411, "the upload needs a Content-Length");
      // Refused from the head: a body over the bound is never read.
      size_t limit = audio ? MAX_UPLOAD : load_limit(what);
      if (q.content_length > limit)
        return answer_json(c, 413, encode_error(limit ? "the file is larger than " + size_words(limit)
                                                      : "this load takes no file"));
      if (!c.reserved && q.content_length) {
        // Many large bodies at once would hold that much memory: they wait
        // their turn.
        if (reserved + q.content_length > limits.upload_bytes)
          return answer_json(c, 503, encode_error("the board is taking other uploads now; try again in a moment"));
        c.reserved = size_t(q.content_length);
        reserved += c.reserved;
      }
      if (c.in.size() < q.content_length) {
        // More to come: the deadline is for the longest pause in it.
        c.deadline = Clock::now() + std::chrono::milliseconds(limits.request_timeout_ms);
        return;
      }
      if (load) return take_load(c, what);
      std::vector<uint8_t> body(c.in.begin(), c.in.begin() + std::ptrdiff_t(q.content_length));
      Decoded d = decode_upload(body);
      if (!d.command) return answer_json(c, 400, encode_error(d.error));
      size_t frames = d.command->wav.frames.size();
      uint32_t rate = d.command->wav.rate;
      board.load()->post(std::move(*d.command));
      return answer_json(c, 200, json{{"type", "uploaded"}, {"frames", frames}, {"rate", rate}}.dump());
    }
    if (q.method != "GET" && q.method != "HEAD") return answer_text(c, 405, "only GET, HEAD and POST");
    bool head_only = q.method == "HEAD";
    if (q.path == "/ws") return upgrade(c);
    static const std::map<std::string, Download> downloads = {
        {"/screenshot.png", Download::Screenshot},
        {"/sound.wav", Download::Sound},
        {"/session.scn", Download::Scenario},
        {"/session-input.wav", Download::ScenarioInput},
        {"/state.zorlsnap", Download::State},
        {"/session-start.zorlsnap", Download::SessionStart}};
    BoardPort* b = board.load();
    if (auto it = downloads.find(q.path); it != downloads.end() && b) {
      c.state = Conn::Waiting;
      c.deadline = Clock::now() + std::chrono::milliseconds(limits.board_timeout_ms);
      watch(c);
      std::weak_ptr<Mail> m = mail;
      uint64_t id = c.id;
      b->fetch(it->second, [m, id](File f) {
        if (auto box = m.lock()) {
          std::lock_guard<std::mutex> l(box->mu);
          box->files.emplace_back(id, std::move(f));
          box->wake();
        }
      });
      return;
    }
    if (q.path == "/" && pages >= limits.max_pages)
      return respond(c, 503, "text/html; charset=utf-8", full_page(pages), {}, head_only);
    const Asset* a = find_asset(q.path == "/" ? "/index.html" : q.path);
    if (!a) return answer_text(c, 404, "no such page");
    respond(c, 200, a->mime, std::string(reinterpret_cast<const char*>(a->data), a->size), {}, head_only);
  }

  // A load: checked here as far as its bytes go, then built by the board,
  // which answers when the new board runs or why it does not.
  void take_load(Conn& c, LoadRequest::What what) {
    const std::string* name = c.req.header("x-zorl-name");
    Decoded d = decode_load(what, name ? *name : "", c.in.substr(0, c.req.content_length));
    if (!d.command) return answer_json(c, 400, encode_error(load_name(name ? *name : "") + ": " + d.error));
    release(c);  // the bytes are the command's now
    c.state = Conn::Waiting;
    c.in.clear();
    c.deadline = Clock::now() + std::chrono::milliseconds(limits.board_timeout_ms);
    watch(c);
    std::weak_ptr<Mail> m = mail;
    uint64_t id = c.id;
    d.command->loaded = [m, id](bool ok, const std::string& message) {
      if (auto box = m.lock()) {
        std::lock_guard<std::mutex> l(box->mu);
        box->answers.push_back({id, ok ? 200 : 422,
                                ok ? json{{"type", "loaded"}, {"message", message}}.dump() : encode_error(message)});
        box->wake();
      }
    };
    board.load()->post(std::move(*d.command));
  }

  void answer_file(Conn& c, File f) {
    if (!f.ok) return answer_text(c, 404, f.error);
    bool head_only = c.req.method == "HEAD";
    char line[200];
    std::snprintf(line, sizeof line, "HTTP/1.1 200 OK\r\nContent-Type: %s\r\nContent-Length: %llu\r\n",
                  f.mime.c_str(), (unsigned long long)f.size());
    std::string r = line;
    r += SECURITY_HEADERS;
    r += "Content-Disposition: attachment; filename=\"" + f.name + "\"\r\n";
    // What the file leaves out, for whoever fetches it (the page says it too).
    if (!f.note.empty()) r += "X-Zorl-Note: " + f.note + "\r\n";
    r += "Connection: close\r\n\r\n";
    if (!head_only) {
      r += f.body;
      c.spool = f.spool;
      c.spool_next = 0;
      c.spool_end = f.spool ? f.spool_frames : 0;
    }
    finish(c, std::move(r));
  }

  void upgrade(Conn& c) {
    HttpRequest& q = c.req;
    if (!origin_ok(q)) return answer_text(c, 403, "refused: the WebSocket does not come from this board's page");
    if (!board.load()) return answer_text(c, 503, "the board is not there yet");
    const std::string* up = q.header("upgrade");
    const std::string* conn = q.header("connection");
    if (q.method != "GET" || q.version != "HTTP/1.1" || !up || !header_has_token(*up, "websocket") ||
        !conn || !header_has_token(*conn, "upgrade"))
      return answer_text(c, 400, "refused: /ws takes a WebSocket upgrade only");
    const std::string* version = q.header("sec-websocket-version");
    if (!version || *version != "13")
      return answer_text(c, 426, "refused: WebSocket version 13 only", "Sec-WebSocket-Version: 13\r\n");
    const std::string* key = q.header("sec-websocket-key");
    if (!key || !websocket_key_valid(*key)) return answer_text(c, 400, "refused: a malformed Sec-WebSocket-Key");
    if (pages >= limits.max_pages)
      return answer_text(c, 503, "refused: the board has " + std::to_string(pages) +
                                     " pages open, the most it serves; close one and reload");
    queue(c, "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
             "Sec-WebSocket-Accept: " + websocket_accept(*key) + "\r\n\r\n");
    c.state = Conn::Page;
    c.page = true;
    ++pages;
    server.pages_.store(pages);
    // The whole board, for this page.
    if (BoardPort* b = board.load()) {
      Command hello;
      hello.page = c.id;
      b->post(std::move(hello));
    }
    // What came after the head is the first frames.
    if (!c.in.empty()) take_frames(c);
  }

  // --- WebSocket -------------------------------------------------------------------------
  void close_page(Conn& c, uint16_t code, const std::string& why) {
    auto frame = std::make_shared<const std::string>(ws_frame(WS_CLOSE, ws_close_payload(code, why)));
    urgent(c, frame);
    c.close_after = true;
    c.deadline = Clock::now() + std::chrono::milliseconds(limits.request_timeout_ms);
    c.in.clear();
    leave(c);
  }

  // Control frames go out before the data waiting, after the piece that
  // is half sent.
  void urgent(Conn& c, std::shared_ptr<const std::string> frame) {
    auto at = c.out.begin();
    if (at != c.out.end() && c.sent > 0) ++at;
    c.queued += frame->size();
    c.out.insert(at, {std::move(frame), false});
    if (!c.watching_out) watch(c);
  }

  void take_frames(Conn& c) {
    uint64_t id = c.id;
    size_t used = 0;
    while (conns.count(id) && !c.close_after) {
      FrameResult r = take_client_frame(std::string_view(c.in).substr(used), MAX_TEXT_MESSAGE,
                                        MAX_BINARY_MESSAGE);
      if (r.status == FrameResult::Incomplete) break;
      if (r.status == FrameResult::Refused) {
        log("a page (" + c.peer + ") sent " + r.why + ": closed");
        close_page(c, r.code, r.why);
        return;
      }
      used += r.used;
      page_frame(c, r.frame);
    }
    if (conns.count(id) && !c.close_after) c.in.erase(0, used);
  }

  void page_frame(Conn& c, ClientFrame& f) {
    switch (f.opcode) {
      case WS_PING: return urgent(c, std::make_shared<const std::string>(ws_frame(WS_PONG, f.payload)));
      case WS_PONG: return;
      case WS_CLOSE: {
        // The close handshake: its code back, then the end.
        std::string code = f.payload.substr(0, 2);
        urgent(c, std::make_shared<const std::string>(ws_frame(WS_CLOSE, code)));
        c.close_after = true;
        c.deadline = Clock::now() + std::chrono::milliseconds(limits.request_timeout_ms);
        leave(c);
        return;
      }
    }
    Decoded d = f.opcode == WS_TEXT
                    ? decode_text(f.payload)
                    : decode_binary(reinterpret_cast<const uint8_t*>(f.payload.data()), f.payload.size());
    if (!d.command) return queue(c, std::make_shared<const std::string>(ws_frame(WS_TEXT, encode_error(d.error))));
    if (d.command->kind == CommandKind::Control) {
      if (d.command->down) c.held.insert(control_name(d.command->control));
      else c.held.erase(control_name(d.command->control));
    }
    if (d.command->kind == CommandKind::Hello || d.command->kind == CommandKind::Panels) d.command->page = c.id;
    if (d.command->kind == CommandKind::Panels) c.panels = d.command->panels.any();
    if (BoardPort* b = board.load()) b->post(std::move(*d.command));
  }

  void broadcast(const Outgoing& m) {
    auto frame = std::make_shared<const std::string>(ws_frame(m.binary ? WS_BINARY : WS_TEXT, m.data));
    std::vector<uint64_t> to;
    if (m.to) {
      auto it = conns.find(m.to);
      if (it != conns.end() && it->second.page && !it->second.close_after) to.push_back(m.to);
    } else {
      for (auto& [id, c] : conns)
        if (c.page && !c.close_after) to.push_back(id);
    }
    for (uint64_t id : to) {
      Conn& c = conns.at(id);
      if (m.droppable) {
        // Only the newest screen is worth sending to a page behind.
        for (auto it = c.out.begin(); it != c.out.end(); ++it)
          if (it->droppable && !(it == c.out.begin() && c.sent > 0)) {
            c.queued -= it->data->size();
            c.out.erase(it);
            server.dropped_.fetch_add(1);
            break;
          }
      }
      c.queued += frame->size();
      c.out.push_back({frame, m.droppable});
      if (c.queued > limits.page_backlog) {
        log("a page (" + c.peer + ") fell " + std::to_string(c.queued >> 10) +
            " KiB behind and was dropped; it connects again from the present");
        server.pages_dropped_.fetch_add(1);
        drop(id);
        continue;
      }
      // Most of the time the socket takes it at once, with no wait for epoll.
      if (!c.watching_out) writable(id);
    }
  }
};

WebServer::WebServer(const ListenAddress& at, ServerLimits limits, ServerLog log)
    : at_(at), loop_(std::make_unique<Loop>(*this, limits, std::move(log))) {
  std::string where = at.host + ":" + std::to_string(at.port);
  auto fail = [&](const std::string& why) {
    throw InputError("cannot listen on " + where + " (" + why + ")");
  };
  std::string host = at.host;
  bool v6 = host.size() > 2 && host.front() == '[';
  if (v6) host = host.substr(1, host.size() - 2);
  sockaddr_storage sa{};
  socklen_t len;
  if (v6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&sa);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(uint16_t(at.port));
    if (inet_pton(AF_INET6, host.c_str(), &a->sin6_addr) != 1) fail("not an address");
    len = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&sa);
    a->sin_family = AF_INET;
    a->sin_port = htons(uint16_t(at.port));
    if (inet_pton(AF_INET, host.c_str(), &a->sin_addr) != 1) fail("not an address");
    len = sizeof *a;
  }
  int fd = ::socket(sa.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) fail(std::strerror(errno));
  loop_->listen_fd = fd;
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (v6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), len) != 0)
    fail(errno == EADDRINUSE ? "address in use" : "not on this machine: " + std::string(std::strerror(errno)));
  if (::listen(fd, 128) != 0) fail(std::strerror(errno));
  sockaddr_storage bound{};
  socklen_t blen = sizeof bound;
  getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &blen);
  port_ = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                            : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  loop_->epoll_fd = epoll_create1(EPOLL_CLOEXEC);
  loop_->wake_fd = loop_->mail->wake_fd;
  if (loop_->epoll_fd < 0 || loop_->wake_fd < 0) fail(std::strerror(errno));
  for (int f : {loop_->listen_fd, loop_->wake_fd}) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = f;
    epoll_ctl(loop_->epoll_fd, EPOLL_CTL_ADD, f, &ev);
  }
  thread_ = std::thread([this] { loop_->run(); });
}

WebServer::~WebServer() { stop(); }

void WebServer::stop() {
  if (!loop_) return;
  {
    std::lock_guard<std::mutex> l(loop_->mail->mu);
    loop_->mail->stopping = true;
    loop_->mail->wake();
  }
  if (thread_.joinable()) thread_.join();
  loop_->board = nullptr;
  loop_.reset();
  pages_ = 0;
}

void WebServer::serve(BoardPort* board) { loop_->board = board; }

std::string WebServer::url() const {
  std::string host = at_.host == "0.0.0.0" ? "127.0.0.1" : at_.host == "[::]" ? "[::1]" : at_.host;
  return "http://" + host + ":" + std::to_string(port_) + "/";
}

void WebServer::send(Outgoing m) {
  if (!loop_) return;
  auto& box = *loop_->mail;
  std::lock_guard<std::mutex> l(box.mu);
  if (box.stopping) return;
  if (m.droppable)
    for (auto it = box.messages.begin(); it != box.messages.end(); ++it)
      if (it->droppable && it->to == m.to) {
        box.messages.erase(it);
        dropped_.fetch_add(1);
        break;
      }
  // With no page to read it, a message for every page can wait for the
  // loop's next round (a second at most): an idle board does not wake it.
  bool nobody = m.to == 0 && pages_.load() == 0;
  box.messages.push_back(std::move(m));
  if (!nobody) box.wake();
}

}  // namespace zorl::web
