// Build-time configuration shared by the board support modules.
#ifndef COMMON_CONF_H
#define COMMON_CONF_H

#include "common_types.h"

// Transfer methods a serial channel could use. Only polling is implemented.
constexpr uint32 POOLING   = 1;   // busy-wait on the FIFO status flags
constexpr uint32 INTERRUPT = 2;   // interrupt-driven (not implemented)
constexpr uint32 DMA       = 3;   // DMA-driven (not implemented)

// Serial port 0: the console (start-up banner, fatal-error messages).
constexpr uint32 UART0_BAUD_RATE = 115200u;   // bits per second, nominal
constexpr uint32 UART0_IO_METHOD = POOLING;
// Size in bytes of the console's line buffers: uart0_getint/uart0_gethex
// use buffers of this size, and uart0_gets stores at most this many bytes
// (the line plus its terminator).
constexpr uint32 UART0_FIFO_SIZE = 256u;

static_assert(UART0_IO_METHOD == POOLING, "the console driver only polls");

#endif // COMMON_CONF_H
