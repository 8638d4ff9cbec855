// The web board without a browser: the server's message decoding and its
// access rules, the session log's times and steps, and a session driven
// through the simulation side that replays with the scenario runner to the
// same screens and sound, bit for bit.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>

#include <nlohmann/json.hpp>

#include "fixture.h"
#include "temp_dir.h"
#include "core/files.h"
#include "harness/audio_io.h"
#include "harness/scenario.h"
#include "harness/screen.h"
#include "harness/session.h"
#include "system/manifest.h"
#include "ui/web/board.h"
#include "ui/web/protocol.h"
#include "ui/web/server.h"

using namespace zorl;
using namespace zorl::web;

namespace {

// A folder of this test's own, removed with the process's (test_dir()).
std::string temp_dir(const std::string& what) {
  std::string d = test::test_dir().file("web-" + what);
  std::filesystem::create_directories(d);
  return d;
}

std::vector<uint8_t> bytes(std::initializer_list<int> v) {
  std::vector<uint8_t> o;
  for (int b : v) o.push_back(uint8_t(b));
  return o;
}

std::vector<uint8_t> wav_bytes(uint32_t rate, std::vector<StereoFrame> frames) {
  auto b = wav_header(rate, frames.size());
  for (auto& f : frames)
    for (int16_t s : {f.left, f.right}) {
      b.push_back(uint8_t(s & 0xff));
      b.push_back(uint8_t((uint16_t(s) >> 8) & 0xff));
    }
  return b;
}

}  // namespace

// --- messages from the page ------------------------------------------------------

TEST(WebProtocol, TextMessagesAreDecodedOrRefusedWithAReason) {
  struct Case {
    const char* text;
    bool ok;
    const char* error_has;  // part of the reason when refused
  };
  const Case cases[] = {
      {R"({"type":"control","control":"key4","down":true})", true, ""},
      {R"({"type":"control","control":"pb-right","down":false})", true, ""},
      {R"({"type":"control","control":"key4"})", false, "\"down\""},
      {R"({"type":"control","control":"key4","down":1})", false, "\"down\""},
      {R"({"type":"control","control":"keyg","down":true})", false, "unknown control"},
      {R"({"type":"serial","text":"ca\u00f1a\r"})", true, ""},
      {R"({"type":"serial","text":"\u20ac"})", false, "ISO-8859-1"},
      {R"({"type":"serial","text":""})", false, "empty"},
      {R"({"type":"serial","text":5})", false, "\"text\""},
      {R"({"type":"speed","value":"max"})", true, ""},
      {R"({"type":"speed","value":"fast"})", false, "realtime"},
      {R"({"type":"speed","value":0.5})", true, ""},
      {R"({"type":"speed","value":0})", false, "0.01 to 100"},
      {R"({"type":"speed","value":1000})", false, "0.01 to 100"},
      {R"({"type":"step","ms":10})", true, ""},
      {R"({"type":"step","ms":0})", false, "1 to 1000"},
      {R"({"type":"step","ms":1.5})", false, "whole milliseconds"},
      {R"({"type":"input","source":"mic"})", true, ""},
      {R"({"type":"input","source":"/etc/passwd"})", false, "silence"},
      {R"({"type":"pause"})", true, ""},
      {R"({"type":"save-state"})", true, ""},
      {R"({"type":"restore-state"})", true, ""},
      {R"({"type":"launch"})", false, "unknown message type"},
      {R"({"control":"key4"})", false, "\"type\""},
      {R"(["control"])", false, "not a JSON object"},
      {R"({"type":"control",)", false, "not JSON"},
      {"", false, "not JSON"},
  };
  for (auto& c : cases) {
    Decoded d = decode_text(c.text);
    EXPECT_EQ(d.command.has_value(), c.ok) << c.text << " -> " << d.error;
    if (!c.ok) {
      EXPECT_NE(d.error.find(c.error_has), std::string::npos) << c.text << " -> " << d.error;
    }
  }
  Decoded k = decode_text(R"({"type":"control","control":"keyB","down":true})");
  ASSERT_TRUE(k.command);
  EXPECT_EQ(k.command->control, Control::key(11));
  EXPECT_TRUE(k.command->down);
  Decoded s = decode_text(R"({"type":"serial","text":"ca\u00f1a\r"})");
  ASSERT_TRUE(s.command);
  EXPECT_EQ(s.command->bytes, "ca\xf1" "a\r");
}

TEST(WebProtocol, OversizedTextIsRefusedBeforeParsing) {
  std::string big = R"({"type":"serial","text":")" + std::string(MAX_TEXT_MESSAGE, 'a') + "\"}";
  Decoded d = decode_text(big);
  EXPECT_FALSE(d.command);
  EXPECT_EQ(d.error, "message too long");
  // Deep nesting within the limit is parsed and refused, not a crash.
  std::string deep = std::string(MAX_TEXT_MESSAGE / 2, '[') + std::string(MAX_TEXT_MESSAGE / 2, ']');
  EXPECT_EQ(decode_text(deep).error, "not a JSON object");
  std::string long_serial = R"({"type":"serial","text":")" + std::string(MAX_SERIAL_TEXT + 1, 'a') + "\"}";
  EXPECT_NE(decode_text(long_serial).error.find("too long"), std::string::npos);
}

TEST(WebProtocol, MicrophoneSamplesAreDecodedAndBadOnesRefused) {
  auto ok = bytes({3, 0, 0, 0, 0x09, 0x3d, 0, 0, 0x01, 0x00, 0xff, 0x7f, 0x00, 0x80});
  Decoded d = decode_binary(ok.data(), ok.size());
  ASSERT_TRUE(d.command) << d.error;
  EXPECT_EQ(d.command->kind, CommandKind::Mic);
  EXPECT_EQ(d.command->rate, 15625u);
  EXPECT_EQ(d.command->samples, (std::vector<int16_t>{1, 32767, -32768}));

  struct Case {
    std::vector<uint8_t> b;
    const char* error_has;
  };
  const Case bad[] = {
      {bytes({3, 0, 0}), "too short"},
      {bytes({1, 0, 0, 0, 0x09, 0x3d, 0, 0}), "unknown binary"},
      {bytes({3, 0, 0, 0, 0x09, 0x3d, 0, 0, 1}), "odd"},
      {bytes({3, 0, 0, 0, 0, 0, 0, 0}), "rate"},
      {bytes({3, 0, 0, 0, 0xff, 0xff, 0xff, 0xff}), "rate"},
  };
  for (auto& c : bad) {
    Decoded r = decode_binary(c.b.data(), c.b.size());
    EXPECT_FALSE(r.command);
    EXPECT_NE(r.error.find(c.error_has), std::string::npos) << r.error;
  }
  std::vector<uint8_t> huge(MAX_BINARY_MESSAGE + 2, 0);
  huge[0] = 3;
  EXPECT_EQ(decode_binary(huge.data(), huge.size()).error, "message too long");
}

TEST(WebProtocol, UploadsAreCheckedLikeTheAudioInOption) {
  Decoded good = decode_upload(wav_bytes(8000, {{1, 2}, {3, 4}}));
  ASSERT_TRUE(good.command) << good.error;
  EXPECT_EQ(good.command->wav.rate, 8000u);
  EXPECT_EQ(good.command->wav.frames.size(), 2u);

  EXPECT_NE(decode_upload(bytes({'R', 'I', 'F', 'F'})).error.find("not a WAV file"), std::string::npos);
  EXPECT_NE(decode_upload(wav_bytes(8000, {})).error.find("no samples"), std::string::npos);
  auto eight_bit = wav_bytes(8000, {{1, 2}});
  eight_bit[34] = 8;  // bits per sample
  EXPECT_NE(decode_upload(eight_bit).error.find("16-bit PCM"), std::string::npos);
  std::vector<uint8_t> huge(MAX_UPLOAD + 1, 0);
  EXPECT_NE(decode_upload(huge).error.find("16 MiB"), std::string::npos);
}

// A media set as the page packs one.
std::string media_set(const std::vector<std::pair<std::string, std::string>>& files, const std::string& magic = "ZORLSET1") {
  std::string b = magic;
  auto put = [&](uint64_t v, int n) {
    for (int i = 0; i < n; ++i) b += char(v >> (8 * i));
  };
  put(files.size(), 4);
  for (auto& [name, data] : files) {
    put(name.size(), 2);
    b += name;
    put(data.size(), 4);
    b += data;
  }
  return b;
}

