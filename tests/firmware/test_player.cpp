// The player from start-up to power-off on the real image, for what the
// scenario steps cannot see: main holding the welcome back until the left
// button, the panel's exact picture before it, how many times the farewell
// runs, the display switched off after it, and the right LED against the
// recording call. The firmware's calls to its audio and picture functions
// are watched at their entry points.
#include <map>

#include "fixture.h"
#include "harness/audio_io.h"
#include "harness/inputs.h"
#include "harness/screen.h"

using namespace zorl;
using namespace zorl::test;

namespace {

// Media addresses and sizes of the player, restated.
constexpr uint32_t YEHA_IMG = 0x0c250000, BYE_IMG = 0x0c230000, SUPERMAN_IMG = 0x0c280000;
constexpr uint32_t HOLA = 0x0c290000, HOLA_SIZE = 205714;
constexpr uint32_t BYE = 0x0c300000, BYE_SIZE = 45000;
constexpr uint32_t SUPERMAN = 0x0c670000, SUPERMAN_SIZE = 495616;
constexpr uint32_t RECORD = 0x0c700000, RECORD_SIZE = 358478;
constexpr uint32_t rLCDCON1 = 0x01f00000;

struct Call {
  Time t;
  uint32_t r0, r1, r2;
};

// A player on the default media set with its calls recorded.
class Player {
 public:
  Player() {
    HarnessOptions o = image_options();
    o.media = ZORL_TEST_MEDIA;
    h = std::make_unique<Harness>(o);
    for (const char* fn : {"iis_playwav", "iis_recwav", "lcd_putWallpaper", "lcd_off", "lcd_on"})
      watch(fn);
  }

  void watch(const char* fn) {
    Machine& m = h->machine();
    std::string name = fn;
    m.watch(h->symbol(fn), [this, &m, name](uint32_t) {
      calls[name].push_back({m.now(), m.reg(CpuReg::R0), m.reg(CpuReg::R1),
                             m.reg(CpuReg::R2)});
    });
  }

  size_t count(const std::string& fn, uint32_t r0) {
    size_t n = 0;
    for (auto& c : calls[fn]) n += c.r0 == r0;
    return n;
  }

  // Waits until the screen shows `text` (at a place, if given).
  bool wait_text(const std::string& text, Time timeout,
                 std::optional<std::pair<int, int>> at = std::nullopt) {
    ScreenReader r(*h);
    const Lcd& lcd = h->board().hw().chip.lcd;
    uint64_t looked = ~0ull;
    bool found = false;
    h->run_until(
        [&] {
          if (lcd.changes() != looked) {
            looked = lcd.changes();
            r.look(*h);
            found = r.find(text, at).has_value();
          }
          return found;
        },
        timeout);
    return found;
  }

  bool shows(const std::string& text) {
    ScreenReader r(*h);
    r.look(*h);
    return r.find(text).has_value();
  }

  void tap(const char* control, Time hold = 150 * MS) {
    press_for(*h, *parse_control(control), hold);
    h->run_for(250 * MS);  // the handler ends 100 ms after the release
  }

  // Banner, left button, greeting, main menu.
  void start() {
    ASSERT_TRUE(h->wait_serial("Zorl Firmware 0.01", 1 * SEC));
    h->run_for(1 * SEC);
    press_for(*h, Control::pb_left(), 150 * MS);
    ASSERT_TRUE(wait_text("MENU PRINCIPAL", 10 * SEC, std::pair{60, 0})) << "no main menu";
    h->run_for(100 * MS);
  }

  std::unique_ptr<Harness> h;
  std::map<std::string, std::vector<Call>> calls;
};

}  // namespace

