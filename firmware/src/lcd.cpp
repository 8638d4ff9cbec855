#include "lcd.h"

#include "common_types.h"
#include "font8x16.h"
#include "s3c44b0x.h"

// ---------------------------------------------------------------------------
// Frame buffer layout.

constexpr uint32 LCD_WORDS = LCD_BUFFER_SIZE / 4;
constexpr uint32 LCD_WORDS_PER_LINE = LCD_WIDTH / 8;  // 8 pixels per word
constexpr uint32 LCD_BYTES_PER_LINE = LCD_WIDTH / 2;  // 2 pixels per byte
static_assert(LCD_WORDS == 9600 && LCD_WORDS_PER_LINE == 40 && LCD_BYTES_PER_LINE == 160);

// Its own section, placed by the link map inside the loaded image and inside
// one 4 MiB bank of the controller's DMA; zero, i.e. white, from load on.
uint32 lcd_buffer[LCD_WORDS] __attribute__((section(".lcdbuffer"), aligned(4))) = {};

// The one rule by which every pixel is written: a read-modify-write of the
// pixel's word that keeps the other seven pixels. The leftmost pixel of a
// word is its top nibble. c is trusted to be 0..15. Forced inline so that
// lines and characters cost no call per pixel.
[[gnu::always_inline]] static inline void LCD_PUTPIXEL(uint32 x, uint32 y, uint8 c)
{
    uint32 &word = lcd_buffer[y * LCD_WORDS_PER_LINE + x / 8];
    const uint32 k = x % 8;
    word = (word & ~(0xF0000000u >> (k * 4))) | (static_cast<uint32>(c) << ((7 - k) * 4));
}

// ---------------------------------------------------------------------------
// Drawing

void lcd_clear(void)
{
    // Word by word through a volatile pointer: a plain loop may be turned
    // into a call to memset, and this image has no C library.
    volatile uint32 *p = lcd_buffer;
    for (uint32 n = 0; n < LCD_WORDS; ++n)
        p[n] = 0;
}

void lcd_putpixel(uint16 x, uint16 y, uint8 c)
{
    LCD_PUTPIXEL(x, y, c);
}

uint8 lcd_getpixel(uint16 x, uint16 y)
{
    const uint32 word = lcd_buffer[static_cast<uint32>(y) * LCD_WORDS_PER_LINE + x / 8];
    return static_cast<uint8>((word >> ((7 - x % 8) * 4)) & 0xF);
}

// The loops count in 32 bits, so an end coordinate of 65535 cannot wrap
// the counter into an endless loop.

void lcd_draw_hline(uint16 xleft, uint16 xright, uint16 y, uint8 color, uint16 width)
{
    for (uint32 row = y; width != 0; --width, ++row)
        for (uint32 x = xleft; x <= xright; ++x)
            LCD_PUTPIXEL(x, row, color);
}

void lcd_draw_vline(uint16 yup, uint16 ydown, uint16 x, uint8 color, uint16 width)
{
    for (uint32 col = x; width != 0; --width, ++col)
        for (uint32 y = yup; y <= ydown; ++y)
            LCD_PUTPIXEL(col, y, color);
}

void lcd_draw_box(uint16 xleft, uint16 yup, uint16 xright, uint16 ydown, uint8 color, uint16 width)
{
    for (; width != 0; --width) {
        lcd_draw_hline(xleft, xright, yup, color, 1);    // top
        lcd_draw_hline(xleft, xright, ydown, color, 1);  // bottom
        lcd_draw_vline(yup, ydown, xleft, color, 1);     // left
        lcd_draw_vline(yup, ydown, xright, color, 1);    // right
        ++xleft;
        --xright;
        ++yup;
        --ydown;
    }
}

// ---------------------------------------------------------------------------
// Text

static inline const uint8 *glyph_of(char ch)
{
    return &font[static_cast<uint32>(static_cast<uint8>(ch)) * FONT_GLYPH_BYTES];
}

