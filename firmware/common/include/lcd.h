#ifndef LCD_H
#define LCD_H

// The 320x240, 16-grey LCD: its frame buffer, drawing and text into it, the
// full-screen picture loader and the on-chip LCD controller that shows it.
//
// Frame buffer. lcd_buffer holds the picture the controller fetches by DMA
// over and over: 240 lines of 40 words, 8 pixels of 4 bits per word. Pixel
// (x, y) is word y * 40 + x / 8, at bits (7 - x % 8) * 4 upwards, so the
// leftmost pixel of a word is its most significant nibble (seen as
// little-endian bytes: byte 3 holds pixels 0 and 1, byte 0 pixels 6 and 7).
// It is part of the loaded image and all zeros, i.e. white, at load.
//
// Drawing writes straight into the displayed buffer (no second buffer, no
// wait for the refresh) and works before lcd_init: it only touches memory.
// Nothing clips or checks its arguments: x is 0..319 (left to right), y is
// 0..239 (top to bottom), colours are grey levels 0..15, and every pixel a
// call writes must lie on the screen. Text cells are 8x16 pixels (16x32 at
// double size) with (x, y) the top-left corner of the first cell; every
// pixel of a cell is written, the background always WHITE, so text replaces
// whatever was under it and a space erases its cell.
//
// Main flow only; the number operations build their text in static buffers
// of their own and are not reentrant.

#include "common_types.h"

constexpr uint16 LCD_WIDTH = 320;   // pixels per line
constexpr uint16 LCD_HEIGHT = 240;  // lines
constexpr uint32 LCD_BUFFER_SIZE = static_cast<uint32>(LCD_WIDTH) * LCD_HEIGHT / 2;  // bytes

// Grey levels: 0 is the lightest, 15 the darkest; the levels between are
// the intermediate greys in order.
constexpr uint8 WHITE = 0x0;
constexpr uint8 LIGHTGRAY = 0x5;
constexpr uint8 DARKGRAY = 0xa;
constexpr uint8 BLACK = 0xf;

static_assert(LCD_BUFFER_SIZE == 38400, "320 x 240 pixels at 4 bits");

// The frame buffer, word-aligned, inside one 4 MiB-aligned region (the
// controller's DMA bank); 38400 bytes.
extern uint32 lcd_buffer[LCD_BUFFER_SIZE / 4];

// --- Drawing ---------------------------------------------------------------

// The whole screen white (every word 0).
void lcd_clear(void);

// Set pixel (x, y) to level c (0..15; not masked), or read its level.
void lcd_putpixel(uint16 x, uint16 y, uint8 c);
uint8 lcd_getpixel(uint16 x, uint16 y);

// `width` horizontal lines on rows y .. y + width - 1, each from column
// xleft to xright inclusive (nothing on a row if xleft > xright).
void lcd_draw_hline(uint16 xleft, uint16 xright, uint16 y, uint8 color, uint16 width);

// `width` vertical lines in columns x .. x + width - 1, each from row yup to
// ydown inclusive. The row range comes first, then the column.
void lcd_draw_vline(uint16 yup, uint16 ydown, uint16 x, uint8 color, uint16 width);

// A rectangular frame `width` pixels thick whose outer edge is the rectangle
// (xleft, yup)-(xright, ydown), growing inward; the inside is untouched.
// 2 * (width - 1) must not exceed the rectangle's width or height.
void lcd_draw_box(uint16 xleft, uint16 yup, uint16 xright, uint16 ydown, uint8 color, uint16 width);

// --- Text at single size: 8x16 cells -----------------------------------------

// One character; its byte value (0..255) selects the glyph of the font.
// x <= 312, y <= 224.
void lcd_putchar(uint16 x, uint16 y, uint8 color, char ch);

// A zero-terminated string on one line, x advancing by 8 per character: no
// wrapping, and control characters such as '\n' draw their (blank) glyph.
// 40 characters fill a line.
void lcd_puts(uint16 x, uint16 y, uint8 color, const char *s);

// i in signed decimal ("-2147483648" .. "2147483647", no leading zeros, no
// plus sign), and i in lower-case hexadecimal without prefix or leading
// zeros ("0" .. "ffffffff").
void lcd_putint(uint16 x, uint16 y, uint8 color, int32 i);
void lcd_puthex(uint16 x, uint16 y, uint8 color, uint32 i);

// --- Text at double size: 16x32 cells, each font pixel a 2x2 block ---------------

// x <= 304, y <= 208; a line holds 20 characters.
void lcd_putchar_x2(uint16 x, uint16 y, uint8 color, char ch);
void lcd_puts_x2(uint16 x, uint16 y, uint8 color, const char *s);
void lcd_putint_x2(uint16 x, uint16 y, uint8 color, int32 i);
void lcd_puthex_x2(uint16 x, uint16 y, uint8 color, uint32 i);

// --- Pictures ----------------------------------------------------------------

// Copy a 320x240, 4-bit BMP file into the frame buffer, replacing the whole
// screen. `bmp` is the file's first byte; its pixel data start `headerSize`
// bytes later (118 for the usual headers and a 16-entry palette) and must be
// 240 bottom-up rows of 160 bytes, the left pixel in each high nibble.
// Nothing in the header is read: palette index i shows as level 15 - i, so
// an ascending grey ramp (0 black .. 15 white) shows in its own greys.
void lcd_putWallpaper(const uint8 *bmp, uint8 headerSize);

// --- Controller ----------------------------------------------------------------

// Bring up the LCD controller for this panel (4-bit single scan, 16 greys,
// fetching lcd_buffer) with the video output off. Once, after the processor
// clock is 64 MHz: the pixel clock is a fixed divider of it.
void lcd_init(void);

// Switch the video output on or off; the frame buffer is untouched, so what
// was drawn meanwhile shows as soon as the output is on.
void lcd_on(void);
void lcd_off(void);

// ON while the video output is enabled, else OFF.
uint8 lcd_status(void);

#endif
