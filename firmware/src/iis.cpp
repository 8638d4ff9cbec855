#include "iis.h"

#include "common_types.h"
#include "dma.h"
#include "s3c44b0x.h"

// ---------------------------------------------------------------------------
// Register fields used here.

// CLKCON: clocks of the IIS, GPIO and BDMA blocks.
constexpr uint32 CLKCON_IIS = 1u << 14;
constexpr uint32 CLKCON_GPIO = 1u << 10;
constexpr uint32 CLKCON_BDMA = 1u << 7;

// PCONC: PC0..PC3 (IISLRCK, IISDO, IISDI, IISCLK) to their function 11.
constexpr uint32 PCONC_IIS_PINS = 0xFFu;
// PUPC bits 3:0: pull-ups of PC0..PC3 (a 1 disables). Only the data input
// PC2 keeps its pull-up, so it never floats while nothing drives it.
constexpr uint32 PUPC_IIS_MASK = 0xFu;
constexpr uint32 PUPC_IIS = (1u << 0) | (1u << 1) | (1u << 3);
// PCONE bits 17:16: PE8 to function 10, the codec master clock output.
constexpr uint32 PCONE_PE8_MASK = 3u << 16;
constexpr uint32 PCONE_PE8_CODECLK = 2u << 16;
// PUPE bit 8: pull-up off on the driven CODECLK pin.
constexpr uint32 PUPE_PE8_OFF = 1u << 8;

// IISPSR: prescalers A (bits 7:4) and B (bits 3:0), code 7 = divide by 16:
// 64 MHz / 16 = 4 MHz codec clock, 4 MHz / 256 = 15 625 frames per second.
constexpr uint32 IISPSR_DIV16 = (7u << 4) | 7u;

// IISCON.
constexpr uint32 IISCON_START = 1u << 0;
constexpr uint32 IISCON_PRESCALER = 1u << 1;
constexpr uint32 IISCON_RX_DMA = 1u << 4;
constexpr uint32 IISCON_TX_DMA = 1u << 5;
constexpr uint32 IISCON_RX_READY = 1u << 6;  // 0: receive FIFO full
constexpr uint32 IISCON_TX_READY = 1u << 7;  // 0: transmit FIFO empty

// IISMOD: master, left channel while IISLRCK is low, IIS format, 16 bits
// per channel, CODECLK = 256 fs, bit clock = 32 fs (two 16-bit slots per
// frame), no transfer direction yet.
constexpr uint32 IISMOD_16BIT = 1u << 3;
constexpr uint32 IISMOD_SCLK_32FS = 1u << 0;
constexpr uint32 IISMOD_BASE = IISMOD_16BIT | IISMOD_SCLK_32FS;
constexpr uint32 IISMOD_DIR_MASK = 3u << 6;
constexpr uint32 IISMOD_RX = 1u << 6;
constexpr uint32 IISMOD_TX = 2u << 6;

// IISFCON.
constexpr uint32 IISFCON_RX_EN = 1u << 8;
constexpr uint32 IISFCON_TX_EN = 1u << 9;
constexpr uint32 IISFCON_RX_DMA = 1u << 10;
constexpr uint32 IISFCON_TX_DMA = 1u << 11;

// BDISRC0 / BDIDES0 attribute bits.
constexpr uint32 BDI_ADDR_MASK = 0x0FFFFFFFu;
constexpr uint32 BDISRC_HALFWORD = 1u << 30;  // unit: 16 bits
constexpr uint32 BDI_ADDR_INC = 1u << 28;     // address increments
constexpr uint32 BDI_ADDR_FIXED = 3u << 28;   // address stays
constexpr uint32 BDIDES_MEM_TO_IO = 1u << 30;
constexpr uint32 BDIDES_IO_TO_MEM = 2u << 30;

// BDICNT0: request source IIS, transfer mode 01, interrupt at terminal
// count or none, auto-reload, channel enable, byte count in bits 19:0.
constexpr uint32 BDICNT_SRC_IIS = 1u << 30;
constexpr uint32 BDICNT_MODE = 1u << 26;
constexpr uint32 BDICNT_INT_TC = 3u << 22;
constexpr uint32 BDICNT_RELOAD = 1u << 21;
constexpr uint32 BDICNT_ENABLE = 1u << 20;
constexpr uint32 BDICNT_COUNT_MAX = 0xFFFFFu;

