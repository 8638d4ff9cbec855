// @NAME@: a program for the S3CEV40 board on Zorl's drivers. It says hello
// on serial port 0 and blinks the left LED three times.
//
// docs/programs.md in Zorl's tree lists the drivers' calls and what the
// start-up does; its examples/ folder has a program for each part of the
// board (timer interrupts, serial input, the LCD, keys, sound).
#include "leds.h"
#include "system.h"
#include "timers.h"
#include "uart.h"

int main()
{
    sys_init();      // first: the chip at 64 MHz, the handler slots, serial port 0
    leds_init();
    timers_init();   // before any sw_delay_ms: it measures the delay loop

    uart0_puts("@NAME@: hello\n");
    for (int i = 0; i < 3; ++i) {
        led_on(LEFT_LED);
        sw_delay_ms(250);
        led_off(LEFT_LED);
        sw_delay_ms(250);
    }
    uart0_puts("@NAME@: done\n");
    uart0_flush();   // the last bytes out of the port before main returns
    return 0;
}
