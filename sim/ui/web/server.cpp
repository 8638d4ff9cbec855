#include "server.h"

#include <civetweb.h>

#include <cstring>
#include <nlohmann/json.hpp>

namespace zorl::web {

namespace {

using json = nlohmann::json;

const char* SECURITY_HEADERS =
    "X-Content-Type-Options: nosniff\r\n"
    "Referrer-Policy: no-referrer\r\n"
    "Cache-Control: no-store\r\n"
    "Content-Security-Policy: default-src 'self'; img-src 'self' data: blob:; "
    "media-src 'self' blob:; frame-ancestors 'none'; base-uri 'none'; form-action 'none'\r\n";

void reply(mg_connection* c, int status, const char* reason, const std::string& mime,
           const std::string& body, const std::string& extra = {}) {
  mg_printf(c,
            "HTTP/1.1 %d %s\r\nContent-Type: %s\r\nContent-Length: %zu\r\n%s%sConnection: close\r\n\r\n",
            status, reason, mime.c_str(), body.size(), SECURITY_HEADERS, extra.c_str());
  mg_write(c, body.data(), body.size());
}

void reply_text(mg_connection* c, int status, const char* reason, const std::string& text) {
  reply(c, status, reason, "text/plain; charset=utf-8", text + "\n");
}

std::string header(const mg_connection* c, const char* name) {
  const char* v = mg_get_header(c, name);
  return v ? v : "";
}

}  // namespace

WebServer::WebServer(const ListenAddress& at) : at_(at) {
  mg_init_library(MG_FEATURES_WEBSOCKET);
  std::string ports = at.host + ":" + std::to_string(at.port);
  // No document root: nothing from a request ever reaches the file system.
  const char* options[] = {"listening_ports", ports.c_str(),
                           "num_threads", "24",
                           "request_timeout_ms", "10000",
                           "enable_keep_alive", "no",
                           "enable_directory_listing", "no",
                           nullptr};
  mg_callbacks cb{};
  // civetweb prints its own errors to stderr; a failed bind shows as a
  // null context, reported below in one line.
  cb.log_message = [](const mg_connection*, const char*) { return 1; };
  ctx_ = mg_start(&cb, this, options);
  if (!ctx_) {
    mg_exit_library();
    throw InputError("cannot listen on " + ports + " (address in use or not on this machine)");
  }
  mg_server_port p[4];
  int n = mg_get_server_ports(ctx_, 4, p);
  port_ = n > 0 ? unsigned(p[0].port) : at.port;
  sender_ = std::thread([this] { sender(); });
}

WebServer::~WebServer() { stop(); }

void WebServer::stop() {
  if (ctx_) {
    mg_stop(ctx_);
    ctx_ = nullptr;
    mg_exit_library();
  }
  {
    std::lock_guard<std::mutex> l(q_mu_);
    stopping_ = true;
  }
  q_cv_.notify_all();
  if (sender_.joinable()) sender_.join();
  board_ = nullptr;
}

void WebServer::serve(WebBoard* board) {
  board_ = board;
  mg_set_websocket_handler(ctx_, "/ws", on_ws_connect, on_ws_ready, on_ws_data, on_ws_close, this);
  mg_set_request_handler(ctx_, "/", on_http, this);
}

std::string WebServer::url() const {
  std::string host = at_.host == "0.0.0.0" ? "127.0.0.1" : at_.host == "[::]" ? "[::1]" : at_.host;
  return "http://" + host + ":" + std::to_string(port_) + "/";
}

size_t WebServer::clients() {
  std::lock_guard<std::mutex> l(conns_mu_);
  return conns_.size();
}

void WebServer::send(Outgoing m) { push(Queued{std::move(m), nullptr}); }

void WebServer::push(Queued q) {
  {
    std::lock_guard<std::mutex> l(q_mu_);
    if (stopping_) return;
    if (q.m.droppable) {
      // Only the newest screen frame is worth sending to a page behind.
      for (auto it = queue_.begin(); it != queue_.end();)
        if (it->m.droppable && it->to == q.to) {
          it = queue_.erase(it);
          ++dropped_;
        } else {
          ++it;
        }
    }
    while (queue_.size() >= QUEUE_MAX) {
      queue_.pop_front();
      ++dropped_;
    }
    queue_.push_back(std::move(q));
  }
  q_cv_.notify_one();
}

void WebServer::sender() {
  for (;;) {
    Queued q;
    {
      std::unique_lock<std::mutex> l(q_mu_);
      q_cv_.wait(l, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      q = std::move(queue_.front());
      queue_.pop_front();
    }
    int op = q.m.binary ? MG_WEBSOCKET_OPCODE_BINARY : MG_WEBSOCKET_OPCODE_TEXT;
    std::lock_guard<std::mutex> l(conns_mu_);
    for (const mg_connection* c : conns_)
      if (!q.to || q.to == c)
        mg_websocket_write(const_cast<mg_connection*>(c), op, q.m.data.data(), q.m.data.size());
  }
}

bool WebServer::allowed(const mg_connection* c, bool need_origin, int* status) {
  std::string host = header(c, "Host");
  if (!host_allowed(host, at_, port_)) {
    *status = 403;
    return false;
  }
  if (need_origin && !origin_allowed(header(c, "Origin"), host)) {
    *status = 403;
    return false;
  }
  return true;
}

int WebServer::on_http(mg_connection* c, void* self) { return static_cast<WebServer*>(self)->http(c); }

int WebServer::http(mg_connection* c) {
  const mg_request_info* ri = mg_get_request_info(c);
  std::string method = ri->request_method ? ri->request_method : "";
  std::string path = ri->local_uri ? ri->local_uri : "/";
  bool post = method == "POST";
  int status = 0;
  if (!allowed(c, post, &status)) {
    reply_text(c, status, "Forbidden", "refused: the request does not come from this board's page");
    return status;
  }
  WebBoard* board = board_.load();
  if (method != "GET" && method != "HEAD" && !post) {
    reply_text(c, 405, "Method Not Allowed", "only GET and POST");
    return 405;
  }
  if (post) {
    if (path != "/audio-in" || !board) {
      reply_text(c, 404, "Not Found", "no such page");
      return 404;
    }
    long long len = ri->content_length;
    if (len < 0) {
      reply_text(c, 411, "Length Required", "the upload needs a Content-Length");
      return 411;
    }
    if (size_t(len) > MAX_UPLOAD) {
      reply(c, 413, "Payload Too Large", "application/json",
            encode_error("the file is larger than 16 MiB"));
      return 413;
    }
    std::vector<uint8_t> body(static_cast<size_t>(len));
    size_t got = 0;
    while (got < body.size()) {
      int n = mg_read(c, body.data() + got, body.size() - got);
      if (n <= 0) break;
      got += size_t(n);
    }
    if (got != body.size()) {
      reply(c, 400, "Bad Request", "application/json", encode_error("the upload ended early"));
      return 400;
    }
    Decoded d = decode_upload(body);
    if (!d.command) {
      reply(c, 400, "Bad Request", "application/json", encode_error(d.error));
      return 400;
    }
    size_t frames = d.command->wav.frames.size();
    uint32_t rate = d.command->wav.rate;
    board->post(std::move(*d.command));
    reply(c, 200, "OK", "application/json",
          json{{"type", "uploaded"}, {"frames", frames}, {"rate", rate}}.dump());
    return 200;
  }

  static const std::map<std::string, Download> downloads = {
      {"/screenshot.png", Download::Screenshot},
      {"/sound.wav", Download::Sound},
      {"/session.scn", Download::Scenario},
      {"/session-input.wav", Download::ScenarioInput}};
  if (auto it = downloads.find(path); it != downloads.end() && board) {
    auto fut = board->fetch(it->second);
    if (fut.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      reply_text(c, 503, "Service Unavailable", "the board did not answer in time");
      return 503;
    }
    File f = fut.get();
    if (!f.ok) {
      reply_text(c, 404, "Not Found", f.error);
      return 404;
    }
    reply(c, 200, "OK", f.mime, method == "HEAD" ? std::string() : f.all(),
          "Content-Disposition: attachment; filename=\"" + f.name + "\"\r\n");
    return 200;
  }
  const Asset* a = find_asset(path == "/" ? "/index.html" : path);
  if (!a) {
    reply_text(c, 404, "Not Found", "no such page");
    return 404;
  }
  std::string body = method == "HEAD" ? std::string() : std::string((const char*)a->data, a->size);
  reply(c, 200, "OK", a->mime, body);
  return 200;
}

int WebServer::on_ws_connect(const mg_connection* c, void* self) {
  auto* s = static_cast<WebServer*>(self);
  int status = 0;
  // Non-zero refuses the upgrade.
  return s->allowed(c, true, &status) && s->board_.load() ? 0 : 1;
}

void WebServer::on_ws_ready(mg_connection* c, void* self) {
  auto* s = static_cast<WebServer*>(self);
  {
    std::lock_guard<std::mutex> l(s->conns_mu_);
    s->conns_.insert(c);
  }
  if (WebBoard* b = s->board_.load()) b->post(Command{});  // hello: the whole board
}

int WebServer::on_ws_data(mg_connection* c, int flags, char* data, size_t len, void* self) {
  return static_cast<WebServer*>(self)->ws_data(c, flags, data, len);
}

int WebServer::ws_data(mg_connection* c, int flags, const char* data, size_t len) {
  int op = flags & 0x0f;
  bool fin = flags & 0x80;
  if (op == MG_WEBSOCKET_OPCODE_CONNECTION_CLOSE) return 0;
  if (op == MG_WEBSOCKET_OPCODE_PING || op == MG_WEBSOCKET_OPCODE_PONG) return 1;
  // The page sends every message whole; a fragment or an oversized one
  // is not from it, and closes the connection.
  if (!fin || op == MG_WEBSOCKET_OPCODE_CONTINUATION) return 0;
  if (len > (op == MG_WEBSOCKET_OPCODE_TEXT ? MAX_TEXT_MESSAGE : MAX_BINARY_MESSAGE)) return 0;
  Decoded d = op == MG_WEBSOCKET_OPCODE_TEXT
                  ? decode_text(std::string_view(data, len))
                  : decode_binary(reinterpret_cast<const uint8_t*>(data), len);
  if (!d.command) {
    push(Queued{Outgoing{false, encode_error(d.error), false}, c});
    return 1;
  }
  if (d.command->kind == CommandKind::Control) {
    std::lock_guard<std::mutex> l(conns_mu_);
    auto& held = held_[c];
    if (d.command->down) held.insert(control_name(d.command->control));
    else held.erase(control_name(d.command->control));
  }
  if (WebBoard* b = board_.load()) b->post(std::move(*d.command));
  return 1;
}

void WebServer::on_ws_close(const mg_connection* c, void* self) {
  auto* s = static_cast<WebServer*>(self);
  std::set<std::string> held;
  {
    std::lock_guard<std::mutex> l(s->conns_mu_);
    s->conns_.erase(c);
    if (auto it = s->held_.find(c); it != s->held_.end()) {
      held = std::move(it->second);
      s->held_.erase(it);
    }
  }
  // A page that goes away lets go of what it held.
  if (WebBoard* b = s->board_.load())
    for (auto& name : held) {
      Command cmd;
      cmd.kind = CommandKind::Control;
      cmd.control = *parse_control(name);
      cmd.down = false;
      b->post(std::move(cmd));
    }
}

}  // namespace zorl::web