void lcd_putchar(uint16 x, uint16 y, uint8 color, char ch)
{
    const uint8 *glyph = glyph_of(ch);
    for (uint32 line = 0; line < FONT_GLYPH_HEIGHT; ++line)
        for (uint32 row = 0; row < FONT_GLYPH_WIDTH; ++row)
            LCD_PUTPIXEL(x + row, y + line, (glyph[line] & (0x80u >> row)) ? color : WHITE);
}

void lcd_putchar_x2(uint16 x, uint16 y, uint8 color, char ch)
{
    const uint8 *glyph = glyph_of(ch);
    for (uint32 line = 0; line < 2 * FONT_GLYPH_HEIGHT; ++line)
        for (uint32 row = 0; row < 2 * FONT_GLYPH_WIDTH; ++row)
            LCD_PUTPIXEL(x + row, y + line, (glyph[line / 2] & (0x80u >> (row / 2))) ? color : WHITE);
}

void lcd_puts(uint16 x, uint16 y, uint8 color, const char *s)
{
    for (; *s != '\0'; ++s) {
        lcd_putchar(x, y, color, *s);
        x = static_cast<uint16>(x + FONT_GLYPH_WIDTH);
    }
}

void lcd_puts_x2(uint16 x, uint16 y, uint8 color, const char *s)
{
    for (; *s != '\0'; ++s) {
        lcd_putchar_x2(x, y, color, *s);
        x = static_cast<uint16>(x + 2 * FONT_GLYPH_WIDTH);
    }
}

// ---------------------------------------------------------------------------
// Numbers. Each operation keeps its own buffer; the text is built backwards
// from the terminator at the end.

constexpr uint32 DEC_BUFFER_SIZE = 12;  // sign, 10 digits, terminator
constexpr uint32 HEX_BUFFER_SIZE = 9;   // 8 digits, terminator

static char putint_text[DEC_BUFFER_SIZE];
static char putint_x2_text[DEC_BUFFER_SIZE];
static char puthex_text[HEX_BUFFER_SIZE];
static char puthex_x2_text[HEX_BUFFER_SIZE];

// The value is never negated: a negative one is taken apart with remainders
// in -9..0, so the most negative int32 prints like any other.
static const char *format_dec(char (&text)[DEC_BUFFER_SIZE], int32 i)
{
    char *p = &text[DEC_BUFFER_SIZE - 1];
    *p = '\0';
    if (i >= 0) {
        do {
            *--p = static_cast<char>('0' + i % 10);
            i /= 10;
        } while (i != 0);
    } else {
        do {
            *--p = static_cast<char>('0' - i % 10);
            i /= 10;
        } while (i != 0);
        *--p = '-';
    }
    return p;
}

static const char *format_hex(char (&text)[HEX_BUFFER_SIZE], uint32 i)
{
    char *p = &text[HEX_BUFFER_SIZE - 1];
    *p = '\0';
    do {
        const uint32 c = i & 0xF;
        *--p = static_cast<char>(c <= 9 ? '0' + c : 'a' + (c - 10));
        i >>= 4;
    } while (i != 0);
    return p;
}

void lcd_putint(uint16 x, uint16 y, uint8 color, int32 i)
{
    lcd_puts(x, y, color, format_dec(putint_text, i));
}

void lcd_puthex(uint16 x, uint16 y, uint8 color, uint32 i)
{
    lcd_puts(x, y, color, format_hex(puthex_text, i));
}

void lcd_putint_x2(uint16 x, uint16 y, uint8 color, int32 i)
{
    lcd_puts_x2(x, y, color, format_dec(putint_x2_text, i));
}

void lcd_puthex_x2(uint16 x, uint16 y, uint8 color, uint32 i)
{
    lcd_puts_x2(x, y, color, format_hex(puthex_x2_text, i));
}

// ---------------------------------------------------------------------------
// Pictures