constexpr uint32 BDICNT_ONESHOT =
    BDICNT_SRC_IIS | BDICNT_MODE | BDICNT_INT_TC | BDICNT_ENABLE;
constexpr uint32 BDICNT_LOOP =
    BDICNT_SRC_IIS | BDICNT_MODE | BDICNT_RELOAD | BDICNT_ENABLE;

constexpr uint32 FRAME_BYTES = 4;

static_assert(CLKCON_IIS + CLKCON_GPIO + CLKCON_BDMA == 0x4480);
static_assert(PUPC_IIS == 0xB);
static_assert(PCONE_PE8_CODECLK == 0x20000);
static_assert(IISPSR_DIV16 == 0x77);
static_assert(IISMOD_BASE == 0x009);
static_assert((IISMOD_RX | IISMOD_TX) == 0xC0);
static_assert((IISFCON_TX_EN | IISFCON_RX_EN) == 0x300);
static_assert((IISFCON_TX_DMA | IISFCON_TX_EN) == 0xA00);
static_assert((IISFCON_RX_DMA | IISFCON_RX_EN) == 0x500);
static_assert((IISCON_PRESCALER | IISCON_START) == 0x03);
static_assert((IISCON_TX_DMA | IISCON_PRESCALER | IISCON_START) == 0x23);
static_assert((IISCON_RX_DMA | IISCON_PRESCALER | IISCON_START) == 0x13);
static_assert((BDISRC_HALFWORD | BDI_ADDR_INC) == 0x50000000);
static_assert((BDIDES_MEM_TO_IO | BDI_ADDR_FIXED) == 0x70000000);
static_assert((BDIDES_IO_TO_MEM | BDI_ADDR_INC) == 0x90000000);
static_assert(BDICNT_ONESHOT == 0x44D00000);
static_assert(BDICNT_LOOP == 0x44300000);

// ---------------------------------------------------------------------------
// Driver state.

// Mode of the last iis_init; play and record act only for IIS_DMA and
// IIS_POLLING.
static uint8 iomode;
// 1 while a DMA transfer runs. Written by the main flow and by isr_bdma0,
// and waited on by the main flow, hence volatile.
static volatile uint8 flag;

// The FIFO register as the DMA channel's fixed end of a transfer.
constexpr uint32 BDI_IISFIF = IISFIF_ADDR & BDI_ADDR_MASK;
static_assert((BDI_IISFIF | BDIDES_MEM_TO_IO | BDI_ADDR_FIXED) == 0x71D18010);
static_assert((BDI_IISFIF | BDISRC_HALFWORD | BDI_ADDR_FIXED) == 0x71D18010);

// Bytes the DMA channel may move for a clip of `length` bytes: whole
// frames only, so the next clip starts on a left sample, and never more
// than the 20-bit count can hold.
static inline uint32 dma_count(uint32 length)
{
    if (length > BDICNT_COUNT_MAX)
        length = BDICNT_COUNT_MAX;
    return length & ~(FRAME_BYTES - 1);
}

// ---------------------------------------------------------------------------

void iis_init(uint8 mode)
{
    CLKCON |= CLKCON_IIS | CLKCON_GPIO | CLKCON_BDMA;
    PCONC |= PCONC_IIS_PINS;
    PUPC = (PUPC & ~PUPC_IIS_MASK) | PUPC_IIS;
    PCONE = (PCONE & ~PCONE_PE8_MASK) | PCONE_PE8_CODECLK;
    PUPE |= PUPE_PE8_OFF;
    IISPSR = IISPSR_DIV16;
    IISMOD = IISMOD_BASE;

    if (mode == IIS_DMA) {
        IISFCON = 0;
        IISCON = 0;
        bdma0_init();
        bdma0_open(isr_bdma0);
        flag = 0;
    } else if (mode == IIS_POLLING) {
        IISMOD |= IISMOD_TX | IISMOD_RX;
        IISFCON = IISFCON_TX_EN | IISFCON_RX_EN;
        IISCON = IISCON_PRESCALER | IISCON_START;
    }

    iomode = mode;
}

