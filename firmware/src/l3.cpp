#include "l3.h"

#include "common_types.h"
#include "leds.h"
#include "s3c44b0x.h"

// Pins of the bus: L3DATA on PA9, L3MODE on PB4, L3CLOCK on PB5, all
// outputs.
constexpr uint32 L3DATA_SHIFT = 9;  // PA9
constexpr uint32 PB_L3MODE = PDATB_PB(4);
constexpr uint32 PB_L3CLOCK = PDATB_PB(5);
constexpr uint32 PB_L3_IDLE = PB_L3MODE | PB_L3CLOCK;

// The LED pins on port B (PB9 left, PB10 right), driven low to light the
// LED.
constexpr uint32 PB_LEFT_LED = PDATB_PB(9);
constexpr uint32 PB_RIGHT_LED = PDATB_PB(10);

// A pin's bit in PCONA and PCONB is its bit in PDATA and PDATB.
static_assert(PDATA_PA(L3DATA_SHIFT) == PCONA_PA9_ADDR24 &&
              PB_L3_IDLE == (PCONB_PB4_NWBE2 | PCONB_PB5_NWBE3));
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

    CLKCON |= CLKCON_GPIO | CLKCON_BDMA;
    PCONA &= ~PCONA_PA9_ADDR24;
    PCONB &= ~(PCONB_PB4_NWBE2 | PCONB_PB5_NWBE3);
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
