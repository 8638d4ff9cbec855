#include "l3.h"

#include "common_types.h"
#include "leds.h"
#include "s3c44b0x.h"

// CLKCON: GPIO block (bit 10) and BDMA block (bit 7), the pair every port
// driver switches on.
constexpr uint32 CLKCON_GPIO_BDMA = (1u << 10) | (1u << 7);

// Pins of the bus.
constexpr uint32 L3DATA_SHIFT = 9;  // PA9
constexpr uint32 PA_L3DATA = 1u << L3DATA_SHIFT;
constexpr uint32 L3MODE_SHIFT = 4;  // PB4
constexpr uint32 PB_L3MODE = 1u << L3MODE_SHIFT;
constexpr uint32 PB_L3CLOCK = 1u << 5;  // PB5
constexpr uint32 PB_L3_IDLE = PB_L3MODE | PB_L3CLOCK;

// LED pins on port B (PB9, PB10), driven low to light the LED: an LED's
// pin mask is its number shifted up to the first LED pin.
constexpr uint32 PB_LED_SHIFT = 9;
constexpr uint32 PB_LEFT_LED = static_cast<uint32>(LEFT_LED) << PB_LED_SHIFT;
constexpr uint32 PB_RIGHT_LED = static_cast<uint32>(RIGHT_LED) << PB_LED_SHIFT;

static_assert(CLKCON_GPIO_BDMA == 0x480);
static_assert(PB_L3_IDLE == 0x30);
static_assert(PB_LEFT_LED == (1u << 9) && PB_RIGHT_LED == (1u << 10));

// Port B levels of the two LEDs as the LED driver has them now: a dark LED
// is a 1 on its pin.
static uint32 led_bits()
{
    uint32 bits = 0;
    if (led_status(RIGHT_LED) == 0)
        bits |= PB_RIGHT_LED;
    if (led_status(LEFT_LED) == 0)
        bits |= PB_LEFT_LED;
    return bits;
}

// Holds each bus level for a few loop iterations, which at 64 MHz is well
// above the codec's minimum clock phase and set-up times. The counter is
// volatile so the compiler keeps the loop.
static void short_delay()
{
    volatile int8 a = 0;
    while (a < 4) {
        a = a + 1;
    }
}

void L3_init(void)
{
    const uint32 leds = led_bits();

    CLKCON |= CLKCON_GPIO_BDMA;
    PCONA &= ~PA_L3DATA;
    PCONB &= ~PB_L3_IDLE;
    PDATB = leds | PB_L3_IDLE;
}

void L3_putByte(uint8 byte, uint8 mode)
{
    const uint32 leds = led_bits();
    const uint32 mode_bit = (mode != L3_ADDR_MODE) ? PB_L3MODE : 0;

    // L3MODE settles at the byte's level while L3CLOCK is still high.
    PDATB = leds | PB_L3CLOCK | mode_bit;
    short_delay();

    for (uint32 i = 0; i < 8; i++) {
        // L3DATA changes only while L3CLOCK is low; the codec takes the bit
        // on the rising edge.
        PDATB = leds | mode_bit;
        PDATA = (static_cast<uint32>(byte) >> i) << L3DATA_SHIFT;
        short_delay();
        PDATB = leds | PB_L3CLOCK | mode_bit;
        short_delay();
    }

    PDATB = leds | PB_L3_IDLE;
}
