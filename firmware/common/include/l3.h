#ifndef L3_H
#define L3_H

// L3 control bus to the UDA1341TS codec, driven by software on three port
// pins: L3DATA on PA9, L3MODE on PB4, L3CLOCK on PB5. The bus is write-only;
// bytes go out least significant bit first, each bit taken by the codec on
// the rising edge of L3CLOCK. Between bytes L3MODE and L3CLOCK rest high.
//
// Port B also carries the LEDs (PB9 left, PB10 right). Every port B write
// made here is a whole-register write that rebuilds the LED levels from
// led_status, sampled once at the start of each call, so the LEDs keep
// showing what the LED driver last set.

#include "common_types.h"

// Bus modes for L3_putByte: the level of L3MODE while the byte is sent.
constexpr uint8 L3_ADDR_MODE = 0;  // L3MODE low: address byte
constexpr uint8 L3_DATA_MODE = 1;  // L3MODE high: data byte

// Make the three L3 pins outputs and leave the bus idle (L3MODE and
// L3CLOCK high).
void L3_init(void);

// Send `byte` in `mode` (L3_ADDR_MODE or L3_DATA_MODE; any non-zero value
// is taken as data mode). Returns with the bus idle.
void L3_putByte(uint8 byte, uint8 mode);

#endif