void lcd_putWallpaper(const uint8 *bmp, uint8 headerSize)
{
    uint8 *const dst = reinterpret_cast<uint8 *>(lcd_buffer);
    const uint8 *const src = bmp + headerSize;

    // The file stores the bottom line first. A group of four file bytes
    // (eight pixels, left pair first) is one frame-buffer word, whose left
    // pair is its last byte in memory: the group is reversed. Nibble order
    // within a byte is the same in both, and NOT maps palette index i to
    // level 15 - i.
    for (uint32 ySrc = 0; ySrc < LCD_HEIGHT; ++ySrc) {
        const uint32 yDst = LCD_HEIGHT - 1 - ySrc;
        const uint16 offsetSrc = static_cast<uint16>(ySrc * LCD_BYTES_PER_LINE);
        const uint16 offsetDst = static_cast<uint16>(yDst * LCD_BYTES_PER_LINE);
        for (uint32 x = 0; x < LCD_BYTES_PER_LINE; x += 4) {
            dst[offsetDst + x + 0] = static_cast<uint8>(~src[offsetSrc + x + 3]);
            dst[offsetDst + x + 1] = static_cast<uint8>(~src[offsetSrc + x + 2]);
            dst[offsetDst + x + 2] = static_cast<uint8>(~src[offsetSrc + x + 1]);
            dst[offsetDst + x + 3] = static_cast<uint8>(~src[offsetSrc + x + 0]);
        }
    }
}

// ---------------------------------------------------------------------------
// Controller registers and values used here.

static_assert((CLKCON_LCDC | CLKCON_BDMA | CLKCON_GPIO) == 0x4C0);

// Port D, all eight pins the LCD signals VD0..VD3, VCLK, VLINE, VM and
// VFRAME; their pull-ups off.
constexpr uint32 PCOND_LCD = PCOND_PD0_VD0 | PCOND_PD1_VD1 | PCOND_PD2_VD2 | PCOND_PD3_VD3 |
                             PCOND_PD4_VCLK | PCOND_PD5_VLINE | PCOND_PD6_VM | PCOND_PD7_VFRAME;
constexpr uint32 PUPD_LCD = PUPD_PD(0) | PUPD_PD(1) | PUPD_PD(2) | PUPD_PD(3) |
                            PUPD_PD(4) | PUPD_PD(5) | PUPD_PD(6) | PUPD_PD(7);
static_assert(PCOND_LCD == 0xAAAA && PUPD_LCD == 0xFF);

// Time-dithering mode and patterns for the intermediate grey levels.
constexpr uint32 DITHMODE_VALUE = 0x12210;
constexpr uint32 DP1_2_VALUE = 0xA5A5;
constexpr uint32 DP4_7_VALUE = 0xBA5DA65;
constexpr uint32 DP3_5_VALUE = 0xA5A5F;
constexpr uint32 DP2_3_VALUE = 0xD6B;
constexpr uint32 DP5_7_VALUE = 0xEB7B5ED;
constexpr uint32 DP3_4_VALUE = 0x7DBE;
constexpr uint32 DP4_5_VALUE = 0x7EBDF;
constexpr uint32 DP6_7_VALUE = 0x7FDFBFE;

// LCDCON2: no extra line blanking; HOZVAL = VCLKs per line - 1 (four pixels
// per VCLK on a 4-bit panel); LINEVAL = lines - 1.
constexpr uint32 LCDCON2_VALUE =
    ((static_cast<uint32>(LCD_WIDTH) / 4 - 1) << LCDCON2_HOZVAL_SHIFT) |
    ((LCD_HEIGHT - 1u) << LCDCON2_LINEVAL_SHIFT);
static_assert(LCDCON2_VALUE == 0x13CEF);

// LCDSADDR1: 16 greys, the buffer's 4 MiB window in LCDBANK and its first
// half-word in LCDBASEU. LCDSADDR2: LCDBASEL, the first half-word after the
// buffer; MVAL = 0, no byte swap. The DMA counts only address bits 21:1,
// which is why the buffer must not cross a 4 MiB boundary.
constexpr uint32 LCD_BANK_SHIFT = 22;  // address bits above the window
constexpr uint32 LCD_BANK_MASK = LCDSADDR1_LCDBANK_MASK >> LCDSADDR1_LCDBANK_SHIFT;
constexpr uint32 LCD_OFFSET_MASK = (1u << LCD_BANK_SHIFT) - 1;  // address bits inside it