TEST(PlayerStartUp, WhiteScreenUntilTheLeftButtonAndEarlyKeysDoNothing) {
  Player p;
  Harness& h = *p.h;
  ASSERT_TRUE(h.wait_serial("Zorl Firmware 0.01", 1 * SEC));
  // Keys before the button and during the greeting reach no handler: the
  // power-off key must not end the player, accept must not open anything.
  h.run_for(500 * MS);
  p.tap("keyf");
  p.tap("key2");
  h.run_for(1 * SEC);
  const Lcd& lcd = h.board().hw().chip.lcd;
  EXPECT_TRUE(lcd.showing()) << "display not on before the button: " << lcd.blank_reason();
  size_t dark = 0;
  for (uint8_t v : lcd.picture()) dark += v != 0;
  EXPECT_EQ(dark, 0u) << "pixels not white before the left button";
  EXPECT_TRUE(p.calls["lcd_putWallpaper"].empty());
  EXPECT_TRUE(p.calls["iis_playwav"].empty());
  // Neither the right button nor a long wait starts it.
  p.tap("pb-right");
  h.run_for(2 * SEC);
  EXPECT_TRUE(p.calls["lcd_putWallpaper"].empty());

  press_for(h, Control::pb_left(), 150 * MS);
  h.run_until([&] { return !p.calls["iis_playwav"].empty(); }, 1 * SEC);
  ASSERT_EQ(p.calls["lcd_putWallpaper"].size(), 1u);
  EXPECT_EQ(p.calls["lcd_putWallpaper"][0].r0, YEHA_IMG);
  EXPECT_EQ(p.calls["lcd_putWallpaper"][0].r1, 118u);
  ASSERT_EQ(p.calls["iis_playwav"].size(), 1u);
  EXPECT_EQ(p.calls["iis_playwav"][0].r0, HOLA);
  EXPECT_EQ(p.calls["iis_playwav"][0].r1, HOLA_SIZE);
  EXPECT_EQ(p.calls["iis_playwav"][0].r2, 0u);
  // The welcome picture replaced the white screen.
  h.run_for(100 * MS);
  size_t shown = 0;
  for (uint8_t v : lcd.picture()) shown += v != 0;
  EXPECT_GT(shown, 1000u);

  p.tap("keyf");  // during the greeting
  ASSERT_TRUE(p.wait_text("MENU PRINCIPAL", 10 * SEC, std::pair{60, 0}));
  h.run_for(3 * SEC);
  EXPECT_TRUE(p.shows("MENU PRINCIPAL"));
  EXPECT_FALSE(p.shows("PISTAS DE AUDIO"));
  EXPECT_EQ(h.read8(h.symbol("apagado")), 0) << "a power-off press reached the player too early";
  EXPECT_EQ(p.count("iis_playwav", BYE), 0u);
  EXPECT_FALSE(h.main_returned());
}

TEST(Main, WaitsForTheLeftButtonBeforeTheWelcome) {
  auto h = boot_image();
  std::vector<Time> welcome;
  h->machine().watch(h->symbol("lcd_putWallpaper"), [&](uint32_t) { welcome.push_back(h->now()); });
  h->run_for(2 * SEC);
  ASSERT_NE(h->serial().find("Datos globales"), std::string::npos) << "the banner is out";
  EXPECT_TRUE(welcome.empty());
  EXPECT_EQ(h->machine().describe(h->machine().pc()).rfind("pb_wait_keydown", 0), 0u)
      << h->machine().describe(h->machine().pc());
  // Neither a keypad key nor the right button lets it go on.
  press_for(*h, Control::key(0x0), 200 * MS);
  press_for(*h, Control::pb_right(), 200 * MS);
  h->run_for(500 * MS);
  EXPECT_TRUE(welcome.empty());
  Time pressed = h->now();
  press_for(*h, Control::pb_left(), 150 * MS, Bounce::standard(), Bounce::standard());
  h->run_for(100 * MS);
  ASSERT_EQ(welcome.size(), 1u);
  EXPECT_NEAR(ms(welcome[0] - pressed), 30.0, 1.0) << "after the 30 ms press delay";
}

// Power-off in a submenu, or held back until a recording is over: the main
// menu is reached, the farewell runs once, the display goes off, main returns.
TEST(PlayerPowerOff, FromTheTrackMenuOneFarewellThenDisplayOff) {
  Player p;
  Harness& h = *p.h;
  p.start();
  p.tap("key2");
  ASSERT_TRUE(p.wait_text("PISTAS DE AUDIO", 1 * SEC));
  h.run_for(100 * MS);
  p.tap("keyf");
  ASSERT_TRUE(h.run_until_exit(10 * SEC)) << "main did not return";

  EXPECT_EQ(p.count("iis_playwav", BYE), 1u);
  EXPECT_EQ(p.count("lcd_putWallpaper", BYE_IMG), 1u);
  auto& bye = p.calls["iis_playwav"].back();
  EXPECT_EQ(bye.r0, BYE);
  EXPECT_EQ(bye.r1, BYE_SIZE);
  // The picture came before the clip, and the display went off last, at
  // least the clip's length and two seconds after the clip started.
  ASSERT_EQ(p.calls["lcd_off"].size(), 1u);
  EXPECT_LT(p.calls["lcd_putWallpaper"].back().t, bye.t);
  Time clip = Time(BYE_SIZE / 4) * (SEC / 15625);
  EXPECT_GE(p.calls["lcd_off"][0].t - bye.t, 2 * SEC) << "no two-second pause";
  EXPECT_LE(p.calls["lcd_off"][0].t - bye.t, clip + 2100 * MS);
  const Lcd& lcd = h.board().hw().chip.lcd;
  EXPECT_FALSE(lcd.showing()) << "the display is still on";
  EXPECT_EQ(h.read32(rLCDCON1) & 1u, 0u) << "ENVID still set";

  // Nothing runs any more: no second farewell however long we wait.
  h.run_for(3 * SEC);
  EXPECT_EQ(p.count("iis_playwav", BYE), 1u);
}

