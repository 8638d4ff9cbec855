// zorl-media: one's own pictures and sounds for the player.
//
//   zorl-media make-set [SLOT FILE [--from TIME] [--fit crop|pad]]... -o DIR
//   zorl-media picture IN OUT.bmp [--fit crop|pad]
//   zorl-media clip IN OUT.raw (--slot NAME | --bytes N) [--from TIME]
//   zorl-media info DIR
//
// Refusals (bad usage, a file it cannot use) print one line each and exit
// with status 2.
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "media_set.h"

using namespace zorl::media;
namespace fs = std::filesystem;

namespace {

constexpr const char* USAGE =
    "usage: zorl-media make-set [SLOT FILE [--from TIME] [--fit crop|pad]]... -o DIR\n"
    "         SLOT: --track N (sound, N 0..4), --picture N (picture, N 0..4),\n"
    "               --welcome PICTURE, --greeting SOUND, --farewell PICTURE, --farewell-sound SOUND;\n"
    "         slots not given keep the default; --from starts a sound at TIME (42, 0:42),\n"
    "         --fit crops a picture to the screen (crop, the default) or fits it whole (pad);\n"
    "         given before any picture, --fit is the default for all of them\n"
    "       zorl-media picture IN OUT.bmp [--fit crop|pad]\n"
    "       zorl-media clip IN OUT.raw (--slot NAME | --bytes N) [--from TIME]\n"
    "         NAME: track0..track4, greeting, farewell, or the clip's file name (senor.raw)\n"
    "       zorl-media info DIR\n"
    "Sounds: WAV, FLAC, Ogg Vorbis, Opus, MP3, AIFF and the rest libsndfile reads; pictures: PNG, JPEG.\n";

struct Usage : std::runtime_error {
  using std::runtime_error::runtime_error;
};

Fit parse_fit(const std::string& v) {
  if (v == "crop") return Fit::Crop;
  if (v == "pad") return Fit::Pad;
  throw Usage("--fit takes crop or pad, not '" + v + "'");
}

void say(const std::string& line) { std::cerr << line << "\n"; }

class Args {
 public:
  Args(int argc, char** argv, int from) : a_(argv + from, argv + argc) {}
  bool more() const { return i_ < a_.size(); }
  std::string next(const std::string& what) {
    if (!more()) throw Usage(what + " is missing");
    return a_[i_++];
  }
  std::string value(const std::string& opt) {
    if (!more()) throw Usage(opt + " needs a value");
    return a_[i_++];
  }

