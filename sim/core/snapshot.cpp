#include "snapshot.h"

#include <cstring>

#include "bus.h"

namespace zorl {

namespace {

constexpr char MAGIC[8] = {'Z', 'O', 'R', 'L', 'S', 'N', 'A', 'P'};
constexpr uint32_t PAGES = SDRAM_SIZE / Bus::SNAP_PAGE;

template <class T>
void put(std::vector<uint8_t>& out, T v) {
  const uint8_t* b = reinterpret_cast<const uint8_t*>(&v);
  out.insert(out.end(), b, b + sizeof v);
}

// Reads the file front to back; running out is a truncated file.
struct Cursor {
  const uint8_t* p;
  const uint8_t* end;
  template <class T>
  T get() {
    T v;
    if (sizeof v > size_t(end - p)) throw StateError("the snapshot file is truncated");
    std::memcpy(&v, p, sizeof v);
    p += sizeof v;
    return v;
  }
  const uint8_t* take(size_t n, const char* what) {
    if (n > size_t(end - p)) throw StateError(what);
    const uint8_t* at = p;
    p += n;
    return at;
  }
};

std::string hex64(uint64_t v) {
  char buf[20];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
  return buf;
}

}  // namespace

std::vector<uint8_t> snapshot_to_bytes(const Snapshot& s, const SnapshotOrigin& o) {
  std::vector<uint8_t> payload;
  payload.reserve(s.state.size() + SDRAM_SIZE / 2);
  put<uint64_t>(payload, s.state.size());
  payload.insert(payload.end(), s.state.begin(), s.state.end());
  put<uint32_t>(payload, PAGES);
  for (uint32_t p = 0; p < PAGES; ++p) {
    const Snapshot::Page* page = p < s.sdram.size() ? s.sdram[p].get() : nullptr;
    payload.push_back(page ? 1 : 0);
    if (page) payload.insert(payload.end(), page->begin(), page->end());
  }

  std::vector<uint8_t> out(MAGIC, MAGIC + 8);
  put<uint32_t>(out, SNAPSHOT_VERSION);
  put<uint64_t>(out, o.image);
  put<uint64_t>(out, s.time);
  put<uint64_t>(out, s.instructions);
  put<uint32_t>(out, uint32_t(o.config.size()));
  out.insert(out.end(), o.config.begin(), o.config.end());
  put<uint64_t>(out, payload.size());
  put<uint64_t>(out, checksum64(payload.data(), payload.size()));
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

Snapshot snapshot_from_bytes(const uint8_t* data, size_t n, const SnapshotOrigin& o) {
  if (n < 8 || std::memcmp(data, MAGIC, 8) != 0)
    throw StateError("not a snapshot file (it does not start with ZORLSNAP)");
  Cursor c{data + 8, data + n};
  uint32_t version = c.get<uint32_t>();
  if (version != SNAPSHOT_VERSION)
    throw StateError("the snapshot is of format version " + std::to_string(version) +
                     "; this simulator reads version " + std::to_string(SNAPSHOT_VERSION));
  uint64_t image = c.get<uint64_t>();
  Snapshot s;
  s.time = c.get<Time>();
  s.instructions = c.get<uint64_t>();
  uint32_t config_len = c.get<uint32_t>();
  const uint8_t* config = c.take(config_len, "the snapshot file is truncated");
  if (image != o.image)
    throw StateError("the snapshot was taken of another firmware image (" + hex64(image) +
                     ", this one is " + hex64(o.image) + ")");
  std::string cfg(reinterpret_cast<const char*>(config), config_len);
  if (cfg != o.config)
    throw StateError("the snapshot was taken with other settings (" + cfg.substr(0, 80) +
                     "; this run has " + o.config + ")");
  uint64_t len = c.get<uint64_t>();
  uint64_t sum = c.get<uint64_t>();
  if (len > size_t(c.end - c.p))
    throw StateError("the snapshot file is truncated (" + std::to_string(c.end - c.p) + " of " +
                     std::to_string(len) + " payload bytes)");
  if (len < size_t(c.end - c.p)) throw StateError("the snapshot file has bytes after its payload");
  if (checksum64(c.p, len) != sum)
    throw StateError("the snapshot file is corrupted (its payload's checksum does not match)");

  const char* bad = "the snapshot's payload is malformed";
  Cursor p{c.p, c.p + len};
  uint64_t state_len = p.get<uint64_t>();
  const uint8_t* st = p.take(state_len, bad);
  s.state.assign(st, st + state_len);
  if (p.get<uint32_t>() != PAGES) throw StateError(bad);
  s.sdram.resize(PAGES);
  for (uint32_t i = 0; i < PAGES; ++i) {
    uint8_t kind = p.get<uint8_t>();
    if (kind > 1) throw StateError(bad);
    if (kind == 0) continue;
    const uint8_t* b = p.take(Bus::SNAP_PAGE, bad);
    s.sdram[i] = std::make_shared<const Snapshot::Page>(b, b + Bus::SNAP_PAGE);
    s.own_bytes += Bus::SNAP_PAGE;
  }
  if (p.p != p.end) throw StateError(bad);
  return s;
}

}  // namespace zorl