TEST(WebProtocol, LoadsAreCheckedBeforeTheBoardSeesThem) {
  const std::string manifest = "0x0c210000 a.bmp\n# a comment\n0x0c230000 b.raw  # and one here\n";
  const std::vector<std::pair<std::string, std::string>> good = {
      {"manifest", manifest}, {"a.bmp", "BM.."}, {"b.raw", "\x01\x02"}};
  struct Case {
    LoadRequest::What what;
    std::string body;
    const char* error;  // part of the refusal; "" when taken
  };
  const Case cases[] = {
      {LoadRequest::Elf, std::string("\x7f" "ELF\x01\x01", 6), ""},
      {LoadRequest::Elf, "MZ not an image", "not an ELF file"},
      {LoadRequest::Elf, "", "not an ELF file"},
      {LoadRequest::Media, media_set(good), ""},
      {LoadRequest::Media, media_set(good, "ZORLSET0"), "not a media set"},
      {LoadRequest::Media, media_set({}), "1 to 256 files"},
      {LoadRequest::Media, media_set({{"manifest", ""}, {"../x", "y"}}), "no name for a file"},
      {LoadRequest::Media, media_set({{"manifest", ""}, {"sub/x", "y"}}), "no name for a file"},
      {LoadRequest::Media, media_set({{"manifest", ""}, {".hidden", "y"}}), "no name for a file"},
      {LoadRequest::Media, media_set({{"manifest", ""}, {"a", "1"}, {"a", "2"}}), "two files named a"},
      {LoadRequest::Media, media_set({{"a.bmp", "BM"}}), "no file named manifest"},
      {LoadRequest::Media, media_set({{"manifest", "0x0c210000 /etc/passwd\n"}}), "not one of the set's files"},
      {LoadRequest::Media, media_set({{"manifest", "0x0c210000 ../media/hola.raw\n"}}), "not one of the set's files"},
      {LoadRequest::Media, media_set({{"manifest", "0x0c210000 c.raw\n"}, {"a.bmp", ""}}), "not one of the set's files"},
      {LoadRequest::Media, media_set(good) + "x", "bytes after its last file"},
      {LoadRequest::Media, media_set(good).substr(0, 30), "cut short"},
      {LoadRequest::NoMedia, "", ""},
      {LoadRequest::NoMedia, "x", "takes no file"},
      {LoadRequest::CommandLine, "", ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.body.substr(0, 60));
    Decoded d = decode_load(c.what, "set%20one", c.body);
    if (!*c.error) {
      ASSERT_TRUE(d.command) << d.error;
      EXPECT_EQ(d.command->kind, CommandKind::Load);
      ASSERT_TRUE(d.command->load);
      EXPECT_EQ(d.command->load->what, c.what);
      EXPECT_EQ(d.command->load->name, "set one");
      continue;
    }
    EXPECT_FALSE(d.command);
    EXPECT_NE(d.error.find(c.error), std::string::npos) << d.error;
  }
  Decoded d = decode_load(LoadRequest::Media, "", media_set(good));
  ASSERT_TRUE(d.command);
  EXPECT_EQ(d.command->load->files, good);
  // The names shown: no folders, no control characters, never empty.
  const std::pair<const char*, const char*> names[] = {
      {"blink.elf", "blink.elf"}, {"%2Fetc%2Fpasswd", "passwd"}, {"C:\\x\\y.elf", "y.elf"},
      {"a%00b%0a", "a_b_"}, {"", "unnamed"}, {"%zz", "%zz"}};
  for (auto [raw, shown] : names) EXPECT_EQ(load_name(raw), shown) << raw;
}

TEST(WebProtocol, ScreenAndSoundMessagesCarryTheirHeaders) {
  std::vector<uint8_t> levels = {0, 15, 7, 1};
  std::string s = encode_screen(levels, 2, 2, true, 3 * MS);
  ASSERT_EQ(s.size(), 16u + 2);
  EXPECT_EQ(uint8_t(s[0]), 1);
  EXPECT_EQ(uint8_t(s[1]), 1);
  EXPECT_EQ(uint8_t(s[2]), 2);
  EXPECT_EQ(uint8_t(s[4]), 2);
  EXPECT_EQ(uint8_t(s[8]) | uint8_t(s[9]) << 8 | uint8_t(s[10]) << 16, 3000000);
  EXPECT_EQ(uint8_t(s[16]), 0x0f);
  EXPECT_EQ(uint8_t(s[17]), 0x71);

  std::string a = encode_sound({{-2, 3}}, 15625, 0);
  ASSERT_EQ(a.size(), 16u + 4);
  EXPECT_EQ(uint8_t(a[0]), 2);
  EXPECT_EQ(uint8_t(a[4]) | uint8_t(a[5]) << 8, 15625);
  EXPECT_EQ(uint8_t(a[16]), 0xfe);
  EXPECT_EQ(uint8_t(a[17]), 0xff);
  EXPECT_EQ(uint8_t(a[18]), 3);
}

// --- whom the server answers --------------------------------------------------------

TEST(WebAccess, ListenAddresses) {
  struct Case {
    const char* text;
    bool ok;
    const char* host;
    unsigned port;
    bool loopback;
  };
  const Case cases[] = {
      {"127.0.0.1:8044", true, "127.0.0.1", 8044, true},
      {"localhost:0", true, "127.0.0.1", 0, true},
      {"127.1.2.3:80", true, "127.1.2.3", 80, true},
      {"[::1]:9000", true, "[::1]", 9000, true},
      {"0.0.0.0:8044", true, "0.0.0.0", 8044, false},
      {"192.168.1.5:1", true, "192.168.1.5", 1, false},
      {"[::]:1", true, "[::]", 1, false},
      {"127.0.0.1", false, "", 0, false},
      {"127.0.0.1:65536", false, "", 0, false},
      {"127.0.0.1:-1", false, "", 0, false},
      {"example.org:80", false, "", 0, false},
      {"[zz]:80", false, "", 0, false},
      {":80", false, "", 0, false},
  };
  for (auto& c : cases) {
    std::string why;
    auto a = parse_listen(c.text, &why);
    ASSERT_EQ(a.has_value(), c.ok) << c.text << ": " << why;
    if (!a) {
      EXPECT_EQ(why.rfind("--listen ", 0), 0u) << why;
      continue;
    }
    EXPECT_EQ(a->host, c.host);
    EXPECT_EQ(a->port, c.port);
    EXPECT_EQ(a->loopback, c.loopback) << c.text;
  }
}

TEST(WebAccess, HostAndOriginChecks) {
  ListenAddress lo{"127.0.0.1", 0, true};
  struct Case {
    const char* host;
    bool ok;
  };
  const Case hosts[] = {
      {"127.0.0.1:5000", true}, {"localhost:5000", true}, {"LOCALHOST:5000", true},
      {"[::1]:5000", true},     {"127.0.0.1:5001", false}, {"evil.example:5000", false},
      {"127.0.0.1", false},     {"", false},               {"10.0.0.1:5000", false},
      {"[::1", false},
  };
  for (auto& c : hosts) EXPECT_EQ(host_allowed(c.host, lo, 5000), c.ok) << c.host;
  ListenAddress open{"0.0.0.0", 0, false};
  EXPECT_TRUE(host_allowed("board.lan:5000", open, 5000));

  EXPECT_TRUE(origin_allowed("http://127.0.0.1:5000", "127.0.0.1:5000"));
  EXPECT_FALSE(origin_allowed("http://evil.example", "127.0.0.1:5000"));
  EXPECT_FALSE(origin_allowed("http://127.0.0.1:5001", "127.0.0.1:5000"));
  EXPECT_FALSE(origin_allowed("", "127.0.0.1:5000"));
  EXPECT_FALSE(origin_allowed("null", "127.0.0.1:5000"));
}

// --- the session log --------------------------------------------------------------

TEST(SessionLog, InstantsAreExactToTheFemtosecond) {
  const Time times[] = {0, 1, SEC, 12 * SEC + 345 * US, 3 * SEC + 999999999999999, 7200 * SEC + 5};
  for (Time t : times) {
    std::string s = format_instant(t);
    auto back = parse_instant(s);
    ASSERT_TRUE(back) << s;
    EXPECT_EQ(*back, t) << s;
  }
  EXPECT_EQ(format_instant(12 * SEC + 500 * MS), "12.5s");
  EXPECT_EQ(parse_instant("250ms"), 250 * MS);
  for (const char* bad : {"", "s", "1.2.3s", "1.0000000000000001s", "abc", "-1s", "1e3s"})
    EXPECT_FALSE(parse_instant(bad)) << bad;
}

TEST(SessionLog, WritesInputsInTimeOrderWithSerialTextAndBytes) {
  SessionLog log;
  log.press(2 * SEC, Control::key(4));
  log.release(2 * SEC + 80 * MS, Control::key(4));
  log.serial(3 * SEC, "say \"caf\xe9\"\r\n");
  log.input_frames(0, "in.wav");
  std::string s = log.scenario("line one\nline two", 4 * SEC, 0xabc);
  EXPECT_EQ(s,
            "# line one\n"
            "# line two\n"
            "at 0s audio-frames in.wav\n"
            "at 2s hold key4\n"
            "at 2.08s release key4\n"
            "at 3s serial \"say \\\"caf\xc3\xa9\\\"\"\n"
            "at 3s serial-hex 0d0a\n"
            "wait-until 4s\n"
            "expect-screen-hash 0000000000000abc\n");
}

TEST(SessionSteps, AnInstantAlreadyPassedFailsAndBadStepsAreRefused) {
  auto h = test::boot_image();
  std::string dir = temp_dir("steps");
  std::string path = dir + "/late.scn";
  std::ofstream(path) << "wait 10ms\nat 5ms hold key1\n";
  ScenarioContext ctx{*h, {}};
  ScenarioResult r = run_scenario(ctx, parse_scenario(path));
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.message.find("late.scn:2: expected to reach 0.005s"), std::string::npos) << r.message;

  // Refused when the file is read, before anything runs.
  for (const char* bad : {"at 1s hold keyz\n", "at 1s serial-hex 0g\n", "at 1s jump\n", "at soon hold key1\n",
                          "at 1s audio-in missing.wav\n", "expect-screen-hash zz\n"}) {
    std::ofstream(path) << bad;
    EXPECT_THROW(parse_scenario(path), InputError) << bad;
  }
}

// --- a session through the simulation side, and its replay ------------------------

