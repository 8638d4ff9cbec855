// Snapshots of the whole board: a run restored from one, in a new process,
// goes on to the bit as the run it was taken from did (the tour, split in
// the middle of its recording, with and without the fast-forward); the
// board restored into the same process runs the same stretch again the
// same way; a file that is not a snapshot of this board is refused with
// one line and exit status 2.
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "fixture.h"
#include "temp_dir.h"
#include "debug/history.h"
#include "harness/audio_io.h"

using namespace zorl;
using namespace zorl::test;

namespace {

struct SimRun {
  int status;
  std::string out, err;
};

SimRun sim(const std::string& args) {
  std::string errfile = test_dir().file("stderr.txt");
  std::string cmd = std::string(ZORL_TEST_SIM) + " " + args + " 2>" + errfile + " </dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  int st = pclose(p);
  std::ifstream e(errfile);
  std::string err((std::istreambuf_iterator<char>(e)), std::istreambuf_iterator<char>());
  return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, out, err};
}

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

void spill(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// The trace after the "snapshot" event the save-state or load-state step
// emits: what the run did from the snapshot's moment on.
std::string after_snapshot(const std::string& trace) {
  size_t at = trace.find("\"ev\":\"snapshot\"");
  if (at == std::string::npos) return {};
  size_t eol = trace.find('\n', at);
  return eol == std::string::npos ? std::string() : trace.substr(eol + 1);
}

// The tour, cut after its recording has run for a second: the first part
// (with a save-state at the cut) and what follows it. Paths to the media
// are made absolute, since the files are written elsewhere.
struct Tour {
  std::string head, tail;
};

Tour split_tour() {
  std::string text = slurp(std::string(ZORL_SOURCE_DIR) + "/tests/scenarios/tour.scn");
  std::string media = std::filesystem::path(ZORL_TEST_MEDIA).parent_path().string() + "/";
  for (size_t at; (at = text.find("../../build/media/")) != std::string::npos;)
    text.replace(at, 18, media);
  const std::string cut = "press pb-left 100ms\nwait 1s\n";
  size_t at = text.find(cut);
  if (at == std::string::npos) return {};
  at += cut.size();
  return {text.substr(0, at), text.substr(at)};
}

struct Outputs {
  std::string trace, wav_data, serial;
  std::vector<std::pair<std::string, std::string>> screens;  // name, PNG bytes
};

Outputs outputs_of(const std::string& dir, const SimRun& r) {
  Outputs o;
  o.trace = after_snapshot(slurp(dir + "/trace.jsonl"));
  std::string wav = slurp(dir + "/sound.wav");
  o.wav_data = wav.size() > 44 ? wav.substr(44) : std::string();
  o.serial = r.out;
  std::vector<std::string> names;
  for (auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().extension() == ".png") names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  for (auto& n : names) o.screens.emplace_back(n, slurp(dir + "/" + n));
  return o;
}

SimRun run_part(const std::string& dir, const std::string& scenario, bool fast_forward) {
  std::filesystem::create_directories(dir);
  spill(dir + "/part.scn", scenario);
  return sim(std::string(fast_forward ? "" : "--no-fast-forward ") + "--scenario " + dir +
             "/part.scn --output " + dir + " --trace " + dir + "/trace.jsonl --audio-out " + dir +
             "/sound.wav --media " + ZORL_TEST_MEDIA);
}

}  // namespace

TEST(Snapshots, TourRestoredInANewProcessGoesOnToTheBit) {
  Tour tour = split_tour();
  ASSERT_FALSE(tour.tail.empty()) << "the tour has no recording to cut in";
  std::string dir = test_dir().path();
  std::string snap = dir + "/mid.snap";
  SimRun a = run_part(dir + "/whole", tour.head + "save-state " + snap + "\n" + tour.tail, true);
  ASSERT_EQ(a.status, 0) << a.err;
  Outputs whole = outputs_of(dir + "/whole", a);
  ASSERT_GT(std::count(whole.trace.begin(), whole.trace.end(), '\n'), 50) << "the tour went on";
  ASSERT_GE(whole.screens.size(), 6u);

  for (bool ff : {true, false}) {
    SCOPED_TRACE(ff ? "with the fast-forward" : "without the fast-forward");
    std::string part = dir + (ff ? "/restored" : "/restored-slow");
    SimRun b = run_part(part, "load-state " + snap + "\n" + tour.tail, ff);
    ASSERT_EQ(b.status, 0) << b.err;
    Outputs rest = outputs_of(part, b);
    EXPECT_EQ(rest.trace, whole.trace);
    ASSERT_GT(rest.wav_data.size(), 100000u) << "the recording's playback and the farewell";
    ASSERT_LE(rest.wav_data.size(), whole.wav_data.size());
    EXPECT_TRUE(whole.wav_data.compare(whole.wav_data.size() - rest.wav_data.size(),
                                       std::string::npos, rest.wav_data) == 0)
        << "the sound from the snapshot on";
    ASSERT_LE(rest.serial.size(), whole.serial.size());
    EXPECT_EQ(whole.serial.substr(whole.serial.size() - rest.serial.size()), rest.serial);
    // Each screenshot taken after the cut, byte for byte.
    ASSERT_EQ(rest.screens.size(), 6u);
    for (auto& [name, png] : rest.screens) {
      auto it = std::find_if(whole.screens.begin(), whole.screens.end(),
                             [&](auto& s) { return s.first == name; });
      ASSERT_NE(it, whole.screens.end()) << name;
      EXPECT_TRUE(it->second == png) << name;
    }
  }
}

