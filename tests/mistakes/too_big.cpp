// A program whose buffer does not fit below the loader's area: linked at
// 0x0c100000 by hand, without the link map that would have refused it, so
// its zero-filled buffer reaches into the media, the stacks and the handler
// slots. The simulator must refuse the image.
static char buffer[2 * 1024 * 1024];

int main()
{
    *reinterpret_cast<volatile unsigned *>(0x01d30000) = 0;  // WTCON: watchdog off
    buffer[0] = 1;
    return buffer[sizeof buffer - 1];
}
