// A mistaken program: 12 KB of locals in a handler whose stack is 8 KB.
#include "guest.h"

static volatile uint32 sum;

__attribute__((interrupt("IRQ"))) static void isr_timer0()
{
    volatile uint8 samples[12 * 1024];
    for (uint32 i = 0; i < sizeof samples; i += 64)
        samples[i] = uint8(i);
    sum = sum + samples[64];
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