TEST(PlayerPowerOff, DuringARecordingWaitsForItAndBothButtons) {
  Player p;
  Harness& h = *p.h;
  p.start();
  p.tap("key4");
  p.tap("key2");
  ASSERT_TRUE(p.wait_text("Pulsa boton izquierdo para grabar", 1 * SEC, std::pair{20, 120}));
  press_for(h, Control::pb_left(), 100 * MS);
  h.run_for(500 * MS);
  ASSERT_EQ(p.calls["iis_recwav"].size(), 1u);
  EXPECT_EQ(p.calls["iis_recwav"][0].r0, RECORD);
  EXPECT_EQ(p.calls["iis_recwav"][0].r1, RECORD_SIZE);
  p.tap("keyf");  // in the middle of the recording
  ASSERT_TRUE(p.wait_text("Pulsa boton izquierdo para continuar", 10 * SEC, std::pair{20, 135}));
  // The second button wait holds the farewell back.
  h.run_for(3 * SEC);
  EXPECT_TRUE(p.shows("Pulsa boton izquierdo para continuar"));
  EXPECT_EQ(p.count("iis_playwav", BYE), 0u);
  EXPECT_FALSE(h.main_returned());

  press_for(h, Control::pb_left(), 100 * MS);
  ASSERT_TRUE(h.run_until_exit(10 * SEC));
  EXPECT_EQ(p.count("iis_playwav", BYE), 1u);
  EXPECT_EQ(p.calls["iis_recwav"].size(), 1u);
  EXPECT_FALSE(h.board().hw().chip.lcd.showing());
}

