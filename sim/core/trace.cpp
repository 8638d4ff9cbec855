#include "trace.h"

#include <cstdio>

namespace zorl {

const TraceValue* TraceEvent::get(const char* key) const {
  for (auto& f : fields)
    if (std::string_view(f.key) == key) return &f.value;
  return nullptr;
}

int64_t TraceEvent::get_int(const char* key, int64_t fallback) const {
  const TraceValue* v = get(key);
  if (!v) return fallback;
  if (auto p = std::get_if<int64_t>(v)) return *p;
  if (auto p = std::get_if<bool>(v)) return *p;
  return fallback;
}

std::string TraceEvent::get_str(const char* key) const {
  const TraceValue* v = get(key);
  if (v)
    if (auto p = std::get_if<std::string>(v)) return *p;
  return {};
}

std::string json_escape(const std::string& s) {
  std::string out;
  out.reserve(s.size() + 2);
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else if (c >= 0x80) {
          out += char(0xC0 | (c >> 6));
          out += char(0x80 | (c & 0x3F));
        } else {
          out += char(c);
        }
    }
  }
  return out;
}

std::string TraceEvent::to_json() const {
  char buf[64];
  std::snprintf(buf, sizeof buf, "{\"t\":%llu.%09llu", (unsigned long long)(t / SEC),
                (unsigned long long)((t % SEC) / NS));
  std::string out = buf;
  out += ",\"ev\":\"" + json_escape(type) + "\"";
  for (auto& f : fields) {
    out += ",\"";
    out += f.key;
    out += "\":";
    if (auto p = std::get_if<int64_t>(&f.value)) {
      out += std::to_string(*p);
    } else if (auto p = std::get_if<std::string>(&f.value)) {
      out += "\"" + json_escape(*p) + "\"";
    } else if (auto p = std::get_if<double>(&f.value)) {
      std::snprintf(buf, sizeof buf, "%.9g", *p);
      out += buf;
    } else if (auto p = std::get_if<bool>(&f.value)) {
      out += *p ? "true" : "false";
    }
  }
  out += "}";
  return out;
}

int Trace::subscribe(Sink sink) {
  int h = next_++;
  sinks_.emplace_back(h, std::move(sink));
  return h;
}

void Trace::unsubscribe(int handle) {
  for (auto it = sinks_.begin(); it != sinks_.end(); ++it)
    if (it->first == handle) {
      sinks_.erase(it);
      return;
    }
}

void Trace::emit(Time t, std::string type, std::vector<TraceField> fields) {
  ++emitted_;
  if (sinks_.empty() || muted_) return;
  TraceEvent ev{t, std::move(type), std::move(fields)};
  for (auto& [h, s] : sinks_) s(ev);
}

}  // namespace zorl
