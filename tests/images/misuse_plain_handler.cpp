// A mistaken program: timer 0's handler is built as a plain function,
// without the interrupt attribute.
#include "guest.h"

static volatile uint32 ticks;

static void isr_timer0()  // no __attribute__((interrupt("IRQ")))
{
    ticks = ticks + 1;
    I_ISPC = BIT_TIMER0;
}

int main()
{
    guest::stop_watchdog();
    guest::timer0_every(4000, isr_timer0);
    guest::irqs_on();
    for (;;) {
    }
}