namespace {

HarnessOptions session_options() {
  HarnessOptions o = test::image_options();
  o.media = ZORL_TEST_MEDIA;
  o.record_events = false;
  return o;
}

Command control(const char* name, bool down) {
  Command c;
  c.kind = CommandKind::Control;
  c.control = *parse_control(name);
  c.down = down;
  return c;
}

struct Session {
  // Flat out unless told (step() does no pacing either way).
  explicit Session(bool realtime = false)
      : board([] { return std::make_unique<Harness>(session_options()); },
              [this](Outgoing m) { sent.push_back(std::move(m)); }, realtime) {}
  std::vector<Outgoing> sent;
  WebBoard board;
  // Runs the board up to `t` of virtual time in slices of uneven lengths,
  // as the wall clock's pacing makes them (a replay runs from input to
  // input: where the live run's slices ended must not matter).
  void run_to(Time t) {
    static const Time uneven[] = {5 * MS, 1 * MS + 333 * US, 7 * MS, 2 * MS + 41 * US, 3 * MS + 977 * US};
    while (board.harness().now() < t) board.step(uneven[slices_++ % std::size(uneven)]);
  }
  size_t slices_ = 0;
  void click(const char* name, Time at) {
    run_to(at);
    board.post(control(name, true));
    board.post(control(name, false));  // at once: the board holds it MIN_HOLD all the same
  }
};

struct Replay {
  Harness h{session_options()};
  WebAudioTap tap;
  ScenarioResult result;
  // `dir`: where its save-state and load-state files are.
  explicit Replay(const std::string& scn, const std::string& dir = {}) {
    h.board().hw().codec.set_output(&tap);
    ScenarioContext ctx{h, dir};
    result = run_scenario(ctx, parse_scenario(scn));
    h.audio().iis.sync();
    h.board().hw().codec.set_output(nullptr);
  }
};

void expect_same_sound(Harness& a, Harness& b) {
  const auto& fa = played_frames(a);
  const auto& fb = played_frames(b);
  ASSERT_EQ(fa.size(), fb.size());
  for (size_t i = 0; i < fa.size(); ++i) {
    ASSERT_EQ(fa[i].t, fb[i].t) << "frame " << i;
    ASSERT_EQ(fa[i].out, fb[i].out) << "frame " << i;
  }
}

}  // namespace

TEST(WebSession, ControlsAndSerialReplayToTheSameScreensAndSound) {
  Session s;
  s.click("pb-left", 1 * SEC);                  // the welcome picture and the greeting
  s.click("key4", 7500 * MS);                   // the main menu's arrow down
  s.click("key4", 7800 * MS);
  s.click("key0", 8 * SEC);                     // up again
  s.click("key0", 8 * SEC + 10 * MS);           // a second click before the first's release
  s.run_to(8 * SEC + 500 * MS);
  Command serial;
  serial.kind = CommandKind::Serial;
  serial.bytes = "hola\r";
  s.board.post(serial);
  Command silence;
  silence.kind = CommandKind::Input;
  silence.source = "silence";
  s.board.post(silence);
  s.run_to(9 * SEC);

  Harness& live = s.board.harness();
  ScreenReader reader(live);
  reader.look(live);
  EXPECT_NE(describe_screen(reader.texts()).find("--->Grabar"), std::string::npos)
      << "two clicks of key 4 and one of key 0 moved the arrow: " << describe_screen(reader.texts());

  // The stream: the screen's changes went out, and sound covering the run.
  size_t screens = 0, sound_frames = 0;
  for (auto& m : s.sent)
    if (m.binary && uint8_t(m.data[0]) == 1) ++screens;
    else if (m.binary && uint8_t(m.data[0]) == 2) sound_frames += (m.data.size() - 16) / 4;
  // Flat out, pictures go at most every 33 ms of wall time: how many that
  // is depends on the host's speed, so only that some went.
  EXPECT_GE(screens, 1u);
  EXPECT_EQ(sound_frames, 0u) << "flat out, the sound is kept but not streamed";
  EXPECT_GT(s.board.tap().kept().size(), 8 * 15625u * 9 / 10);

  std::string dir = temp_dir("replay");
  std::string scn = dir + "/session.scn";
  std::string text = s.board.scenario();
  EXPECT_NE(text.find("hold pb-left"), std::string::npos);
  // A quick second click waits for the first one's release and a pause:
  // the board sees two presses, never one press cut short.
  std::vector<Time> key0;
  for (size_t p = text.find("at "); p != std::string::npos; p = text.find("\nat ", p + 1)) {
    size_t start = text[p] == '\n' ? p + 4 : p + 3;
    size_t sp = text.find(' ', start);
    if (text.compare(sp, 10, " hold key0") == 0 || text.compare(sp, 13, " release key0") == 0)
      key0.push_back(*parse_instant(text.substr(start, sp - start)));
  }
  ASSERT_EQ(key0.size(), 4u) << text;
  EXPECT_EQ(key0[1] - key0[0], WebBoard::MIN_HOLD);
  EXPECT_EQ(key0[2] - key0[1], WebBoard::MIN_GAP);
  EXPECT_EQ(key0[3] - key0[2], WebBoard::MIN_HOLD);
  EXPECT_NE(text.find("serial \"hola\""), std::string::npos);
  EXPECT_NE(text.find("audio-in silence"), std::string::npos);
  EXPECT_EQ(text.find("audio-frames"), std::string::npos) << "no outside input was used";
  std::ofstream(scn) << text;

  Replay r(scn);
  ASSERT_TRUE(r.result.ok) << r.result.message << "\n" << text;
  EXPECT_EQ(r.h.now(), live.now());
  EXPECT_EQ(screen_levels(r.h), screen_levels(live));
  EXPECT_EQ(r.h.serial(), live.serial());
  expect_same_sound(r.h, live);
  EXPECT_EQ(r.tap.kept(), s.board.tap().kept()) << "the line output, silence included";
}

TEST(WebSession, MicrophoneRecordingReplaysFromTheCapturedInput) {
  Session s;
  s.click("pb-left", 1 * SEC);
  s.click("key4", 7500 * MS);  // "Grabar"
  s.click("key2", 7900 * MS);
  s.run_to(8200 * MS);
  Command silence;  // first silence, then the microphone
  silence.kind = CommandKind::Input;
  silence.source = "silence";
  s.board.post(silence);
  s.run_to(8400 * MS);
  Command mic;
  mic.kind = CommandKind::Input;
  mic.source = "mic";
  s.board.post(mic);
  s.click("pb-left", 9 * SEC);  // record
  // The microphone: a 500 Hz tone at 48 kHz, in 20 ms blocks, as the page sends it.
  uint64_t n = 0;
  while (s.board.harness().now() < 14 * SEC) {
    Command block;
    block.kind = CommandKind::Mic;
    block.rate = 48000;
    for (int i = 0; i < 960; ++i, ++n)
      block.samples.push_back(int16_t(8000 * std::sin(2 * M_PI * 500 * double(n) / 48000)));
    s.board.post(std::move(block));
    s.run_to(s.board.harness().now() + 20 * MS);
  }
  const auto& captured = s.board.input().captured();
  size_t loud = 0;
  for (auto& f : captured) loud += std::abs(f.left) > 1000;
  ScreenReader rd(s.board.harness());
  rd.look(s.board.harness());
  EXPECT_GT(loud, 15625u) << "the microphone reached the codec during the recording; the screen: "
                         << describe_screen(rd.texts());

  std::string dir = temp_dir("mic");
  std::string text = s.board.scenario("input.wav");
  // Silence is silence in a replay too: the frames are kept from the
  // microphone on.
  ASSERT_NE(text.find("audio-frames input.wav"), std::string::npos) << text;
  EXPECT_LT(text.find("audio-in silence"), text.find("audio-frames input.wav")) << text;
  File in = s.board.input_file();
  ASSERT_TRUE(in.ok) << in.error;
  std::ofstream(dir + "/input.wav", std::ios::binary) << in.all();
  std::ofstream(dir + "/session.scn") << text;

  Replay r(dir + "/session.scn");
  ASSERT_TRUE(r.result.ok) << r.result.message;
  Harness& live = s.board.harness();
  EXPECT_EQ(screen_levels(r.h), screen_levels(live));
  EXPECT_EQ(r.h.board().hw().codec.adc_frames(), live.board().hw().codec.adc_frames());
  expect_same_sound(r.h, live);
  EXPECT_EQ(r.tap.kept(), s.board.tap().kept());
  // The recording itself, in SDRAM: the replay's codec heard what the live one heard, frame for frame.
  EXPECT_TRUE(r.h.read_bytes(SDRAM_BASE, SDRAM_SIZE) == live.read_bytes(SDRAM_BASE, SDRAM_SIZE))
      << "the recordings differ";
}

namespace {

// What the pages were sent, in order, in a few words each: "sound" (the
// stream goes on), "end" (a sound message that says it stops), and
// "state:waiting" and the like from the status; each word where it changes.
std::vector<std::string> told(const std::vector<Outgoing>& sent) {
  std::vector<std::string> out;
  std::string sound, state;
  for (auto& m : sent) {
    if (m.binary && uint8_t(m.data[0]) == 2) {
      std::string w = uint8_t(m.data[1]) & 1 ? "end" : "sound";
      if (w != sound) out.push_back(sound = w);
    } else if (!m.binary) {
      auto j = nlohmann::json::parse(m.data);
      if (j["type"] != "status") continue;
      std::string w = "state:" + j["state"].get<std::string>();
      if (w != state) out.push_back(state = w);
    }
  }
  return out;
}

}  // namespace

TEST(WebSession, TheStreamSaysWhereItStopsAndTheStatusWhatTheBoardDoes) {
  Session s(true);
  auto command = [&](CommandKind k, double speed = 1) {
    Command c;
    c.kind = k;
    c.speed = speed;
    s.board.post(c);
    s.board.step(WebBoard::REALTIME_SLICE);
  };
  s.run_to(1000 * MS);
  s.click("pb-left", 1000 * MS);  // once started up: the greeting plays
  s.run_to(1500 * MS);
  command(CommandKind::Pause);
  command(CommandKind::Resume);
  s.run_to(2 * SEC);
  command(CommandKind::Speed, 0);  // flat out
  s.run_to(2500 * MS);
  command(CommandKind::Speed, 2);  // twice real time: not streamed either
  s.run_to(2600 * MS);
  command(CommandKind::Speed, 1);
  s.run_to(8 * SEC);                 // the main menu
  s.click("keyf", 8 * SEC);          // power off: the farewell, then main returns
  for (int i = 0; i < 2000 && !s.board.stopped(); ++i) s.board.step(WebBoard::REALTIME_SLICE);
  ASSERT_TRUE(s.board.stopped());
  command(CommandKind::Reset);
  s.run_to(1 * SEC);
  s.click("pb-left", 1 * SEC);
  s.run_to(2 * SEC);
  command(CommandKind::Reset);
  // Every stop of the stream is said, once, after its last sound; every
  // change of what the board does is in the status at once.
  const std::vector<std::string> want = {
      "state:waiting", "sound", "state:running", "end", "state:paused", "state:running", "sound",
      "end",                              // flat out
      "sound", "end", "state:returned",   // power off: main returned
      "state:waiting", "sound", "state:running", "end", "state:waiting"};
  auto all = told(s.sent);
  std::string got;
  for (auto& w : all) got += w + " ";
  EXPECT_EQ(all, want) << got;
}

