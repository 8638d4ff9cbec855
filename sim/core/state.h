// The board's state as bytes: one archive type that both saves and loads,
// so that each model names its members once, in one list, and the two
// directions cannot drift apart.
//
//   void Timers::state(StateArchive& a) {
//     RegisterDevice::state(a);
//     a(t_, paused_at_, dz_source_, dz_rising_, dz_out_, event_, match_, dz_event_);
//   }
//
// Adding a member to a model is adding it to that list. A member that is a
// struct takes part through its own `void state(StateArchive&)`. Lines keep
// their level (the wiring is the netlist's, made again by the constructor);
// an Event keeps its deadline and its place among events due at the same
// time, and is armed again from them on a load (its callback is the
// model's own, made by the constructor): no function is ever written.
//
// A load that runs past the end of the bytes, or finds a section under
// another name or of another length than the model reads, throws
// StateError: the bytes are not this build's board.
#pragma once
#include <array>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "time.h"

namespace zorl {

class Line;
class Event;
class StateArchive;

struct StateError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A type with its own member list.
template <class T>
concept HasState = requires(T& t, StateArchive& a) { t.state(a); };

class StateArchive {
 public:
  // Saving appends to `out`.
  explicit StateArchive(std::vector<uint8_t>& out) : out_(&out) {}
  // Loading reads [data, data + n).
  StateArchive(const uint8_t* data, size_t n) : in_(data), end_(data + n) {}

  bool loading() const { return out_ == nullptr; }
  bool saving() const { return out_ != nullptr; }

  template <class... T>
  void operator()(T&... v) {
    (io(v), ...);
  }

  // A named part (a model): its length goes before it, so that a load
  // checks the model read exactly what was written for it.
  template <class Fn>
  void section(const std::string& name, Fn&& body) {
    if (saving()) {
      put_string(name);
      size_t at = out_->size();
      uint64_t len = 0;
      raw(&len, 8);
      body();
      len = out_->size() - at - 8;
      std::memcpy(out_->data() + at, &len, 8);
      return;
    }
    std::string got = get_string();
    if (got != name)
      throw StateError("the state holds '" + got.substr(0, 40) + "' where this board has '" +
                       name + "'");
    uint64_t len;
    raw(&len, 8);
    if (len > size_t(end_ - in_)) throw StateError("the state ends inside '" + name + "'");
    const uint8_t* stop = in_ + len;
    body();
    if (in_ != stop)
      throw StateError("'" + name + "' in the state is not what this board's model holds");
  }

  // Bytes as they are (memory).
  void bytes(void* p, size_t n) { raw(p, n); }
  size_t remaining() const { return size_t(end_ - in_); }

  // --- what the members are ----------------------------------------------------
  template <class T>
    requires(std::is_arithmetic_v<T> || std::is_enum_v<T>)
  void io(T& v) {
    raw(&v, sizeof v);
  }
  void io(bool& v) {
    uint8_t b = v;
    raw(&b, 1);
    if (loading()) {
      if (b > 1) throw StateError("a flag in the state is neither 0 nor 1");
      v = b;
    }
  }
  void io(std::string& s) {
    if (saving()) return put_string(s);
    s = get_string();
  }
  template <HasState T>
  void io(T& t) {
    t.state(*this);
  }
  void io(Line& l);
  void io(Event& e);
  template <class T>
  void io(std::unique_ptr<T>& p) {
    io(*p);  // the model made it; only what it holds is state
  }
  template <class T, size_t N>
  void io(std::array<T, N>& v) {
    for (T& x : v) io(x);
  }
  template <class T, size_t N>
  void io(T (&v)[N]) {
    for (T& x : v) io(x);
  }
  template <class A, class B>
  void io(std::pair<A, B>& p) {
    io(p.first);
    io(p.second);
  }
  template <class... T>
  void io(std::tuple<T...>& t) {
    std::apply([this](auto&... x) { (io(x), ...); }, t);
  }
  template <class T>
  void io(std::optional<T>& o) {
    bool has = o.has_value();
    io(has);
    if (loading()) {
      if (has) o.emplace();
      else o.reset();
    }
    if (has) io(*o);
  }
  void io(std::vector<bool>& v) {
    uint64_t n = count(v.size(), 1);
    if (loading()) v.assign(n, false);
    for (uint64_t i = 0; i < n; ++i) {
      bool b = v[i];
      io(b);
      v[i] = b;
    }
  }
  template <class T>
  void io(std::vector<T>& v) {
    uint64_t n = count(v.size(), std::is_arithmetic_v<T> ? sizeof(T) : 1);
    if (loading()) v.resize(n);
    if constexpr (std::is_arithmetic_v<T>) {
      if (n) raw(v.data(), n * sizeof(T));
    } else {
      for (T& x : v) io(x);
    }
  }
  template <class T>
  void io(std::deque<T>& v) {
    uint64_t n = count(v.size(), 1);
    if (loading()) v.resize(n);
    for (T& x : v) io(x);
  }
  template <class K, class V, class C>
  void io(std::map<K, V, C>& m) {
    uint64_t n = count(m.size(), 1);
    if (saving()) {
      for (auto& [k, v] : m) {
        K key = k;
        io(key);
        io(v);
      }
      return;
    }
    m.clear();
    for (uint64_t i = 0; i < n; ++i) {
      K k{};
      io(k);
      io(m[k]);
    }
  }
  template <class K, class C>
  void io(std::set<K, C>& s) {
    uint64_t n = count(s.size(), 1);
    if (saving()) {
      for (K k : s) io(k);
      return;
    }
    s.clear();
    for (uint64_t i = 0; i < n; ++i) {
      K k{};
      io(k);
      s.insert(k);
    }
  }

 private:
  void raw(void* p, size_t n) {
    if (saving()) {
      const uint8_t* b = static_cast<const uint8_t*>(p);
      out_->insert(out_->end(), b, b + n);
      return;
    }
    if (n > size_t(end_ - in_)) throw StateError("the state ends early");
    std::memcpy(p, in_, n);
    in_ += n;
  }
  // A container's length; on a load, one that the bytes left cannot hold
  // (each element takes at least `least` bytes) is refused before anything
  // is allocated for it.
  uint64_t count(size_t n, size_t least) {
    uint64_t v = n;
    raw(&v, 8);
    if (loading() && v > remaining() / (least ? least : 1))
      throw StateError("a length in the state is larger than the state");
    return v;
  }
  void put_string(const std::string& s) {
    uint64_t n = s.size();
    raw(&n, 8);
    out_->insert(out_->end(), s.begin(), s.end());
  }
  std::string get_string() {
    uint64_t n = count(0, 1);
    std::string s(reinterpret_cast<const char*>(in_), size_t(n));
    in_ += n;
    return s;
  }

  std::vector<uint8_t>* out_ = nullptr;
  const uint8_t* in_ = nullptr;
  const uint8_t* end_ = nullptr;
};

// A 64-bit checksum of bytes (FNV-1a), for the snapshot file's payload.
uint64_t checksum64(const uint8_t* data, size_t n, uint64_t seed = 0xcbf29ce484222325ULL);

}  // namespace zorl
