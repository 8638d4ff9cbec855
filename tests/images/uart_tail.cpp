// A program that prints a last line and returns at once: the line is still
// in serial port 0's transmit FIFO when main returns, and reaches the
// terminal all the same, as on the board.

#include "system.h"
#include "uart.h"

int main()
{
    sys_init();
    uart0_puts("blink: start\n");
    uart0_puts("blink: done\n");
    return 0;
}