TEST(WebSession, ListeningForLongKeepsTheHistoryOfFramesPlayedBounded) {
  Session s;
  s.click("pb-left", 1 * SEC);
  s.click("key2", 8 * SEC);  // the track menu
  // A track accepted every 15 s: more than PLAYED_KEPT frames are played.
  for (Time t = 9 * SEC; t < 200 * SEC; t += 15 * SEC) s.click("key2", t);
  s.run_to(200 * SEC);
  Harness& h = s.board.harness();
  EXPECT_GT(audio_stats(h).tx_samples, 2 * BoardView::PLAYED_KEPT) << "the tracks played (two samples a frame)";
  EXPECT_LE(played_frames(h).size(), BoardView::PLAYED_KEPT);
  for (auto& m : s.sent)
    EXPECT_TRUE(m.binary || m.data.find("\"warning\"") == std::string::npos) << m.data;
}

TEST(WebSession, APageThatJoinsGetsTheWholeBoardAndTheOthersNothingAgain) {
  Session s;
  s.click("pb-left", 1 * SEC);
  s.run_to(2 * SEC);
  s.sent.clear();
  Command hello;
  hello.page = 7;
  s.board.post(hello);
  s.board.step(WebBoard::REALTIME_SLICE);
  std::set<std::string> kinds;
  for (auto& m : s.sent)
    if (m.to == 7) kinds.insert(m.binary ? std::to_string(int(uint8_t(m.data[0])))
                                         : nlohmann::json::parse(m.data)["type"].get<std::string>());
    else EXPECT_TRUE(m.binary || m.data.find("\"hello\"") == std::string::npos) << m.data;
  EXPECT_EQ(kinds, (std::set<std::string>{"hello", "1", "status", "screen-text"}));
}

TEST(WebAudioTap, CoversStretchesWithoutFramesWithSilenceAtTheLastRate) {
  WebAudioTap tap;
  tap.cover(0);
  tap.output({5, 5}, 1000);
  tap.cover(1 * MS);
  EXPECT_EQ(tap.pending(), 1u) << "the codec made frames: nothing added";
  tap.cover(11 * MS + 500 * US);  // 10.5 ms with no frame: 10 frames, half a frame owed
  EXPECT_EQ(tap.pending(), 11u);
  tap.cover(12 * MS);  // the owed half and this half make one more
  EXPECT_EQ(tap.pending(), 12u);
  auto chunks = tap.take();
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0].rate, 1000u);
  EXPECT_EQ(chunks[0].frames[0], (StereoFrame{5, 5}));
  EXPECT_EQ(chunks[0].frames[11], StereoFrame{});
  EXPECT_EQ(tap.kept().size(), 1u) << "the WAV holds only what the codec put out";
  tap.output({1, 1}, 2000);  // another rate: a chunk of its own, not kept
  EXPECT_EQ(tap.take()[0].rate, 2000u);
  EXPECT_EQ(tap.dropped(), 1u);
}

TEST(WebAudioTap, KeepsTheWholeSoundOnDiskAndSaysWhatAWavFileLeavesOut) {
  // More than the 2^25 frames once kept in memory: the download holds them all.
  WebAudioTap tap;
  const uint64_t quiet = (uint64_t(1) << 25) + 7;
  tap.silence(quiet, 15625);
  tap.output({3, -3}, 15625);
  tap.output({-32768, 32767}, 15625);
  File f = tap.wav_file();
  ASSERT_TRUE(f.ok) << f.error;
  EXPECT_EQ(f.size(), 44 + 4 * (quiet + 2));
  EXPECT_EQ(f.note, "");
  auto head = wav_header(15625, quiet + 2);
  EXPECT_EQ(f.body, std::string(head.begin(), head.end()));
  std::string tail;
  ASSERT_TRUE(f.spool->read(quiet - 1, 3, tail));
  EXPECT_EQ(tail, std::string("\0\0\0\0\x03\0\xfd\xff\0\x80\xff\x7f", 12));

  // A WAV file holds so much and no more; frames at another rate are not in
  // it either: the file says so.
  struct Case {
    uint64_t limit, frames, other_rate;
    uint64_t in_wav;
    const char* note_has;
  };
  const Case cases[] = {
      {100, 100, 0, 100, ""},
      {100, 150, 0, 100, "the most a WAV file holds"},
      {100, 50, 10, 50, "10 frames at other rates than 15625 Hz are not in it"},
  };
  for (auto& c : cases) {
    WebAudioTap t(c.limit);
    t.silence(c.frames, 15625);
    t.silence(c.other_rate, 8000);
    File w = t.wav_file();
    EXPECT_EQ(w.spool_frames, c.in_wav);
    EXPECT_EQ(w.all().size(), 44 + 4 * c.in_wav);
    if (*c.note_has) {
      EXPECT_NE(w.note.find(c.note_has), std::string::npos) << w.note;
    } else {
      EXPECT_EQ(w.note, "");
    }
  }
}

TEST(WebSession, ResetLoadsTheBoardAgainAndStartsANewSession) {
  Session s;
  s.click("pb-left", 1 * SEC);
  s.run_to(2 * SEC);
  ASSERT_NE(s.board.harness().serial().find("Zorl Firmware"), std::string::npos);
  s.sent.clear();
  Command reset;
  reset.kind = CommandKind::Reset;
  s.board.post(reset);
  s.board.step(WebBoard::REALTIME_SLICE);
  Harness& h = s.board.harness();
  EXPECT_LE(h.now(), 2 * WebBoard::REALTIME_SLICE) << "from power-on again";
  bool told = false, hello = false;
  for (auto& m : s.sent)
    if (!m.binary) {
      told = told || m.data.find("\"reset-board\"") != std::string::npos;
      hello = hello || m.data.find("\"hello\"") != std::string::npos;
    }
  EXPECT_TRUE(told);
  EXPECT_TRUE(hello) << "every page gets the new board whole";
  std::string text = s.board.scenario();
  EXPECT_EQ(text.find("hold pb-left"), std::string::npos) << "the old session's inputs are gone:\n" << text;
  s.run_to(1 * SEC);
  EXPECT_NE(h.serial().find("Zorl Firmware"), std::string::npos) << "the image runs again from its start";
}

namespace {

// A board built as the CLI builds it: from the command line's options, or
// what a page loaded in their place.
BoardMaker maker_from(HarnessOptions base) {
  return {[base](const BoardSource& s) {
            HarnessOptions o = base;
            if (!s.elf.empty()) o.elf = s.elf;
            if (s.media_given) o.media = s.media;
            return std::make_unique<Harness>(o);
          },
          {}};
}

std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void put_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// The messages of a type the pages were sent, parsed.
std::vector<nlohmann::json> told_of(const std::vector<Outgoing>& sent, const std::string& type) {
  std::vector<nlohmann::json> out;
  for (auto& m : sent)
    if (!m.binary) {
      auto j = nlohmann::json::parse(m.data);
      if (j["type"] == type) out.push_back(j);
    }
  return out;
}

}  // namespace

// A reset while the image cannot be loaded (half written by a rebuild)
// keeps the board that runs and says why on the page; once the image is
// whole again, a reset takes it.
TEST(WebSession, AResetThatCannotLoadTheImageKeepsTheBoardAndSaysWhy) {
  std::string elf = temp_dir("reset") + "/zorl.elf";
  std::string whole = file_bytes(ZORL_TEST_ELF);
  put_file(elf, whole);
  HarnessOptions o = session_options();
  o.elf = elf;
  std::vector<Outgoing> sent;
  WebBoard board(maker_from(o), [&](Outgoing m) { sent.push_back(std::move(m)); }, false);
  Command press = control("pb-left", true), reset;
  reset.kind = CommandKind::Reset;
  board.post(press);
  while (board.harness().now() < 2 * SEC) board.step(5 * MS);
  ASSERT_NE(board.harness().serial().find("Zorl Firmware"), std::string::npos);
  const std::string broken[] = {whole.substr(0, whole.size() / 2), "", whole.substr(0, 100)};
  for (auto& b : broken) {
    SCOPED_TRACE(b.size());
    put_file(elf, b);
    Harness* before = &board.harness();
    Time t = before->now();
    sent.clear();
    board.post(reset);
    board.step(5 * MS);
    EXPECT_EQ(&board.harness(), before) << "the board that ran runs on";
    EXPECT_GT(board.harness().now(), t);
    auto failed = told_of(sent, "load-failed");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0]["what"], "reset");
    EXPECT_NE(failed[0]["message"].get<std::string>().find("zorl.elf"), std::string::npos) << failed[0];
    EXPECT_TRUE(told_of(sent, "reset-board").empty());
  }
  put_file(elf, whole);
  sent.clear();
  board.post(reset);
  board.step(5 * MS);
  EXPECT_LE(board.harness().now(), 10 * MS) << "from power-on again";
  EXPECT_EQ(told_of(sent, "reset-board").size(), 1u);
}