// The web board's save and restore: bytes taken in the middle of a run and
// given back to the same board take it through the same stretch again.
TEST(Snapshots, RestoredIntoTheSameBoardRunsTheSameStretchAgain) {
  HarnessOptions o = image_options();
  o.media = ZORL_TEST_MEDIA;
  Harness h(o);
  h.run_for(2 * SEC);  // waiting for the left button
  h.board().hw().buttons.left().set_at(h.now() + 5 * MS, true);
  h.board().hw().buttons.left().set_at(h.now() + 155 * MS, false);
  h.run_for(1 * MS);  // the press and the release on their way
  std::vector<uint8_t> bytes = h.save_state();
  uint64_t at_count = h.machine().instructions();
  auto stretch = [&] {
    std::string trace;
    int sub = h.machine().trace().subscribe([&](const TraceEvent& e) { trace += e.to_json() + "\n"; });
    h.run_for(2 * SEC);
    h.machine().trace().unsubscribe(sub);
    return std::make_pair(trace, h.machine().instructions());
  };
  auto first = stretch();
  h.load_state(bytes.data(), bytes.size());
  EXPECT_EQ(h.machine().instructions(), at_count);
  auto second = stretch();
  EXPECT_NE(first.first.find("\"pressed\":false"), std::string::npos) << "the release came";
  EXPECT_NE(first.first.find("\"ev\":\"screen\""), std::string::npos) << "the welcome picture";
  EXPECT_EQ(first.first, second.first);
  EXPECT_EQ(first.second, second.second);
}

// Reverse execution's ring takes its snapshots between slices while the
// board runs: a run with one taken every millisecond (and one after each
// press from outside) is the run without them, to the bit.
TEST(Snapshots, TheRingOfReverseExecutionChangesNothing) {
  auto run = [](bool ring) {
    HarnessOptions o = image_options();
    o.media = ZORL_TEST_MEDIA;
    Harness h(o);
    History history(h.machine(), HistoryOptions{size_t(64) << 20, 1 * MS});
    if (ring) h.machine().set_debug_hook([&] { history.between_slices(); });
    std::string trace;
    h.machine().trace().subscribe([&](const TraceEvent& e) { trace += e.to_json() + "\n"; });
    h.run_for(2 * SEC);
    h.board().hw().buttons.left().set(true);
    h.run_for(150 * MS);
    h.board().hw().buttons.left().set(false);
    h.run_for(1 * SEC);
    h.machine().set_debug_hook({});
    return std::make_tuple(trace, h.machine().instructions(), history.snapshots());
  };
  auto [plain, plain_count, none] = run(false);
  auto [ringed, ringed_count, taken] = run(true);
  EXPECT_EQ(none, 0u);
  EXPECT_GT(taken, 100u) << "the ring took its snapshots";
  ASSERT_NE(plain.find("\"ev\":\"screen\""), std::string::npos);
  EXPECT_EQ(plain, ringed);
  EXPECT_EQ(plain_count, ringed_count);
}

TEST(Snapshots, BadFilesAreRefusedWithOneLine) {
  std::string dir = test_dir().path();
  std::string good = dir + "/good.snap";
  SimRun made = sim("--headless --until 500ms --save-state " + good + " --media " + ZORL_TEST_MEDIA);
  ASSERT_EQ(made.status, 0) << made.err;
  std::string bytes = slurp(good);
  ASSERT_GT(bytes.size(), 1000u);
  // A good one goes on from its time (in the middle of the banner), and
  // --until is on the board's clock.
  std::string mid = dir + "/mid.snap";
  ASSERT_EQ(sim("--headless --until 40ms --save-state " + mid).status, 0);
  SimRun on = sim("--headless --until 1s --load-state " + mid + " --trace " + dir + "/on.jsonl");
  EXPECT_EQ(on.status, 0) << on.err;
  EXPECT_FALSE(on.out.empty()) << "the rest of the banner";
  std::string trace = slurp(dir + "/on.jsonl");
  ASSERT_NE(trace.find("\"ev\":\"screen\""), std::string::npos) << trace.substr(0, 300);
  EXPECT_EQ(trace.rfind("{\"t\":0.0", 0), 0u);
  EXPECT_GE(std::stod(trace.substr(5)), 0.04) << "nothing from before the snapshot";
  SimRun early = sim("--headless --until 20ms --load-state " + mid);
  EXPECT_EQ(early.status, 2);
  EXPECT_NE(early.err.find("before the snapshot's time"), std::string::npos) << early.err;
  std::string flipped = bytes;
  flipped[flipped.size() - 100] ^= 0x40;
  std::string version = bytes;
  version[8] = char(version[8] + 7);

  struct Case {
    const char* name;
    std::string bytes;
    const char* image;  // another image to load it with, or nullptr
    const char* says;
  };
  const Case cases[] = {
      {"empty", "", nullptr, "is empty"},
      {"not a snapshot", "hello, board\n", nullptr, "not a snapshot file"},
      {"truncated header", bytes.substr(0, 20), nullptr, "truncated"},
      {"truncated payload", bytes.substr(0, bytes.size() / 2), nullptr, "truncated"},
      {"other version", version, nullptr, "format version"},
      {"corrupted payload", flipped, nullptr, "corrupted"},
      {"bytes after it", bytes + "x", nullptr, "after its payload"},
      {"other image", bytes, "uart_tail.elf", "another firmware image"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir + "/bad.snap";
    spill(path, c.bytes);
    std::string image = c.image ? std::string(ZORL_TEST_IMAGES) + "/" + c.image + " --bare" : "";
    SimRun r = sim("--headless --until 1s --load-state " + path + " " + image);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("--load-state"), std::string::npos) << r.err;
  }
}
