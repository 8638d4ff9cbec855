#ifndef UDA1341TS_H
#define UDA1341TS_H

// UDA1341TS audio codec, set up over the L3 bus. The bus has no read-back,
// so the driver remembers the volume and converter power it last sent.

#include "common_types.h"

// Converters, alone or OR-ed together.
constexpr uint8 DAC = 1;  // playback converter
constexpr uint8 ADC = 2;  // recording converter

// Volume on the user's scale, 0 (quietest) to 63 (loudest).
constexpr uint8 VOL_MAX = 0x3F;
constexpr uint8 VOL_MED = 0x20;
constexpr uint8 VOL_MIN = 0x0;

// Arguments of uda1341ts_mute.
constexpr uint8 MUTE_ON = 1;
constexpr uint8 MUTE_OFF = 0;

// Set up the L3 bus, reset the codec and bring it to its working state:
// 256 fs system clock, I2S-bus input format, input channel 1 to the ADC,
// full volume, both converters powered. Must precede every other call of
// this module (and the IIS set-up).
void uda1341ts_init(void);

// Mute the output for any non-zero `on` (MUTE_ON), unmute for MUTE_OFF.
// Also resets de-emphasis and the tone mode to flat. Volume is unchanged.
void uda1341ts_mute(uint8 on);

// Power on the converter(s) in `converter` (DAC, ADC or both); the others
// keep their state.
void uda1341ts_on(uint8 converter);

// Power off the converter(s) in `converter` (DAC, ADC or both); the others
// keep their state.
void uda1341ts_off(uint8 converter);

// 1 if `converter` (DAC or ADC) is powered on, else 0.
uint8 uda1341ts_status(uint8 converter);

// Set the volume, 0 (VOL_MIN) to 63 (VOL_MAX); only the low six bits of
// `vol` count, so 64 acts as 0.
void uda1341ts_setvol(uint8 vol);

// The volume last set, 0 to 63 (0 before uda1341ts_init).
uint8 uda1341ts_getvol(void);

#endif
