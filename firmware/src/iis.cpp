#include "iis.h"

#include "common_types.h"
#include "dma.h"
#include "s3c44b0x.h"

// ---------------------------------------------------------------------------
// How this driver sets the interface up.

// PC0..PC3 carry IISLRCK, IISDO, IISDI and IISCLK. Only the data input PC2
// keeps its pull-up, so it never floats while nothing drives it.
constexpr uint32 PCONC_IIS_PINS =
    PCONC_PC0_IISLRCK | PCONC_PC1_IISDO | PCONC_PC2_IISDI | PCONC_PC3_IISCLK;
constexpr uint32 PUPC_IIS_MASK = PUPC_PC(0) | PUPC_PC(1) | PUPC_PC(2) | PUPC_PC(3);
constexpr uint32 PUPC_IIS = PUPC_PC(0) | PUPC_PC(1) | PUPC_PC(3);

// Both prescalers divide by 16: 64 MHz / 16 = 4 MHz codec clock,
// 4 MHz / 256 = 15 625 frames per second.
constexpr uint32 IISPSR_DIV16 = IISPSR_A_DIV16 | IISPSR_B_DIV16;

// Master, left channel while IISLRCK is low, IIS format, 16 bits per
// channel, CODECLK = 256 fs, bit clock = 32 fs (two 16-bit slots per
// frame), no transfer direction yet.
constexpr uint32 IISMOD_BASE = IISMOD_16BIT | IISMOD_SCLK_32FS;

// Interface and prescaler running; a DMA transfer adds its direction's
// request enable.
constexpr uint32 IISCON_RUN = IISCON_PRESCALER_ENABLE | IISCON_START;

// Bridge DMA channel 0 paced by the IIS: one interrupt at the end of a
// one-shot clip, none for a looping one, which reloads itself.
constexpr uint32 BDICNT_ONESHOT =
    BDICNT_QSC_IIS | BDICNT_TMD_HANDSHAKE | BDICNT_INTS_TC | BDICNT_ENABLE;
constexpr uint32 BDICNT_LOOP =
    BDICNT_QSC_IIS | BDICNT_TMD_HANDSHAKE | BDICNT_INTS_NONE | BDICNT_AUTO_RELOAD |
    BDICNT_ENABLE;

constexpr uint32 FRAME_BYTES = 4;

static_assert((CLKCON_IIS | CLKCON_GPIO | CLKCON_BDMA) == 0x4480);
static_assert(PCONC_IIS_PINS == 0xFF && PUPC_IIS_MASK == 0xF && PUPC_IIS == 0xB);
static_assert(PCONE_PE8_CODECLK == 0x20000 && PCONE_PE_MASK(8) == 0x30000 && PUPE_PE(8) == 0x100);
static_assert(IISPSR_DIV16 == 0x77);
static_assert(IISMOD_BASE == 0x009);
static_assert(IISMOD_MODE_TXRX == 0xC0 && IISMOD_MODE_MASK == 0xC0);
static_assert((IISFCON_TX_FIFO_ENABLE | IISFCON_RX_FIFO_ENABLE) == 0x300);
static_assert((IISFCON_TX_DMA | IISFCON_TX_FIFO_ENABLE) == 0xA00);
static_assert((IISFCON_RX_DMA | IISFCON_RX_FIFO_ENABLE) == 0x500);
static_assert(IISCON_RUN == 0x03);
static_assert((IISCON_TX_DMA_ENABLE | IISCON_RUN) == 0x23);
static_assert((IISCON_RX_DMA_ENABLE | IISCON_RUN) == 0x13);
static_assert((BDISRC_DST_HALFWORD | BDISRC_DAL_INC) == 0x50000000);
static_assert((BDIDES_TDM_M2IO | BDIDES_DAS_FIXED) == 0x70000000);
static_assert((BDIDES_TDM_IO2M | BDIDES_DAS_INC) == 0x90000000);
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
// 1 from a DMA start until isr_bdma0 ends that transfer: the channel holds
// a transfer that a pause can leave unfinished and iis_continuewav resume.
// Nothing else may be continued, since only isr_bdma0 clears `flag` again.
static volatile uint8 transfer;

// The FIFO register as the DMA channel's fixed end of a transfer.
constexpr uint32 BDISRC_IISFIF = (IISFIF_ADDR & BDISRC_ADDR_MASK) | BDISRC_DST_HALFWORD |
                                 BDISRC_DAL_FIXED;
constexpr uint32 BDIDES_IISFIF = (IISFIF_ADDR & BDIDES_ADDR_MASK) | BDIDES_TDM_M2IO |
                                 BDIDES_DAS_FIXED;
static_assert(BDIDES_IISFIF == 0x71D18010);
static_assert(BDISRC_IISFIF == 0x71D18010);

// Bytes the DMA channel may move for a clip of `length` bytes: whole
// frames only, so the next clip starts on a left sample, and never more
// than the 20-bit count can hold.
static inline uint32 dma_count(uint32 length)
{
    if (length > BDICNT_COUNT_MASK)
        length = BDICNT_COUNT_MASK;
    return length & ~(FRAME_BYTES - 1);
}

