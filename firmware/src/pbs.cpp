#include "pbs.h"

#include "common_types.h"
#include "s3c44b0x.h"
#include "s3cev40.h"
#include "system.h"
#include "timers.h"

// ---------------------------------------------------------------------------
// Pins and lines used here.

// PG6 and PG7 are EINT6 and EINT7 with their pull-ups on, so a released
// button reads 1; both lines trigger on the falling edge, the press.
constexpr uint32 PCONG_BUTTONS = PCONG_PG6_EINT6 | PCONG_PG7_EINT7;
constexpr uint32 PUPG_BUTTONS = PUPG_PG(6) | PUPG_PG(7);
constexpr uint32 EXTINT_BUTTONS_MASK = EXTINT_EINT_MASK(6) | EXTINT_EINT_MASK(7);
constexpr uint32 EXTINT_BUTTONS_FALLING = EXTINT_EINT_FALLING(6) | EXTINT_EINT_FALLING(7);

// PDATG bits of the two buttons, which are their scan codes too.
constexpr uint32 PDATG_BUTTONS = PB_LEFT | PB_RIGHT;
static_assert(PB_LEFT == PDATG_PG(6) && PB_RIGHT == PDATG_PG(7), "buttons on PG6 and PG7");
static_assert(PCONG_BUTTONS == 0xF000 && PUPG_BUTTONS == 0xC0 &&
              EXTINT_BUTTONS_MASK == 0xFF000000 && EXTINT_BUTTONS_FALLING == 0x22000000);
static_assert((BIT_RIGHTPB | BIT_LEFTPB) == 0xC, "EINT6 and EINT7 sub-pending bits");

// ---------------------------------------------------------------------------

static inline boolean both_released(void)
{
    return (PDATG & PDATG_BUTTONS) == PDATG_BUTTONS;
}

// Which button is down now; the left one wins when both are. Each test
// reads the port afresh.
static uint8 pb_scan(void)
{
    if ((PDATG & PB_LEFT) == 0) {
        return PB_LEFT;
    }
    if ((PDATG & PB_RIGHT) == 0) {
        return PB_RIGHT;
    }
    return PB_FAILURE;
}

void pbs_init(void)
{
    CLKCON |= CLKCON_GPIO | CLKCON_BDMA;
    PCONG |= PCONG_BUTTONS;
    PUPG &= ~PUPG_BUTTONS;
    // One write for both fields, so that EINT6 and EINT7 never pass through
    // the low-level trigger (000) on their way to falling edge.
    EXTINT = (EXTINT & ~EXTINT_BUTTONS_MASK) | EXTINT_BUTTONS_FALLING;
    timers_init();
}

uint8 pb_status(uint8 pb)
{
    return ((PDATG & pb) == 0) ? PB_DOWN : PB_UP;
}

void pb_wait_keydown(uint8 pb)
{
    while ((PDATG & pb) != 0) {
    }
    sw_delay_ms(PB_KEYDOWN_DELAY);
}

void pb_wait_keyup(uint8 pb)
{
    while ((PDATG & pb) != 0) {
    }
    sw_delay_ms(PB_KEYDOWN_DELAY);
    while ((PDATG & pb) == 0) {
    }
    sw_delay_ms(PB_KEYUP_DELAY);
}

uint8 pb_getchar(void)
{
    while (both_released()) {
    }
    sw_delay_ms(PB_KEYDOWN_DELAY);
    const uint8 code = pb_scan();
    while (!both_released()) {
    }
    sw_delay_ms(PB_KEYUP_DELAY);
    return code;
}

uint8 pb_getchartime(uint16 *ms)
{
    while (both_released()) {
    }
    // The stopwatch runs from the press being seen to the release being
    // seen, so the press delay is part of the hold time.
    timer3_start();
    sw_delay_ms(PB_KEYDOWN_DELAY);
    const uint8 code = pb_scan();
    while (!both_released()) {
    }
    // Ticks of 100 us into milliseconds.
    const uint16 held = static_cast<uint16>(timer3_stop() / 10u);
    if (ms != NULL) {
        *ms = held;
    }
    sw_delay_ms(PB_KEYUP_DELAY);
    return code;
}

uint8 pb_timeout_getchar(uint16 n)
{
    // Each phase gets n * loop_s polls of the port. The count sits in a
    // register: the volatile port read in every poll keeps the loop from
    // being optimised away.
    uint32 budget = n * loop_s;
    while (both_released() && budget != 0) {
        --budget;
    }
    if (budget == 0) {
        return PB_TIMEOUT;
    }
    sw_delay_ms(PB_KEYDOWN_DELAY);
    const uint8 code = pb_scan();

    budget = n * loop_s;
    while (!both_released() && budget != 0) {
        --budget;
    }
    if (budget == 0) {
        // The button may still be held; no release delay.
        return PB_TIMEOUT;
    }
    sw_delay_ms(PB_KEYUP_DELAY);
    return code;
}

void pbs_open(void (*isr)(void))
{
    // Handler first, then drop stale requests (the sub-pending bits before
    // the controller's, or the shared line would be raised again), then
    // unmask.
    pISR_PB = reinterpret_cast<uint32>(isr);
    EXTINTPND = BIT_RIGHTPB | BIT_LEFTPB;
    I_ISPC = BIT_PB;
    INTMSK &= ~(BIT_GLOBAL | BIT_PB);
}

void pbs_close(void)
{
    // Mask before the default handler goes back.
    INTMSK |= BIT_PB;
    pISR_PB = reinterpret_cast<uint32>(isr_PB_dummy);
}
