// The harness's screen side on the real image: the reader finds what the
// firmware drew, the screen steps check it and say what they saw,
// wait-screen follows the running player, and the watcher tells settled
// changes once.
#include <fstream>

#include "firmware/lcd_helpers.h"
#include "harness/scenario.h"
#include "temp_dir.h"

using namespace zorl;
using namespace zorl::test;

namespace {

// The tests below expect text exactly where this puts it: the title double size at 60,0, the arrow
// at 88,48 and the entries from 120,48 down.
void draw_menu(Screen& s) {
  s.call("lcd_clear");
  s.call("lcd_draw_box", {10, 10, 310, 230, BLACK, 5});
  // Drawn after the box, whose top edge at y 10 crosses the title's rows and would otherwise cut
  // through the letters.
  s.puts("lcd_puts_x2", 60, 0, "MENU PRINCIPAL");
  // Four characters of 8 pixels end at 88 + 32 = 120, where the first entry starts, so the two can
  // read as one run, "--->Reproducir".
  s.puts("lcd_puts", 88, 48, "--->");
  const char* entries[] = {"Reproducir", "Grabar", "Escuchar grabacion", "Configuracion Botones",
                           "Configuracion sonido"};
  // Rows are 16 pixels apart: "Grabar" (i = 1) lands at y 64 and "Configuracion sonido" (i = 4) at
  // y 112.
  for (uint32_t i = 0; i < 5; ++i) s.puts("lcd_puts", 120, 48 + 16 * i, entries[i]);
}

// A name used again replaces the earlier file. The unnamed stream closes at the end of its
// statement, so the text is on disk before the path is returned.
std::string write_scenario(const std::string& name, const std::string& text) {
  std::string path = zorl::test::test_dir().file(name);
  std::ofstream(path) << text;
  return path;
}

}  // namespace

TEST(LcdScreen, TheReaderFindsWhatTheFirmwareDrew) {
  Screen s = booted();
  draw_menu(s);
  s.show();
  ScreenReader r(*s.h);
  // Searches answer from the last look, so it is repeated after each redraw.
  r.look(*s.h);
  auto arrow = r.find("--->");
  ASSERT_TRUE(arrow) << describe_screen(r.texts());
  EXPECT_EQ(std::make_pair(arrow->x, arrow->y), std::make_pair(88, 48));
  EXPECT_FALSE(arrow->x2);
  auto title = r.find("MENU PRINCIPAL");
  ASSERT_TRUE(title);
  EXPECT_EQ(std::make_pair(title->x, title->y), std::make_pair(60, 0));
  EXPECT_TRUE(title->x2);
  EXPECT_FALSE(r.find("MENU PRINCIPAL", std::nullopt, TextSize::Single));
  EXPECT_TRUE(r.find("Configuracion sonido", std::pair{120, 112}, TextSize::Single));
  ASSERT_FALSE(r.texts().empty());
  EXPECT_EQ(describe(r.texts()[0]), "\"MENU PRINCIPAL\" at 60,0 x2");

  // The cursor moves down one row.
  s.puts("lcd_puts", 88, 48, "    ");
  // The four spaces above paint over the old arrow; drawing the new one alone would leave two on
  // the screen.
  s.puts("lcd_puts", 88, 64, "--->");
  s.frames();
  r.look(*s.h);
  arrow = r.find("--->");
  ASSERT_TRUE(arrow);
  EXPECT_EQ(std::make_pair(arrow->x, arrow->y), std::make_pair(88, 64));
  EXPECT_FALSE(r.find("--->", std::pair{88, 48}));
  // Blanks can be searched for at a position, which shows that the old arrow's cells are really
  // empty.
  EXPECT_TRUE(r.find("    ", std::pair{88, 48}));

  // Text at any pixel, not only on the 8-pixel grid.
  s.puts("lcd_puts", 21, 181, "Se\xd1or");
  s.puts("lcd_puts_x2", 123, 190, "x2");
  s.frames();
  r.look(*s.h);
  // The firmware is given byte 0xd1, yet the reader reports the letter as 0xf1, the ISO-8859-1
  // code for ñ.
  auto senor = r.find("Se\xf1or", std::pair{21, 181});
  ASSERT_TRUE(senor);
  EXPECT_EQ(senor->text, "Se\xf1or");
  EXPECT_TRUE(r.find("x2", std::pair{123, 190}, TextSize::Double));
}

