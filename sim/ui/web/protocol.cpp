#include "protocol.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <nlohmann/json.hpp>

namespace zorl::web {

namespace {

using json = nlohmann::json;

Decoded refuse(std::string why) { return {std::nullopt, std::move(why)}; }
Decoded ok(Command c) { return {std::move(c), {}}; }

const json* member(const json& j, const char* key) {
  auto it = j.find(key);
  return it == j.end() ? nullptr : &*it;
}

void put16(std::string& s, unsigned v) {
  s += char(v & 0xff);
  s += char((v >> 8) & 0xff);
}
void put32(std::string& s, uint32_t v) {
  put16(s, v & 0xffff);
  put16(s, v >> 16);
}
void put64(std::string& s, uint64_t v) {
  put32(s, uint32_t(v));
  put32(s, uint32_t(v >> 32));
}

std::string lower(std::string_view s) {
  std::string o(s);
  std::transform(o.begin(), o.end(), o.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return o;
}

}  // namespace

Decoded decode_text(std::string_view text) {
  if (text.size() > MAX_TEXT_MESSAGE) return refuse("message too long");
  json j = json::parse(text.begin(), text.end(), nullptr, false);
  if (j.is_discarded()) return refuse("not JSON");
  if (!j.is_object()) return refuse("not a JSON object");
  const json* type = member(j, "type");
  if (!type || !type->is_string()) return refuse("no \"type\"");
  const std::string t = *type;
  Command c;
  if (t == "control") {
    const json* name = member(j, "control");
    const json* down = member(j, "down");
    if (!name || !name->is_string() || !down || !down->is_boolean())
      return refuse("control needs \"control\" (key0..keyf, pb-left, pb-right) and \"down\" (true/false)");
    auto ctl = parse_control(name->get<std::string>());
    if (!ctl) return refuse("unknown control '" + name->get<std::string>() + "'");
    c.kind = CommandKind::Control;
    c.control = *ctl;
    c.down = *down;
  } else if (t == "serial") {
    const json* s = member(j, "text");
    if (!s || !s->is_string()) return refuse("serial needs \"text\"");
    auto bytes = utf8_to_latin1(s->get<std::string>());
    if (!bytes) return refuse("serial text has characters outside ISO-8859-1");
    if (bytes->empty()) return refuse("serial text is empty");
    if (bytes->size() > MAX_SERIAL_TEXT) return refuse("serial text too long");
    c.kind = CommandKind::Serial;
    c.bytes = *bytes;
  } else if (t == "pause" || t == "resume" || t == "reset" || t == "hello") {
    c.kind = t == "pause" ? CommandKind::Pause : t == "resume" ? CommandKind::Resume
             : t == "reset" ? CommandKind::Reset : CommandKind::Hello;
  } else if (t == "speed") {
    const json* v = member(j, "value");
    if (!v || !v->is_string() || (*v != "realtime" && *v != "max"))
      return refuse("speed needs \"value\": \"realtime\" or \"max\"");
    c.kind = CommandKind::Speed;
    c.realtime = *v == "realtime";
  } else if (t == "input") {
    const json* v = member(j, "source");
    if (!v || !v->is_string() || (*v != "silence" && *v != "tone" && *v != "mic"))
      return refuse("input needs \"source\": \"silence\", \"tone\" or \"mic\" (a WAV file is uploaded)");
    c.kind = CommandKind::Input;
    c.source = *v;
  } else {
    return refuse("unknown message type '" + t + "'");
  }
  return ok(std::move(c));
}

Decoded decode_binary(const uint8_t* d, size_t n) {
  if (n > MAX_BINARY_MESSAGE) return refuse("message too long");
  if (n < 8) return refuse("binary message too short");
  if (d[0] != 3) return refuse("unknown binary message " + std::to_string(d[0]));
  if ((n - 8) % 2) return refuse("microphone samples: odd byte count");
  uint32_t rate = d[4] | d[5] << 8 | d[6] << 16 | uint32_t(d[7]) << 24;
  if (rate < 1000 || rate > 384000) return refuse("microphone samples: rate out of range");
  Command c;
  c.kind = CommandKind::Mic;
  c.rate = rate;
  c.samples.resize((n - 8) / 2);
  for (size_t i = 0; i < c.samples.size(); ++i)
    c.samples[i] = int16_t(d[8 + 2 * i] | d[9 + 2 * i] << 8);
  return ok(std::move(c));
}

Decoded decode_upload(const std::vector<uint8_t>& body) {
  if (body.size() > MAX_UPLOAD) return refuse("the file is larger than 16 MiB");
  std::string why;
  auto w = parse_wav(std::string(body.begin(), body.end()), "the uploaded file", &why);
  if (!w) return refuse(why);
  if (w->frames.empty()) return refuse("the uploaded file holds no samples");
  Command c;
  c.kind = CommandKind::Upload;
  c.wav = std::move(*w);
  return ok(std::move(c));
}

std::string encode_screen(const std::vector<uint8_t>& levels, unsigned w, unsigned h, bool showing,
                          Time t) {
  std::string s;
  s.reserve(16 + levels.size() / 2 + 1);
  s += char(1);
  s += char(showing ? 1 : 0);
  put16(s, w);
  put16(s, h);
  put16(s, 0);
  put64(s, t / NS);
  for (size_t i = 0; i < levels.size(); i += 2) {
    uint8_t a = levels[i] & 15, b = i + 1 < levels.size() ? levels[i + 1] & 15 : 0;
    s += char(a << 4 | b);
  }
  return s;
}

std::string encode_sound(const std::vector<StereoFrame>& frames, uint32_t rate, Time t) {
  std::string s;
  s.reserve(16 + 4 * frames.size());
  s += char(2);
  s.append(3, '\0');
  put32(s, rate);
  put64(s, t / NS);
  for (auto& f : frames) {
    put16(s, uint16_t(f.left));
    put16(s, uint16_t(f.right));
  }
  return s;
}

std::string encode_error(const std::string& why) {
  return json{{"type", "error"}, {"message", why}}.dump();
}

std::optional<ListenAddress> parse_listen(std::string_view text, std::string* error) {
  auto fail = [&](const std::string& why) -> std::optional<ListenAddress> {
    if (error) *error = "--listen " + std::string(text) + ": " + why;
    return std::nullopt;
  };
  size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return fail("expected ADDR:PORT, as in 127.0.0.1:8080");
  std::string_view host = text.substr(0, colon), port = text.substr(colon + 1);
  if (port.empty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), ::isdigit))
    return fail("the port is not a number from 0 to 65535");
  unsigned p = unsigned(std::stoul(std::string(port)));
  if (p > 65535) return fail("the port is not a number from 0 to 65535");
  ListenAddress a;
  a.port = p;
  if (host == "localhost") {
    a.host = "127.0.0.1";
    a.loopback = true;
  } else if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    std::string inner(host.substr(1, host.size() - 2));
    in6_addr v6{};
    if (inet_pton(AF_INET6, inner.c_str(), &v6) != 1) return fail("not an IPv6 address");
    a.host = std::string(host);
    a.loopback = IN6_IS_ADDR_LOOPBACK(&v6);
  } else {
    std::string h(host);
    in_addr v4{};
    if (inet_pton(AF_INET, h.c_str(), &v4) != 1)
      return fail("the address is not an IPv4 address, localhost or [IPv6]");
    a.host = h;
    a.loopback = (ntohl(v4.s_addr) >> 24) == 127;
  }
  return a;
}

bool host_allowed(std::string_view host_header, const ListenAddress& listen, unsigned port) {
  if (!listen.loopback) return true;  // exposed on purpose (the CLI warned)
  std::string h = lower(host_header);
  std::string name = h, p;
  if (!h.empty() && h[0] == '[') {
    size_t close = h.find(']');
    if (close == std::string::npos) return false;
    name = h.substr(0, close + 1);
    if (close + 1 < h.size()) {
      if (h[close + 1] != ':') return false;
      p = h.substr(close + 2);
    }
  } else if (size_t c = h.rfind(':'); c != std::string::npos) {
    name = h.substr(0, c);
    p = h.substr(c + 1);
  }
  if (!p.empty() && p != std::to_string(port)) return false;
  if (p.empty() && port != 80) return false;
  if (name == "localhost" || name == "[::1]") return true;
  in_addr v4{};
  return inet_pton(AF_INET, name.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

bool origin_allowed(std::string_view origin_header, std::string_view host_header) {
  if (origin_header.empty() || host_header.empty()) return false;
  return lower(origin_header) == "http://" + lower(host_header);
}

}  // namespace zorl::web
