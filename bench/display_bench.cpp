// Display benchmark (not a test): the cycles that the firmware's drawing
// takes on the simulated chip at 64 MHz, beside the bound that the store
// bandwidth alone would set for the same frame-buffer bytes.
//
// Assumption for the bound: with the cache off, one 32-bit store to SDRAM
// takes 2 MCLK cycles and nothing else costs anything, so n bytes written
// as whole words take n / 4 x 2 cycles. The simulated cycles are the
// board time the drawing took, in MCLK cycles, as the core's timing
// (--timing cycles) charges each instruction and access.
#include <cstdio>
#include <string>

#include "harness/harness.h"
#include "system/manifest.h"

using namespace zorl;

namespace {

struct Cost {
  uint64_t instructions;
  uint64_t cycles;
};

template <class F>
Cost measure(Harness& h, F&& f) {
  Machine& m = h.machine();
  uint64_t i0 = m.instructions();
  Time t0 = m.now();
  f();
  return {m.instructions() - i0, (m.now() - t0) / m.cycle_time()};
}

void report(const char* what, Cost c, uint64_t pixels_written) {
  // Four bits per pixel; the bound counts every pixel the operation writes,
  // overdraw included, as if it were stored a word (8 pixels) at a time.
  uint64_t bytes = pixels_written / 2;
  uint64_t bound = (bytes + 3) / 4 * 2;
  std::printf("%-34s %9llu instr %10llu cycles %9.3f ms   %6llu bytes  bound %7llu cycles  x%.1f\n",
              what, (unsigned long long)c.instructions, (unsigned long long)c.cycles,
              double(c.cycles) / 64000.0, (unsigned long long)bytes, (unsigned long long)bound,
              double(c.cycles) / double(bound));
}

}  // namespace

void bench_display() {
  HarnessOptions o;
  o.elf = ZORL_TEST_ELF;
  o.media = ZORL_TEST_MEDIA;
  o.record_events = false;
  Harness h(o);
  h.call("sys_init");
  h.call("lcd_init");
  if (h.machine().mclk_hz() != 64000000)
    std::printf("(MCLK is %llu Hz, not 64 MHz: the milliseconds below are off)\n",
                (unsigned long long)h.machine().mclk_hz());

  std::printf("Display drawing on the simulated chip (--timing cycles: the ARM7TDMI's cycles, SDRAM "
              "at the board's set-up; bound: one 32-bit store per 2 cycles)\n\n");

  Cost clear = measure(h, [&] { h.call("lcd_clear"); });
  report("lcd_clear", clear, 320 * 240);

  uint32_t picture = 0;
  for (auto& r : read_manifest(ZORL_TEST_MEDIA))
    if (r.path.size() >= 4 && r.path.substr(r.path.size() - 4) == ".bmp") {
      picture = r.addr;
      break;
    }
  if (picture) {
    Cost wall = measure(h, [&] { h.call("lcd_putWallpaper", {picture, 118}); });
    report("lcd_putWallpaper", wall, 320 * 240);
  } else {
    std::printf("%-34s (no picture in the media set)\n", "lcd_putWallpaper");
  }

  // A menu screen as the player draws it: the frame, a double-size title
  // over its top edge and five entries, one with the cursor.
  const char* title = "MENU PRINCIPAL";
  const char* lines[] = {"--->Reproducir", "Grabar", "Escuchar grabacion",
                         "Configuracion Botones", "Configuracion sonido"};
  uint32_t title_s = h.stage_string(title);
  uint32_t line_s[5];
  for (int i = 0; i < 5; ++i) line_s[i] = h.stage_string(lines[i]);
  uint64_t text_pixels = 0;
  Cost frame = measure(h, [&] {
    h.call("lcd_clear");
    h.call("lcd_draw_box", {10, 10, 310, 230, 15, 5});
  });
  Cost titled = measure(h, [&] { h.call("lcd_puts_x2", {60, 0, 15, title_s}); });
  Cost entries = measure(h, [&] {
    for (uint32_t i = 0; i < 5; ++i)
      h.call("lcd_puts", {i == 0 ? 88u : 120u, 48 + 16 * i, 15, line_s[i]});
  });
  for (const char* l : lines) text_pixels += 128 * std::string(l).size();
  // The frame's five rings: two rows and two columns each, corners twice.
  uint64_t box_pixels = 0;
  for (unsigned k = 0; k < 5; ++k) box_pixels += 2 * (301 - 2 * k) + 2 * (221 - 2 * k);
  uint64_t title_pixels = 512 * std::string(title).size();
  report("  frame (lcd_clear + lcd_draw_box)", frame, 320 * 240 + box_pixels);
  report("  title (lcd_puts_x2, 14 chars)", titled, title_pixels);
  report("  five lines (lcd_puts)", entries, text_pixels);
  Cost menu{frame.instructions + titled.instructions + entries.instructions,
            frame.cycles + titled.cycles + entries.cycles};
  report("menu redraw, in all", menu, 320 * 240 + box_pixels + title_pixels + text_pixels);
  std::printf("\n");
}
