#include "protocol.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "core/files.h"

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
  } else if (t == "save-state" || t == "restore-state") {
    c.kind = t == "save-state" ? CommandKind::SaveState : CommandKind::RestoreState;
  } else if (t == "pause" || t == "resume" || t == "reset" || t == "hello") {
    c.kind = t == "pause" ? CommandKind::Pause : t == "resume" ? CommandKind::Resume
             : t == "reset" ? CommandKind::Reset : CommandKind::Hello;
  } else if (t == "speed") {
    const json* v = member(j, "value");
    const char* usage = "speed needs \"value\": \"realtime\", \"max\" or times real time (0.01 to 100)";
    if (!v) return refuse(usage);
    c.kind = CommandKind::Speed;
    if (v->is_string() && (*v == "realtime" || *v == "max")) {
      c.speed = *v == "realtime" ? 1 : 0;
    } else if (v->is_number() && v->get<double>() >= 0.01 && v->get<double>() <= 100) {
      c.speed = v->get<double>();
    } else {
      return refuse(usage);
    }
  } else if (t == "step") {
    const json* v = member(j, "ms");
    if (!v || !v->is_number_integer() || v->get<int64_t>() < 1 || v->get<int64_t>() > 1000)
      return refuse("step needs \"ms\": whole milliseconds from 1 to 1000");
    c.kind = CommandKind::Step;
    c.step = Time(v->get<int64_t>()) * MS;
  } else if (t == "input") {
    const json* v = member(j, "source");
    if (!v || !v->is_string() || (*v != "silence" && *v != "tone" && *v != "mic"))
      return refuse("input needs \"source\": \"silence\", \"tone\" or \"mic\" (a WAV file is uploaded)");
    c.kind = CommandKind::Input;
    c.source = *v;
  } else if (t == "panels") {
    const json* regs = member(j, "registers");
    const json* la = member(j, "analyser");
    const json* span = member(j, "span_ms");
    const char* usage =
        "panels needs \"registers\" (a block's name, \"\" for the first, or null: closed), "
        "\"analyser\" (true/false) and \"span_ms\" (1 to 2000)";
    if (!regs || !(regs->is_null() || regs->is_string()) || !la || !la->is_boolean() || !span ||
        !span->is_number_integer() || span->get<int64_t>() < 1 || span->get<int64_t>() > 2000)
      return refuse(usage);
    c.kind = CommandKind::Panels;
    c.panels.registers = regs->is_string();
    if (c.panels.registers) c.panels.block = regs->get<std::string>().substr(0, 40);
    c.panels.analyser = *la;
    c.panels.span = Time(span->get<int64_t>()) * MS;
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

std::optional<LoadRequest::What> load_kind(std::string_view path) {
  if (path == "elf") return LoadRequest::Elf;
  if (path == "media") return LoadRequest::Media;
  if (path == "no-media") return LoadRequest::NoMedia;
  if (path == "command-line") return LoadRequest::CommandLine;
  if (path == "state") return LoadRequest::State;
  return std::nullopt;
}

size_t load_limit(LoadRequest::What w) {
  switch (w) {
    case LoadRequest::Elf: return MAX_ELF_UPLOAD;
    case LoadRequest::Media: return MAX_MEDIA_UPLOAD;
    case LoadRequest::State: return MAX_SNAPSHOT_FILE;
    default: return 0;
  }
}

std::string load_name(std::string_view raw) {
  std::string d;
  for (size_t i = 0; i < raw.size(); ++i) {
    auto hex = [](char c) { return c >= '0' && c <= '9' ? c - '0' : (c | 0x20) >= 'a' && (c | 0x20) <= 'f' ? (c | 0x20) - 'a' + 10 : -1; };
    if (raw[i] == '%' && i + 2 < raw.size() && hex(raw[i + 1]) >= 0 && hex(raw[i + 2]) >= 0) {
      d += char(hex(raw[i + 1]) << 4 | hex(raw[i + 2]));
      i += 2;
    } else {
      d += raw[i];
    }
  }
  if (auto slash = d.find_last_of("/\\"); slash != std::string::npos) d.erase(0, slash + 1);
  std::string out;
  for (char c : d)
    if (out.size() < 80) out += c >= 0x20 && c < 0x7f ? c : '_';
  return out.empty() ? "unnamed" : out;
}

namespace {

// A file of a media set is named as the media tool names them: letters,
// digits, '.', '_' and '-', not starting with a dot; never a path.
bool set_file_name(std::string_view n) {
  if (n.empty() || n.size() > 100 || n[0] == '.') return false;
  for (char c : n)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-') return false;
  return true;
}

// The files a manifest names, in its order (the second word of each line
// that is not blank or a comment).
std::vector<std::string> manifest_files(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    if (auto hash = line.find('#'); hash != std::string::npos) line.resize(hash);
    std::istringstream ls(line);
    std::string addr, file;
    if (ls >> addr && ls >> file) out.push_back(file);
  }
  return out;
}

}  // namespace

