#include "keypad.h"

#include "common_types.h"
#include "s3c44b0x.h"
#include "s3cev40.h"
#include "system.h"
#include "timers.h"

// ---------------------------------------------------------------------------
// Pins and lines used here.

// PB8 carries nGCS3, the chip select of bank 3 where the keypad's rows are
// read. PG1 is EINT1 with its pull-up on, so the line rests high while no
// key pulls it down; it reads 0 in PDATG while at least one key is down.
// EINT1 triggers on the falling edge, the press.
constexpr uint32 PDATG_KEY_LINE = PDATG_PG(1);
static_assert(PCONB_PB8_NGCS3 == 0x100 && PCONG_PG1_EINT1 == 0xC && PUPG_PG(1) == 0x2);
static_assert(EXTINT_EINT_MASK(1) == 0xF0 && EXTINT_EINT_FALLING(1) == 0x20);

// Row read offsets from KEYPAD_ADDR, top row first: address bit 1, 2, 3 or
// 4 low selects the row. In the byte read, bits 3..0 are the columns
// (0 = down) and bits 7..4 mean nothing.
constexpr uint32 KEYPAD_ROWS = 4;
constexpr uint32 KEYPAD_COLUMNS = 4;
constexpr uint8 KEYPAD_ROW_OFFSET[KEYPAD_ROWS] = {0xfd, 0xfb, 0xf7, 0xef};
constexpr uint8 KEYPAD_COLUMN_MASK = 0x0f;

static_assert(KEYPAD_KEYF == KEYPAD_ROWS * KEYPAD_COLUMNS - 1,
              "codes run row by row, four to a row");

// ---------------------------------------------------------------------------
// The four steps every polled read is made of.

static inline boolean key_line_down(void)
{
    return (PDATG & PDATG_KEY_LINE) == 0;
}

static inline void wait_down(void)
{
    while (!key_line_down()) {
    }
}

static inline void wait_up(void)
{
    while (key_line_down()) {
    }
}

static inline void debounce_down(void)
{
    sw_delay_ms(KEYPAD_KEYDOWN_DELAY);
}

static inline void debounce_up(void)
{
    sw_delay_ms(KEYPAD_KEYUP_DELAY);
}

// ---------------------------------------------------------------------------

void keypad_init(void)
{
    CLKCON |= CLKCON_GPIO | CLKCON_BDMA;
    PCONB |= PCONB_PB8_NGCS3;
    PCONG |= PCONG_PG1_EINT1;
    PUPG &= ~PUPG_PG(1);
    EXTINT = (EXTINT & ~EXTINT_EINT_MASK(1)) | EXTINT_EINT_FALLING(1);
    timers_init();
}

uint8 keypad_scan(void)
{
    for (uint32 row = 0; row < KEYPAD_ROWS; ++row) {
        // One read per row: every decision below is taken on this byte.
        const uint8 columns =
            KEYPAD_ADDR[KEYPAD_ROW_OFFSET[row]] & KEYPAD_COLUMN_MASK;
        if (columns == KEYPAD_COLUMN_MASK) {
            continue;
        }
        // Bit 3 is the row's first (lowest) code, bit 0 its last.
        for (uint32 column = 0; column < KEYPAD_COLUMNS; ++column) {
            const uint8 bit = static_cast<uint8>(1u << (KEYPAD_COLUMNS - 1 - column));
            if ((columns & bit) == 0) {
                return static_cast<uint8>(row * KEYPAD_COLUMNS + column);
            }
        }
    }
    return KEYPAD_FAILURE;
}

void keypad_wait_keydown(uint8 scancode)
{
    for (;;) {
        wait_down();
        debounce_down();
        if (keypad_scan() == scancode) {
            return;
        }
        wait_up();
        debounce_up();
    }
}

void keypad_wait_keyup(uint8 scancode)
{
    for (;;) {
        wait_down();
        debounce_down();
        const uint8 code = keypad_scan();
        wait_up();
        debounce_up();
        if (code == scancode) {
            return;
        }
    }
}

void keypad_wait_any_keydown(void)
{
    wait_down();
    debounce_down();
}

void keypad_wait_any_keyup(void)
{
    wait_down();
    debounce_down();
    wait_up();
    debounce_up();
}

uint8 keypad_getchar(void)
{
    wait_down();
    debounce_down();
    const uint8 code = keypad_scan();
    wait_up();
    debounce_up();
    return code;
}

uint8 keypad_getchartime(uint16 *ms)
{
    wait_down();
    // The stopwatch runs from the press being seen to the release being
    // seen, so the down debounce is part of the hold time.
    timer3_start();
    debounce_down();
    const uint8 code = keypad_scan();
    wait_up();
    // Ticks of 100 us into milliseconds.
    const uint16 held = static_cast<uint16>(timer3_stop() / 10u);
    if (ms != NULL) {
        *ms = held;
    }
    debounce_up();
    return code;
}

uint8 keypad_timeout_getchar(uint16 n)
{
    // Each phase gets n * loop_s polls of the line. The count sits in a
    // register: the volatile port read in every poll keeps the loop from
    // being optimised away.
    uint32 budget = n * loop_s;
    while (!key_line_down() && budget != 0) {
        --budget;
    }
    if (budget == 0) {
        return KEYPAD_TIMEOUT;
    }
    debounce_down();
    const uint8 code = keypad_scan();

    budget = n * loop_s;
    while (key_line_down() && budget != 0) {
        --budget;
    }
    if (budget == 0) {
        // The key may still be held; no up debounce.
        return KEYPAD_TIMEOUT;
    }
    debounce_up();
    return code;
}

void keypad_open(void (*isr)(void))
{
    // Handler first, then drop a stale request, then unmask: a request can
    // never reach a half-installed handler or fire from before the open.
    pISR_KEYPAD = reinterpret_cast<uint32>(isr);
    I_ISPC = BIT_KEYPAD;
    INTMSK &= ~(BIT_GLOBAL | BIT_KEYPAD);
}

void keypad_close(void)
{
    // Mask before the default handler goes back, for the same reason.
    INTMSK |= BIT_KEYPAD;
    pISR_KEYPAD = reinterpret_cast<uint32>(isr_KEYPAD_dummy);
}
