// draw: the LCD driver's drawing, text and picture calls, two screens of them.
// The first: a frame, the sixteen grey levels, lines, a circle made of
// pixels and text at both sizes; the second: a picture from the media set
// with a caption over it.
//
// What it shows:
//  - bringing the LCD up: lcd_init once the clock is 64 MHz, then lcd_on;
//  - that drawing is writing into the frame buffer the controller shows
//    (lcd_buffer), at once, before or after lcd_on;
//  - coordinates (x 0..319 to the right, y 0..239 down) and grey levels
//    (0 WHITE .. 15 BLACK);
//  - a picture placed in SDRAM by the loader (the media manifest) and copied
//    to the screen with lcd_putWallpaper.
//
// Nothing clips: every pixel a call draws must lie on the screen.
//   build/bin/zorl-sim build/examples/draw.elf      (the build's media set is loaded)
#include "lcd.h"
#include "system.h"
#include "timers.h"
#include "uart.h"

// Where the default media set puts the welcome picture (yeha.bmp), a
// 320x240 BMP of 16 greys whose pixels start 118 bytes in (tools/README.md
// lists the set). The loader puts it there before main runs: the image
// holds no pictures.
constexpr uint32 WELCOME_PICTURE = 0x0c250000;
constexpr uint8 BMP_HEADER = 118;

// A circle of radius r around (cx, cy), pixel by pixel: the midpoint
// method steps round one eighth and mirrors each point into the others,
// with integers only.
static void circle(uint16 cx, uint16 cy, uint16 r, uint8 color)
{
    int32 x = r, y = 0, err = 1 - x;
    while (x >= y) {
        const int32 px[8] = {x, y, -y, -x, -x, -y, y, x};
        const int32 py[8] = {y, x, x, y, -y, -x, -x, -y};
        for (int i = 0; i < 8; ++i)
            lcd_putpixel(static_cast<uint16>(cx + px[i]), static_cast<uint16>(cy + py[i]), color);
        ++y;
        if (err < 0) {
            err += 2 * y + 1;
        } else {
            --x;
            err += 2 * (y - x) + 1;
        }
    }
}

static void shapes_screen()
{
    lcd_clear();
    // A frame round the whole screen, 3 pixels thick, growing inward.
    lcd_draw_box(0, 0, LCD_WIDTH - 1, LCD_HEIGHT - 1, BLACK, 3);

    // Double-size text: 16x32 cells.
    lcd_puts_x2(16, 12, BLACK, "Zorl LCD");
    // Single-size text: 8x16 cells, 40 to a line.
    lcd_puts(16, 48, BLACK, "16 greys, 0 white .. 15 black");

    // The grey ramp: 16 bars of 18 pixels, each a run of vertical lines,
    // every fifth numbered underneath.
    for (uint8 level = 0; level < 16; ++level) {
        const uint16 x = static_cast<uint16>(16 + level * 18);
        lcd_draw_vline(72, 111, x, level, 16);
        if (level % 5 == 0)
            lcd_putint(static_cast<uint16>(x + (level < 10 ? 4 : 0)), 116, BLACK, level);
    }

    // Lines: a horizontal rule 2 pixels wide, and a diagonal one pixel at a
    // time.
    lcd_draw_hline(16, 303, 140, BLACK, 2);
    for (uint16 i = 0; i < 80; ++i)
        lcd_putpixel(static_cast<uint16>(24 + i), static_cast<uint16>(150 + i), BLACK);

    circle(160, 190, 40, BLACK);
    circle(160, 190, 20, LIGHTGRAY);
    lcd_draw_box(232, 158, 303, 223, DARKGRAY, 4);
    lcd_puts(244, 182, BLACK, "box");

    // Numbers, in decimal and in hexadecimal.
    lcd_putint_x2(200, 12, BLACK, -42);
    lcd_puthex(24, 216, BLACK, 0xc0ffee);
}

static void picture_screen()
{
    // The whole screen, replaced by the picture's pixels...
    lcd_putWallpaper(reinterpret_cast<const uint8 *>(WELCOME_PICTURE), BMP_HEADER);
    // ...and a caption over it. Text always has a white background.
    lcd_puts(80, 216, BLACK, "the welcome picture");
}

int main()
{
    sys_init();      // first: the LCD's pixel clock is a fixed divider of 64 MHz
    timers_init();   // for sw_delay_s
    lcd_init();
    lcd_clear();
    lcd_on();

    shapes_screen();
    uart0_puts("draw: shapes\n");
    sw_delay_s(2);

    picture_screen();
    uart0_puts("draw: picture\n");
    sw_delay_s(2);

    uart0_puts("draw: done\n");
    uart0_flush();
    return 0;
}
