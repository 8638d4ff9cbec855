// A mistaken program: a buffer of 16-bit samples written to the IIS FIFO
// a word, two samples, at a time.
#include "guest.h"

alignas(4) static int16 samples[64];

int main()
{
    guest::stop_watchdog();
    for (uint32 i = 0; i < 64; ++i)
        samples[i] = int16(i * 100);
    PCONC = PCONC_PC0_IISLRCK | PCONC_PC1_IISDO | PCONC_PC2_IISDI | PCONC_PC3_IISCLK;
    PCONE = PCONE_PE8_CODECLK;
    IISPSR = 0x11;                                   // MCLK / 4
    IISMOD = IISMOD_MODE_TX | IISMOD_16BIT | IISMOD_SCLK_32FS;
    IISFCON = IISFCON_TX_FIFO_ENABLE;
    IISCON = IISCON_PRESCALER_ENABLE | IISCON_START;
    const uint32 *words = reinterpret_cast<const uint32 *>(static_cast<void *>(samples));
    for (uint32 i = 0; i < 32; ++i) {
        while ((IISFCON & IISFCON_TX_COUNT_MASK) >> IISFCON_TX_COUNT_SHIFT >= 8) {
        }
        IISFIF = words[i];  // two samples in one write: the FIFO keeps one
    }
    return 0;
}
