// A mistaken program: it sets the PLL and gets on with its work, leaving
// the watchdog running as it does from power-on, reset enabled.
#include "guest.h"

int main()
{
    LOCKTIME = 0xfff;
    PLLCON = 0x38021;  // 64 MHz from the 8 MHz crystal
    for (;;) {
    }
}