Decoded decode_load(LoadRequest::What what, std::string_view name, std::string body) {
  auto r = std::make_shared<LoadRequest>();
  r->what = what;
  r->name = load_name(name);
  switch (what) {
    case LoadRequest::Elf:
      if (body.size() > MAX_ELF_UPLOAD) return refuse("the image is larger than " + size_words(MAX_ELF_UPLOAD));
      if (body.size() < 4 || body.compare(0, 4, "\x7f" "ELF") != 0)
        return refuse("not an ELF file (it does not start as one)");
      r->elf = std::move(body);
      break;
    case LoadRequest::Media: {
      if (body.size() > MAX_MEDIA_UPLOAD) return refuse("the media set is larger than " + size_words(MAX_MEDIA_UPLOAD));
      size_t at = 0;
      auto take = [&](size_t n, uint64_t& v) {
        if (body.size() - at < n) return false;
        v = 0;
        for (size_t i = 0; i < n; ++i) v |= uint64_t(uint8_t(body[at + i])) << (8 * i);
        at += n;
        return true;
      };
      if (body.compare(0, 8, "ZORLSET1") != 0) return refuse("not a media set as the page sends one");
      at = 8;
      uint64_t count;
      if (!take(4, count)) return refuse("the media set is cut short");
      if (count == 0 || count > MAX_SET_FILES)
        return refuse("a media set holds 1 to " + std::to_string(MAX_SET_FILES) + " files, not " + std::to_string(count));
      std::set<std::string> names;
      for (uint64_t i = 0; i < count; ++i) {
        uint64_t len, size;
        if (!take(2, len) || body.size() - at < len) return refuse("the media set is cut short");
        std::string n = body.substr(at, len);
        at += len;
        if (!set_file_name(n))
          return refuse("'" + shown(load_name(n)) + "' is no name for a file of a media set (letters, digits, '.', '_' and '-')");
        if (!names.insert(n).second) return refuse("the media set holds two files named " + n);
        if (!take(4, size) || body.size() - at < size) return refuse("the media set is cut short in " + n);
        r->files.emplace_back(n, body.substr(at, size));
        at += size;
      }
      if (at != body.size()) return refuse("the media set has bytes after its last file");
      auto m = std::find_if(r->files.begin(), r->files.end(), [](auto& f) { return f.first == "manifest"; });
      if (m == r->files.end()) return refuse("the media set has no file named manifest (zorl-media make-set writes one)");
      for (const std::string& f : manifest_files(m->second))
        if (!names.count(f))
          return refuse("the manifest names " + shown(load_name(f)) +
                        ", which is not one of the set's files (a set names only files of its own)");
      break;
    }
    case LoadRequest::State:
      // Checked through by the board, which gives the reason a file is refused.
      if (body.size() > MAX_SNAPSHOT_FILE)
        return refuse("the snapshot is larger than " + size_words(MAX_SNAPSHOT_FILE));
      if (body.empty()) return refuse("the file is empty, not a snapshot");
      r->elf = std::move(body);
      break;
    case LoadRequest::NoMedia:
    case LoadRequest::CommandLine:
      if (!body.empty()) return refuse("this load takes no file");
      break;
  }
  Command c;
  c.kind = CommandKind::Load;
  c.load = std::move(r);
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

std::string encode_sound(const std::vector<StereoFrame>& frames, uint32_t rate, Time t, bool last) {
  std::string s;
  s.reserve(16 + 4 * frames.size());
  s += char(2);
  s += char(last ? 1 : 0);
  s.append(2, '\0');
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

// --- HTTP requests ------------------------------------------------------------------

namespace {

bool is_tchar(char c) {
  // RFC 9110's token characters.
  return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

std::string_view trim(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  return v;
}

HeadResult refuse_head(int code, std::string why) {
  HeadResult r;
  r.status = HeadResult::Refused;
  r.code = code;
  r.why = std::move(why);
  return r;
}

}  // namespace

const std::string* HttpRequest::header(std::string_view name) const {
  for (auto& [n, v] : headers)
    if (n == name) return &v;
  return nullptr;
}

bool header_has_token(std::string_view value, std::string_view token) {
  std::string want = lower(token);
  while (!value.empty()) {
    size_t comma = value.find(',');
    std::string_view part = trim(value.substr(0, comma));
    if (lower(part) == want) return true;
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return false;
}

HeadResult parse_request_head(std::string_view data, size_t max_head) {
  size_t end = data.find("\r\n\r\n");
  if (end == std::string_view::npos || end + 4 > max_head) {
    if (data.size() >= max_head) return refuse_head(431, "the request's head is too long");
    return {};
  }
  HeadResult r;
  r.status = HeadResult::Ok;
  r.used = end + 4;
  HttpRequest& q = r.request;
  std::string_view head = data.substr(0, end + 2);
  size_t eol = head.find("\r\n");
  std::string_view line = head.substr(0, eol);
  head.remove_prefix(eol + 2);
  // METHOD SP target SP HTTP/1.x, nothing more.
  size_t sp1 = line.find(' '), sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos)
    return refuse_head(400, "a malformed request line");
  std::string_view method = line.substr(0, sp1), target = line.substr(sp1 + 1, sp2 - sp1 - 1),
                   version = line.substr(sp2 + 1);
  if (method.empty() || !std::all_of(method.begin(), method.end(), is_tchar))
    return refuse_head(400, "a malformed method");
  if (version != "HTTP/1.1" && version != "HTTP/1.0") {
    if (version.substr(0, 5) == "HTTP/") return refuse_head(505, "only HTTP/1.1 and HTTP/1.0");
    return refuse_head(400, "a malformed request line");
  }
  if (target.empty() || target[0] != '/' ||
      std::any_of(target.begin(), target.end(), [](char c) { return c <= ' ' || c == 0x7f; }))
    return refuse_head(400, "the target is not a path");
  q.method = std::string(method);
  q.target = std::string(target);
  q.path = std::string(target.substr(0, target.find('?')));
  q.version = std::string(version);
  while (!head.empty()) {
    eol = head.find("\r\n");
    line = head.substr(0, eol);
    head.remove_prefix(eol + 2);
    size_t colon = line.find(':');
    // No folded lines, no space before the colon, no control characters.
    if (colon == std::string_view::npos || colon == 0 ||
        !std::all_of(line.begin(), line.begin() + colon, is_tchar))
      return refuse_head(400, "a malformed header line");
    std::string_view value = trim(line.substr(colon + 1));
    if (std::any_of(value.begin(), value.end(),
                    [](char c) { return (c < ' ' && c != '\t') || c == 0x7f; }))
      return refuse_head(400, "a header with control characters");
    q.headers.emplace_back(lower(line.substr(0, colon)), std::string(value));
  }
  size_t hosts = 0, lengths = 0;
  for (auto& [n, v] : q.headers) {
    hosts += n == "host";
    lengths += n == "content-length";
    if (n == "transfer-encoding") return refuse_head(501, "no Transfer-Encoding: send a Content-Length");
  }
  // Two Host headers could each be read by a different party: neither is.
  if (hosts > 1) return refuse_head(400, "two Host headers");
  if (hosts == 0 && q.version == "HTTP/1.1") return refuse_head(400, "no Host header");
  if (lengths > 1) return refuse_head(400, "two Content-Length headers");
  if (const std::string* cl = q.header("content-length")) {
    if (cl->empty() || cl->size() > 15 || !std::all_of(cl->begin(), cl->end(), ::isdigit))
      return refuse_head(400, "a malformed Content-Length");
    q.content_length = std::stoull(*cl);
  }
  return r;
}

// --- WebSocket frames -----------------------------------------------------------------

namespace {

// SHA-1 (FIPS 180-4), for the handshake's accept value only.
std::array<uint8_t, 20> sha1(std::string_view msg) {
  uint32_t h[5] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0};
  std::string m(msg);
  uint64_t bits = uint64_t(msg.size()) * 8;
  m += char(0x80);
  while (m.size() % 64 != 56) m += char(0);
  for (int i = 7; i >= 0; --i) m += char(bits >> (8 * i));
  auto rol = [](uint32_t x, int n) { return (x << n) | (x >> (32 - n)); };
  for (size_t blk = 0; blk < m.size(); blk += 64) {
    uint32_t w[80];
    for (int i = 0; i < 16; ++i)
      w[i] = uint32_t(uint8_t(m[blk + 4 * i])) << 24 | uint32_t(uint8_t(m[blk + 4 * i + 1])) << 16 |
             uint32_t(uint8_t(m[blk + 4 * i + 2])) << 8 | uint32_t(uint8_t(m[blk + 4 * i + 3]));
    for (int i = 16; i < 80; ++i) w[i] = rol(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    for (int i = 0; i < 80; ++i) {
      uint32_t f, k;
      if (i < 20) f = (b & c) | (~b & d), k = 0x5a827999;
      else if (i < 40) f = b ^ c ^ d, k = 0x6ed9eba1;
      else if (i < 60) f = (b & c) | (b & d) | (c & d), k = 0x8f1bbcdc;
      else f = b ^ c ^ d, k = 0xca62c1d6;
      uint32_t t = rol(a, 5) + f + e + k + w[i];
      e = d, d = c, c = rol(b, 30), b = a, a = t;
    }
    h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e;
  }
  std::array<uint8_t, 20> out;
  for (int i = 0; i < 20; ++i) out[i] = uint8_t(h[i / 4] >> (24 - 8 * (i % 4)));
  return out;
}

const char B64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64(const uint8_t* p, size_t n) {
  std::string o;
  for (size_t i = 0; i < n; i += 3) {
    uint32_t v = uint32_t(p[i]) << 16 | (i + 1 < n ? uint32_t(p[i + 1]) << 8 : 0) |
                 (i + 2 < n ? p[i + 2] : 0);
    o += B64[v >> 18 & 63];
    o += B64[v >> 12 & 63];
    o += i + 1 < n ? B64[v >> 6 & 63] : '=';
    o += i + 2 < n ? B64[v & 63] : '=';
  }
  return o;
}

FrameResult refuse_frame(uint16_t code, std::string why) {
  FrameResult r;
  r.status = FrameResult::Refused;
  r.code = code;
  r.why = std::move(why);
  return r;
}

}  // namespace

std::string websocket_accept(std::string_view key) {
  auto d = sha1(std::string(key) + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11");
  return base64(d.data(), d.size());
}

bool websocket_key_valid(std::string_view key) {
  // 16 bytes: 22 characters of the alphabet, then "==", the last one
  // carrying only its top two bits.
  if (key.size() != 24 || key.substr(22) != "==") return false;
  for (size_t i = 0; i < 22; ++i)
    if (!std::strchr(B64, key[i]) || key[i] == 0) return false;
  return ((std::strchr(B64, key[21]) - B64) & 15) == 0;
}

std::string ws_frame(int opcode, std::string_view payload) {
  std::string f;
  f.reserve(payload.size() + 10);
  f += char(0x80 | (opcode & 15));
  uint64_t n = payload.size();
  if (n < 126) {
    f += char(n);
  } else if (n <= 0xffff) {
    f += char(126);
    f += char(n >> 8);
    f += char(n & 0xff);
  } else {
    f += char(127);
    for (int i = 7; i >= 0; --i) f += char(n >> (8 * i));
  }
  f.append(payload);
  return f;
}

std::string ws_close_payload(uint16_t code, std::string_view reason) {
  std::string p;
  p += char(code >> 8);
  p += char(code & 0xff);
  p.append(reason.substr(0, 123));
  return p;
}

FrameResult take_client_frame(std::string_view data, size_t max_text, size_t max_binary) {
  if (data.size() < 2) return {};
  auto b = [&](size_t i) { return uint8_t(data[i]); };
  bool fin = b(0) & 0x80;
  int op = b(0) & 0x0f;
  if (b(0) & 0x70) return refuse_frame(1002, "reserved bits set");
  if ((op > WS_BINARY && op < WS_CLOSE) || op > WS_PONG)
    return refuse_frame(1002, "reserved opcode " + std::to_string(op));
  // A client masks every frame it sends.
  if (!(b(1) & 0x80)) return refuse_frame(1002, "an unmasked frame");
  uint64_t len = b(1) & 0x7f;
  size_t at = 2;
  if (len == 126) {
    if (data.size() < 4) return {};
    len = uint64_t(b(2)) << 8 | b(3);
    at = 4;
  } else if (len == 127) {
    if (data.size() < 10) return {};
    len = 0;
    for (size_t i = 2; i < 10; ++i) len = len << 8 | b(i);
    if (len >> 63) return refuse_frame(1002, "a frame length with its top bit set");
    at = 10;
  }
  bool control = op >= WS_CLOSE;
  if (control && (!fin || len > 125)) return refuse_frame(1002, "a fragmented or long control frame");
  if (!control && (!fin || op == WS_CONTINUATION))
    return refuse_frame(1003, "a fragmented message (the page sends every message whole)");
  if (!control && len > (op == WS_TEXT ? max_text : max_binary))
    return refuse_frame(1009, "a message too long");
  if (data.size() < at + 4 + len) return {};
  FrameResult r;
  r.status = FrameResult::Ok;
  r.used = at + 4 + size_t(len);
  r.frame.opcode = op;
  const uint8_t mask[4] = {b(at), b(at + 1), b(at + 2), b(at + 3)};
  r.frame.payload.assign(data.substr(at + 4, size_t(len)));
  for (size_t i = 0; i < r.frame.payload.size(); ++i) r.frame.payload[i] ^= char(mask[i & 3]);
  return r;
}

}  // namespace zorl::web
