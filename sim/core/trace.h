// The board's event stream: everything a person or a test would watch
// (serial bytes, LED and display changes, decoded codec commands, warnings,
// exceptions, the fatal-error stop, main returning) goes through here. The
// harness, the CLI's JSON Lines trace and the terminal front end all
// subscribe to the same stream.
#pragma once
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <variant>
#include <vector>

#include "time.h"

namespace zorl {

using TraceValue = std::variant<int64_t, std::string, double, bool>;

struct TraceField {
  const char* key;
  TraceValue value;
  TraceField(const char* k, int v) : key(k), value(int64_t(v)) {}
  TraceField(const char* k, unsigned v) : key(k), value(int64_t(v)) {}
  TraceField(const char* k, int64_t v) : key(k), value(v) {}
  TraceField(const char* k, uint64_t v) : key(k), value(int64_t(v)) {}
  TraceField(const char* k, long long v) : key(k), value(int64_t(v)) {}
  TraceField(const char* k, unsigned long long v) : key(k), value(int64_t(v)) {}
  TraceField(const char* k, double v) : key(k), value(v) {}
  TraceField(const char* k, bool v) : key(k), value(v) {}
  TraceField(const char* k, const char* v) : key(k), value(std::string(v)) {}
  TraceField(const char* k, std::string v) : key(k), value(std::move(v)) {}
};

struct TraceEvent {
  Time t = 0;
  std::string type;
  std::vector<TraceField> fields;

  const TraceValue* get(const char* key) const;
  int64_t get_int(const char* key, int64_t fallback = 0) const;
  std::string get_str(const char* key) const;
  // One JSON object, no trailing newline: {"t":1.5,"ev":"serial",...}
  std::string to_json() const;
};

class Trace {
 public:
  using Sink = std::function<void(const TraceEvent&)>;
  int subscribe(Sink sink);
  void unsubscribe(int handle);
  bool has_sinks() const { return !sinks_.empty(); }
  void emit(Time t, std::string type, std::vector<TraceField> fields);
  // While muted nothing is emitted: the board runs again through a stretch
  // it has shown already (reverse execution re-runs it).
  void set_muted(bool muted) { muted_ = muted; }
  bool muted() const { return muted_; }
  // Events emitted so far, muted or not (what changes it is something the
  // board did or was done to).
  uint64_t emitted() const { return emitted_; }

 private:
  bool muted_ = false;
  uint64_t emitted_ = 0;
  std::vector<std::pair<int, Sink>> sinks_;
  int next_ = 1;
};

// Escapes a string for JSON; bytes >= 0x80 are taken as ISO-8859-1.
std::string json_escape(const std::string& s);

}  // namespace zorl
