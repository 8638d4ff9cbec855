// sound: a tone played and a recording made through the codec, both ways
// the IIS driver moves samples: first by the processor (polling), then by
// the bridge DMA while the processor is free. Each recording's loudest
// sample says whether it heard something.
//
// What it shows:
//  - the order of the audio set-up: the codec over L3 (uda1341ts_init), then
//    the interface (iis_init) in the mode wanted; iis_init again switches
//    the mode;
//  - samples as the interface takes them: 16-bit signed, left then right,
//    15 625 frames a second at 64 MHz;
//  - polling calls that return when the samples have passed, and DMA calls
//    that start a transfer and return (iis_statuswav says when it is over;
//    a looping one runs until iis_pausewav).
//
// In the simulator the codec's input is a test tone unless told otherwise
// (--audio-in FILE.wav, or the web board's input menu); --audio-out
// FILE.wav keeps what it played.
//   build/bin/zorl-sim --headless --until exit --audio-out sound.wav build/examples/sound.elf
#include "iis.h"
#include "system.h"
#include "timers.h"
#include "uart.h"
#include "uda1341ts.h"

constexpr uint32 FRAME_RATE = 15625;   // frames per second at 64 MHz
constexpr uint32 FRAME_BYTES = 4;      // a left and a right sample

// One period of a sine, 32 frames (about 488 Hz), amplitude 8000 of 32767:
// round(8000 * sin(2 pi n / 32)). Written out, because the program has no
// maths library.
static int16 tone[2 * 32] = {};
constexpr int16 SINE[32] = {
    0,     1561,  3061,  4445,  5657,  6652,  7391,  7846,
    8000,  7846,  7391,  6652,  5657,  4445,  3061,  1561,
    0,     -1561, -3061, -4445, -5657, -6652, -7391, -7846,
    -8000, -7846, -7391, -6652, -5657, -4445, -3061, -1561,
};

// A quarter of a second of recording. In .bss, so the image does not carry
// it: the loader clears it.
constexpr uint32 RECORD_FRAMES = FRAME_RATE / 4;
static int16 recording[2 * RECORD_FRAMES];

// The loudest sample of the recording, as a magnitude.
static uint32 peak()
{
    uint32 loudest = 0;
    for (uint32 i = 0; i < 2 * RECORD_FRAMES; ++i) {
        const int32 s = recording[i];
        const uint32 m = static_cast<uint32>(s < 0 ? -s : s);
        if (m > loudest)
            loudest = m;
    }
    return loudest;
}

static void report(const char *how)
{
    const uint32 p = peak();
    uart0_puts(how);
    uart0_puts(": recorded, peak ");
    uart0_putint(static_cast<int32>(p));
    // Below 1% of full scale is taken for silence.
    uart0_puts(p > 327 ? " (a sound)\n" : " (silence)\n");
}

int main()
{
    sys_init();
    timers_init();      // for sw_delay_ms
    uda1341ts_init();   // the codec first: clock, format, both converters on
    uda1341ts_setvol(VOL_MED);

    // The tone buffer: the same sample to both channels.
    for (uint32 n = 0; n < 32; ++n) {
        tone[2 * n] = SINE[n];
        tone[2 * n + 1] = SINE[n];
    }

    // --- polling: the processor feeds and drains the FIFOs itself ---------
    iis_init(IIS_POLLING);
    uart0_puts("polling: playing\n");
    for (uint32 period = 0; period < FRAME_RATE / 2 / 32; ++period)   // half a second
        for (uint32 n = 0; n < 32; ++n)
            iis_putSample(tone[2 * n], tone[2 * n + 1]);
    uart0_puts("polling: recording\n");
    iis_recwav(recording, sizeof recording);   // returns when it is full
    report("polling");

    // --- DMA: bridge DMA channel 0 moves the samples ----------------------
    iis_init(IIS_DMA);
    uart0_puts("dma: playing\n");
    // One period, looped by the channel until the pause: 128 bytes of
    // buffer for as long a tone as wanted.
    iis_playwav(tone, sizeof tone, 1);
    sw_delay_ms(500);   // the processor is free meanwhile
    iis_pausewav();
    uart0_puts("dma: recording\n");
    iis_recwav(recording, sizeof recording);
    while (iis_statuswav()) {   // the transfer's end handler clears it
    }
    report("dma");

    uart0_puts("sound: done\n");
    uart0_flush();
    return 0;
}
