#ifndef DMA_H
#define DMA_H

// Bridge DMA channel 0 (BDMA0): clock, reset and its interrupt. The IIS
// driver programs the channel's transfers itself.

#include "common_types.h"

// Clock the BDMA block and clear the channel's control, source,
// destination and count registers, which leaves the channel disabled.
void bdma0_init(void);

// Connect `isr` to the BDMA0 interrupt: store it in the handler slot, drop
// any request left pending from before, then unmask BDMA0 and the global
// interrupt mask bit. Other sources keep their mask state.
void bdma0_open(void (*isr)(void));

// Disconnect the BDMA0 interrupt: mask it, then put its default handler
// back in the slot. The global mask bit is left alone.
void bdma0_close(void);

#endif
