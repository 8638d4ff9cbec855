#include "uda1341ts.h"

#include "common_types.h"
#include "l3.h"

// ---------------------------------------------------------------------------
// Codec addressing. An address byte is the 6-bit device address followed by
// the 2-bit transfer type; the data bytes that follow go to that type.

static constexpr uint8 ADDRESS = 0x05;  // 000101
static constexpr uint8 DATA0 = 0x0;     // volume, mute, extended registers
static constexpr uint8 DATA1 = 0x1;     // peak read-out, not used here
static constexpr uint8 STATUS = 0x2;    // status registers

static constexpr uint8 EA = 0x18 << 3;  // extended address prefix
static constexpr uint8 ED = 0x7 << 5;   // extended data prefix

static constexpr uint8 ADDR_DATA0 = (ADDRESS << 2) | DATA0;
static constexpr uint8 ADDR_STATUS = (ADDRESS << 2) | STATUS;

static_assert(ADDR_DATA0 == 0x14 && ADDR_STATUS == 0x16);
static_assert(((ADDRESS << 2) | DATA1) == 0x15);
static_assert(EA == 0xC0 && ED == 0xE0);

// Status 0 (bit 7 = 0): reset bit, system clock 256 fs (10), I2S-bus input
// format (000), DC filter off. 256 fs matches the 4 MHz codec clock and
// the 15 625 Hz frame rate of the IIS interface.
static constexpr uint8 STATUS0_RESET = 1u << 6;
static constexpr uint8 STATUS0_SC_256FS = 2u << 4;
static constexpr uint8 STATUS0_I2S = 0u << 1;

// Status 1 (bit 7 = 1): input gain switch on (+6 dB), everything else at
// its plain setting; bits 1:0 power the ADC and the DAC.
static constexpr uint8 STATUS1 = 1u << 7;
static constexpr uint8 STATUS1_IGS = 1u << 5;
static constexpr uint8 CONVERTERS = DAC | ADC;

// Extended register 2: microphone sensitivity (bits 4:2) 000 and mixer
// mode (bits 1:0) 01, input channel 1 only.
static constexpr uint8 EXT_MIC_MIXER = 2;
static constexpr uint8 MIXER_INPUT1 = 1;

// DATA0 register "10": peak detection, de-emphasis and mode all 0, and the
// mute bit.
static constexpr uint8 DATA0_MUTE_REG = 2u << 6;
static constexpr uint8 DATA0_MUTE = 1u << 2;

static constexpr uint8 VOL_MASK = 0x3F;

static_assert((STATUS0_RESET | STATUS0_SC_256FS | STATUS0_I2S) == 0x60);
static_assert((STATUS0_SC_256FS | STATUS0_I2S) == 0x20);
static_assert((STATUS1 | STATUS1_IGS) == 0xA0);
static_assert((EA | EXT_MIC_MIXER) == 0xC2 && (ED | MIXER_INPUT1) == 0xE1);
static_assert(DATA0_MUTE_REG == 0x80 && (DATA0_MUTE_REG | DATA0_MUTE) == 0x84);

// ---------------------------------------------------------------------------
// Driver state: what was last sent, since the codec cannot be read.

static uint8 volume;  // 0..63, user's scale
static uint8 state;   // bit 0 DAC on, bit 1 ADC on

static void send_status1()
{
    L3_putByte(ADDR_STATUS, L3_ADDR_MODE);
    L3_putByte(STATUS1 | STATUS1_IGS | state, L3_DATA_MODE);
}

void uda1341ts_init(void)
{
    L3_init();

    // Reset, then the same clock and format settings out of reset.
    L3_putByte(ADDR_STATUS, L3_ADDR_MODE);
    L3_putByte(STATUS0_RESET | STATUS0_SC_256FS | STATUS0_I2S, L3_DATA_MODE);
    L3_putByte(STATUS0_SC_256FS | STATUS0_I2S, L3_DATA_MODE);

    L3_putByte(ADDR_DATA0, L3_ADDR_MODE);
    L3_putByte(EA | EXT_MIC_MIXER, L3_DATA_MODE);
    L3_putByte(ED | MIXER_INPUT1, L3_DATA_MODE);

    uda1341ts_setvol(VOL_MAX);

    // The codec has just been reset, so the converters are powered up one
    // after the other from a clean record, whatever a previous set-up left.
    state = 0;
    uda1341ts_on(DAC);
    uda1341ts_on(ADC);
}

void uda1341ts_mute(uint8 on)
{
    L3_putByte(ADDR_DATA0, L3_ADDR_MODE);
    L3_putByte(on ? (DATA0_MUTE_REG | DATA0_MUTE) : DATA0_MUTE_REG,
               L3_DATA_MODE);
}

void uda1341ts_on(uint8 converter)
{
    // Only the two power bits may reach the status byte.
    state = (state | converter) & CONVERTERS;
    send_status1();
}

void uda1341ts_off(uint8 converter)
{
    state = state & ~converter & CONVERTERS;
    send_status1();
}

uint8 uda1341ts_status(uint8 converter)
{
    return (state & converter) >> (converter == ADC ? 1 : 0);
}

void uda1341ts_setvol(uint8 vol)
{
    volume = vol & VOL_MASK;
    // The codec's register is an attenuation: 0 is loudest.
    L3_putByte(ADDR_DATA0, L3_ADDR_MODE);
    L3_putByte(VOL_MASK - volume, L3_DATA_MODE);
}

uint8 uda1341ts_getvol(void)
{
    return volume;
}
