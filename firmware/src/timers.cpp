#include "timers.h"

#include "common_types.h"
#include "s3c44b0x.h"
#include "system.h"

// ---------------------------------------------------------------------------
// Register fields used here.

// CLKCON: PWM timer clock, with the GPIO and BDMA clocks every driver sets.
constexpr uint32 CLKCON_TIMER = 1u << 3;
constexpr uint32 CLKCON_GPIO = 1u << 10;
constexpr uint32 CLKCON_BDMA = 1u << 7;

// PCONE bits 7:6 = 10: PE3 as TOUT0. PUPE bit 3 = 1: its pull-up off.
constexpr uint32 PCONE_PE3_MASK = 3u << 6;
constexpr uint32 PCONE_PE3_TOUT0 = 2u << 6;
constexpr uint32 PUPE_PE3_OFF = 1u << 3;

// TCFG0 bits 15:8: prescaler 1, shared by timers 2 and 3 (divides by
// value + 1).
constexpr uint32 TCFG0_PRESCALER1_SHIFT = 8;
constexpr uint32 TCFG0_PRESCALER1_MASK = 0xFFu << TCFG0_PRESCALER1_SHIFT;

// TCFG1 bits 15:12: MUX3, the divider of timer 3.
constexpr uint32 TCFG1_MUX3_SHIFT = 12;
constexpr uint32 TCFG1_MUX3_MASK = 0xFu << TCFG1_MUX3_SHIFT;
constexpr uint32 MUX_DIV2 = 0x0u;
constexpr uint32 MUX_DIV32 = 0x4u;

// TCNTO3: the live 16-bit count.
constexpr uint32 TCNTO_MASK = 0xFFFFu;

// TCON. Timer 3 owns bits 19:16 (start, manual update, inverter,
// auto-reload); the stopwatch and delays always leave inverter and
// auto-reload off, so that the counter stops at 0 and stays there.
constexpr uint32 TCON_T3_SHIFT = 16;
constexpr uint32 TCON_T3_MASK = 0xFu << TCON_T3_SHIFT;
constexpr uint32 TCON_T3_START = 1u << TCON_T3_SHIFT;
constexpr uint32 TCON_T3_UPDATE = 2u << TCON_T3_SHIFT;
// The manual-update bits of all six timers (1, 9, 13, 17, 21, 25).
constexpr uint32 TCON_ALL_UPDATE = (1u << 1) | (1u << 9) | (1u << 13) |
                                   (1u << 17) | (1u << 21) | (1u << 25);
static_assert(TCON_ALL_UPDATE == 0x2222202u, "manual-update bits of timers 0..5");

// Stopwatch and time-out clock: mclk / (mclk / 320000) / 32 = 10 kHz, so a
// tick is 100 us whatever the CPU clock.
constexpr uint32 STOPWATCH_PRESCALE_HZ = 320000u;
constexpr uint16 STOPWATCH_FULL = 0xFFFFu;

// Calibration: the loop is timed over this many iterations, in stopwatch
// ticks of 1e-4 s, so iterations per second = 1e6 / (T * 1e-4) = 1e10 / T.
constexpr uint32 CALIBRATION_LOOPS = 1000000u;
constexpr uint64 CALIBRATION_SCALE = 10000000000ull;

// ---------------------------------------------------------------------------

uint32 loop_s = 0;
uint32 loop_ms = 0;

// The one busy loop: every delay and the calibration run exactly this code,
// so the measured speed is the speed of every delay. The counter is volatile
// so that each iteration loads and stores it in memory and -O2 can neither
// remove the loop nor shorten it; noipa keeps the compiler from inlining or
// cloning it per caller, which could give a caller a different loop.
__attribute__((noipa)) static void busy_loop(uint32 n)
{
    volatile uint32 counter = n;
    while (counter != 0) {
        counter = counter - 1;
    }
}

// Program timer 3 for one one-shot run and start it: prescaler 1, MUX3 and
// count buffer, then manual update (loads the buffer into the counter) and
// start, the manual update withdrawn in the same write that starts it. Only
// timer 3's fields change; timer 2 shares the prescaler but no driver of
// this firmware runs it.
static inline void timer3_run(uint32 prescaler, uint32 mux, uint32 count)
{
    TCFG0 = (TCFG0 & ~TCFG0_PRESCALER1_MASK) |
            ((prescaler << TCFG0_PRESCALER1_SHIFT) & TCFG0_PRESCALER1_MASK);
    TCFG1 = (TCFG1 & ~TCFG1_MUX3_MASK) |
            ((mux << TCFG1_MUX3_SHIFT) & TCFG1_MUX3_MASK);
    TCNTB3 = count;
    TCON = (TCON & ~TCON_T3_MASK) | TCON_T3_UPDATE;
    TCON = (TCON & ~TCON_T3_MASK) | TCON_T3_START;
}