// A page loads another image or media set; each is checked as the command
// line's are, a refused one leaves the board as it was, and a reset keeps
// what was loaded.
TEST(WebSession, APageLoadsAnotherImageOrMediaSetCheckedAsTheCommandLinesAre) {
  std::vector<Outgoing> sent;
  WebBoard board(maker_from(session_options()), [&](Outgoing m) { sent.push_back(std::move(m)); }, false);
  std::string media_dir = std::filesystem::path(ZORL_TEST_MEDIA).parent_path();
  std::string manifest = file_bytes(ZORL_TEST_MEDIA);
  std::vector<std::pair<std::string, std::string>> set = {{"manifest", manifest}};
  for (auto& r : read_manifest(ZORL_TEST_MEDIA))
    set.emplace_back(std::filesystem::path(r.path).filename(), file_bytes(r.path));
  std::string images = ZORL_TEST_IMAGES;
  std::string player = file_bytes(ZORL_TEST_ELF);
  struct Case {
    LoadRequest::What what;
    std::string name, body;
    const char* told;  // part of the answer
    bool ok;
    const char* image;  // the image the board then runs (its file's name)
  };
  const Case cases[] = {
      {LoadRequest::Elf, "uart_tail.elf", file_bytes(images + "/uart_tail.elf"), "uart_tail.elf", true, "uart_tail.elf"},
      {LoadRequest::Elf, "mistake_armv5.elf", file_bytes(images + "/mistake_armv5.elf"), "ARM7TDMI", false, "uart_tail.elf"},
      {LoadRequest::Elf, "mistake_too_big.elf", file_bytes(images + "/mistake_too_big.elf"), "loader's area", false, "uart_tail.elf"},
      {LoadRequest::Elf, "half.elf", player.substr(0, player.size() / 2), "half.elf", false, "uart_tail.elf"},
      {LoadRequest::Elf, "boot.elf", file_bytes(images + "/boot.elf"), "programs run at", false, "uart_tail.elf"},
      {LoadRequest::Elf, "zorl.elf", player, "with the media it was started with", true, "zorl.elf"},
      {LoadRequest::Media, "my set", media_set(set), "the media set my set", true, "zorl.elf"},
      {LoadRequest::Media, "outside", media_set({{"manifest", "0x00001000 a.raw\n"}, {"a.raw", "xx"}}), "SDRAM", false, "zorl.elf"},
      {LoadRequest::NoMedia, "", "", "no media", true, "zorl.elf"},
      {LoadRequest::CommandLine, "", "", "the image it was started with", true, "zorl.elf"},
  };
  std::string loaded_folder;
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Decoded d = decode_load(c.what, c.name, c.body);
    ASSERT_TRUE(d.command) << d.error;
    std::optional<std::pair<bool, std::string>> answer;
    d.command->loaded = [&](bool ok, const std::string& m) { answer = {ok, m}; };
    Harness* before = &board.harness();
    board.post(std::move(*d.command));
    board.step(5 * MS);
    ASSERT_TRUE(answer) << "every load is answered";
    EXPECT_EQ(answer->first, c.ok) << answer->second;
    EXPECT_NE(answer->second.find(c.told), std::string::npos) << answer->second;
    EXPECT_EQ(answer->second.find("zorl-web-load-"), std::string::npos) << "no folder of the board's: " << answer->second;
    EXPECT_EQ(&board.harness() != before, c.ok) << "a new board only when it loaded";
    const ElfImage* img = board.harness().machine().symbols();
    ASSERT_TRUE(img);
    EXPECT_EQ(std::filesystem::path(img->path).filename(), c.image);
    if (c.ok && c.what == LoadRequest::NoMedia) {
      EXPECT_NE(board.scenario().find("without media (--no-media)"), std::string::npos) << board.scenario();
    }
    if (c.what == LoadRequest::Elf && c.ok && c.image == std::string("uart_tail.elf")) {
      EXPECT_NE(board.scenario().find("The image was uart_tail.elf, loaded from the page."), std::string::npos)
          << board.scenario();
      loaded_folder = std::filesystem::path(img->path).parent_path();
      // A reset builds the board from what was loaded, not the command line's.
      Command reset;
      reset.kind = CommandKind::Reset;
      board.post(reset);
      board.step(5 * MS);
      EXPECT_EQ(std::filesystem::path(board.harness().machine().symbols()->path).filename(), c.image);
    }
  }
  ASSERT_FALSE(loaded_folder.empty());
  EXPECT_FALSE(std::filesystem::exists(loaded_folder)) << "what nothing uses any more is removed";
  auto hello = told_of(sent, "hello");
  ASSERT_FALSE(hello.empty());
  EXPECT_EQ(hello.back()["program"]["loaded"], false);
}

// The registers and logic-analyser panels: what a page opens is sent to
// it (read without side effects, so the board runs as it would unseen),
// and nothing once it closes them.
TEST(WebSession, PanelsShowRegistersAndLinesToThePagesThatOpenThem) {
  std::vector<Outgoing> sent, plain_sent;
  WebBoard board(maker_from(session_options()), [&](Outgoing m) { sent.push_back(std::move(m)); }, false);
  WebBoard plain(maker_from(session_options()), [&](Outgoing m) { plain_sent.push_back(std::move(m)); }, false);
  Command open;
  open.kind = CommandKind::Panels;
  open.page = 7;
  open.panels.registers = true;
  open.panels.block = "uart0";
  open.panels.analyser = true;
  open.panels.span = 2000 * MS;
  board.post(open);
  for (WebBoard* b : {&board, &plain}) {
    b->post(control("pb-left", true));
    b->post(control("pb-left", false));
  }
  while (board.harness().now() < 1500 * MS) {
    board.step(5 * MS);
    plain.step(5 * MS);
  }
  EXPECT_EQ(board.harness().serial(), plain.harness().serial());
  EXPECT_EQ(picture_hash(screen_levels(board.harness())), picture_hash(screen_levels(plain.harness())));
  // A line typed for the firmware is on the receive line.
  Command typed;
  typed.kind = CommandKind::Serial;
  typed.bytes = "x\r";
  board.post(typed);
  for (int i = 0; i < 3; ++i) board.step(1 * MS);
  // The window once more, now, for this page alone.
  sent.clear();
  board.post(open);
  board.step(0);
  auto regs = told_of(sent, "registers");
  ASSERT_EQ(regs.size(), 1u);
  EXPECT_EQ(regs[0]["block"], "uart0");
  EXPECT_NE(regs[0]["blocks"].dump().find("\"timers\""), std::string::npos) << regs[0]["blocks"];
  std::string text = regs[0]["regs"].dump();
  // What the firmware has not read yet is shown, and stays unread.
  EXPECT_NE(text.find("URXH = 0x00000078"), std::string::npos) << text;
  EXPECT_NE(text.find("RX_COUNT=2"), std::string::npos) << text;
  sent.clear();
  board.post(open);
  board.step(5 * MS);
  ASSERT_EQ(told_of(sent, "registers").size(), 1u);
  EXPECT_NE(told_of(sent, "registers")[0]["regs"].dump().find("RX_COUNT=2"), std::string::npos);
  auto waves = told_of(sent, "analyser");
  ASSERT_EQ(waves.size(), 1u);
  std::map<std::string, nlohmann::json> by_name;
  for (auto& w : waves[0]["signals"]) by_name[w["name"]] = w;
  ASSERT_TRUE(by_name.count("uart0.txd")) << waves[0];
  EXPECT_FALSE(by_name.count("iis.sclk")) << "the audio port's clocks are too fast to draw";
  EXPECT_GT(by_name["uart0.txd"]["changes"].size(), 100u) << "the banner's bits";
  EXPECT_GE(by_name["uart0.rxd"]["changes"].size(), 4u) << by_name["uart0.rxd"];
  for (auto& m : sent) EXPECT_TRUE(m.binary || m.to == 7 || m.data.find("\"registers\"") == std::string::npos);
  // Closed: nothing more for it.
  Command closed;
  closed.kind = CommandKind::Panels;
  closed.page = 7;
  board.post(closed);
  board.step(5 * MS);
  sent.clear();
  for (int i = 0; i < 50; ++i) board.step(5 * MS);
  EXPECT_TRUE(told_of(sent, "registers").empty());
  EXPECT_TRUE(told_of(sent, "analyser").empty());
}

// --- the server, driven over sockets ---------------------------------------------------

