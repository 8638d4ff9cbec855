#ifndef TIMERS_H
#define TIMERS_H

// Time base of the firmware: busy-loop delays and PWM timer 3.
//
// Busy-loop delays count a loop whose speed timers_init measures once on
// timer 3; they are only as right as that measurement, so timers_init must
// run at the final CPU clock (after sys_init has set the PLL), and a later
// change of mclk makes them wrong until timers_init runs again. They keep
// their counter on the stack, so the main flow and an interrupt handler may
// both be in one at the same time (a handler lengthens the delay it
// interrupts by its own run time).
//
// Timer 3 has one user at a time. Each of its operations programs the
// prescaler, divider, count and control field in full, so starting one use
// silently ends any earlier one. All its uses are one-shot: it counts down
// to 0 and stays there.

#include "common_types.h"

// Busy-loop iterations per second and per millisecond (loop_s / 1000), as
// the last timers_init measured them. Both are 0 before the first
// timers_init, which makes the busy-loop delays return at once.
extern uint32 loop_s;
extern uint32 loop_ms;

// Reset all six PWM timers (stopped, zero buffers, prescalers 0, dividers
// 1/2, PE3 as TOUT0) and measure the busy loop, setting loop_s and loop_ms.
// Leaves timer 3 stopped as the measuring stopwatch left it. Takes as long
// as a million loop iterations (well under a second at 64 MHz);
// keypad_init and pbs_init each call it.
void timers_init(void);

// Busy-wait n milliseconds: n * loop_ms iterations of the calibrated loop.
// The product is 32 bits: keep n * loop_ms below 2^32. n = 0 returns at once.
void sw_delay_ms(uint16 n);

// Busy-wait n seconds: n * loop_s iterations of the calibrated loop.
// The product is 32 bits: keep n * loop_s below 2^32 (a few hundred seconds
// at 64 MHz). n = 0 returns at once.
void sw_delay_s(uint16 n);

// Stopwatch with 100 us ticks, on timer 3 clocked at 10 kHz for any mclk
// that is a multiple of 320 kHz (320 kHz .. 81.92 MHz).
// timer3_start: start counting from 0; returns once the counter has loaded.
void timer3_start(void);
// timer3_stop: stop and return the ticks since timer3_start. The counter
// holds at its end after 65535 ticks, so 6.5535 s or more reads 65535.
uint16 timer3_stop(void);

// Wait n milliseconds (n passes of 1 ms at mclk / 2) or n seconds (n passes
// of 1 s at mclk / 2048) on timer 3. n = 0 returns at once.
void timer3_delay_ms(uint16 n);
void timer3_delay_s(uint16 n);

// One-shot time-out of n ticks of 100 us (n = 1 .. 65535, at most 6.5535 s)
// on timer 3 at 10 kHz; returns once the counter has loaded. n = 0 gives a
// time-out that has already run out.
void timer3_start_timeout(uint16 n);
// TRUE (1) once the time-out has run out, FALSE (0) while it is running.
uint16 timer3_timeout(void);

#endif
