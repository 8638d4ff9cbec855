#include "leds.h"

#include "common_types.h"
#include "s3c44b0x.h"

// ---------------------------------------------------------------------------
// Pins used here.

// PB9 and PB10 as outputs rather than nGCS4 and nGCS5.
constexpr uint32 PCONB_LED_PINS = PCONB_PB9_NGCS4 | PCONB_PB10_NGCS5;

// An LED argument shifted by this is its PDATB mask.
constexpr uint32 LED_PIN_SHIFT = 9;
static_assert((static_cast<uint32>(LEFT_LED) << LED_PIN_SHIFT) == PDATB_PB(9) &&
              (static_cast<uint32>(RIGHT_LED) << LED_PIN_SHIFT) == PDATB_PB(10),
              "LEDs on PB9 and PB10");

// ---------------------------------------------------------------------------

// Bit 0: left LED lit; bit 1: right LED lit. Zero at load.
static uint8 state;

static inline uint32 led_pins(uint8 led)
{
    return static_cast<uint32>(led) << LED_PIN_SHIFT;
}

void leds_init(void)
{
    CLKCON |= CLKCON_GPIO | CLKCON_BDMA;
    PCONB &= ~PCONB_LED_PINS;
    led_off(RIGHT_LED);
    led_off(LEFT_LED);
}

// Each switch updates the remembered state before the pin, and changes the
// pin by one read-modify-write of PDATB that keeps every other bit.

void led_on(uint8 led)
{
    state = static_cast<uint8>(state | led);
    PDATB &= ~led_pins(led);
}

void led_off(uint8 led)
{
    state = static_cast<uint8>(state & ~led);
    PDATB |= led_pins(led);
}

void led_toggle(uint8 led)
{
    state = static_cast<uint8>(state ^ led);
    PDATB ^= led_pins(led);
}

uint8 led_status(uint8 led)
{
    const uint8 lit = static_cast<uint8>(state & led);
    return (led == RIGHT_LED) ? static_cast<uint8>(lit >> 1) : lit;
}
