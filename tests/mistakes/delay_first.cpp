// A program that waits before it has set the timers up, the usual first
// mistake: sw_delay_ms and sw_delay_s count a loop that timers_init has not
// measured yet, so they return at once (on the board too). The simulator
// warns once, charged to the first call.
#include "system.h"
#include "timers.h"
#include "uart.h"

int main()
{
    sys_init();
    uart0_puts("mistake: waiting before timers_init\n");
    sw_delay_ms(500);
    sw_delay_s(1);
    timers_init();
    sw_delay_ms(10);   // measured now: no warning
    uart0_puts("mistake: done\n");
    uart0_flush();
    return 0;
}