 private:
  std::vector<std::string> a_;
  size_t i_ = 0;
};

int make_set_command(Args& args) {
  std::vector<SetEntry> entries;
  std::optional<std::string> out;
  Fit default_fit = Fit::Crop;
  bool any_picture = false;
  auto add = [&](const std::string& slot_name, Kind kind, const std::string& opt) {
    const Slot* s = find_slot(slot_name, kind);
    if (!s) throw Usage(opt + ": no such slot");
    for (const auto& e : entries)
      if (e.slot == s) throw Usage(std::string(s->role) + " is given twice");
    SetEntry e;
    e.slot = s;
    e.path = args.value(opt);
    e.fit = default_fit;
    entries.push_back(e);
    any_picture = any_picture || kind == Kind::Picture;
  };
  auto index = [&](const std::string& opt) {
    const std::string n = args.value(opt);
    if (n.size() != 1 || n[0] < '0' || n[0] > '4') throw Usage(opt + " takes a track number 0..4, not '" + n + "'");
    return n;
  };
  while (args.more()) {
    const std::string opt = args.next("an option");
    if (opt == "--track") {
      add("track" + index(opt), Kind::Clip, opt);
    } else if (opt == "--picture") {
      add("picture" + index(opt), Kind::Picture, opt);
    } else if (opt == "--welcome") {
      add("welcome", Kind::Picture, opt);
    } else if (opt == "--greeting") {
      add("greeting", Kind::Clip, opt);
    } else if (opt == "--farewell") {
      add("farewell-picture", Kind::Picture, opt);
    } else if (opt == "--farewell-sound") {
      add("farewell", Kind::Clip, opt);
    } else if (opt == "--from") {
      const std::string v = args.value(opt);
      if (entries.empty() || entries.back().slot->kind != Kind::Clip)
        throw Usage("--from follows the sound it applies to");
      try {
        entries.back().from = parse_time(v);
      } catch (const MediaError& e) {
        throw Usage(std::string("--from: ") + e.what());
      }
    } else if (opt == "--fit") {
      const Fit f = parse_fit(args.value(opt));
      if (!any_picture) {
        default_fit = f;
      } else if (entries.back().slot->kind == Kind::Picture) {
        entries.back().fit = f;
      } else {
        throw Usage("--fit follows the picture it applies to, or comes before all of them");
      }
    } else if (opt == "-o" || opt == "--output") {
      out = args.value(opt);
    } else {
      throw Usage("unknown option '" + opt + "'");
    }
  }
  if (!out) throw Usage("make-set needs -o DIR");
  make_set(entries, *out, say);
  return 0;
}

int picture_command(Args& args) {
  const std::string in = args.next("the input picture"), out = args.next("the output BMP");
  Fit fit = Fit::Crop;
  while (args.more()) {
    const std::string opt = args.next("an option");
    if (opt != "--fit") throw Usage("unknown option '" + opt + "'");
    fit = parse_fit(args.value(opt));
  }
  if (fs::path(out).extension() == ".png") throw Usage(out + ": the output is a BMP (its preview PNG goes beside it)");
  check_not_inputs(region_outputs(out, Kind::Picture), {in});
  check_outputs(region_outputs(out, Kind::Picture));
  std::vector<uint8_t> px;
  try {
    px = convert_picture(in, fit);
  } catch (const MediaError& e) {
    throw MediaError(in + ": " + e.what());
  }
  write_region(out, encode_bmp(px), Kind::Picture);
  say("wrote " + out + " and its preview " + fs::path(out).replace_extension(".png").string());
  return 0;
}

int clip_command(Args& args) {
  const std::string in = args.next("the input sound"), out = args.next("the output clip");
  ClipOptions o;
  while (args.more()) {
    const std::string opt = args.next("an option");
    if (opt == "--slot") {
      const std::string name = args.value(opt);
      const Slot* s = find_slot(name, Kind::Clip);
      if (!s) throw Usage("--slot: no clip slot '" + name + "' (track0..track4, greeting, farewell)");
      o.bytes = s->bytes;
    } else if (opt == "--bytes") {
      const std::string v = args.value(opt);
      char* end = nullptr;
      const long long n = std::strtoll(v.c_str(), &end, 0);
      if (end == v.c_str() || *end != '\0' || n <= 0 || n % 2 != 0 || n > (1LL << 23))
        throw Usage("--bytes takes a positive even number of bytes up to 8 MB, not '" + v + "'");
      o.bytes = n;
    } else if (opt == "--from") {
      try {
        o.from = parse_time(args.value(opt));
      } catch (const MediaError& e) {
        throw Usage(std::string("--from: ") + e.what());
      }
    } else {
      throw Usage("unknown option '" + opt + "'");
    }
  }
  if (o.bytes == 0) throw Usage("clip needs --slot NAME or --bytes N");
  check_not_inputs(region_outputs(out, Kind::Clip), {in});
  check_outputs(region_outputs(out, Kind::Clip));
  ClipReport r;
  std::vector<uint8_t> data;
  try {
    probe_sound(in);
    data = make_clip(in, o, &r);
  } catch (const MediaError& e) {
    throw MediaError(in + ": " + e.what());
  }
  write_region(out, data, Kind::Clip);
  say("wrote " + out + ": " + std::to_string(data.size()) + " bytes, " + format_time(r.clip_seconds) + "; " +
      r.info.format + ", " + format_time(r.sound_seconds) + " of sound" +
      (r.silent ? std::string(", silent") : ""));
  if (r.padded)
    say("note: " + in + " ends " + format_time(r.sound_seconds) + " into the clip's " + format_time(r.clip_seconds) +
        "; the rest is silence");
  return 0;
}

int info_command(Args& args) {
  const std::string dir = args.next("the set's directory");
  if (args.more()) throw Usage("info takes one directory");
  const SetReport rep = describe_set(dir);
  std::cout << rep.table;
  for (const auto& p : rep.problems) std::cout << "problem: " << p << "\n";
  return rep.problems.empty() ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc < 2) throw Usage("a command is missing");
    const std::string cmd = argv[1];
    Args args(argc, argv, 2);
    if (cmd == "make-set") return make_set_command(args);
    if (cmd == "picture") return picture_command(args);
    if (cmd == "clip") return clip_command(args);
    if (cmd == "info") return info_command(args);
    if (cmd == "-h" || cmd == "--help" || cmd == "help") {
      std::cout << USAGE;
      return 0;
    }
    throw Usage("unknown command '" + cmd + "'");
  } catch (const Usage& e) {
    std::cerr << "zorl-media: " << e.what() << "\n" << USAGE;
    return 2;
  } catch (const MediaError& e) {
    std::cerr << "zorl-media: " << e.what() << "\n";
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "zorl-media: " << e.what() << "\n";
    return 1;
  }
}