namespace {

// A board that takes the server's commands and answers its fetches at once.
struct FakeBoard : BoardPort {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Command> posted;
  File file;
  std::atomic<bool> load_ok{true};  // how it answers a load
  void post(Command c) override {
    if (c.loaded) c.loaded(load_ok, (load_ok ? "runs " : "refused ") + c.load->name);
    std::lock_guard<std::mutex> l(mu);
    posted.push_back(std::move(c));
    cv.notify_all();
  }
  void fetch(Download, std::function<void(File)> done) override { done(file); }
  // The first command posted after `from` that `want` takes.
  std::optional<Command> wait_for(size_t from, const std::function<bool(const Command&)>& want) {
    std::unique_lock<std::mutex> l(mu);
    std::optional<Command> got;
    cv.wait_for(l, std::chrono::seconds(20), [&] {
      for (size_t i = from; i < posted.size(); ++i)
        if (want(posted[i])) {
          got = posted[i];
          return true;
        }
      return false;
    });
    return got;
  }
  size_t count() {
    std::lock_guard<std::mutex> l(mu);
    return posted.size();
  }
  // Commands other than a page's hello posted after `from`.
  size_t commands_since(size_t from) {
    std::lock_guard<std::mutex> l(mu);
    size_t n = 0;
    for (size_t i = from; i < posted.size(); ++i) n += posted[i].kind != CommandKind::Hello;
    return n;
  }
};

// One connection to the server, as a page or a program would make it.
// Reads give up after 20 s, so that a server that never answers fails the
// test instead of hanging it.
class Client {
 public:
  explicit Client(unsigned port, int rcvbuf = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (rcvbuf) setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) ADD_FAILURE() << "connect";
    host_ = "127.0.0.1:" + std::to_string(port);
  }
  ~Client() { ::close(fd_); }
  const std::string& host() const { return host_; }
  void put(std::string_view bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return;
      done += size_t(n);
    }
  }
  // Bytes until `n` are there or the other end closes; "" on a timeout.
  bool fill(size_t n) {
    while (in_.size() < n) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20000) != 1) return false;
      char b[65536];
      ssize_t r = ::recv(fd_, b, sizeof b, 0);
      if (r <= 0) {
        closed_ = true;
        return false;
      }
      in_.append(b, size_t(r));
    }
    return true;
  }
  // An HTTP answer's status and body (the server closes after it).
  std::pair<int, std::string> answer() {
    while (!closed_ && fill(in_.size() + 1)) {
    }
    int status = in_.size() > 12 ? std::atoi(in_.c_str() + 9) : 0;
    size_t body = in_.find("\r\n\r\n");
    return {status, body == std::string::npos ? "" : in_.substr(body + 4)};
  }
  std::string head() {
    size_t e;
    while ((e = in_.find("\r\n\r\n")) == std::string::npos)
      if (!fill(in_.size() + 1)) return in_;
    std::string h = in_.substr(0, e + 4);
    in_.erase(0, e + 4);
    return h;
  }
  std::string upgrade_request(const std::string& extra = "") const {
    return "GET /ws HTTP/1.1\r\nHost: " + host_ + "\r\nOrigin: http://" + host_ +
           "\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n" + extra + "\r\n";
  }
  // Becomes a page: true once the server switched protocols.
  bool upgrade() {
    put(upgrade_request());
    return head().rfind("HTTP/1.1 101 ", 0) == 0;
  }
  void frame(int first_byte, std::string_view payload, bool masked = true) {
    std::string f;
    f += char(first_byte);
    size_t n = payload.size();
    char m = masked ? char(0x80) : 0;
    if (n < 126) {
      f += char(m | char(n));
    } else {
      f += char(m | 126);
      f += char(n >> 8);
      f += char(n & 0xff);
    }
    const char key[4] = {0x12, 0x34, 0x56, 0x78};
    if (masked) f.append(key, 4);
    for (size_t i = 0; i < n; ++i) f += masked ? char(payload[i] ^ key[i & 3]) : payload[i];
    put(f);
  }
  void text(std::string_view s) { frame(0x81, s); }
  // The next frame from the server: opcode and payload (-1: none came).
  std::pair<int, std::string> next() {
    if (!fill(2)) return {-1, ""};
    int op = uint8_t(in_[0]) & 15;
    uint64_t n = uint8_t(in_[1]) & 127;
    size_t at = 2;
    if (n == 126) {
      if (!fill(4)) return {-1, ""};
      n = uint64_t(uint8_t(in_[2])) << 8 | uint8_t(in_[3]);
      at = 4;
    } else if (n == 127) {
      if (!fill(10)) return {-1, ""};
      n = 0;
      for (size_t i = 2; i < 10; ++i) n = n << 8 | uint8_t(in_[i]);
      at = 10;
    }
    if (!fill(at + n)) return {-1, ""};
    std::string p = in_.substr(at, n);
    in_.erase(0, at + n);
    return {op, p};
  }
  // The next frame that is not a JSON text message of the board's.
  std::pair<int, std::string> next_not_text() {
    for (;;) {
      auto f = next();
      if (f.first != WS_TEXT) return f;
    }
  }
  // Still open, with nothing from the server: the server has not given up on it.
  bool waiting() {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, 0) == 0;
  }

 private:
  int fd_ = -1;
  std::string host_;
  std::string in_;
  bool closed_ = false;
};

struct Served {
  FakeBoard board;
  std::mutex log_mu;
  std::vector<std::string> log;
  WebServer server;
  explicit Served(ServerLimits limits = {})
      : server(ListenAddress{"127.0.0.1", 0, true}, limits, [this](const std::string& line) {
          std::lock_guard<std::mutex> l(log_mu);
          log.push_back(line);
        }) {
    server.serve(&board);
  }
  std::string logged() {
    std::lock_guard<std::mutex> l(log_mu);
    std::string all;
    for (auto& s : log) all += s + "\n";
    return all;
  }
};

}  // namespace

TEST(WebServer, APageThatStopsReadingFallsBehindOnlyItselfAndIsDropped) {
  ServerLimits limits;
  limits.page_backlog = 256 * 1024;
  Served s(limits);
  Client stuck(s.server.port(), 4096), good(s.server.port());
  ASSERT_TRUE(stuck.upgrade());
  ASSERT_TRUE(good.upgrade());
  // Every message reaches the page that reads, in order, though the other
  // page takes none: far more than its socket and its bound can hold.
  for (int i = 0; i < 400; ++i) {
    std::string data(32 * 1024, char(i));
    s.server.send(Outgoing{true, data, false});
    auto f = good.next_not_text();
    ASSERT_EQ(f.first, WS_BINARY) << "message " << i << " did not come";
    ASSERT_EQ(f.second, data) << "message " << i;
  }
  EXPECT_EQ(s.server.pages_dropped(), 1u);
  EXPECT_EQ(s.server.clients(), 1u);
  EXPECT_NE(s.logged().find("behind and was dropped"), std::string::npos) << s.logged();
  // And what the reading page sends still reaches the board.
  size_t from = s.board.count();
  good.text(R"({"type":"control","control":"key4","down":true})");
  auto c = s.board.wait_for(from, [](const Command& c) { return c.kind == CommandKind::Control; });
  ASSERT_TRUE(c);
  EXPECT_EQ(c->control, Control::key(4));
}

TEST(WebServer, ServesManyPagesAndAnswersWhileRequestsHangHalfSent) {
  Served s;
  std::vector<std::unique_ptr<Client>> pages, hanging;
  for (int i = 0; i < 100; ++i) {
    pages.push_back(std::make_unique<Client>(s.server.port()));
    ASSERT_TRUE(pages.back()->upgrade()) << "page " << i;
  }
  for (int i = 0; i < 30; ++i) {
    hanging.push_back(std::make_unique<Client>(s.server.port()));
    hanging.back()->put("GET / HTTP/1.1\r\nHost: " + hanging.back()->host() + "\r\n");
  }
  Client plain(s.server.port());
  plain.put("GET / HTTP/1.1\r\nHost: " + plain.host() + "\r\n\r\n");
  auto [status, body] = plain.answer();
  EXPECT_EQ(status, 200);
  EXPECT_NE(body.find("<canvas id=\"lcd\""), std::string::npos);
  // Answered while every half-sent request is still open: none had to
  // time out first.
  for (auto& h : hanging) EXPECT_TRUE(h->waiting());
  EXPECT_EQ(s.server.clients(), 100u);
}

TEST(WebServer, RefusesPagesBeyondItsLimitWithAPageThatSaysSo) {
  ServerLimits limits;
  limits.max_pages = 3;
  Served s(limits);
  std::vector<std::unique_ptr<Client>> pages;
  for (int i = 0; i < 3; ++i) {
    pages.push_back(std::make_unique<Client>(s.server.port()));
    ASSERT_TRUE(pages.back()->upgrade());
  }
  Client fourth(s.server.port());
  fourth.put(fourth.upgrade_request());
  auto [ws_status, ws_body] = fourth.answer();
  EXPECT_EQ(ws_status, 503);
  EXPECT_NE(ws_body.find("3 pages open"), std::string::npos) << ws_body;
  Client page(s.server.port());
  page.put("GET / HTTP/1.1\r\nHost: " + page.host() + "\r\n\r\n");
  auto [status, body] = page.answer();
  EXPECT_EQ(status, 503);
  EXPECT_NE(body.find("Too many pages"), std::string::npos) << body;
  pages.pop_back();  // one goes: room again
  for (int tries = 0; s.server.clients() != 2 && tries < 2000; ++tries) usleep(1000);
  Client again(s.server.port());
  EXPECT_TRUE(again.upgrade());
}

TEST(WebServer, RefusesRequestsWithAnAnswer) {
  Served s;
  unsigned port = s.server.port();
  std::string host = "127.0.0.1:" + std::to_string(port), origin = "http://" + host;
  std::string up = "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n";
  std::string key = "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
  struct Case {
    std::string request;
    int status;
  };
  const Case cases[] = {
      {"GET /ws HTTP/1.1\r\nHost: " + host + "\r\nOrigin: http://evil.example\r\n" + up + key + "\r\n", 403},
      {"GET /ws HTTP/1.1\r\nHost: " + host + "\r\n" + up + key + "\r\n", 403},
      {"GET /ws HTTP/1.1\r\nHost: " + host + "\r\nOrigin: " + origin +
           "\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 8\r\n" + key + "\r\n", 426},
      {"GET /ws HTTP/1.1\r\nHost: " + host + "\r\nOrigin: " + origin + "\r\n" + up +
           "Sec-WebSocket-Key: short\r\n\r\n", 400},
      {"GET /ws HTTP/1.1\r\nHost: " + host + "\r\nOrigin: " + origin + "\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: " + host + "\r\nHost: evil.example\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: evil.example\r\nHost: " + host + "\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: evil.example\r\n\r\n", 403},
      {"GET / HTTP/1.1\r\n\r\n", 400},
      {"GET / HTTP/2.0\r\nHost: " + host + "\r\n\r\n", 505},
      {"GET /../CMakeLists.txt HTTP/1.1\r\nHost: " + host + "\r\n\r\n", 404},
      {"GET http://evil.example/ HTTP/1.1\r\nHost: " + host + "\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: " + host + "\r\nX: " + std::string(20000, 'a') + "\r\n\r\n", 431},
      {"GET / HTTP/1.1\r\nHost: " + host + "\r\n folded\r\n\r\n", 400},
      {"DELETE / HTTP/1.1\r\nHost: " + host + "\r\n\r\n", 405},
      {"POST /audio-in HTTP/1.1\r\nHost: " + host + "\r\nContent-Length: 4\r\n\r\nRIFF", 403},
      {"POST /audio-in HTTP/1.1\r\nHost: " + host + "\r\nOrigin: " + origin +
           "\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nRIFF\r\n0\r\n\r\n", 501},
      {"POST /audio-in HTTP/1.1\r\nHost: " + host + "\r\nOrigin: " + origin + "\r\nContent-Length: " +
           std::to_string(17 << 20) + "\r\n\r\nRIFF", 413},
      {"POST /audio-in HTTP/1.1\r\nHost: " + host + "\r\nOrigin: " + origin +
           "\r\nContent-Length: 9\r\n\r\nnot a wav", 400},
  };
  for (auto& c : cases) {
    Client cl(port);
    cl.put(c.request);
    auto [status, body] = cl.answer();
    EXPECT_EQ(status, c.status) << c.request.substr(0, 200);
    EXPECT_FALSE(body.empty()) << "an answer that says why: " << c.request.substr(0, 200);
  }
  EXPECT_EQ(s.server.clients(), 0u);
  EXPECT_EQ(s.board.commands_since(0), 0u) << "nothing refused reached the board";
}