constexpr uint32 lcdsaddr1_for(uint32 a)
{
    return LCDSADDR1_MODESEL_16GREY |
           (((a >> LCD_BANK_SHIFT) & LCD_BANK_MASK) << LCDSADDR1_LCDBANK_SHIFT) |
           (((a & LCD_OFFSET_MASK) >> 1) << LCDSADDR1_LCDBASEU_SHIFT);
}

constexpr uint32 lcdsaddr2_for(uint32 a)
{
    return (((a + LCD_BUFFER_SIZE) & LCD_OFFSET_MASK) >> 1) << LCDSADDR2_LCDBASEL_SHIFT;
}

static_assert(LCD_BANK_MASK == 0x3F && LCD_OFFSET_MASK == 0x3FFFFF);
static_assert(LCDSADDR1_MODESEL_16GREY == 0x10000000);
static_assert(lcdsaddr1_for(0x0c108bf8) == 0x160845FC);
static_assert(lcdsaddr2_for(0x0c108bf8) == 0x000890FC);

// LCDSADDR3: PAGEWIDTH = one line in half-words, OFFSIZE = 0 (lines follow
// each other).
constexpr uint32 LCDSADDR3_VALUE = (LCD_BYTES_PER_LINE / 2) << LCDSADDR3_PAGEWIDTH_SHIFT;
static_assert(LCDSADDR3_VALUE == 0x50);

// LCDCON1, written whole: CLKVAL = 13 (VCLK = MCLK / 26, about 2.46 MHz at
// 64 MHz), VLINE pulse and delay 4 clocks, VM every frame, 4-bit single
// scan, nothing inverted (so level 15 is black), ENVID off.
constexpr uint32 LCD_CLKVAL = 13;
constexpr uint32 LCDCON1_VALUE = (LCD_CLKVAL << LCDCON1_CLKVAL_SHIFT) | LCDCON1_WLH_4 |
                                 LCDCON1_WDLY_4 | LCDCON1_DISMODE_4BIT_SINGLE;
static_assert(LCDCON1_VALUE == 0xD020);

// ---------------------------------------------------------------------------
// Controller

// ON while the video output is enabled. Zero (OFF) at load.
static uint8 state;

void lcd_init(void)
{
    CLKCON |= CLKCON_LCDC | CLKCON_BDMA | CLKCON_GPIO;

    PCOND = PCOND_LCD;
    PUPD = PUPD_LCD;

    DITHMODE = DITHMODE_VALUE;
    DP1_2 = DP1_2_VALUE;
    DP4_7 = DP4_7_VALUE;
    DP3_5 = DP3_5_VALUE;
    DP2_3 = DP2_3_VALUE;
    DP5_7 = DP5_7_VALUE;
    DP3_4 = DP3_4_VALUE;
    DP4_5 = DP4_5_VALUE;
    DP6_7 = DP6_7_VALUE;

    // The lookup tables serve only the colour and 4-grey modes.
    REDLUT = 0;
    GREENLUT = 0;
    BLUELUT = 0;

    LCDCON2 = LCDCON2_VALUE;
    LCDCON3 = 0;  // no self-refresh

    const uint32 a = reinterpret_cast<uint32>(lcd_buffer);
    LCDSADDR1 = lcdsaddr1_for(a);
    LCDSADDR2 = lcdsaddr2_for(a);
    LCDSADDR3 = LCDSADDR3_VALUE;

    LCDCON1 = LCDCON1_VALUE;
    lcd_off();
}

void lcd_on(void)
{
    LCDCON1 |= LCDCON1_ENVID;
    state = ON;
}

void lcd_off(void)
{
    LCDCON1 &= ~LCDCON1_ENVID;
    state = OFF;
}

uint8 lcd_status(void)
{
    return state;
}
