// A correct program that scrolls a picture taller than the panel: once a
// frame it moves the frame's start one line down a 320 x 480 buffer,
// writing LCDSADDR1 and then LCDSADDR2 (their values disagree for the
// moment between the two writes; the controller takes them as the next
// frame starts). It stops after 60 frames, returning from main.
#include "guest.h"

namespace {

constexpr uint32 LINE_BYTES = 320 / 2, LINES = 480;
alignas(4) uint8 picture[LINE_BYTES * LINES];

uint32 linecnt() { return (LCDCON1 & LCDCON1_LINECNT_MASK) >> LCDCON1_LINECNT_SHIFT; }

void show_from(uint32 line)
{
    const uint32 start = reinterpret_cast<uint32>(picture) + line * LINE_BYTES;
    const uint32 end = start + LINE_BYTES * 240;
    LCDSADDR1 = LCDSADDR1_MODESEL_16GREY | ((start >> 22) << LCDSADDR1_LCDBANK_SHIFT) |
                ((start & 0x3fffff) >> 1);
    LCDSADDR2 = (end & 0x3fffff) >> 1;
}

}  // namespace

int main()
{
    guest::stop_watchdog();
    for (uint32 i = 0; i < sizeof picture; ++i)
        picture[i] = uint8(i / LINE_BYTES);  // a band per line
    PCOND = 0xaaaa;                           // PD0..PD7: the LCD's pins
    LCDCON2 = (239u << LCDCON2_LINEVAL_SHIFT) | (79u << LCDCON2_HOZVAL_SHIFT);
    LCDSADDR3 = LINE_BYTES / 2;               // PAGEWIDTH, no OFFSIZE
    show_from(0);
    // 4-bit single scan, VCLK = 8 MHz / (2 x 2): about 100 frames a second.
    LCDCON1 = (2u << LCDCON1_CLKVAL_SHIFT) | LCDCON1_DISMODE_4BIT_SINGLE | LCDCON1_ENVID;
    for (uint32 frame = 1; frame <= 60; ++frame) {
        while (linecnt() != 0) {
        }                                     // the last line of a frame
        while (linecnt() == 0) {
        }                                     // the next frame has started
        show_from(frame % 240);
    }
    return 0;
}
