// blink: the two LEDs blink in turn, driven by a timer interrupt, and the
// serial port counts the ticks.
//
// What it shows:
//  - the start-up every program does: sys_init, then the drivers it uses;
//  - a periodic interrupt of your own: PWM timer 0 in auto-reload mode,
//    its handler stored in the timer's handler slot, the source unmasked;
//  - a handler that acknowledges its source (I_ISPC) and shares a counter
//    with the main flow;
//  - waiting in IDLE mode for the next interrupt, without a race.
//
// Timer 3 belongs to the timers driver (delays, stopwatch); timers 0, 1, 2,
// 4 and 5 are free for programs. Run it:
//   build/bin/zorl-sim build/examples/blink.elf          the LEDs on the web board
//   build/bin/zorl-sim --headless --until exit build/examples/blink.elf
#include "leds.h"
#include "s3c44b0x.h"
#include "s3cev40.h"
#include "system.h"
#include "timers.h"
#include "uart.h"

// Ticks per second, and how many the program waits for before it ends.
constexpr uint32 TICK_HZ = 2;
constexpr uint32 TICKS = 6;

// Timer 0's clock: MCLK / (prescaler + 1) / divider. At 64 MHz a prescaler
// of 250 and the 1/16 divider give 16 kHz, so a period of 0.5 s is 8000
// counts, well inside the 16-bit count buffer.
constexpr uint32 PRESCALE = 250;
constexpr uint32 DIVIDER = 16;

// Counted by the handler, read by main: volatile, so that every read in
// main's loop really loads it.
static volatile uint32 ticks = 0;

// Timer 0's handler. The boot ROM's vector for the source jumps here
// through the handler slot pISR_TIMER0; the "IRQ" attribute makes the
// compiler save what it uses and return from the interrupt properly.
static void __attribute__((interrupt("IRQ"))) isr_tick()
{
    led_toggle(LEFT_LED | RIGHT_LED);   // one was lit: now the other is
    ticks = ticks + 1;
    I_ISPC = BIT_TIMER0;                // acknowledge: write the source's bit alone
}

// Timer 0 counting `hz` periods a second, reloading itself at each end.
static void start_timer0(uint32 hz)
{
    TCFG0 = (TCFG0 & ~TCFG0_PRESCALER0_MASK) | ((PRESCALE - 1) << TCFG0_PRESCALER0_SHIFT);
    TCFG1 = (TCFG1 & ~TCFG1_MUX_MASK(0)) | TCFG1_MUX_DIV16(0);
    TCNTB0 = mclk / PRESCALE / DIVIDER / hz;
    TCMPB0 = 0;
    // The manual update loads the count buffer into the counter; it must be
    // withdrawn when the timer starts. Timer 3's bits (the timers driver's)
    // are kept as they are.
    TCON = (TCON & ~TCON_TIMER_MASK(0)) | TCON_UPDATE(0) | TCON_RELOAD(0);
    TCON = (TCON & ~TCON_TIMER_MASK(0)) | TCON_START(0) | TCON_RELOAD(0);
}

// Sleeps until the handler has counted past `seen`. IRQs are disabled
// while the count is compared and the core goes to IDLE: otherwise a tick
// coming between the two would leave the core asleep for a whole period.
// IDLE ends on a pending request even with IRQs disabled, and the handler
// runs as soon as they are enabled again.
static void wait_for_tick(uint32 seen)
{
    SET_IRQFLAG(1);
    while (ticks == seen) {
        sleep();
        SET_IRQFLAG(0);   // the handler runs here
        SET_IRQFLAG(1);
    }
    SET_IRQFLAG(0);
}

int main()
{
    sys_init();      // the chip at 64 MHz, every handler slot a dummy, serial port 0, banner
    leds_init();
    timers_init();   // the timers' clock on and every timer reset
    uart0_puts("blink: timer 0 interrupts twice a second\n");

    led_on(LEFT_LED);
    start_timer0(TICK_HZ);
    // Handler first, then drop a request left from before, then unmask the
    // source and the global mask bit: no request can reach a half-installed
    // handler.
    pISR_TIMER0 = reinterpret_cast<uint32>(isr_tick);
    I_ISPC = BIT_TIMER0;
    INTMSK &= ~(BIT_GLOBAL | BIT_TIMER0);

    uint32 shown = 0;
    while (shown < TICKS) {
        wait_for_tick(shown);
        // If main fell behind, every tick is still counted out.
        while (shown < ticks) {
            shown = shown + 1;
            uart0_puts("tick ");
            uart0_putint(static_cast<int32>(shown));
            // The left LED was lit first, so odd ticks light the right one.
            uart0_puts(shown % 2 ? ": right\n" : ": left\n");
        }
    }

    // Undo it in the reverse order: mask, stop, put the dummy handler back.
    INTMSK |= BIT_TIMER0;
    TCON &= ~TCON_START(0);
    pISR_TIMER0 = reinterpret_cast<uint32>(isr_TIMER0_dummy);
    led_off(LEFT_LED | RIGHT_LED);
    uart0_puts("blink: done\n");
    uart0_flush();   // the last line out of the FIFO before main returns
    return 0;
}