TEST(LcdScreen, ScenarioStepsCheckTheScreenAndSayWhatTheySaw) {
  Screen s = booted();
  draw_menu(s);
  s.show();
  std::string dir = zorl::test::test_dir().path();
  ScenarioContext ctx{*s.h, dir};
  // Malformed text throws from the parser before any step runs; a step that fails comes back as a
  // result with ok false.
  auto run = [&](const std::string& name, const std::string& text) {
    return run_scenario(ctx, parse_scenario(write_scenario(name, text)));
  };
  ScenarioResult ok = run("lcd-ok.scn",
                          "expect-screen \"MENU PRINCIPAL\" at 60,0 x2\n"
                          "expect-screen \"--->\" at 88,48 x1\n"
                          "expect-screen \"Grabar\"\n"
                          "expect-no-screen \"--->\" at 88,64\n"
                          "expect-no-screen \"MENU PRINCIPAL\" x1\n"
                          "wait-screen \"Reproducir\" 1s\n"
                          "screenshot lcd-menu.png x2\n");
  EXPECT_TRUE(ok.ok) << ok.message;
  GreyImage shot = load_png_grey(dir + "/lcd-menu.png");
  // The sizes are asserted because the loop below indexes the full 640 by 480 pixels and would
  // read past a smaller image.
  ASSERT_EQ(shot.width, 640u);
  ASSERT_EQ(shot.height, 480u);
  auto levels = screen_levels(*s.h);
  size_t bad = 0;
  // At x2 each screen pixel fills a 2 by 2 block: shot pixel x 5, y 3 must match level 1 * 320 + 2
  // = 322. Mismatches are counted so that a wrong picture gives one failure, not thousands.
  for (unsigned y = 0; y < 480; ++y)
    for (unsigned x = 0; x < 640; ++x)
      bad += shot.grey[y * 640 + x] != screen_grey(levels[(y / 2) * 320 + x / 2]);
  EXPECT_EQ(bad, 0u);

  // Every listed fragment must appear in the message: what was wanted, and where or at what size
  // the text was seen instead.
  struct Case {
    const char* step;
    std::vector<const char*> message;
  } failing[] = {
      {"expect-screen \"Grabar\" at 120,48\n",
       {"expected \"Grabar\" at 120,48 on the screen, saw ", "\"MENU PRINCIPAL\" at 60,0 x2",
        "\"Grabar\" is at 120,64"}},
      {"expect-screen \"MENU PRINCIPAL\" x1\n", {"at single size", "is at 60,0 x2"}},
      {"expect-no-screen \"--->\"\n", {"expected no \"--->\"", "saw it at 88,48"}},
  };
  for (auto& c : failing) {
    SCOPED_TRACE(c.step);
    ScenarioResult bad_run = run("lcd-fail.scn", c.step);
    EXPECT_FALSE(bad_run.ok);
    for (const char* m : c.message)
      EXPECT_NE(bad_run.message.find(m), std::string::npos) << bad_run.message;
  }
  struct Bad {
    const char* step;
    const char* message;
  } bad_steps[] = {
      {"expect-screen \"x\" at 12\n", "'at' needs a position X,Y"},
      {"expect-screen \"x\" somewhere\n", "unexpected argument 'somewhere'"},
      {"expect-screen \"\"\n", "needs a text"},
      {"screenshot x.png x0\n", "scale must be x1 .. x16"},
  };
  // Refused when the file is read, with the place once.
  for (auto& b : bad_steps) {
    try {
      parse_scenario(write_scenario("lcd-bad.scn", b.step));
      ADD_FAILURE() << b.step << ": accepted";
    } catch (const InputError& e) {
      std::string m = e.what();
      EXPECT_NE(m.find(b.message), std::string::npos) << m;
      // Equal first and last positions mean that the prefix has no second copy.
      EXPECT_EQ(m.find("lcd-bad.scn:1: "), m.rfind("lcd-bad.scn:1: ")) << "the place twice: " << m;
    }
  }
}

TEST(LcdScreen, WaitScreenFollowsTheRunningPlayer) {
  Harness h(with_media());
  ScenarioContext ctx{h, zorl::test::test_dir().path()};
  std::string path = write_scenario("lcd-wait.scn",
                                    "wait-screen \"MENU\" 2s\n");
  // No button is pressed here, so the wait has to time out. The next scenario continues on the
  // same harness from that moment.
  ScenarioResult early = run_scenario(ctx, parse_scenario(path));
  EXPECT_FALSE(early.ok) << "the menu needs the left button first";
  EXPECT_NE(early.message.find("within 2"), std::string::npos) << early.message;
  EXPECT_NE(early.message.find("no text"), std::string::npos) << early.message;
  path = write_scenario("lcd-wait.scn",
                        "press pb-left\n"
                        "wait-screen \"MENU PRINCIPAL\"\n"
                        "wait-screen \"Configuracion sonido\" 1s\n"
                        "expect-screen \"--->\" at 88,48\n");
  ScenarioResult menu = run_scenario(ctx, parse_scenario(path));
  EXPECT_TRUE(menu.ok) << menu.message;
}

TEST(LcdScreen, TheWatcherTellsSettledChangesOnce) {
  Screen s = booted();
  ScreenTextWatcher w(*s.h, 50 * MS);
  // Moves virtual time on, then polls once. Against the 50 ms settling time, a 60 ms step lets a
  // change settle and a 20 ms step does not.
  auto after = [&](Time dt) {
    s.h->machine().advance_to(s.h->now() + dt);
    return w.poll();
  };
  EXPECT_EQ(w.poll(), std::nullopt) << "first it looks";
  auto blank = after(60 * MS);
  ASSERT_TRUE(blank);
  EXPECT_NE(blank->find("blank (the video output is off"), std::string::npos) << *blank;
  EXPECT_EQ(after(60 * MS), std::nullopt) << "told once";
  draw_menu(s);
  s.call("lcd_init");
  s.call("lcd_on");
  // This poll notices the new text and must stay silent; the next one comes 60 ms later with the
  // text unchanged, so it reports.
  EXPECT_EQ(after(20 * MS), std::nullopt) << "changed, not settled yet";
  auto menu = after(60 * MS);
  ASSERT_TRUE(menu);
  EXPECT_EQ(menu->find("\"MENU PRINCIPAL\" at 60,0 x2; \"--->Reproducir\" at 88,48"), 0u) << *menu;
  EXPECT_EQ(after(60 * MS), std::nullopt);
  // A change of pixels that leaves the text as it was is no news.
  s.call("lcd_putpixel", {200, 200, 7});
  // The pixel lies below the last entry's row. Silence after 20 ms could just mean unsettled, so
  // the poll 60 ms later is the one that proves nothing was pending.
  EXPECT_EQ(after(20 * MS), std::nullopt);
  EXPECT_EQ(after(60 * MS), std::nullopt);
}