TEST(PlayerRecording, RightLedLitExactlyWhileRecordingThenPlayback) {
  Player p;
  Harness& h = *p.h;
  p.watch("led_on");
  p.watch("led_off");
  p.start();
  p.tap("key4");
  p.tap("key2");
  ASSERT_TRUE(p.wait_text("Pulsa boton izquierdo para grabar", 1 * SEC));
  h.run_for(1 * SEC);
  EXPECT_FALSE(h.led(true));
  EXPECT_TRUE(p.calls["iis_recwav"].empty()) << "recording before the button";

  // What the microphone hears: a pattern that no stretch of silence or of
  // another clip can pass for, from the start of every recording.
  std::vector<StereoFrame> voice(100000);
  for (size_t i = 0; i < voice.size(); ++i)
    voice[i] = {int16_t(int(i * 37 % 20011) - 10005), int16_t(int(i * 53 % 16411) - 8205)};
  feed_audio(h, voice, 0, InputCue::EachRecording);

  // The recording call's return: the instruction its caller continues at.
  Time rec_start = 0, rec_end = 0;
  Machine& m = h.machine();
  m.watch(h.symbol("iis_recwav"), [&](uint32_t) {
    rec_start = m.now();
    m.watch(m.reg(CpuReg::LR), [&](uint32_t) {
      if (!rec_end && rec_start) rec_end = m.now();
    });
  });
  press_for(h, Control::pb_left(), 100 * MS);
  h.run_until([&] { return rec_end != 0; }, 20 * SEC);
  ASSERT_NE(rec_end, 0u) << "the recording did not end";
  h.run_for(100 * MS);

  std::vector<LedChange> right;
  for (auto& c : led_history(h))
    if (c.right) right.push_back(c);
  ASSERT_EQ(right.size(), 2u) << "the right LED should go on once and off once";
  EXPECT_TRUE(right[0].on);
  EXPECT_FALSE(right[1].on);
  // On just before the first sample is taken, off just after the last.
  EXPECT_LE(right[0].t, rec_start);
  EXPECT_LT(rec_start - right[0].t, 1 * MS);
  EXPECT_GE(right[1].t, rec_end);
  EXPECT_LT(right[1].t - rec_end, 1 * MS);
  EXPECT_FALSE(h.led(true));
  EXPECT_FALSE(h.led(false)) << "the left LED is not the player's";

  // The buffer holds the input, left and right alternating, to its last
  // sample. The interface runs in both directions all the time, so what the
  // receive FIFO (eight samples) and the frame being shifted in held from
  // before the press comes first.
  std::vector<uint8_t> rec = h.read_bytes(RECORD, RECORD_SIZE);
  auto sample = [&](size_t k) { return int16_t(rec[2 * k] | rec[2 * k + 1] << 8); };
  auto voice_sample = [&](size_t k) { return k % 2 ? voice[k / 2].right : voice[k / 2].left; };
  const size_t samples = RECORD_SIZE / 2;
  size_t lead = 0;
  while (lead < 12 && !(sample(lead) == voice_sample(0) && sample(lead + 1) == voice_sample(1)))
    lead += 2;
  ASSERT_LE(lead, 10u) << "the input does not start within the FIFO and the shift register";
  size_t wrong = 0, first_wrong = 0;
  for (size_t k = lead; k < samples; ++k)
    if (sample(k) != voice_sample(k - lead) && !wrong++) first_wrong = k;
  EXPECT_EQ(wrong, 0u) << "recorded samples differ from the input, first at sample " << first_wrong;

  ASSERT_TRUE(p.wait_text("Pulsa boton izquierdo para continuar", 1 * SEC, std::pair{20, 135}));
  EXPECT_TRUE(p.shows("Pulsa boton izquierdo para grabar"));
  press_for(h, Control::pb_left(), 100 * MS);
  ASSERT_TRUE(p.wait_text("MENU PRINCIPAL", 1 * SEC));
  h.run_for(100 * MS);

  // "Escuchar grabacion" plays the whole buffer and comes straight back.
  p.tap("key4");
  p.tap("key4");
  size_t before = p.calls["iis_playwav"].size();
  size_t from = played_frames(h).size();
  p.tap("key2");
  ASSERT_TRUE(p.wait_text("Reproducciendo grabacion", 1 * SEC, std::pair{20, 80}));
  ASSERT_EQ(p.calls["iis_playwav"].size(), before + 1);
  EXPECT_EQ(p.calls["iis_playwav"].back().r0, RECORD);
  EXPECT_EQ(p.calls["iis_playwav"].back().r1, RECORD_SIZE);
  EXPECT_EQ(p.calls["iis_playwav"].back().r2, 0u);
  Time play_start = p.calls["iis_playwav"].back().t;
  ASSERT_TRUE(p.wait_text("MENU PRINCIPAL", 20 * SEC));
  // What was played back is the recording, sample for sample.
  std::vector<int16_t> heard = played_samples(h, from);
  std::vector<int16_t> recorded(samples);
  for (size_t k = 0; k < samples; ++k) recorded[k] = sample(k);
  ClipMatcher match(recorded);
  EXPECT_TRUE(match.feed(played_frames(h), from, played_frames(h).size()))
      << "the recording was not played in full: longest run " << match.best() << " of "
      << RECORD_SIZE / 2 << " samples (" << heard.size() << " played)";
  // No pause and no button between the end of the clip and the main menu:
  // at most the clip's length and the drawing.
  Time clip = Time(RECORD_SIZE / 4) * (SEC / 15625);
  EXPECT_LT(h.now() - play_start, clip + 200 * MS);
}

TEST(PlayerTracks, AcceptDuringATrackStartsTheFirstTrackNext) {
  Player p;
  Harness& h = *p.h;
  p.start();
  p.tap("key2");
  ASSERT_TRUE(p.wait_text("PISTAS DE AUDIO", 1 * SEC));
  h.run_for(100 * MS);
  p.tap("key4");
  p.tap("key4");
  p.tap("key4");
  p.tap("key2");  // "Guerra de las galaxias"
  ASSERT_TRUE(p.wait_text("Titulo: Star Wars", 1 * SEC, std::pair{48, 135}));
  p.tap("key2");  // during the track
  ASSERT_TRUE(p.wait_text("Titulo: Superman", 20 * SEC, std::pair{48, 135}));
  h.run_for(100 * MS);
  size_t n = p.calls["iis_playwav"].size();
  ASSERT_GE(n, 3u);
  EXPECT_EQ(p.calls["iis_playwav"][n - 1].r0, SUPERMAN);
  EXPECT_EQ(p.calls["iis_playwav"][n - 1].r1, SUPERMAN_SIZE);
  EXPECT_EQ(p.calls["lcd_putWallpaper"].back().r0, SUPERMAN_IMG);
}
