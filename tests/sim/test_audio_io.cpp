// The harness's audio side on the real image: the wait-sound step, and the
// command line's WAV output of what was played and WAV input for the
// recordings.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "firmware/audio_helpers.h"
#include "harness/audio_io.h"
#include "harness/scenario.h"
#include "temp_dir.h"

using namespace zorl;
using namespace zorl::test;

namespace {

std::string temp_dir() { return test_dir().path(); }

// Binary mode on both ends keeps the clip's bytes exactly as they are.
void copy_file(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary);
  out << in.rdbuf();
}

}  // namespace

TEST(AudioScenario, WaitSoundFindsTheGreetingAndNotTheFarewell) {
  std::string dir = temp_dir();
  copy_file(media_clip("hola.raw").path, dir + "/hola.raw");
  copy_file(media_clip("bye.raw").path, dir + "/bye.raw");
  std::string scn = dir + "/greeting.scn";
  // The temporary stream closes at the end of this statement, so the script is on disk before
  // parse_scenario reads it.
  std::ofstream(scn) << "wait 1s\n"
                        "press pb-left\n"
                        "wait-sound hola.raw 10s\n"
                        "wait-sound bye.raw 500ms\n";
  HarnessOptions o = image_options();
  o.media = ZORL_TEST_MEDIA;
  Harness h(o);
  ScenarioContext ctx{h, {}};
  ScenarioResult r = run_scenario(ctx, parse_scenario(scn));
  // The last step is meant to fail: bye.raw is not heard within its 500 ms. A failing step still
  // counts as run, hence 4, and the message carries the script's own line number, also 4.
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.steps_run, 4u) << r.message;
  EXPECT_NE(r.message.find(scn + ":4: expected the codec to play the 22500 samples of bye.raw"),
            std::string::npos)
      << r.message;
  EXPECT_NE(r.message.find("within 0.5"), std::string::npos) << r.message;
}

TEST(AudioCli, AudioOutWritesWhatWasPlayedAtTheCodecsRate) {
  std::string dir = temp_dir();
  copy_file(media_clip("hola.raw").path, dir + "/hola.raw");
  std::string scn = dir + "/out.scn", wav = dir + "/out.wav";
  std::ofstream(scn) << "wait 1s\npress pb-left\nwait-sound hola.raw 10s\n";
  // The simulator runs as a separate process, so its exit status and the WAV it leaves behind are
  // all there is to check.
  std::string cmd = std::string(ZORL_TEST_SIM) + " --headless --scenario " + scn + " --media " +
                    ZORL_TEST_MEDIA + " --audio-out " + wav + " " + ZORL_TEST_ELF +
                    " >/dev/null 2>&1 </dev/null";
  int st = std::system(cmd.c_str());
  // system() returns a wait status, and WEXITSTATUS means something only once WIFEXITED holds.
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0);
  std::string why;
  auto w = read_wav(wav, &why);
  ASSERT_TRUE(w) << why;
  EXPECT_EQ(w->rate, 15625u);
  auto clip = read_raw_clip(dir + "/hola.raw");
  ASSERT_TRUE(clip);
  std::vector<PlayedFrame> frames;
  // A WAV carries no time stamps, so each frame gets time 0, and its samples fill both sample
  // fields.
  for (auto& f : w->frames) frames.push_back({0, f, f});
  ClipMatcher m(*clip);
  EXPECT_TRUE(m.feed(frames, 0, frames.size())) << "longest run: " << m.best();

  // An input that is not a WAV file: a one-line reason, status 2.
  std::string bad = dir + "/bad.wav";
  std::ofstream(bad) << "not a sound";
  // Only stderr is kept, for the exact comparison below; --until 1ms bounds the run if the bad
  // file were accepted.
  std::string cmd2 = std::string(ZORL_TEST_SIM) + " --headless --until 1ms --audio-in " + bad + " " +
                     ZORL_TEST_ELF + " >/dev/null 2>" + dir + "/err.txt </dev/null";
  st = std::system(cmd2.c_str());
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 2);
  std::ifstream e(dir + "/err.txt");
  std::string err((std::istreambuf_iterator<char>(e)), std::istreambuf_iterator<char>());
  EXPECT_EQ(err, "zorl-sim: --audio-in: " + bad + ": not a WAV file\n");
}

TEST(AudioCli, AudioInIsRecordedFromItsStart) {
  std::string dir = temp_dir();
  Wav in;
  in.rate = 15625;
  // Each value tells its frame and channel: frame 3 is 2003 on the left and -2003 on the right.
  for (int n = 0; n < 4000; ++n) in.frames.push_back({int16_t(2000 + n), int16_t(-2000 - n)});
  std::string path = dir + "/in.wav";
  ASSERT_TRUE(write_wav(path, in));
  auto h = audio_board();
  std::string why;
  ASSERT_TRUE(apply_audio_options(*h, {{"--audio-in", path}}, &why)) << why;
  h->call("iis_init", {IIS_POLLING});
  // 50 ms is about 781 frames; had the input been running meanwhile, 2000 would be gone before the
  // recording began.
  idle(*h, 50 * MS);  // the input waits for a recording to start
  uint32_t buf = h->stage_zeros(400);
  h->call("iis_recwav", {buf, 400});
  std::vector<uint8_t> got = h->read_bytes(buf, 400);
  std::vector<int16_t> s(200);
  // Low byte first: 0xd0, 0x07 gives 2000.
  for (size_t i = 0; i < s.size(); ++i) s[i] = int16_t(got[2 * i] | got[2 * i + 1] << 8);
  // What the receive FIFO held, then the file from its first frame.
  size_t first = 0;
  while (first < s.size() && s[first] != 2000) ++first;
  // If 2000 never turns up, first ends at 200 and the test stops here, before the loop below could
  // pass without comparing anything.
  ASSERT_LT(first, 20u) << "the file's first frame is recorded near the start";
  EXPECT_EQ(first % 2, 0u) << "in a left slot";
  // Two slots make a frame, so at first + 6 the left sample must be 2003.
  for (size_t i = first; i + 1 < s.size(); i += 2) {
    EXPECT_EQ(s[i], 2000 + int(i - first) / 2) << i;
    EXPECT_EQ(s[i + 1], -s[i]) << i;
  }
}
