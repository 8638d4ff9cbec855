#include "timers.h"

#include "common_types.h"
#include "s3c44b0x.h"
#include "system.h"

// ---------------------------------------------------------------------------
// How this driver uses the timers.

// Timer 3's prescaler is prescaler 1, shared with timer 2; the field
// takes its value modulo 256.
constexpr uint32 PRESCALER_FIELD_MAX = TCFG0_PRESCALER1_MASK >> TCFG0_PRESCALER1_SHIFT;

// The manual-update bits of all six timers.
constexpr uint32 TCON_ALL_UPDATE = TCON_UPDATE(0) | TCON_UPDATE(1) | TCON_UPDATE(2) |
                                   TCON_UPDATE(3) | TCON_UPDATE(4) | TCON_UPDATE(5);
static_assert(TCON_TIMER_MASK(3) == 0xF0000u && TCON_START(3) == 0x10000u &&
              TCON_UPDATE(3) == 0x20000u);
static_assert(TCON_ALL_UPDATE == 0x2222202u, "manual-update bits of timers 0..5");
static_assert(PCONE_PE3_TOUT0 == 0x80u && TCFG1_MUX_DIV32(3) == 0x4000u);

// Stopwatch and time-out clock: mclk / (mclk / 320000) / 32 = 10 kHz, so a
// tick is 100 us whatever the CPU clock.
constexpr uint32 STOPWATCH_PRESCALE_HZ = 320000u;
constexpr uint16 STOPWATCH_FULL = TCNTB_COUNT_MASK;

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
// start, the manual update withdrawn in the same write that starts it (so
// inverter and auto-reload stay off, and the counter stops at 0 and stays
// there). `mux` is one of the TCFG1_MUX_*(3) values. Only timer 3's fields
// change; timer 2 shares the prescaler but no driver of this firmware runs
// it.
static inline void timer3_run(uint32 prescaler, uint32 mux, uint32 count)
{
    TCFG0 = (TCFG0 & ~TCFG0_PRESCALER1_MASK) |
            ((prescaler << TCFG0_PRESCALER1_SHIFT) & TCFG0_PRESCALER1_MASK);
    TCFG1 = (TCFG1 & ~TCFG1_MUX_MASK(3)) | mux;
    TCNTB3 = count;
    TCON = (TCON & ~TCON_TIMER_MASK(3)) | TCON_UPDATE(3);
    TCON = (TCON & ~TCON_TIMER_MASK(3)) | TCON_START(3);
}

// Wait until the counter shows the loaded count, so that a caller reading
// TCNTO3 next never mistakes the not-yet-loaded 0 for "run out".
static inline void timer3_wait_loaded(void)
{
    while ((TCNTO3 & TCNTO_COUNT_MASK) == 0) {
    }
}

// Prescaler 1 value for the 10 kHz stopwatch clock: (mclk / 320000) - 1,
// both steps modulo 256 as the 8-bit field takes them.
static inline uint32 stopwatch_prescaler(void)
{
    return (((mclk / STOPWATCH_PRESCALE_HZ) & PRESCALER_FIELD_MAX) - 1u) & PRESCALER_FIELD_MAX;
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
    CLKCON |= CLKCON_GPIO | CLKCON_BDMA | CLKCON_PWMTIMER;

    // PE3 as TOUT0, its pull-up off.
    PCONE = (PCONE & ~PCONE_PE_MASK(3)) | PCONE_PE3_TOUT0;
    PUPE |= PUPE_PE(3);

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
    timer3_run(stopwatch_prescaler(), TCFG1_MUX_DIV32(3), STOPWATCH_FULL);
    timer3_wait_loaded();
}

uint16 timer3_stop(void)
{
    TCON &= ~TCON_START(3);
    return static_cast<uint16>(STOPWATCH_FULL - (TCNTO3 & TCNTO_COUNT_MASK));
}

void timer3_delay_ms(uint16 n)
{
    for (uint16 pass = 0; pass < n; ++pass) {
        // Undivided prescaler and 1/2 divider: mclk / 2 ticks, 1 ms each pass.
        timer3_run(0u, TCFG1_MUX_DIV2(3), (mclk / 2000u) & TCNTB_COUNT_MASK);
        timer3_wait_loaded();
        while ((TCNTO3 & TCNTO_COUNT_MASK) != 0) {
        }
    }
}

void timer3_delay_s(uint16 n)
{
    for (uint16 pass = 0; pass < n; ++pass) {
        // Divide by 64 and by 32: mclk / 2048 ticks, 1 s each pass.
        timer3_run(64u - 1u, TCFG1_MUX_DIV32(3), (mclk >> 11) & TCNTB_COUNT_MASK);
        timer3_wait_loaded();
        while ((TCNTO3 & TCNTO_COUNT_MASK) != 0) {
        }
    }
}

void timer3_start_timeout(uint16 n)
{
    timer3_run(stopwatch_prescaler(), TCFG1_MUX_DIV32(3), n);
    // A count of 0 never shows as loaded; that time-out is simply over, and
    // waiting for the load would hang.
    if (n != 0) {
        timer3_wait_loaded();
    }
}

uint16 timer3_timeout(void)
{
    return ((TCNTO3 & TCNTO_COUNT_MASK) == 0) ? TRUE : FALSE;
}