TEST(WebServer, PagesFramesFollowTheWebSocketRules) {
  Served s;
  unsigned port = s.server.port();
  {
    // The handshake's answer to RFC 6455's own example key.
    Client p(port);
    p.put(p.upgrade_request());
    EXPECT_NE(p.head().find("\r\nSec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"), std::string::npos);
    p.frame(0x89, "are you there");  // ping
    EXPECT_EQ(p.next_not_text(), (std::pair<int, std::string>{WS_PONG, "are you there"}));
    p.text("{\"type\":\"control\",");  // malformed: an answer, and the page stays
    auto e = p.next();
    while (e.first == WS_TEXT && e.second.find("\"error\"") == std::string::npos) e = p.next();
    EXPECT_NE(e.second.find("not JSON"), std::string::npos) << e.second;
    size_t from = s.board.count();
    p.text(R"({"type":"control","control":"pb-left","down":true})");
    EXPECT_TRUE(s.board.wait_for(from, [](const Command& c) { return c.kind == CommandKind::Control && c.down; }));
    p.frame(0x88, std::string("\x03\xe8", 2));  // close, 1000
    EXPECT_EQ(p.next_not_text(), (std::pair<int, std::string>{WS_CLOSE, std::string("\x03\xe8", 2)}));
    // Going away lets go of what it held.
    EXPECT_TRUE(s.board.wait_for(from, [](const Command& c) { return c.kind == CommandKind::Control && !c.down; }));
  }
  struct Case {
    int first_byte;
    std::string payload;
    bool masked;
    uint16_t code;
  };
  const Case cases[] = {
      {0x81, R"({"type":"pause"})", false, 1002},   // unmasked
      {0x83, "x", true, 1002},                      // reserved opcode 3
      {0x8b, "x", true, 1002},                      // reserved opcode 11
      {0xc1, R"({"type":"pause"})", true, 1002},    // RSV1
      {0x01, R"({"type":)", true, 1003},            // a fragment
      {0x09, "x", true, 1002},                      // a fragmented ping
      {0x81, std::string(MAX_TEXT_MESSAGE + 1, 'x'), true, 1009},
  };
  for (auto& c : cases) {
    Client p(port);
    ASSERT_TRUE(p.upgrade());
    size_t from = s.board.count();
    p.frame(c.first_byte, c.payload, c.masked);
    auto f = p.next_not_text();
    EXPECT_EQ(f.first, WS_CLOSE) << std::hex << c.first_byte;
    ASSERT_GE(f.second.size(), 2u);
    EXPECT_EQ(uint8_t(f.second[0]) << 8 | uint8_t(f.second[1]), c.code) << std::hex << c.first_byte;
    EXPECT_EQ(p.next().first, -1) << "then the connection ends";
    EXPECT_EQ(s.board.commands_since(from), 0u) << "nothing of it reached the board";
  }
}

// A message or an upload over its limit is refused from its header, with
// none of its body sent: the server never waits for (or holds) the body.
TEST(WebServer, OversizedMessagesAndUploadsAreRefusedFromTheirHeader) {
  Served s;
  unsigned port = s.server.port();
  struct Frame {
    int first_byte;
    uint64_t length;
  };
  const Frame frames[] = {
      {0x81, 64ull << 20},                  // text, 64 MiB
      {0x82, 64ull << 20},                  // binary, 64 MiB
      {0x82, MAX_BINARY_MESSAGE + 1},       // binary, just over
      {0x81, MAX_TEXT_MESSAGE + 1},         // text, just over
  };
  for (auto& f : frames) {
    SCOPED_TRACE(std::to_string(f.length));
    Client p(port);
    ASSERT_TRUE(p.upgrade());
    std::string head;
    head += char(f.first_byte);
    head += char(0x80 | 127);
    for (int i = 7; i >= 0; --i) head += char(f.length >> (8 * i));
    head += std::string("\x12\x34\x56\x78", 4);  // the mask; no payload follows
    p.put(head);
    auto c = p.next_not_text();
    EXPECT_EQ(c.first, WS_CLOSE);
    ASSERT_GE(c.second.size(), 2u);
    EXPECT_EQ(uint8_t(c.second[0]) << 8 | uint8_t(c.second[1]), 1009);
  }
  std::string host = "127.0.0.1:" + std::to_string(port);
  const std::pair<const char*, uint64_t> posts[] = {
      {"/audio-in", 64 << 20}, {"/load/elf", 64 << 20}, {"/load/media", 64 << 20},
      {"/load/media", MAX_MEDIA_UPLOAD + 1}, {"/load/no-media", 1}, {"/load/command-line", 64 << 20},
      {"/load/state", MAX_SNAPSHOT_FILE + 1}};
  for (auto [path, length] : posts) {
    SCOPED_TRACE(path);
    Client cl(port);
    cl.put(std::string("POST ") + path + " HTTP/1.1\r\nHost: " + host + "\r\nOrigin: http://" + host +
           "\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n");
    auto [status, body] = cl.answer();
    EXPECT_EQ(status, 413);
    EXPECT_TRUE(body.find("larger than") != std::string::npos || body.find("takes no file") != std::string::npos)
        << body;
    // A snapshot is a file of its own size, not a load without a body.
    if (std::string(path) == "/load/state") {
      EXPECT_NE(body.find("larger than " + size_words(MAX_SNAPSHOT_FILE)), std::string::npos) << body;
    }
  }
  EXPECT_EQ(s.board.commands_since(0), 0u);
}

// The bodies read at once are bounded: one that would pass the bound is
// answered from its head, and has its turn once the others are done.
TEST(WebServer, UploadsAtOnceAreBoundedInTheBytesTheyHold) {
  ServerLimits limits;
  limits.upload_bytes = 1 << 20;
  Served s(limits);
  unsigned port = s.server.port();
  std::string host = "127.0.0.1:" + std::to_string(port);
  auto head = [&](size_t length) {
    return "POST /audio-in HTTP/1.1\r\nHost: " + host + "\r\nOrigin: http://" + host +
           "\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
  };
  auto slow = std::make_unique<Client>(port);
  slow->put(head(800 << 10) + "RIFF");  // the rest of it never comes
  for (int tries = 0; tries < 2000; ++tries) {
    Client probe(port);
    probe.put(head(800 << 10));
    auto [status, body] = probe.answer();
    if (status == 503) {
      EXPECT_NE(body.find("other uploads"), std::string::npos) << body;
      break;
    }
    ASSERT_LT(tries, 1999) << "the second upload was never refused";
    usleep(1000);  // the first one's head had not been read yet
  }
  slow.reset();
  // Its bytes are free again once it has gone.
  for (int tries = 0;; ++tries) {
    Client next(port);
    next.put(head(9) + "not a wav");
    auto [status, body] = next.answer();
    if (status == 400) break;
    ASSERT_EQ(status, 503) << body;
    ASSERT_LT(tries, 2000) << "the bytes were never released";
    usleep(1000);
  }
}

