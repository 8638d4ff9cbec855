// The web board without a browser: the server's message decoding and its
// access rules, the session log's times and steps, and a session driven
// through the simulation side that replays with the scenario runner to the
// same screens and sound, bit for bit.
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "fixture.h"
#include "temp_dir.h"
#include "harness/audio_io.h"
#include "harness/scenario.h"
#include "harness/screen.h"
#include "harness/session.h"
#include "ui/web/board.h"
#include "ui/web/protocol.h"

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
      {R"({"type":"input","source":"mic"})", true, ""},
      {R"({"type":"input","source":"/etc/passwd"})", false, "silence"},
      {R"({"type":"pause"})", true, ""},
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
  std::vector<Outgoing> sent;
  WebBoard board{[] { return std::make_unique<Harness>(session_options()); },
                 [this](Outgoing m) { sent.push_back(std::move(m)); }, false};
  // Runs the board in the page's slices up to `t` of virtual time.
  void run_to(Time t) {
    while (board.harness().now() < t) board.step(WebBoard::REALTIME_SLICE);
  }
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
  explicit Replay(const std::string& scn) {
    h.board().hw().codec.set_output(&tap);
    ScenarioContext ctx{h, {}};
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
  EXPECT_NE(text.find("audio-frames input.wav"), std::string::npos);
  File in = s.board.input_file();
  ASSERT_TRUE(in.ok) << in.error;
  std::ofstream(dir + "/input.wav", std::ios::binary) << in.body;
  std::ofstream(dir + "/session.scn") << text;

  Replay r(dir + "/session.scn");
  ASSERT_TRUE(r.result.ok) << r.result.message;
  Harness& live = s.board.harness();
  EXPECT_EQ(screen_levels(r.h), screen_levels(live));
  EXPECT_EQ(r.h.board().hw().codec.adc_frames(), live.board().hw().codec.adc_frames());
  expect_same_sound(r.h, live);
  EXPECT_EQ(r.tap.kept(), s.board.tap().kept());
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
