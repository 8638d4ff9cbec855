// A program that starts the watchdog with its reset enabled and spins
// without ever feeding it: the watchdog resets the chip, and the board,
// whose boot ROM does not reload the image, halts. The simulator's tests
// use it for a board that halts in the middle of a scenario.

typedef unsigned int uint32;

int main()
{
    // WTCON: enable (bit 5) with the reset output (bit 0), at the reset
    // clock's slowest rate the count runs out in a fraction of a second.
    *reinterpret_cast<volatile uint32 *>(0x01d30000) = 0x21;
    for (;;) {
    }
}
