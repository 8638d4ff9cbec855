// A program whose `font` symbol points far outside the image, near the top
// of the address space: the screen reader must refuse to read the screen's
// text with it (it would read open bus as blank glyphs), not read past the
// end of memory.

typedef unsigned int uint32;

asm(".global font\n"
    ".set font, 0xfffff800\n");

int main()
{
    *reinterpret_cast<volatile uint32 *>(0x01d30000) = 0;  // WTCON: watchdog off
    for (;;) {
    }
}
