// A mistaken program: timer 0's handler acknowledges timer 1 in I_ISPC.
#include "guest.h"

static volatile uint32 ticks;

__attribute__((interrupt("IRQ"))) static void isr_timer0()
{
    ticks = ticks + 1;
    I_ISPC = BIT_TIMER1;  // should be BIT_TIMER0
}

int main()
{
    guest::stop_watchdog();
    guest::timer0_every(4000, isr_timer0);
    guest::irqs_on();
    for (;;) {
    }
}
