// Scenario steps of the audio part of the board.
//
//   wait-sound FILE [timeout]   until the codec has played the samples of
//                               the raw clip FILE (relative to the scenario),
//                               from its first one on, in order
// Each wait looks for its clip after the end of the clip the previous one
// found, so a clip played twice is waited for twice.
#include <algorithm>

#include "../core/files.h"
#include "audio_io.h"
#include "scenario.h"

namespace zorl {

namespace {

// A clip is a file of known size that fits the board's SDRAM; it is read
// when the step runs.
void check_wait_sound(const ScenarioStep& s) {
  if (s.args.empty() || s.args.size() > 2)
    throw InputError("wait-sound needs a raw clip file and, optionally, a timeout");
  if (s.args[0].empty()) throw InputError("wait-sound needs a raw clip file");
  step_timeout(s, 1);
  std::string path = step_input_path(s, s.args[0]);
  uint64_t size = 0;
  std::string problem = regular_file_problem(path, MAX_MEDIA_INPUT, &size);
  if (!problem.empty()) throw InputError("clip " + shown(path, 200) + " " + problem);
  if (size < 2) throw InputError(shown(s.args[0], 200) + " holds no samples");
}

std::optional<std::string> wait_sound(ScenarioContext& c, const ScenarioStep& s) {
  check_wait_sound(s);
  std::string path = step_input_path(s, s.args[0]);
  std::string why;
  auto clip = read_raw_clip(path, &why);
  if (!clip) throw InputError(why);
  if (clip->empty()) throw InputError(s.args[0] + " holds no samples");
  Time timeout = step_timeout(s, 1);

  Audio& a = audio(c.h);
  ClipMatcher match(std::move(*clip));
  // Frame numbers count from the start of the run: the history keeps only
  // the latest frames (PlayedFrames::discarded() are gone).
  uint64_t start = std::max(a.sound_cursor, a.played.discarded()), next = start, end = 0;
  auto heard = [&] {
    const auto& f = played_frames(c.h);
    uint64_t first = a.played.discarded();
    next = std::max(next, first);
    bool done = match.feed(f, size_t(next - first), f.size());
    if (done && !end) end = first + match.end_frame();
    next = first + f.size();
    return done;
  };
  if (c.h.run_until(heard, timeout)) {
    a.sound_cursor = end;
    return std::nullopt;
  }
  uint64_t played = a.played.discarded() + played_frames(c.h).size() - start;
  std::string seen;
  if (played == 0) seen = "no sound played";
  else
    seen = std::to_string(played) + " frames played, the longest run of the clip's first samples among them " +
           std::to_string(match.best()) + " samples";
  return "expected the codec to play the " + std::to_string(match.size()) + " samples of " + s.args[0] +
         " from the first one on, in order, within " + format_time(timeout) + ", saw " + seen;
}

}  // namespace

void register_audio_steps() { register_step("wait-sound", wait_sound, check_wait_sound); }

}  // namespace zorl
