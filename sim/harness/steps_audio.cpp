// Scenario steps of the audio part of the board.
//
//   wait-sound FILE [timeout]   until the codec has played the samples of
//                               the raw clip FILE (relative to the scenario),
//                               from its first one on, in order
// Each wait looks for its clip after the end of the clip the previous one
// found, so a clip played twice is waited for twice.
#include "audio_io.h"
#include "scenario.h"

namespace zorl {

namespace {

std::optional<std::string> wait_sound(ScenarioContext& c, const ScenarioStep& s) {
  if (s.args.empty() || s.args.size() > 2)
    throw InputError("wait-sound needs a raw clip file and, optionally, a timeout");
  std::string path = s.args[0];
  if (path.empty() || path[0] != '/') path = s.dir + "/" + path;
  std::string why;
  auto clip = read_raw_clip(path, &why);
  if (!clip) throw InputError(why);
  if (clip->empty()) throw InputError(s.args[0] + " holds no samples");
  Time timeout = step_timeout(s, 1);

  Audio& a = audio(c.h);
  ClipMatcher match(std::move(*clip));
  size_t start = a.sound_cursor, next = start;
  auto heard = [&] {
    const auto& f = played_frames(c.h);
    bool done = match.feed(f, next, f.size());
    next = f.size();
    return done;
  };
  if (c.h.run_until(heard, timeout)) {
    a.sound_cursor = match.end_frame();
    return std::nullopt;
  }
  size_t played = played_frames(c.h).size() - start;
  std::string seen;
  if (played == 0) seen = "no sound played";
  else
    seen = std::to_string(played) + " frames played, the longest run of the clip's first samples among them " +
           std::to_string(match.best()) + " samples";
  return "expected the codec to play the " + std::to_string(match.size()) + " samples of " + s.args[0] +
         " from the first one on, in order, within " + format_time(timeout) + ", saw " + seen;
}

}  // namespace

void register_audio_steps() { register_step("wait-sound", wait_sound); }

}  // namespace zorl
