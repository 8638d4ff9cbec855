// Nothing is wrong in this program's source: the firmware's build compiles
// or links it wrongly on purpose (another address, another processor, Thumb
// state), and the simulator must refuse each image with its reason.
int main()
{
    *reinterpret_cast<volatile unsigned *>(0x01d30000) = 0;  // WTCON: watchdog off
    return 0;
}