// ---------------------------------------------------------------------------

void iis_init(uint8 mode)
{
    CLKCON |= CLKCON_IIS | CLKCON_GPIO | CLKCON_BDMA;
    PCONC |= PCONC_IIS_PINS;
    PUPC = (PUPC & ~PUPC_IIS_MASK) | PUPC_IIS;
    // PE8 drives the codec's master clock; a driven pin needs no pull-up.
    PCONE = (PCONE & ~PCONE_PE_MASK(8)) | PCONE_PE8_CODECLK;
    PUPE |= PUPE_PE(8);
    IISPSR = IISPSR_DIV16;
    IISMOD = IISMOD_BASE;

    if (mode == IIS_DMA) {
        IISFCON = 0;
        IISCON = 0;
        bdma0_init();
        bdma0_open(isr_bdma0);
        flag = 0;
        transfer = 0;
    } else if (mode == IIS_POLLING) {
        IISMOD |= IISMOD_MODE_TXRX;
        IISFCON = IISFCON_TX_FIFO_ENABLE | IISFCON_RX_FIFO_ENABLE;
        IISCON = IISCON_RUN;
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
// and the channel's control bits. Marks the interface running before it is
// started: the completion interrupt can only follow the start, so it always
// has the last word on `flag`.
static void dma_start(uint32 src, uint32 des, uint32 count_word,
                      uint32 direction, uint32 fcon, uint32 con)
{
    // Samples a pause left in the FIFOs belong to the transfer before; a
    // disabled FIFO loses its entries, so the new clip starts on its own
    // first sample, and as a left one.
    IISFCON = 0;
    BDISRC0 = src;
    BDIDES0 = des;
    BDCON0 = 0;
    BDICNT0 = count_word;
    IISMOD = (IISMOD & ~IISMOD_MODE_MASK) | direction;
    IISFCON = fcon;
    transfer = 1;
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
            (reinterpret_cast<uint32>(buffer) & BDISRC_ADDR_MASK) |
                BDISRC_DST_HALFWORD | BDISRC_DAL_INC,
            BDIDES_IISFIF,
            count | (loop ? BDICNT_LOOP : BDICNT_ONESHOT), IISMOD_MODE_TX,
            IISFCON_TX_DMA | IISFCON_TX_FIFO_ENABLE,
            IISCON_TX_DMA_ENABLE | IISCON_RUN);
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
            BDISRC_IISFIF,
            (reinterpret_cast<uint32>(buffer) & BDIDES_ADDR_MASK) |
                BDIDES_TDM_IO2M | BDIDES_DAS_INC,
            count | BDICNT_ONESHOT, IISMOD_MODE_RX,
            IISFCON_RX_DMA | IISFCON_RX_FIFO_ENABLE,
            IISCON_RX_DMA_ENABLE | IISCON_RUN);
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
    if (iomode == IIS_DMA) {
        // Only a transfer that a pause left unfinished goes on: with none,
        // no completion interrupt would ever clear `flag`, and the next
        // play or record call would wait for it for ever.
        if (transfer == 0 || flag != 0)
            return;
        // Running is marked before the start bit is set, for the same reason
        // as in dma_start: a transfer that was paused just short of its end
        // may complete at once, and its handler must be the one that writes
        // last.
        flag = 1;
    }
    // In polling mode a pause only stopped the interface; `flag` speaks of
    // DMA transfers and stays as it is.
    IISCON |= IISCON_START;
}

uint8 iis_statuswav(void)
{
    return flag;
}

// Waits until a playback's last samples have left the interface. At
// terminal count the channel has just put the clip's last unit into the
// transmit FIFO, which still holds up to 8 samples: stopping now would cut
// them from this clip and leave them to open the next one. The FIFO is
// empty once its last sample has moved into the shifter; that sample's slot
// ends at the next change of channel, and the slot after it carries the
// word's last bit in the IIS format (one bit clock late), so the wait goes
// on over two changes. At most 10 slots, 320 us at 15 625 frames a second.
// A stopped interface drains nothing, so the waits end if it stops.
static void drain_tx(void)
{
    while ((IISCON & (IISCON_TX_READY | IISCON_START)) == (IISCON_TX_READY | IISCON_START)) {
    }
    for (uint32 change = 0; change < 2; ++change) {
        const uint32 channel = IISCON & IISCON_LR_INDEX;
        while ((IISCON & (IISCON_LR_INDEX | IISCON_START)) == (channel | IISCON_START)) {
        }
    }
}

__attribute__((interrupt("IRQ"))) void isr_bdma0(void)
{
    if ((IISMOD & IISMOD_MODE_MASK) == IISMOD_MODE_TX)
        drain_tx();
    IISCON &= ~IISCON_START;
    transfer = 0;
    flag = 0;
    I_ISPC = BIT_BDMA0;
}
