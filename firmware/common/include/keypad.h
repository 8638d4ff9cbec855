#ifndef KEYPAD_H
#define KEYPAD_H

// The board's 4x4 keypad: four rows of four keys read through memory bank 3,
// and one line (PG1, EINT1) that is low while any key is down and whose
// falling edge raises the keypad interrupt.
//
// Every read debounces: it waits KEYPAD_KEYDOWN_DELAY (30 ms) after the
// line goes low before it scans, and KEYPAD_KEYUP_DELAY (100 ms) after the
// line goes high again. The waits are busy waits on the line and on the
// calibrated loop (timers), with no time limit except in
// keypad_timeout_getchar. The driver keeps no state of its own.
//
// While the interrupt is open a press also runs its handler, so close it
// before polling.

#include "common_types.h"

// Scan codes: row by row from the top, and within a row from the column on
// data bit 3 to the column on data bit 0.
constexpr uint8 KEYPAD_KEY0 = 0x0;
constexpr uint8 KEYPAD_KEY1 = 0x1;
constexpr uint8 KEYPAD_KEY2 = 0x2;
constexpr uint8 KEYPAD_KEY3 = 0x3;
constexpr uint8 KEYPAD_KEY4 = 0x4;
constexpr uint8 KEYPAD_KEY5 = 0x5;
constexpr uint8 KEYPAD_KEY6 = 0x6;
constexpr uint8 KEYPAD_KEY7 = 0x7;
constexpr uint8 KEYPAD_KEY8 = 0x8;
constexpr uint8 KEYPAD_KEY9 = 0x9;
constexpr uint8 KEYPAD_KEYA = 0xa;
constexpr uint8 KEYPAD_KEYB = 0xb;
constexpr uint8 KEYPAD_KEYC = 0xc;
constexpr uint8 KEYPAD_KEYD = 0xd;
constexpr uint8 KEYPAD_KEYE = 0xe;
constexpr uint8 KEYPAD_KEYF = 0xf;
// No key read as down at the scan (a bounce, or a tap shorter than the
// down debounce).
constexpr uint8 KEYPAD_FAILURE = 0xff;
// keypad_timeout_getchar only: no press, or no release, within its budget.
constexpr uint8 KEYPAD_TIMEOUT = 0xfe;

// Set up bank 3's chip select, PG1 as EINT1 (pull-up on, falling edge) and
// the timers (timers_init, which also calibrates the busy loop). Call after
// sys_init. Leaves the interrupt closed: masked, with its default handler.
void keypad_init(void);

// The code of a key that is down now, without waiting or debouncing; with
// several keys down the lowest code. KEYPAD_FAILURE if none is down.
uint8 keypad_scan(void);

// Return once `scancode` has been pressed (still held). Presses of other
// keys are waited out, release and up debounce included.
void keypad_wait_keydown(uint8 scancode);

// Return once `scancode` has been pressed and released. Presses of other
// keys are waited out.
void keypad_wait_keyup(uint8 scancode);

// Return once any key has been pressed (still held).
void keypad_wait_any_keydown(void);

// Return once any key has been pressed and released.
void keypad_wait_any_keyup(void);

// Wait for a press and its release; the code scanned after the down
// debounce (KEYPAD_FAILURE if the key was already up again).
uint8 keypad_getchar(void);

// As keypad_getchar, and store in *ms how long the key was held, in ms,
// from the press being seen to the release being seen (so at least the
// 30 ms down debounce; 6553 for 6.5535 s or longer). Uses timer 3 as its
// stopwatch. With ms NULL the time is measured but not stored.
uint8 keypad_getchartime(uint16 *ms);

// As keypad_getchar, but give up with KEYPAD_TIMEOUT when no press comes,
// or the press does not end, within n * loop_s polls of the line (nominally
// n seconds per phase). A time-out on the release returns with the key
// possibly still held. n = 0 times out at once.
uint8 keypad_timeout_getchar(uint16 n);

// Connect `isr` to the keypad interrupt: store it in its handler slot, drop
// a request left pending from before, then unmask the keypad and the global
// interrupt mask bit. Other sources keep their mask state.
void keypad_open(void (*isr)(void));

// Disconnect the keypad interrupt: mask it, then put its default handler
// back in the slot. The global mask bit is left alone.
void keypad_close(void);

#endif
