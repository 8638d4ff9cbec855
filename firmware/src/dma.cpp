#include "dma.h"

#include "common_types.h"
#include "s3c44b0x.h"
#include "s3cev40.h"
#include "system.h"

void bdma0_init(void)
{
    CLKCON |= CLKCON_BDMA;
    BDCON0 = 0;
    BDISRC0 = 0;
    BDIDES0 = 0;
    BDICNT0 = 0;
}

void bdma0_open(void (*isr)(void))
{
    // Handler first, then drop a stale request, then unmask: a request can
    // never reach a half-installed handler or fire from before the open.
    pISR_BDMA0 = reinterpret_cast<uint32>(isr);
    I_ISPC = BIT_BDMA0;
    INTMSK &= ~(BIT_GLOBAL | BIT_BDMA0);
}

void bdma0_close(void)
{
    // Mask before the default handler goes back, for the same reason.
    INTMSK |= BIT_BDMA0;
    pISR_BDMA0 = reinterpret_cast<uint32>(isr_BDMA0_dummy);
}
