// zorl-media's sound path on arbitrary bytes, as `zorl-media clip` takes a
// file: whatever libsndfile makes of them (the file is named .mp3, so that
// bytes no header claims go to its MPEG decoder as a song of that name
// would), probed, then made into the farewell's clip. Refused with a
// MediaError whose reason is one short line, or a clip of exactly the
// slot's size, the sound no longer than the clip.
#include <cstddef>
#include <cstdint>
#include <string>

#include "media_files.h"
#include "media_input.h"
#include "sound.h"

using namespace zorl::media;

// libsndfile's Ogg Vorbis reader leaves the codec set-up of a file whose
// headers it refuses behind, out of reach (tests/sanitizer.supp says the
// same for the test suite).
extern "C" const char* __lsan_default_suppressions() { return "leak:libvorbis.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = zorl::fuzz::as_file(data, size, "in.mp3");
  const Slot* slot = find_slot("farewell", Kind::Clip);
  try {
    probe_sound(path);
    ClipOptions o;
    o.bytes = slot->bytes;
    ClipReport r;
    const std::vector<uint8_t> clip = make_clip(path, o, &r);
    if (int64_t(clip.size()) != slot->bytes) __builtin_trap();
    if (!(r.sound_seconds >= 0 && r.sound_seconds <= r.clip_seconds + 1e-9)) __builtin_trap();
  } catch (const MediaError& e) {
    const std::string m = e.what();
    if (m.empty() || m.size() > 300 || m.find('\n') != std::string::npos) __builtin_trap();
  }
  return 0;
}
