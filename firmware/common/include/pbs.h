#ifndef PBS_H
#define PBS_H

// The board's two push buttons: left on PG6 (EINT6), right on PG7 (EINT7),
// each reading 0 while pressed. Both share the EINT4..7 interrupt source.
//
// Reads debounce like the keypad's: PB_KEYDOWN_DELAY (30 ms) after a press
// is seen, PB_KEYUP_DELAY (100 ms) after a release is seen, as busy waits
// on the port and the calibrated loop (timers). Only pb_timeout_getchar has
// a time limit. The driver keeps no state of its own.
//
// A button's scan code is also its PDATG mask, so the `pb` arguments below
// are masks: PB_LEFT, PB_RIGHT or both OR-ed.

#include "common_types.h"

constexpr uint8 PB_LEFT = 1u << 6;    // left button (PG6)
constexpr uint8 PB_RIGHT = 1u << 7;   // right button (PG7)
constexpr uint8 PB_FAILURE = 0xff;    // no button down at the scan (a bounce or a tap under 30 ms)
constexpr uint8 PB_TIMEOUT = 0xfe;    // pb_timeout_getchar only: its budget ran out

// pb_status results.
constexpr uint8 PB_DOWN = 1;
constexpr uint8 PB_UP = 0;

// Set PG6 and PG7 up as EINT6 and EINT7 (pull-ups on, falling edge) and
// initialise the timers (timers_init, which also calibrates the busy loop).
// Leaves the push-button interrupt as it was (closed after sys_init).
void pbs_init(void);

// PB_DOWN if every button in `pb` is down right now, else PB_UP; no waiting
// and no debouncing.
uint8 pb_status(uint8 pb);

// Wait until every button in `pb` is down at once, then 30 ms; returns with
// the button(s) still held. Called again while held, it returns after
// another 30 ms.
void pb_wait_keydown(uint8 pb);

// Wait for a click: every button in `pb` down, 30 ms, then any of them up,
// 100 ms.
void pb_wait_keyup(uint8 pb);

// Wait for a click of either button and return the code scanned 30 ms after
// the press was seen: PB_LEFT (also when both are down), PB_RIGHT or
// PB_FAILURE. Returns after both buttons are up again and 100 ms.
uint8 pb_getchar(void);

// As pb_getchar, and store in *ms how long the button was held, in ms, from
// the press being seen to the release being seen (so at least the 30 ms
// press delay; 6553 for 6.5535 s or longer). Uses timer 3 as its stopwatch.
// With ms NULL the time is measured but not stored.
uint8 pb_getchartime(uint16 *ms);

// As pb_getchar, but give up with PB_TIMEOUT when no press comes, or the
// press does not end, within n * loop_s polls of the port (nominally n
// seconds per phase). A time-out on the release returns with the button
// possibly still held. n = 0 times out at once.
uint8 pb_timeout_getchar(uint16 n);

// Connect `isr` to the push-button interrupt: store it in its handler slot,
// clear both buttons' sub-pending bits and a request left pending at the
// interrupt controller, then unmask the source and the global interrupt
// mask bit. Other sources keep their mask state. The handler must clear
// the sub-pending bit of the button it serves as well as its I_ISPC bit.
void pbs_open(void (*isr)(void));

// Disconnect the push-button interrupt: mask it, then put its default
// handler back in the slot. The global mask bit is left alone.
void pbs_close(void);

#endif
