#ifndef LEDS_H
#define LEDS_H

// The board's two LEDs: left on PB9, right on PB10, lit while their pin is
// driven 0.
//
// The driver remembers which LEDs it has lit, because port B also carries
// the codec's L3 lines: the L3 driver writes the whole port B data register
// and takes the LED levels from led_status. led_status therefore reports
// what this driver last set, not the pins. The fatal-error stop drives the
// pins directly and never comes back.

#include "common_types.h"

// LED arguments; OR them to address both at once. The pin of an LED
// argument is PB(9 + bit), so its PDATB mask is the argument shifted left
// by 9.
constexpr uint8 LEFT_LED = 1;
constexpr uint8 RIGHT_LED = 2;

// Make PB9 and PB10 outputs and switch both LEDs off (right, then left).
void leds_init(void);

// Light, darken or invert the LED(s) in `led` (LEFT_LED, RIGHT_LED or
// both); the other port B pins keep their levels.
void led_on(uint8 led);
void led_off(uint8 led);
void led_toggle(uint8 led);

// 1 if the LED `led` (LEFT_LED or RIGHT_LED) is lit, else 0, as this driver
// last set it. Given both, the lit LEDs as a mask (0 to 3).
uint8 led_status(uint8 led);

#endif