// A load goes to the board, whose answer is the request's; one that is
// malformed, or from another origin, never reaches it.
TEST(WebServer, LoadsAreAnsweredByTheBoard) {
  Served s;
  unsigned port = s.server.port();
  std::string host = "127.0.0.1:" + std::to_string(port);
  auto post = [&](const std::string& path, const std::string& body, const std::string& origin) {
    Client cl(port);
    cl.put("POST " + path + " HTTP/1.1\r\nHost: " + host + "\r\nOrigin: " + origin +
           "\r\nX-Zorl-Name: my%20blink.elf\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    return cl.answer();
  };
  const std::string elf("\x7f" "ELF\x01\x01\x01", 7), me = "http://" + host;
  struct Case {
    std::string path, body, origin;
    bool board_ok;
    int status;
    const char* says;
  };
  const Case cases[] = {
      {"/load/elf", elf, me, true, 200, "runs my blink.elf"},
      {"/load/elf", elf, me, false, 422, "refused my blink.elf"},
      {"/load/elf", "not an image", me, true, 400, "my blink.elf: not an ELF file"},
      {"/load/elf", elf, "http://evil.example", true, 403, "refused"},
      {"/load/other", elf, me, true, 404, "no such page"},
      {"/load/no-media", "", me, true, 200, "runs"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.path + " " + std::to_string(c.status));
    s.board.load_ok = c.board_ok;
    size_t from = s.board.count();
    auto [status, body] = post(c.path, c.body, c.origin);
    EXPECT_EQ(status, c.status);
    EXPECT_NE(body.find(c.says), std::string::npos) << body;
    EXPECT_EQ(s.board.commands_since(from), c.status == 200 || c.status == 422 ? 1u : 0u);
  }
}

TEST(WebServer, WhatIsForOnePageGoesToItAlone) {
  Served s;
  Client a(s.server.port()), b(s.server.port());
  auto hello = [](const Command& c) { return c.kind == CommandKind::Hello; };
  ASSERT_TRUE(a.upgrade());
  auto ha = s.board.wait_for(0, hello);
  ASSERT_TRUE(b.upgrade());
  size_t from = s.board.count();
  auto hb = s.board.wait_for(from - 1, [&](const Command& c) { return hello(c) && c.page != ha->page; });
  ASSERT_TRUE(ha && hb);
  EXPECT_NE(ha->page, 0u);
  EXPECT_NE(hb->page, 0u);
  s.server.send(Outgoing{false, "for a", false, ha->page});
  s.server.send(Outgoing{false, "for all", false, 0});
  EXPECT_EQ(a.next().second, "for a");
  EXPECT_EQ(a.next().second, "for all");
  EXPECT_EQ(b.next().second, "for all");
}

TEST(WebServer, DownloadsComeWholeFromTheSpoolWithTheirNote) {
  Served s;
  WebAudioTap tap(100000);
  for (int i = 0; i < 150000; ++i) tap.output({int16_t(i), int16_t(-i)}, 15625);
  s.board.file = tap.wav_file();
  Client c(s.server.port());
  c.put("GET /sound.wav HTTP/1.1\r\nHost: " + c.host() + "\r\n\r\n");
  auto [status, body] = c.answer();
  EXPECT_EQ(status, 200);
  EXPECT_EQ(body, s.board.file.all());
  EXPECT_EQ(body.size(), 44u + 4 * 100000);
  Client h(s.server.port());
  h.put("HEAD /sound.wav HTTP/1.1\r\nHost: " + h.host() + "\r\n\r\n");
  std::string head = h.head();
  EXPECT_NE(head.find("Content-Length: 400044\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("X-Zorl-Note: the first "), std::string::npos) << head;
}

namespace {

std::string arrow_line(Harness& h) {
  ScreenReader reader(h);
  reader.look(h);
  std::string text = describe_screen(reader.texts());
  size_t at = text.find("--->");
  return at == std::string::npos ? text : text.substr(at, text.find('\n', at) - at);
}

File fetched(Session& s, Download d) {
  File got;
  s.board.fetch(d, [&got](File f) { got = std::move(f); });
  s.board.step(1 * MS);
  return got;
}

Command state_upload(const std::string& name, std::string bytes) {
  Decoded d = decode_load(LoadRequest::State, name, std::move(bytes));
  EXPECT_TRUE(d.command) << d.error;
  return d.command ? *d.command : Command{};
}

}  // namespace

// Save, move on, restore: the board is back where it was saved, every page
// is told, and the session's scenario (which saves and loads the same
// state where the session did) replays to the same screen and sound.
TEST(WebSession, ARestoreSendsTheBoardBackAndTheSessionStillReplays) {
  Session s;
  s.click("pb-left", 1 * SEC);
  s.click("key4", 7500 * MS);  // the arrow to "Grabar"
  Command save;
  save.kind = CommandKind::SaveState;
  s.board.post(save);  // the release is still on its way: the save waits for it
  s.run_to(7700 * MS);
  auto notes = told_of(s.sent, "state");
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0]["what"], "waiting");
  EXPECT_EQ(notes[1]["what"], "saved");
  double saved_t = notes[1]["t"];
  EXPECT_GE(saved_t, 7.5 + to_seconds(WebBoard::MIN_HOLD));
  EXPECT_LT(saved_t, 7.6);
  std::string saved_arrow = arrow_line(s.board.harness());
  EXPECT_EQ(saved_arrow.rfind("--->Grabar", 0), 0u) << saved_arrow;
  std::vector<uint8_t> saved_screen = screen_levels(s.board.harness());  // at 7.7 s

  s.click("key4", 8 * SEC);
  s.run_to(8500 * MS);
  EXPECT_NE(arrow_line(s.board.harness()), saved_arrow);
  size_t sent_before = s.sent.size();
  Command restore;
  restore.kind = CommandKind::RestoreState;
  s.board.post(restore);
  s.board.step(1 * MS);
  Harness& live = s.board.harness();
  EXPECT_LT(to_seconds(live.now()), saved_t + 0.002);
  s.run_to(7700 * MS);
  EXPECT_EQ(screen_levels(live), saved_screen) << "the same moment again, the same picture";
  std::vector<Outgoing> after(s.sent.begin() + std::ptrdiff_t(sent_before), s.sent.end());
  EXPECT_EQ(told_of(after, "state").at(0)["what"], "restored");
  ASSERT_EQ(told_of(after, "hello").size(), 1u) << "every page gets the board again";
  EXPECT_TRUE(std::any_of(after.begin(), after.end(), [](const Outgoing& m) {
    return m.binary && uint8_t(m.data[0]) == 1 && m.to == 0;
  })) << "and its picture";

  // On from the saved moment, to another menu line, and the download.
  s.click("key0", Time(saved_t * SEC) + 300 * MS);
  s.run_to(Time(saved_t * SEC) + 800 * MS);
  File f = fetched(s, Download::State);
  ASSERT_TRUE(f.ok) << f.error;
  EXPECT_EQ(f.mime, "application/octet-stream");
  EXPECT_EQ(f.body.compare(0, 8, "ZORLSNAP"), 0);

  std::string dir = temp_dir("restore");
  std::string text = s.board.scenario();
  size_t save_at = text.find("\nsave-state zorl-saved.zorlsnap\n");
  size_t load_at = text.find("\nload-state zorl-saved.zorlsnap\n");
  ASSERT_NE(save_at, std::string::npos) << text;
  ASSERT_NE(load_at, std::string::npos) << text;
  EXPECT_LT(save_at, load_at);
  std::ofstream(dir + "/session.scn") << text;
  Replay r(dir + "/session.scn", dir);
  ASSERT_TRUE(r.result.ok) << r.result.message << "\n" << text;
  EXPECT_EQ(r.h.now(), live.now());
  EXPECT_EQ(screen_levels(r.h), screen_levels(live));
  EXPECT_EQ(r.h.serial(), live.serial());
  expect_same_sound(r.h, live);
  EXPECT_EQ(r.tap.kept(), s.board.tap().kept());
}

// An uploaded snapshot: a bad one is refused with the reason and the board
// runs on untouched; a good one puts the board in its state and starts the
// session's log anew from it, the file beside the scenario.
TEST(WebSession, AnUploadedStateIsCheckedAndStartsTheSessionFromIt) {
  Session s;
  s.click("pb-left", 1 * SEC);
  s.click("key4", 7500 * MS);
  s.run_to(7700 * MS);
  std::vector<uint8_t> good = s.board.harness().save_state();
  std::string good_arrow = arrow_line(s.board.harness());
  s.click("key4", 8 * SEC);
  s.run_to(8500 * MS);
  std::string moved = arrow_line(s.board.harness());
  ASSERT_NE(moved, good_arrow);

  std::string corrupt(good.begin(), good.end());
  corrupt[corrupt.size() - 100] ^= 0x55;
  std::string truncated(good.begin(), good.begin() + std::ptrdiff_t(good.size() / 2));
  struct Case {
    const char* name;
    std::string bytes;
    const char* reason;
  };
  for (const Case& c : {Case{"corrupt.zorlsnap", corrupt, "corrupted"},
                        Case{"truncated.zorlsnap", truncated, "truncated"},
                        Case{"text.zorlsnap", "hello", "not a snapshot"}}) {
    Time before = s.board.harness().now();
    std::optional<std::pair<bool, std::string>> answer;
    Command up = state_upload(c.name, c.bytes);
    up.loaded = [&answer](bool ok, const std::string& m) { answer.emplace(ok, m); };
    s.board.post(up);
    s.board.step(1 * MS);
    ASSERT_TRUE(answer) << c.name;
    EXPECT_FALSE(answer->first) << c.name;
    EXPECT_NE(answer->second.find(std::string(c.name) + " refused: "), std::string::npos) << answer->second;
    EXPECT_NE(answer->second.find(c.reason), std::string::npos) << answer->second;
    EXPECT_GT(s.board.harness().now(), before) << "the board ran on";
    EXPECT_EQ(arrow_line(s.board.harness()), moved);
  }
  EXPECT_FALSE(decode_load(LoadRequest::State, "empty", "").command) << "an empty file, refused before the board";

  std::optional<std::pair<bool, std::string>> answer;
  Command up = state_upload("good.zorlsnap", std::string(good.begin(), good.end()));
  up.loaded = [&answer](bool ok, const std::string& m) { answer.emplace(ok, m); };
  s.board.post(up);
  s.board.step(1 * MS);
  ASSERT_TRUE(answer && answer->first) << (answer ? answer->second : "no answer");
  EXPECT_EQ(arrow_line(s.board.harness()), good_arrow);
  Time from = s.board.harness().now();
  s.click("key0", from + 300 * MS);
  s.run_to(from + 800 * MS);

  std::string dir = temp_dir("upload");
  File start = fetched(s, Download::SessionStart);
  ASSERT_TRUE(start.ok) << start.error;
  EXPECT_EQ(start.body, std::string(good.begin(), good.end()));
  std::ofstream(dir + "/" + start.name, std::ios::binary) << start.body;
  std::string text = s.board.scenario();
  EXPECT_NE(text.find("\nload-state zorl-session-start.zorlsnap\nat "), std::string::npos) << text;
  EXPECT_EQ(text.find("hold pb-left"), std::string::npos) << "the log starts at the upload\n" << text;
  std::ofstream(dir + "/session.scn") << text;
  Replay r(dir + "/session.scn", dir);
  ASSERT_TRUE(r.result.ok) << r.result.message << "\n" << text;
  EXPECT_EQ(r.h.now(), s.board.harness().now());
  EXPECT_EQ(screen_levels(r.h), screen_levels(s.board.harness()));
}
