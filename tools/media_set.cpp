#include "media_set.h"

#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>

#include "default_set.h"

namespace zorl::media {

namespace fs = std::filesystem;

namespace {

std::string fixed(double v, int decimals) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

std::string describe_clip(const ClipReport& r) {
  std::string s = r.info.format + ", " + std::to_string(r.info.rate) + " Hz, " +
                  std::to_string(r.info.channels) + (r.info.channels == 1 ? " channel" : " channels") +
                  "; " + format_time(r.sound_seconds) + " of sound";
  if (r.silent) return s + ", silent";
  return s + ", " + fixed(r.lufs, 1) + " LUFS, peak " + fixed(r.peak_dbtp, 1) + " dBTP";
}

}  // namespace

std::vector<fs::path> region_outputs(const fs::path& path, Kind kind) {
  std::vector<fs::path> out = {path};
  if (kind == Kind::Picture) out.push_back(fs::path(path).replace_extension(".png"));
  return out;
}

void check_not_inputs(const std::vector<fs::path>& outputs, const std::vector<std::string>& inputs) {
  for (const auto& o : outputs)
    for (const auto& in : inputs) {
      std::error_code ec;
      if (fs::equivalent(o, in, ec)) {
        const bool preview = o.extension() == ".png";
        throw MediaError(in + ": " + (preview ? "the preview " : "the output ") + o.string() +
                         " would overwrite this input");
      }
    }
}

void check_outputs(const std::vector<fs::path>& outputs) {
  for (const auto& o : outputs) check_output(o);
}

void write_region(const fs::path& path, const std::vector<uint8_t>& data, Kind kind) {
  write_file(path, data);
  if (kind == Kind::Picture) {
    if (auto px = decode_bmp(data)) write_preview_png(fs::path(path).replace_extension(".png"), *px);
  }
}

void make_set(const std::vector<SetEntry>& entries, const fs::path& dir, const Say& say) {
  // Every input is checked before any long work, and all bad ones are named.
  std::map<const Slot*, const SetEntry*> given;
  size_t bad = 0;
  for (const auto& e : entries) {
    if (given.count(e.slot)) throw MediaError(std::string(e.slot->role) + " is given twice");
    given[e.slot] = &e;
    try {
      if (e.slot->kind == Kind::Clip) {
        const SoundInfo info = probe_sound(e.path);
        if (info.frames >= 0 && e.from * info.rate >= double(info.frames))
          throw MediaError("starts at " + format_time(e.from) + " but lasts only " +
                           format_time(double(info.frames) / info.rate));
      } else {
        load_picture(e.path, PIC_W, PIC_H);
      }
    } catch (const MediaError& err) {
      say(e.path + ": " + err.what());
      ++bad;
    }
  }
  if (bad) throw MediaError(bad == 1 ? "1 input refused" : std::to_string(bad) + " inputs refused");

  std::vector<fs::path> outputs = {dir / "manifest", dir / "load-media.gdb"};
  std::vector<std::string> inputs;
  for (const auto& slot : SLOTS)
    for (auto& p : region_outputs(dir / slot.file, slot.kind)) outputs.push_back(p);
  for (const auto& e : entries) inputs.push_back(e.path);
  check_not_inputs(outputs, inputs);
  std::error_code ec;
  if (fs::exists(dir, ec) && !fs::is_directory(dir, ec))
    throw MediaError("cannot write the set into " + dir.string() + ": it is not a directory");
  check_outputs(outputs);

  std::vector<std::pair<const Slot*, std::vector<uint8_t>>> data;
  size_t k = 0;
  for (const auto& slot : SLOTS) {
    auto it = given.find(&slot);
    if (it == given.end()) {
      data.push_back({&slot, default_region(slot)});
      continue;
    }
    const SetEntry& e = *it->second;
    ++k;
    const std::string head = "[" + std::to_string(k) + "/" + std::to_string(given.size()) + "] " + slot.role +
                             " (" + slot.file + ") from " + e.path;
    // A failure now (a file changed since it was checked, a sound whose
    // length was not known then) is told with its file's name too.
    auto named = [&](auto convert) {
      try {
        return convert();
      } catch (const MediaError& err) {
        throw MediaError(e.path + ": " + err.what());
      }
    };
    if (slot.kind == Kind::Picture) {
      say(head);
      data.push_back({&slot, named([&] { return encode_bmp(convert_picture(e.path, e.fit)); })});
    } else {
      say(head + (e.from > 0 ? " at " + format_time(e.from) : ""));
      ClipReport r;
      ClipOptions o;
      o.bytes = slot.bytes;
      o.from = e.from;
      data.push_back({&slot, named([&] { return make_clip(e.path, o, &r); })});
      say("      " + describe_clip(r));
      if (r.padded)
        say("      note: " + e.path + " ends " + format_time(r.sound_seconds) + " into the slot's " +
            format_time(r.clip_seconds) + "; the rest is silence");
      if (r.silent) say("      note: " + e.path + " is silent");
      if (r.gain_capped)
        say("      note: " + e.path + " is very quiet; raised by " + fixed(MAX_GAIN_DB, 0) +
            " dB only, so it plays quieter than the others");
    }
  }
  std::vector<Placed> placed;
  for (const auto& [slot, bytes] : data) placed.push_back({slot->address, int64_t(bytes.size()), slot->file});
  if (auto why = layout_problem(placed)) throw MediaError("the set would not fit: " + *why);

  fs::create_directories(dir, ec);
  if (ec) throw MediaError("cannot create " + dir.string() + ": " + ec.message());
  for (const auto& [slot, bytes] : data) write_region(dir / slot->file, bytes, slot->kind);
  write_set_index(dir, "Generated by zorl-media: places this media set in SDRAM.");
  say("wrote the set to " + dir.string() + " (manifest, load-media.gdb, previews beside the pictures)");
}

SetReport describe_set(const fs::path& where) {
  std::error_code ec;
  const fs::path manifest = fs::is_directory(where, ec) ? where / "manifest" : where;
  std::string text;
  try {
    text = read_input(manifest, MAX_MANIFEST_INPUT);
  } catch (const MediaError& e) {
    throw MediaError("cannot read " + manifest.string() + ": " + e.what());
  }
  std::istringstream in(text);
  const fs::path base = manifest.parent_path();
  SetReport rep;
  std::vector<Placed> placed;
  std::string line;
  int n = 0;
  char row[512];
  std::snprintf(row, sizeof row, "%-10s  %-14s %8s  %-17s %s\n", "ADDRESS", "FILE", "BYTES", "ROLE", "CONTENT");
  rep.table += row;
  while (std::getline(in, line)) {
    ++n;
    const auto hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    std::istringstream ls(line);
    std::string addr_text, file, extra;
    if (!(ls >> addr_text)) continue;
    const std::string where_line = manifest.string() + ":" + std::to_string(n);
    char* end = nullptr;
    const unsigned long addr = std::strtoul(addr_text.c_str(), &end, 16);
    if (!(ls >> file) || (ls >> extra) || *end != '\0' || addr > 0xffffffffUL) {
      rep.problems.push_back(where_line + ": not an \"ADDRESS FILE\" line");
      continue;
    }
    const Slot* slot = slot_at(uint32_t(addr));
    const fs::path path = base / file;
    // As the file is named in the list: a name of any length in a line.
    const std::string name = zorl::shown(file, 60);
    std::vector<uint8_t> data;
    try {
      const std::string bytes = read_input(path, MAX_REGION_INPUT);
      if (bytes.empty()) rep.problems.push_back(name + ": is empty (the firmware would read whatever SDRAM held)");
      data.assign(bytes.begin(), bytes.end());
    } catch (const MediaError& e) {
      rep.problems.push_back(name + ": " + e.what());
    }
    std::string content;
    const bool picture = slot ? slot->kind == Kind::Picture : fs::path(file).extension() == ".bmp";
    if (data.empty()) {
      content = "-";
    } else if (picture) {
      if (auto px = decode_bmp(data)) {
        double light = 0;
        for (uint8_t v : *px) light += index_light(v);
        content = "picture 320x240, mean light " + fixed(100.0 * light / double(px->size()), 0) + "% of white";
      } else {
        content = "not a 320x240 4-bit BMP";
        rep.problems.push_back(name + ": not a 320x240 4-bit BMP");
      }
    } else {
      Stereo s{CLIP_RATE, {}};
      const size_t frames = data.size() / 4;
      s.lr.resize(2 * frames);
      for (size_t i = 0; i < 2 * frames; ++i) s.lr[i] = float(int16_t(data[2 * i] | data[2 * i + 1] << 8)) / 32768.f;
      const double lufs = loudness_lufs(s);
      content = "clip " + format_time(double(data.size()) / CLIP_BYTES_PER_SECOND) + ", " +
                (std::isfinite(lufs) ? fixed(lufs, 1) + " LUFS, peak " + fixed(to_db(true_peak(s)), 1) + " dBTP"
                                     : std::string("silent"));
    }
    if (slot && !data.empty() && int64_t(data.size()) != slot->bytes)
      rep.problems.push_back(name + ": " + std::to_string(data.size()) + " bytes where the firmware reads " +
                             std::to_string(slot->bytes) +
                             (int64_t(data.size()) < slot->bytes ? " (the rest would be whatever SDRAM held)" : ""));
    std::snprintf(row, sizeof row, "%-10s  %-14s %8zu  %-17s %s\n", hex_address(uint32_t(addr)).c_str(), name.c_str(),
                  data.size(), slot ? slot->role : "(not a slot)", content.c_str());
    rep.table += row;
    placed.push_back({uint32_t(addr), slot ? std::max<int64_t>(slot->bytes, int64_t(data.size())) : int64_t(data.size()), name});
  }
  for (const auto& s : SLOTS) {
    bool found = false;
    for (const auto& p : placed) found = found || p.address == s.address;
    if (!found) rep.problems.push_back(std::string(s.role) + " (" + s.file + " at " + hex_address(s.address) + ") is missing");
  }
  if (auto why = layout_problem(placed)) rep.problems.push_back(*why);
  return rep;
}

}  // namespace zorl::media