void iis_putSample(int16 ch0, int16 ch1)
{
    // A 32-bit write of the sign-extended sample; the FIFO keeps the low
    // half-word.
    while (IISCON & IISCON_TX_READY) {
    }
    IISFIF = static_cast<uint32>(static_cast<int32>(ch0));
    while (IISCON & IISCON_TX_READY) {
    }
    IISFIF = static_cast<uint32>(static_cast<int32>(ch1));
}

void iis_getSample(int16 *ch0, int16 *ch1)
{
    while (IISCON & IISCON_RX_READY) {
    }
    *ch0 = static_cast<int16>(IISFIF);
    while (IISCON & IISCON_RX_READY) {
    }
    *ch1 = static_cast<int16>(IISFIF);
}

// Start a DMA transfer; `count_word` holds the byte count from dma_count
// and the channel's control bits. Marks the interface running before it is started: the completion
// interrupt can only follow the start, so it always has the last word on
// `flag`.
static void dma_start(uint32 src, uint32 des, uint32 count_word,
                      uint32 direction, uint32 fcon, uint32 con)
{
    BDISRC0 = src;
    BDIDES0 = des;
    BDCON0 = 0;
    BDICNT0 = count_word;
    IISMOD = (IISMOD & ~IISMOD_DIR_MASK) | direction;
    IISFCON = fcon;
    flag = 1;
    IISCON = con;
}

void iis_playwav(int16 *buffer, uint32 length, uint8 loop)
{
    if (iomode == IIS_DMA) {
        while (flag != 0) {
        }
        const uint32 count = dma_count(length);
        if (count == 0)
            return;
        dma_start(
            (reinterpret_cast<uint32>(buffer) & BDI_ADDR_MASK) |
                BDISRC_HALFWORD | BDI_ADDR_INC,
            BDI_IISFIF | BDIDES_MEM_TO_IO | BDI_ADDR_FIXED,
            count | (loop ? BDICNT_LOOP : BDICNT_ONESHOT), IISMOD_TX,
            IISFCON_TX_DMA | IISFCON_TX_EN,
            IISCON_TX_DMA | IISCON_PRESCALER | IISCON_START);
    } else if (iomode == IIS_POLLING) {
        const uint32 samples = length >> 1;
        uint32 i = 0;
        while (i + 1 < samples) {
            const int16 left = buffer[i];
            const int16 right = buffer[i + 1];
            i += 2;
            iis_putSample(left, right);
        }
        // A lone last sample goes out with a silent right partner.
        if (i < samples)
            iis_putSample(buffer[i], 0);
    }
}

void iis_recwav(int16 *buffer, uint32 length)
{
    if (iomode == IIS_DMA) {
        while (flag != 0) {
        }
        const uint32 count = dma_count(length);
        if (count == 0)
            return;
        dma_start(
            BDI_IISFIF | BDISRC_HALFWORD | BDI_ADDR_FIXED,
            (reinterpret_cast<uint32>(buffer) & BDI_ADDR_MASK) |
                BDIDES_IO_TO_MEM | BDI_ADDR_INC,
            count | BDICNT_ONESHOT, IISMOD_RX,
            IISFCON_RX_DMA | IISFCON_RX_EN,
            IISCON_RX_DMA | IISCON_PRESCALER | IISCON_START);
    } else if (iomode == IIS_POLLING) {
        const uint32 samples = length >> 1;
        uint32 i = 0;
        while (i + 1 < samples) {
            iis_getSample(&buffer[i], &buffer[i + 1]);
            i += 2;
        }
        // A lone last slot takes the left sample of one more frame; its
        // right sample is read and dropped to keep the channels in step.
        if (i < samples) {
            int16 discarded;
            iis_getSample(&buffer[i], &discarded);
        }
    }
}

void iis_pausewav(void)
{
    IISCON &= ~IISCON_START;
    flag = 0;
}

void iis_continuewav(void)
{
    // Running is marked before the start bit is set, for the same reason as
    // in dma_start: a transfer that was paused just short of its end may
    // complete at once, and its handler must be the one that writes last.
    flag = 1;
    IISCON |= IISCON_START;
}

uint8 iis_statuswav(void)
{
    return flag;
}

__attribute__((interrupt("IRQ"))) void isr_bdma0(void)
{
    IISCON &= ~IISCON_START;
    flag = 0;
    I_ISPC = BIT_BDMA0;
}
