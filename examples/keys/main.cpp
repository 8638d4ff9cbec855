// keys: the keypad and the two push buttons, shown on the LCD. The screen
// draws the 4x4 keypad and frames the key last pressed; each push button
// has a box with its click count, and a click switches its LED over. Key F
// ends the program.
//
// What it shows:
//  - the keypad and push-button drivers' interrupts (keypad_open,
//    pbs_open): the handlers read the press with the drivers' debounced
//    calls and leave what they saw in variables;
//  - a shared interrupt source: both buttons raise EINT4567, and EXTINTPND
//    says which (its bits must be cleared before the controller's);
//  - the main flow redrawing only when a handler has changed something.
//
//   build/bin/zorl-sim build/examples/keys.elf       keys 0-9, a-f; z and x for the buttons
#include "keypad.h"
#include "lcd.h"
#include "leds.h"
#include "pbs.h"
#include "s3c44b0x.h"
#include "s3cev40.h"
#include "system.h"
#include "uart.h"

// What the handlers saw. Each one changes only its own variables, and
// counts `changes` last, so the main flow redraws after a change is whole.
static volatile uint8 last_key = KEYPAD_FAILURE;   // none yet
static volatile uint32 key_presses = 0;
static volatile uint32 left_clicks = 0, right_clicks = 0;
static volatile uint32 changes = 0;

// The keypad's handler: the press that raised the interrupt, after its
// debounce, and its release (keypad_getchar waits for both). Acknowledged
// last: the edges of the key's bounce have folded into this one request.
static void __attribute__((interrupt("IRQ"))) isr_keypad()
{
    const uint8 key = keypad_getchar();
    if (key != KEYPAD_FAILURE) {
        last_key = key;
        key_presses = key_presses + 1;
        changes = changes + 1;
    }
    I_ISPC = BIT_KEYPAD;
}

// The push buttons' handler: EXTINTPND has the bit of the button that
// raised the shared source; pb_getchar waits out the click. Both
// sub-pending bits are cleared after the click, so a bounce of this one
// raises nothing more; then the controller's bit.
static void __attribute__((interrupt("IRQ"))) isr_buttons()
{
    const uint8 button = pb_getchar();
    if (button == PB_LEFT) {
        led_toggle(LEFT_LED);
        left_clicks = left_clicks + 1;
        changes = changes + 1;
    } else if (button == PB_RIGHT) {
        led_toggle(RIGHT_LED);
        right_clicks = right_clicks + 1;
        changes = changes + 1;
    }
    EXTINTPND = BIT_LEFTPB | BIT_RIGHTPB;
    I_ISPC = BIT_PB;
}

// The keypad as it is laid out: codes row by row from the top, four to a
// row, in 40-pixel cells.
constexpr uint16 GRID_X = 16, GRID_Y = 56, CELL = 40;

static void draw_keypad(uint8 pressed)
{
    for (uint8 code = 0; code < 16; ++code) {
        const uint16 x = static_cast<uint16>(GRID_X + (code % 4) * CELL);
        const uint16 y = static_cast<uint16>(GRID_Y + (code / 4) * CELL);
        // A thick frame round the key last pressed, a thin one round the
        // others: the thin one is drawn over a white thick one, so that
        // the old highlight goes.
        lcd_draw_box(x, y, static_cast<uint16>(x + CELL - 4), static_cast<uint16>(y + CELL - 4),
                     WHITE, 4);
        lcd_draw_box(x, y, static_cast<uint16>(x + CELL - 4), static_cast<uint16>(y + CELL - 4),
                     BLACK, code == pressed ? 4 : 1);
        lcd_puthex(static_cast<uint16>(x + 14), static_cast<uint16>(y + 10), BLACK, code);
    }
}

// "left  3  on" at (x, y): the button's clicks and its LED.
static void draw_button(uint16 x, uint16 y, const char *name, uint32 clicks, uint8 led)
{
    lcd_puts(x, y, BLACK, "            ");   // 12 cells: the old line rubbed out
    lcd_puts(x, y, BLACK, name);
    lcd_putint(static_cast<uint16>(x + 48), y, BLACK, static_cast<int32>(clicks));
    lcd_puts(static_cast<uint16>(x + 72), y, BLACK, led_status(led) ? "on" : "off");
}

static void draw_state()
{
    draw_keypad(last_key);
    lcd_puts(192, 56, BLACK, "key:         ");
    if (last_key != KEYPAD_FAILURE)
        lcd_puthex(240, 56, BLACK, last_key);
    lcd_puts(192, 76, BLACK, "presses:");
    lcd_putint(264, 76, BLACK, static_cast<int32>(key_presses));
    draw_button(192, 136, "left", left_clicks, LEFT_LED);
    draw_button(192, 156, "right", right_clicks, RIGHT_LED);
}

int main()
{
    sys_init();
    leds_init();
    keypad_init();   // both also set the timers up, which their debounce delays need
    pbs_init();
    lcd_init();
    lcd_clear();
    lcd_puts_x2(16, 8, BLACK, "Keys");
    lcd_puts(192, 116, BLACK, "buttons:");
    lcd_puts(16, 220, BLACK, "key f ends");
    draw_state();
    lcd_on();

    keypad_open(isr_keypad);
    pbs_open(isr_buttons);
    uart0_puts("keys: press a key or a button\n");

    uint32 drawn = 0;
    while (last_key != KEYPAD_KEYF) {
        if (changes != drawn) {
            drawn = changes;
            draw_state();
            uart0_puts("keys: key ");
            uart0_puthex(last_key);
            uart0_puts(", left ");
            uart0_putint(static_cast<int32>(left_clicks));
            uart0_puts(", right ");
            uart0_putint(static_cast<int32>(right_clicks));
            uart0_putchar('\n');
        }
    }

    keypad_close();
    pbs_close();
    led_off(LEFT_LED | RIGHT_LED);
    uart0_puts("keys: bye\n");
    uart0_flush();
    return 0;
}
