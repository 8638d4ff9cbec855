// A PWM output: timer 0 in auto-reload drives TOUT0 on PE3 with a period
// of 400 ticks of 4 MHz (100 us), high for the last 100 of them (the count
// at or below TCMPB0 = 99), at the 8 MHz the chip starts with. The
// simulator's tests read the pin back from a VCD file.

#include "s3c44b0x.h"

int main()
{
    WTCON = 0;
    PCONE = (PCONE & ~PCONE_PE_MASK(3)) | PCONE_PE3_TOUT0;
    TCFG0 = 0;  // prescaler 0: 8 MHz / 1 / 2 = 4 MHz
    TCFG1 = 0;
    TCNTB0 = 399;
    TCMPB0 = 99;
    TCON = TCON_UPDATE(0) | TCON_RELOAD(0);
    TCON = TCON_START(0) | TCON_RELOAD(0);
    for (;;) {
    }
}
