// A mistaken program: the left push button's pin (PG6) read as an input
// with its pull-up turned off, so that nothing holds it high while the
// button is up.
#include "guest.h"

int main()
{
    guest::stop_watchdog();
    PCONG = 0;              // every pin of port G an input
    PUPG = PUPG_PG(6);      // PG6's pull-up off (should stay on)
    while (PDATG & PDATG_PG(6)) {
    }                        // "pressed" at once: the pin floats
    return 0;
}
