// A mistaken program: timer 0's handler never acknowledges its source.
#include "guest.h"

static volatile uint32 ticks;

__attribute__((interrupt("IRQ"))) static void isr_timer0()
{
    ticks = ticks + 1;  // and no I_ISPC = BIT_TIMER0
}

int main()
{
    guest::stop_watchdog();
    guest::timer0_every(4000, isr_timer0);
    guest::irqs_on();
    for (;;) {
    }
}
