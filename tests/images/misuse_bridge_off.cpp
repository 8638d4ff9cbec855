// A mistaken program: the peripheral bridge's clock (CLKCON bit 7) turned
// off with the other unused clocks, then a character sent on UART0.
#include "guest.h"

int main()
{
    guest::stop_watchdog();
    CLKCON = CLKCON_UART0 | CLKCON_GPIO;  // without CLKCON_BDMA
    UTXH0 = 'A';
    return 0;
}