// Wait until the counter shows the loaded count, so that a caller reading
// TCNTO3 next never mistakes the not-yet-loaded 0 for "run out".
static inline void timer3_wait_loaded(void)
{
    while ((TCNTO3 & TCNTO_MASK) == 0) {
    }
}

// Prescaler 1 value for the 10 kHz stopwatch clock: (mclk / 320000) - 1,
// both steps modulo 256 as the 8-bit field takes them.
static inline uint32 stopwatch_prescaler(void)
{
    return (((mclk / STOPWATCH_PRESCALE_HZ) & 0xFFu) - 1u) & 0xFFu;
}

// Measure the busy loop on the stopwatch and derive loop_s and loop_ms.
static void sw_delay_init(void)
{
    timer3_start();
    busy_loop(CALIBRATION_LOOPS);
    const uint16 ticks = timer3_stop();

    // Fewer than three ticks (a million iterations in under 300 us) is
    // beyond this chip and means a broken measurement. Rather than divide by
    // zero, or let a quotient above 32 bits wrap into a small count that
    // would make every delay far too short, it gives the largest count.
    uint32 per_second = 0xFFFFFFFFu;
    if (ticks != 0) {
        const uint64 quotient = CALIBRATION_SCALE / ticks;
        if (quotient <= 0xFFFFFFFFull) {
            per_second = static_cast<uint32>(quotient);
        }
    }
    loop_s = per_second;
    loop_ms = loop_s / 1000u;
}

void timers_init(void)
{
    CLKCON |= CLKCON_GPIO | CLKCON_BDMA | CLKCON_TIMER;

    PCONE = (PCONE & ~PCONE_PE3_MASK) | PCONE_PE3_TOUT0;
    PUPE |= PUPE_PE3_OFF;

    TCFG0 = 0;
    TCFG1 = 0;

    TCNTB0 = 0;
    TCMPB0 = 0;
    TCNTB1 = 0;
    TCMPB1 = 0;
    TCNTB2 = 0;
    TCMPB2 = 0;
    TCNTB3 = 0;
    TCMPB3 = 0;
    TCNTB4 = 0;
    TCMPB4 = 0;
    TCNTB5 = 0;

    // Load the zero buffers into all six counters at once, then withdraw the
    // manual updates: a timer cannot run while its update bit is set. This
    // also leaves every timer stopped, without auto-reload, inverter or
    // dead zone.
    TCON = TCON_ALL_UPDATE;
    TCON = 0;

    sw_delay_init();
}

void sw_delay_ms(uint16 n)
{
    busy_loop(n * loop_ms);
}

void sw_delay_s(uint16 n)
{
    busy_loop(n * loop_s);
}

void timer3_start(void)
{
    timer3_run(stopwatch_prescaler(), MUX_DIV32, STOPWATCH_FULL);
    timer3_wait_loaded();
}

uint16 timer3_stop(void)
{
    TCON &= ~TCON_T3_START;
    return static_cast<uint16>(STOPWATCH_FULL - (TCNTO3 & TCNTO_MASK));
}

void timer3_delay_ms(uint16 n)
{
    for (uint16 pass = 0; pass < n; ++pass) {
        // Undivided prescaler and 1/2 divider: mclk / 2 ticks, 1 ms each pass.
        timer3_run(0u, MUX_DIV2, (mclk / 2000u) & 0xFFFFu);
        timer3_wait_loaded();
        while ((TCNTO3 & TCNTO_MASK) != 0) {
        }
    }
}

void timer3_delay_s(uint16 n)
{
    for (uint16 pass = 0; pass < n; ++pass) {
        // Divide by 64 and by 32: mclk / 2048 ticks, 1 s each pass.
        timer3_run(0x3Fu, MUX_DIV32, (mclk >> 11) & 0xFFFFu);
        timer3_wait_loaded();
        while ((TCNTO3 & TCNTO_MASK) != 0) {
        }
    }
}

void timer3_start_timeout(uint16 n)
{
    timer3_run(stopwatch_prescaler(), MUX_DIV32, n);
    // A count of 0 never shows as loaded; that time-out is simply over, and
    // waiting for the load would hang.
    if (n != 0) {
        timer3_wait_loaded();
    }
}

uint16 timer3_timeout(void)
{
    return ((TCNTO3 & TCNTO_MASK) == 0) ? TRUE : FALSE;
}
