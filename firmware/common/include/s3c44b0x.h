// S3C44B0X on-chip registers and their fields.
//
// Every register is named as in the chip's user's manual, without prefix,
// and is a macro for a volatile lvalue at its fixed address, so drivers
// write `INTMSK |= BIT_KEYPAD;` and `I_ISPC = BIT_KEYPAD;` as they would in
// the manual's own notation. The address of each register lives in one
// place, the <NAME>_ADDR constant, which the macro uses and static_asserts
// below pin. Registers are 32 bits wide unless noted; byte and half-word
// data ports are addressed at their little-endian lanes.
//
// Each register is one line, its address with the register's full name,
// then its macro, then its fields, named <REGISTER>_<FIELD> (the manual's
// field name where it has a short one):
//  - a one-bit field is its bit, in place:  IISCON_START, BDICNT_ENABLE;
//  - a wider field is <REGISTER>_<FIELD>_SHIFT, the number of its lowest
//    bit, and <REGISTER>_<FIELD>_MASK, all its bits in place:
//      LCDCON1_CLKVAL_SHIFT, LCDCON1_CLKVAL_MASK;
//  - a named value of a wider field is <REGISTER>_<FIELD>_<VALUE>, in
//    place, ready to be ORed in:  IISMOD_SCLK_32FS;
//  - a field repeated for every pin, timer or external line has the same
//    names as constexpr functions of that number: TCON_START(3),
//    PCONE_PE_MASK(3), EXTINT_EINT_FALLING(1); what only one pin can do is
//    a constant named after the pin:  PCONE_PE3_TOUT0.
// Only masks end in _MASK and only bit numbers in _SHIFT. Registers that a
// block repeats per channel (UART 0 and 1, BDMA 0 and 1, the six timers)
// share one set of field names without the channel number: UFSTAT_TX_FULL
// is bit 9 of UFSTAT0 and of UFSTAT1. The interrupt sources, whose bit is
// the same in seven registers, keep their BIT_<SOURCE> names.
//
// Fields are named for the blocks this firmware drives; the other blocks
// (memory controller, SIO, IIC, RTC, ADC, general DMA) have their
// registers only.
//
// Note for C++20: `|=`, `&=` and `^=` on a register are fine; `++`, `+=`
// and `-=` on volatile objects are deprecated and -Werror rejects them, so
// write `R = R + 1` where that is really meant.
//
// A macro (not an inline reference variable) is deliberate: a reference
// bound to a reinterpret_cast address would need dynamic initialisation,
// and nothing in this firmware may need it.
#ifndef S3C44B0X_H
#define S3C44B0X_H

#include "common_types.h"

#define S3C44B0X_REG32(addr) (*(volatile uint32 *)(addr))
#define S3C44B0X_REG8(addr)  (*(volatile uint8 *)(addr))

// --------------------------------------------------------------------------
// CPU wrapper and bus arbiter

constexpr uint32 SYSCFG_ADDR = 0x01c00000;  // System configuration
#define SYSCFG S3C44B0X_REG32(SYSCFG_ADDR)
constexpr uint32 SYSCFG_SE           = 1u << 0;  // stall enable
constexpr uint32 SYSCFG_CM_SHIFT     = 1;        // cache mode
constexpr uint32 SYSCFG_CM_MASK      = 3u << 1;
constexpr uint32 SYSCFG_CM_NONE      = 0u << 1;  //   no cache, 8 KB internal SRAM
constexpr uint32 SYSCFG_CM_HALF      = 1u << 1;  //   4 KB cache, 4 KB SRAM (10 is reserved)
constexpr uint32 SYSCFG_CM_FULL      = 3u << 1;  //   8 KB cache
constexpr uint32 SYSCFG_WE           = 1u << 3;  // write buffer enable
constexpr uint32 SYSCFG_RSE          = 1u << 4;  // read stall enable
constexpr uint32 SYSCFG_DA           = 1u << 5;  // data abort disabled (0: enabled)

constexpr uint32 NCACHBE0_ADDR = 0x01c00004;  // Non-cacheable area 0 start/end
#define NCACHBE0 S3C44B0X_REG32(NCACHBE0_ADDR)
constexpr uint32 NCACHBE1_ADDR = 0x01c00008;  // Non-cacheable area 1 start/end
#define NCACHBE1 S3C44B0X_REG32(NCACHBE1_ADDR)

constexpr uint32 SBUSCON_ADDR = 0x01c40000;  // System bus priority control
#define SBUSCON S3C44B0X_REG32(SBUSCON_ADDR)
// Each master's rank, 00 first, while FIX is set. Bits 15:8 report the
// ranks in force (read-only, not checked).
constexpr uint32 SBUSCON_NBREQ_SHIFT = 0;        // external bus master (nBREQ)
constexpr uint32 SBUSCON_NBREQ_MASK  = 3u << 0;
constexpr uint32 SBUSCON_BDMA_SHIFT  = 2;        // bridge DMA
constexpr uint32 SBUSCON_BDMA_MASK   = 3u << 2;
constexpr uint32 SBUSCON_ZDMA_SHIFT  = 4;        // general DMA
constexpr uint32 SBUSCON_ZDMA_MASK   = 3u << 4;
constexpr uint32 SBUSCON_LCD_SHIFT   = 6;        // LCD controller DMA
constexpr uint32 SBUSCON_LCD_MASK    = 3u << 6;
constexpr uint32 SBUSCON_FIX         = 1u << 31; // fixed priority (0: round robin)

// --------------------------------------------------------------------------
// Memory controller

constexpr uint32 BWSCON_ADDR   = 0x01c80000;  // Bus width and wait-status control
#define BWSCON   S3C44B0X_REG32(BWSCON_ADDR)
constexpr uint32 BANKCON0_ADDR = 0x01c80004;  // Bank 0 control (boot ROM)
#define BANKCON0 S3C44B0X_REG32(BANKCON0_ADDR)
constexpr uint32 BANKCON1_ADDR = 0x01c80008;  // Bank 1 control
#define BANKCON1 S3C44B0X_REG32(BANKCON1_ADDR)
constexpr uint32 BANKCON2_ADDR = 0x01c8000c;  // Bank 2 control
#define BANKCON2 S3C44B0X_REG32(BANKCON2_ADDR)
constexpr uint32 BANKCON3_ADDR = 0x01c80010;  // Bank 3 control
#define BANKCON3 S3C44B0X_REG32(BANKCON3_ADDR)
constexpr uint32 BANKCON4_ADDR = 0x01c80014;  // Bank 4 control
#define BANKCON4 S3C44B0X_REG32(BANKCON4_ADDR)
constexpr uint32 BANKCON5_ADDR = 0x01c80018;  // Bank 5 control
#define BANKCON5 S3C44B0X_REG32(BANKCON5_ADDR)
constexpr uint32 BANKCON6_ADDR = 0x01c8001c;  // Bank 6 control (SDRAM)
#define BANKCON6 S3C44B0X_REG32(BANKCON6_ADDR)
constexpr uint32 BANKCON7_ADDR = 0x01c80020;  // Bank 7 control
#define BANKCON7 S3C44B0X_REG32(BANKCON7_ADDR)
constexpr uint32 REFRESH_ADDR  = 0x01c80024;  // DRAM/SDRAM refresh control
#define REFRESH  S3C44B0X_REG32(REFRESH_ADDR)
constexpr uint32 BANKSIZE_ADDR = 0x01c80028;  // Flexible bank size
#define BANKSIZE S3C44B0X_REG32(BANKSIZE_ADDR)
constexpr uint32 MRSRB6_ADDR   = 0x01c8002c;  // SDRAM mode register set, bank 6
#define MRSRB6   S3C44B0X_REG32(MRSRB6_ADDR)
constexpr uint32 MRSRB7_ADDR   = 0x01c80030;  // SDRAM mode register set, bank 7
#define MRSRB7   S3C44B0X_REG32(MRSRB7_ADDR)

// --------------------------------------------------------------------------
// UART channel 0
// UTXH0 and URXH0 are byte registers; the addresses are their little-endian
// byte lanes (the board runs little-endian).

constexpr uint32 ULCON0_ADDR = 0x01d00000;  // UART 0 line control
#define ULCON0 S3C44B0X_REG32(ULCON0_ADDR)
constexpr uint32 ULCON_WL_SHIFT      = 0;        // word length
constexpr uint32 ULCON_WL_MASK       = 3u << 0;
constexpr uint32 ULCON_WL_5BIT       = 0u << 0;
constexpr uint32 ULCON_WL_6BIT       = 1u << 0;
constexpr uint32 ULCON_WL_7BIT       = 2u << 0;
constexpr uint32 ULCON_WL_8BIT       = 3u << 0;
constexpr uint32 ULCON_STOP_2        = 1u << 2;  // two stop bits (0: one)
// Parity: 0xx none. The codes for odd, even and forced parity (100, 101,
// 110, 111) have not been checked against the chip; the firmware uses none.
constexpr uint32 ULCON_PMD_SHIFT     = 3;
constexpr uint32 ULCON_PMD_MASK      = 7u << 3;
constexpr uint32 ULCON_PMD_NONE      = 0u << 3;
constexpr uint32 ULCON_IR            = 1u << 6;  // infra-red mode

constexpr uint32 UCON0_ADDR = 0x01d00004;  // UART 0 control
#define UCON0 S3C44B0X_REG32(UCON0_ADDR)
constexpr uint32 UCON_RXMODE_SHIFT   = 0;        // receive mode
constexpr uint32 UCON_RXMODE_MASK    = 3u << 0;
constexpr uint32 UCON_RXMODE_OFF     = 0u << 0;
constexpr uint32 UCON_RXMODE_INT     = 1u << 0;  //   interrupt or polling
constexpr uint32 UCON_RXMODE_BDMA0   = 2u << 0;  //   UART 0 only
constexpr uint32 UCON_RXMODE_BDMA1   = 3u << 0;  //   UART 1 only
constexpr uint32 UCON_TXMODE_SHIFT   = 2;        // transmit mode, same codes
constexpr uint32 UCON_TXMODE_MASK    = 3u << 2;
constexpr uint32 UCON_TXMODE_OFF     = 0u << 2;
constexpr uint32 UCON_TXMODE_INT     = 1u << 2;
constexpr uint32 UCON_TXMODE_BDMA0   = 2u << 2;
constexpr uint32 UCON_TXMODE_BDMA1   = 3u << 2;
constexpr uint32 UCON_SEND_BREAK     = 1u << 4;
constexpr uint32 UCON_LOOPBACK       = 1u << 5;
constexpr uint32 UCON_RX_ERROR_INT   = 1u << 6;  // receive error interrupt enable
constexpr uint32 UCON_RX_TIMEOUT     = 1u << 7;  // receive time-out enable
constexpr uint32 UCON_RX_INT_LEVEL   = 1u << 8;  // receive interrupt by level (0: pulse)
constexpr uint32 UCON_TX_INT_LEVEL   = 1u << 9;  // transmit interrupt by level (0: pulse)

constexpr uint32 UFCON0_ADDR = 0x01d00008;  // UART 0 FIFO control
#define UFCON0 S3C44B0X_REG32(UFCON0_ADDR)
constexpr uint32 UFCON_FIFO_ENABLE   = 1u << 0;
constexpr uint32 UFCON_RX_FIFO_RESET = 1u << 1;  // clears itself
constexpr uint32 UFCON_TX_FIFO_RESET = 1u << 2;  // clears itself
constexpr uint32 UFCON_RX_TRIGGER_SHIFT = 4;     // receive FIFO trigger level
constexpr uint32 UFCON_RX_TRIGGER_MASK  = 3u << 4;
constexpr uint32 UFCON_TX_TRIGGER_SHIFT = 6;     // transmit FIFO trigger level
constexpr uint32 UFCON_TX_TRIGGER_MASK  = 3u << 6;

constexpr uint32 UMCON0_ADDR = 0x01d0000c;  // UART 0 modem control
#define UMCON0 S3C44B0X_REG32(UMCON0_ADDR)
constexpr uint32 UMCON_RTS           = 1u << 0;  // request to send active
constexpr uint32 UMCON_AFC           = 1u << 4;  // auto flow control

constexpr uint32 UTRSTAT0_ADDR = 0x01d00010;  // UART 0 Tx/Rx status (read-only)
#define UTRSTAT0 S3C44B0X_REG32(UTRSTAT0_ADDR)
constexpr uint32 UTRSTAT_RX_READY    = 1u << 0;  // receive buffer holds data
constexpr uint32 UTRSTAT_TX_BUFFER_EMPTY = 1u << 1;  // transmit holding register empty
constexpr uint32 UTRSTAT_TX_EMPTY    = 1u << 2;  // holding and shift registers both empty

constexpr uint32 UERSTAT0_ADDR = 0x01d00014;  // UART 0 Rx error status (read-only)
#define UERSTAT0 S3C44B0X_REG32(UERSTAT0_ADDR)
constexpr uint32 UERSTAT_OVERRUN     = 1u << 0;
constexpr uint32 UERSTAT_PARITY      = 1u << 1;
constexpr uint32 UERSTAT_FRAME       = 1u << 2;
constexpr uint32 UERSTAT_BREAK       = 1u << 3;

constexpr uint32 UFSTAT0_ADDR = 0x01d00018;  // UART 0 FIFO status (read-only)
#define UFSTAT0 S3C44B0X_REG32(UFSTAT0_ADDR)
// The FIFOs hold 16 bytes, the counts only 0..15: a full FIFO counts 0
// and sets its full flag.
constexpr uint32 UFSTAT_RX_COUNT_SHIFT = 0;      // bytes in the receive FIFO
constexpr uint32 UFSTAT_RX_COUNT_MASK  = 0xfu << 0;
constexpr uint32 UFSTAT_TX_COUNT_SHIFT = 4;      // bytes in the transmit FIFO
constexpr uint32 UFSTAT_TX_COUNT_MASK  = 0xfu << 4;
constexpr uint32 UFSTAT_RX_FULL      = 1u << 8;
constexpr uint32 UFSTAT_TX_FULL      = 1u << 9;

constexpr uint32 UMSTAT0_ADDR = 0x01d0001c;  // UART 0 modem status (read-only)
#define UMSTAT0 S3C44B0X_REG32(UMSTAT0_ADDR)

constexpr uint32 UTXH0_ADDR = 0x01d00020;  // UART 0 transmit holding (write-only, byte)
#define UTXH0 S3C44B0X_REG8(UTXH0_ADDR)
constexpr uint32 UTXH_DATA_MASK      = 0xffu;

constexpr uint32 URXH0_ADDR = 0x01d00024;  // UART 0 receive buffer (read-only, byte)
#define URXH0 S3C44B0X_REG8(URXH0_ADDR)
constexpr uint32 URXH_DATA_MASK      = 0xffu;

constexpr uint32 UBRDIV0_ADDR = 0x01d00028;  // UART 0 baud rate divisor
#define UBRDIV0 S3C44B0X_REG32(UBRDIV0_ADDR)
// baud = MCLK / (16 x (UBRDIV + 1))
constexpr uint32 UBRDIV_DIVISOR_MASK = 0xffffu;

// --------------------------------------------------------------------------
// UART channel 1: the fields of channel 0.

constexpr uint32 ULCON1_ADDR   = 0x01d04000;  // UART 1 line control
#define ULCON1   S3C44B0X_REG32(ULCON1_ADDR)
constexpr uint32 UCON1_ADDR    = 0x01d04004;  // UART 1 control
#define UCON1    S3C44B0X_REG32(UCON1_ADDR)
constexpr uint32 UFCON1_ADDR   = 0x01d04008;  // UART 1 FIFO control
#define UFCON1   S3C44B0X_REG32(UFCON1_ADDR)
constexpr uint32 UMCON1_ADDR   = 0x01d0400c;  // UART 1 modem control
#define UMCON1   S3C44B0X_REG32(UMCON1_ADDR)
constexpr uint32 UTRSTAT1_ADDR = 0x01d04010;  // UART 1 Tx/Rx status (read-only)
#define UTRSTAT1 S3C44B0X_REG32(UTRSTAT1_ADDR)
constexpr uint32 UERSTAT1_ADDR = 0x01d04014;  // UART 1 Rx error status (read-only)
#define UERSTAT1 S3C44B0X_REG32(UERSTAT1_ADDR)
constexpr uint32 UFSTAT1_ADDR  = 0x01d04018;  // UART 1 FIFO status (read-only)
#define UFSTAT1  S3C44B0X_REG32(UFSTAT1_ADDR)
constexpr uint32 UMSTAT1_ADDR  = 0x01d0401c;  // UART 1 modem status (read-only)
#define UMSTAT1  S3C44B0X_REG32(UMSTAT1_ADDR)
constexpr uint32 UTXH1_ADDR    = 0x01d04020;  // UART 1 transmit holding (write-only, byte)
#define UTXH1    S3C44B0X_REG8(UTXH1_ADDR)
constexpr uint32 URXH1_ADDR    = 0x01d04024;  // UART 1 receive buffer (read-only, byte)
#define URXH1    S3C44B0X_REG8(URXH1_ADDR)
constexpr uint32 UBRDIV1_ADDR  = 0x01d04028;  // UART 1 baud rate divisor
#define UBRDIV1  S3C44B0X_REG32(UBRDIV1_ADDR)

// --------------------------------------------------------------------------
// SIO (synchronous serial)

constexpr uint32 SIOCON_ADDR = 0x01d14000;  // SIO control
#define SIOCON S3C44B0X_REG32(SIOCON_ADDR)
constexpr uint32 SIODAT_ADDR = 0x01d14004;  // SIO data
#define SIODAT S3C44B0X_REG32(SIODAT_ADDR)
constexpr uint32 SBRDR_ADDR  = 0x01d14008;  // SIO baud rate prescaler
#define SBRDR  S3C44B0X_REG32(SBRDR_ADDR)
constexpr uint32 IVTCNT_ADDR = 0x01d1400c;  // SIO interval counter
#define IVTCNT S3C44B0X_REG32(IVTCNT_ADDR)
constexpr uint32 DCNTZ_ADDR  = 0x01d14010;  // SIO DMA count zero
#define DCNTZ  S3C44B0X_REG32(DCNTZ_ADDR)

// --------------------------------------------------------------------------
// IIS (audio serial interface)

constexpr uint32 IISCON_ADDR = 0x01d18000;  // IIS control
#define IISCON S3C44B0X_REG32(IISCON_ADDR)
constexpr uint32 IISCON_START        = 1u << 0;  // interface running
constexpr uint32 IISCON_PRESCALER_ENABLE = 1u << 1;
constexpr uint32 IISCON_RX_IDLE      = 1u << 2;  // receive channel paused
constexpr uint32 IISCON_TX_IDLE      = 1u << 3;  // transmit channel paused
constexpr uint32 IISCON_RX_DMA_ENABLE = 1u << 4; // receive DMA requests
constexpr uint32 IISCON_TX_DMA_ENABLE = 1u << 5; // transmit DMA requests
// Bits 8:6 are read-only. The ready flags read 0 when the FIFO is ready for
// the processor: the receive FIFO full, the transmit FIFO empty.
constexpr uint32 IISCON_RX_READY     = 1u << 6;  // 1: receive FIFO not full
constexpr uint32 IISCON_TX_READY     = 1u << 7;  // 1: transmit FIFO not empty
constexpr uint32 IISCON_LR_INDEX     = 1u << 8;  // channel being shifted (0: left)

constexpr uint32 IISMOD_ADDR = 0x01d18004;  // IIS mode
#define IISMOD S3C44B0X_REG32(IISMOD_ADDR)
constexpr uint32 IISMOD_SCLK_SHIFT   = 0;        // serial bit clock
constexpr uint32 IISMOD_SCLK_MASK    = 3u << 0;
constexpr uint32 IISMOD_SCLK_16FS    = 0u << 0;
constexpr uint32 IISMOD_SCLK_32FS    = 1u << 0;
constexpr uint32 IISMOD_SCLK_48FS    = 2u << 0;
constexpr uint32 IISMOD_CODECLK_384FS = 1u << 2; // codec clock 384 fs (0: 256 fs)
constexpr uint32 IISMOD_16BIT        = 1u << 3;  // 16 bits per channel (0: 8)
constexpr uint32 IISMOD_MSB_JUSTIFIED = 1u << 4; // (0: IIS format)
constexpr uint32 IISMOD_LEFT_HIGH    = 1u << 5;  // left channel while LRCK is high (0: low)
constexpr uint32 IISMOD_MODE_SHIFT   = 6;        // transfer direction
constexpr uint32 IISMOD_MODE_MASK    = 3u << 6;
constexpr uint32 IISMOD_MODE_NONE    = 0u << 6;
constexpr uint32 IISMOD_MODE_RX      = 1u << 6;
constexpr uint32 IISMOD_MODE_TX      = 2u << 6;
constexpr uint32 IISMOD_MODE_TXRX    = 3u << 6;
constexpr uint32 IISMOD_SLAVE        = 1u << 8;  // (0: master, the chip drives LRCK and SCLK)

constexpr uint32 IISPSR_ADDR = 0x01d18008;  // IIS prescaler
#define IISPSR S3C44B0X_REG32(IISPSR_ADDR)
// Two prescalers with one table of codes: 0..7 divide by 2, 4, .. 16; of
// the codes above 7 only 8 (by 1), 10 (by 3), 12 (by 5) and 14 (by 7) are
// known, so this firmware keeps to 0..7.
constexpr uint32 IISPSR_B_SHIFT      = 0;        // prescaler B
constexpr uint32 IISPSR_B_MASK       = 0xfu << 0;
constexpr uint32 IISPSR_B_DIV16      = 7u << 0;
constexpr uint32 IISPSR_A_SHIFT      = 4;        // prescaler A
constexpr uint32 IISPSR_A_MASK       = 0xfu << 4;
constexpr uint32 IISPSR_A_DIV16      = 7u << 4;

constexpr uint32 IISFCON_ADDR = 0x01d1800c;  // IIS FIFO control
#define IISFCON S3C44B0X_REG32(IISFCON_ADDR)
constexpr uint32 IISFCON_RX_COUNT_SHIFT = 0;     // samples in the receive FIFO, 0..8 (read-only)
constexpr uint32 IISFCON_RX_COUNT_MASK  = 0xfu << 0;
constexpr uint32 IISFCON_TX_COUNT_SHIFT = 4;     // samples in the transmit FIFO, 0..8 (read-only)
constexpr uint32 IISFCON_TX_COUNT_MASK  = 0xfu << 4;
constexpr uint32 IISFCON_RX_FIFO_ENABLE = 1u << 8;
constexpr uint32 IISFCON_TX_FIFO_ENABLE = 1u << 9;
constexpr uint32 IISFCON_RX_DMA      = 1u << 10; // receive FIFO served by DMA (0: by the processor)
constexpr uint32 IISFCON_TX_DMA      = 1u << 11; // transmit FIFO served by DMA (0: by the processor)

// A half-word FIFO port at its little-endian lane. It is declared 32 bits
// wide: a 32-bit store puts its low half-word (one sample) in the FIFO, and
// a 32-bit load returns one sample in the low half-word.
constexpr uint32 IISFIF_ADDR = 0x01d18010;  // IIS FIFO entry (16 bits used)
#define IISFIF S3C44B0X_REG32(IISFIF_ADDR)

// --------------------------------------------------------------------------
// I/O ports
// Ports A and B have no pull-up register. A set PUPx bit switches the
// pin's pull-up off. Bit n of PDATx and PUPx is pin n of the port.

constexpr uint32 PCONA_ADDR = 0x01d20000;  // Port A configuration
#define PCONA S3C44B0X_REG32(PCONA_ADDR)
// One bit per pin: 1 the function below, 0 output (port A has no inputs).
constexpr uint32 PCONA_PA0_ADDR0     = 1u << 0;
constexpr uint32 PCONA_PA1_ADDR16    = 1u << 1;
constexpr uint32 PCONA_PA2_ADDR17    = 1u << 2;
constexpr uint32 PCONA_PA3_ADDR18    = 1u << 3;
constexpr uint32 PCONA_PA4_ADDR19    = 1u << 4;
constexpr uint32 PCONA_PA5_ADDR20    = 1u << 5;
constexpr uint32 PCONA_PA6_ADDR21    = 1u << 6;
constexpr uint32 PCONA_PA7_ADDR22    = 1u << 7;
constexpr uint32 PCONA_PA8_ADDR23    = 1u << 8;
constexpr uint32 PCONA_PA9_ADDR24    = 1u << 9;

constexpr uint32 PDATA_ADDR = 0x01d20004;  // Port A data
#define PDATA S3C44B0X_REG32(PDATA_ADDR)
constexpr uint32 PDATA_PA(uint32 n) { return 1u << n; }

constexpr uint32 PCONB_ADDR = 0x01d20008;  // Port B configuration
#define PCONB S3C44B0X_REG32(PCONB_ADDR)
// One bit per pin: 1 the function below, 0 output (port B has no inputs).
constexpr uint32 PCONB_PB0_SCKE      = 1u << 0;
constexpr uint32 PCONB_PB1_SCLK      = 1u << 1;
constexpr uint32 PCONB_PB2_NSCAS     = 1u << 2;
constexpr uint32 PCONB_PB3_NSRAS     = 1u << 3;
constexpr uint32 PCONB_PB4_NWBE2     = 1u << 4;
constexpr uint32 PCONB_PB5_NWBE3     = 1u << 5;
constexpr uint32 PCONB_PB6_NGCS1     = 1u << 6;
constexpr uint32 PCONB_PB7_NGCS2     = 1u << 7;
constexpr uint32 PCONB_PB8_NGCS3     = 1u << 8;
constexpr uint32 PCONB_PB9_NGCS4     = 1u << 9;
constexpr uint32 PCONB_PB10_NGCS5    = 1u << 10;

constexpr uint32 PDATB_ADDR = 0x01d2000c;  // Port B data
#define PDATB S3C44B0X_REG32(PDATB_ADDR)
constexpr uint32 PDATB_PB(uint32 n) { return 1u << n; }

constexpr uint32 PCONC_ADDR = 0x01d20010;  // Port C configuration
#define PCONC S3C44B0X_REG32(PCONC_ADDR)
// Two bits per pin: 00 input, 01 output, 10 data bus DATA16+n, 11 the
// pin's function: PC0..PC3 below, PC4..PC7 VD7..VD4, PC8 nXDACK1,
// PC9 nXDREQ1, PC10 nRTS1, PC11 nCTS1, PC12 TxD1, PC13 RxD1, PC14 nRTS0,
// PC15 nCTS0.
constexpr uint32 PCONC_PC_SHIFT(uint32 n)  { return 2 * n; }
constexpr uint32 PCONC_PC_MASK(uint32 n)   { return 3u << PCONC_PC_SHIFT(n); }
constexpr uint32 PCONC_PC_INPUT(uint32 n)  { return 0u << PCONC_PC_SHIFT(n); }
constexpr uint32 PCONC_PC_OUTPUT(uint32 n) { return 1u << PCONC_PC_SHIFT(n); }
constexpr uint32 PCONC_PC0_IISLRCK   = 3u << 0;
constexpr uint32 PCONC_PC1_IISDO     = 3u << 2;
constexpr uint32 PCONC_PC2_IISDI     = 3u << 4;
constexpr uint32 PCONC_PC3_IISCLK    = 3u << 6;

constexpr uint32 PDATC_ADDR = 0x01d20014;  // Port C data
#define PDATC S3C44B0X_REG32(PDATC_ADDR)
constexpr uint32 PDATC_PC(uint32 n) { return 1u << n; }

constexpr uint32 PUPC_ADDR = 0x01d20018;  // Port C pull-up disable
#define PUPC S3C44B0X_REG32(PUPC_ADDR)
constexpr uint32 PUPC_PC(uint32 n) { return 1u << n; }

constexpr uint32 PCOND_ADDR = 0x01d2001c;  // Port D configuration
#define PCOND S3C44B0X_REG32(PCOND_ADDR)
// Two bits per pin: 00 input, 01 output, 10 the LCD signal below, 11
// reserved.
constexpr uint32 PCOND_PD_SHIFT(uint32 n)  { return 2 * n; }
constexpr uint32 PCOND_PD_MASK(uint32 n)   { return 3u << PCOND_PD_SHIFT(n); }
constexpr uint32 PCOND_PD_INPUT(uint32 n)  { return 0u << PCOND_PD_SHIFT(n); }
constexpr uint32 PCOND_PD_OUTPUT(uint32 n) { return 1u << PCOND_PD_SHIFT(n); }
constexpr uint32 PCOND_PD0_VD0       = 2u << 0;
constexpr uint32 PCOND_PD1_VD1       = 2u << 2;
constexpr uint32 PCOND_PD2_VD2       = 2u << 4;
constexpr uint32 PCOND_PD3_VD3       = 2u << 6;
constexpr uint32 PCOND_PD4_VCLK      = 2u << 8;
constexpr uint32 PCOND_PD5_VLINE     = 2u << 10;
constexpr uint32 PCOND_PD6_VM        = 2u << 12;
constexpr uint32 PCOND_PD7_VFRAME    = 2u << 14;

constexpr uint32 PDATD_ADDR = 0x01d20020;  // Port D data
#define PDATD S3C44B0X_REG32(PDATD_ADDR)
constexpr uint32 PDATD_PD(uint32 n) { return 1u << n; }

constexpr uint32 PUPD_ADDR = 0x01d20024;  // Port D pull-up disable
#define PUPD S3C44B0X_REG32(PUPD_ADDR)
constexpr uint32 PUPD_PD(uint32 n) { return 1u << n; }

constexpr uint32 PCONE_ADDR = 0x01d20028;  // Port E configuration
#define PCONE S3C44B0X_REG32(PCONE_ADDR)
// Two bits per pin: 00 input, 01 output, 10 and 11 the pin's functions:
// PE0 10 Fpllo, 11 Fout; PE1..PE3 and PE8 below; PE4 10 TOUT1, 11 TCLK;
// PE5 10 TOUT2, 11 TCLK; PE6 10 TOUT3, 11 VD6; PE7 10 TOUT4, 11 VD7.
constexpr uint32 PCONE_PE_SHIFT(uint32 n)  { return 2 * n; }
constexpr uint32 PCONE_PE_MASK(uint32 n)   { return 3u << PCONE_PE_SHIFT(n); }
constexpr uint32 PCONE_PE_INPUT(uint32 n)  { return 0u << PCONE_PE_SHIFT(n); }
constexpr uint32 PCONE_PE_OUTPUT(uint32 n) { return 1u << PCONE_PE_SHIFT(n); }
constexpr uint32 PCONE_PE1_TXD0      = 2u << 2;
constexpr uint32 PCONE_PE2_RXD0      = 2u << 4;
constexpr uint32 PCONE_PE3_TOUT0     = 2u << 6;
constexpr uint32 PCONE_PE8_CODECLK   = 2u << 16;

constexpr uint32 PDATE_ADDR = 0x01d2002c;  // Port E data
#define PDATE S3C44B0X_REG32(PDATE_ADDR)
constexpr uint32 PDATE_PE(uint32 n) { return 1u << n; }

constexpr uint32 PUPE_ADDR = 0x01d20030;  // Port E pull-up disable
#define PUPE S3C44B0X_REG32(PUPE_ADDR)
constexpr uint32 PUPE_PE(uint32 n) { return 1u << n; }

constexpr uint32 PCONF_ADDR = 0x01d20034;  // Port F configuration
#define PCONF S3C44B0X_REG32(PCONF_ADDR)
// PF0..PF4 two bits each (bits 9:0): 00 input, 01 output, 10 IICSCL,
// IICSDA, nWAIT, nXBACK, nXBREQ, 11 (PF3, PF4) nXDACK0, nXDREQ0.
// PF5..PF8 three bits each (bits 21:10): 000 input, 001 output, 010..100
// PF5 nRTS1, SIOTxD, IISLRCK; PF6 TxD1, SIORDY, IISDO; PF7 RxD1, SIORxD,
// IISDI; PF8 nCTS1, SIOCLK, IISCLK.
constexpr uint32 PCONF_PF_SHIFT(uint32 n)  { return n < 5 ? 2 * n : 3 * n - 5; }
constexpr uint32 PCONF_PF_MASK(uint32 n)   { return (n < 5 ? 3u : 7u) << PCONF_PF_SHIFT(n); }
constexpr uint32 PCONF_PF_INPUT(uint32 n)  { return 0u << PCONF_PF_SHIFT(n); }
constexpr uint32 PCONF_PF_OUTPUT(uint32 n) { return 1u << PCONF_PF_SHIFT(n); }

constexpr uint32 PDATF_ADDR = 0x01d20038;  // Port F data
#define PDATF S3C44B0X_REG32(PDATF_ADDR)
constexpr uint32 PDATF_PF(uint32 n) { return 1u << n; }

constexpr uint32 PUPF_ADDR = 0x01d2003c;  // Port F pull-up disable
#define PUPF S3C44B0X_REG32(PUPF_ADDR)
constexpr uint32 PUPF_PF(uint32 n) { return 1u << n; }

constexpr uint32 PCONG_ADDR = 0x01d20040;  // Port G configuration
#define PCONG S3C44B0X_REG32(PCONG_ADDR)
// Two bits per pin: 00 input, 01 output, 10 PG0 VD4, PG1 VD5, PG2 nCTS0,
// PG3 nRTS0, PG4 IISCLK, PG5 IISDI, PG6 IISDO, PG7 IISLRCK, 11 EINTn. An
// EINT pin still reads its level in PDATG.
constexpr uint32 PCONG_PG_SHIFT(uint32 n)  { return 2 * n; }
constexpr uint32 PCONG_PG_MASK(uint32 n)   { return 3u << PCONG_PG_SHIFT(n); }
constexpr uint32 PCONG_PG_INPUT(uint32 n)  { return 0u << PCONG_PG_SHIFT(n); }
constexpr uint32 PCONG_PG_OUTPUT(uint32 n) { return 1u << PCONG_PG_SHIFT(n); }
constexpr uint32 PCONG_PG0_EINT0     = 3u << 0;
constexpr uint32 PCONG_PG1_EINT1     = 3u << 2;
constexpr uint32 PCONG_PG2_EINT2     = 3u << 4;
constexpr uint32 PCONG_PG3_EINT3     = 3u << 6;
constexpr uint32 PCONG_PG4_EINT4     = 3u << 8;
constexpr uint32 PCONG_PG5_EINT5     = 3u << 10;
constexpr uint32 PCONG_PG6_EINT6     = 3u << 12;
constexpr uint32 PCONG_PG7_EINT7     = 3u << 14;

constexpr uint32 PDATG_ADDR = 0x01d20044;  // Port G data
#define PDATG S3C44B0X_REG32(PDATG_ADDR)
constexpr uint32 PDATG_PG(uint32 n) { return 1u << n; }

constexpr uint32 PUPG_ADDR = 0x01d20048;  // Port G pull-up disable
#define PUPG S3C44B0X_REG32(PUPG_ADDR)
constexpr uint32 PUPG_PG(uint32 n) { return 1u << n; }

constexpr uint32 SPUCR_ADDR = 0x01d2004c;  // Special pull-up resistor control (data bus)
#define SPUCR S3C44B0X_REG32(SPUCR_ADDR)
// Which half of the data bus each of SPUCR0 and SPUCR1 covers is not
// settled (D7:0 and D15:8, or D15:0 and D31:16); this firmware sets both.
constexpr uint32 SPUCR_SPUCR0        = 1u << 0;  // pull-ups of the lower data lines off
constexpr uint32 SPUCR_SPUCR1        = 1u << 1;  // pull-ups of the upper data lines off
constexpr uint32 SPUCR_HZ_STOP       = 1u << 2;  // pads high-impedance in STOP (0: kept)

constexpr uint32 EXTINT_ADDR = 0x01d20050;  // External interrupt trigger control
#define EXTINT S3C44B0X_REG32(EXTINT_ADDR)
// One nibble per line EINTn at bits 4n+3:4n: the trigger in its low three
// bits (000 low level, 001 high level, 01x falling edge, 10x rising edge,
// 11x both edges), the top bit unused.
constexpr uint32 EXTINT_EINT_SHIFT(uint32 n)      { return 4 * n; }
constexpr uint32 EXTINT_EINT_MASK(uint32 n)       { return 0xfu << EXTINT_EINT_SHIFT(n); }
constexpr uint32 EXTINT_EINT_LOW_LEVEL(uint32 n)  { return 0u << EXTINT_EINT_SHIFT(n); }
constexpr uint32 EXTINT_EINT_HIGH_LEVEL(uint32 n) { return 1u << EXTINT_EINT_SHIFT(n); }
constexpr uint32 EXTINT_EINT_FALLING(uint32 n)    { return 2u << EXTINT_EINT_SHIFT(n); }
constexpr uint32 EXTINT_EINT_RISING(uint32 n)     { return 4u << EXTINT_EINT_SHIFT(n); }
constexpr uint32 EXTINT_EINT_BOTH(uint32 n)       { return 6u << EXTINT_EINT_SHIFT(n); }

// EINT4..EINT7 share one interrupt source; this register tells them apart.
// Write 1 to clear: assign the line's bit alone, before acknowledging
// BIT_EINT4567 in I_ISPC, or the source is raised again.
constexpr uint32 EXTINTPND_ADDR = 0x01d20054;  // External interrupt EINT4..7 pending (write 1 to clear)
#define EXTINTPND S3C44B0X_REG32(EXTINTPND_ADDR)
constexpr uint32 BIT_EINT4 = 1u << 0;
constexpr uint32 BIT_EINT5 = 1u << 1;
constexpr uint32 BIT_EINT6 = 1u << 2;
constexpr uint32 BIT_EINT7 = 1u << 3;

// --------------------------------------------------------------------------
// Watchdog timer
// It comes out of reset running, with its reset enabled.

constexpr uint32 WTCON_ADDR = 0x01d30000;  // Watchdog control
#define WTCON S3C44B0X_REG32(WTCON_ADDR)
constexpr uint32 WTCON_RESET         = 1u << 0;  // reset the chip at time-out
constexpr uint32 WTCON_INTERRUPT     = 1u << 2;  // raise BIT_WDT at time-out
// tick = (PRESCALER + 1) x divider / MCLK
constexpr uint32 WTCON_CLKSEL_SHIFT  = 3;        // clock divider
constexpr uint32 WTCON_CLKSEL_MASK   = 3u << 3;
constexpr uint32 WTCON_CLKSEL_16     = 0u << 3;
constexpr uint32 WTCON_CLKSEL_32     = 1u << 3;
constexpr uint32 WTCON_CLKSEL_64     = 2u << 3;
constexpr uint32 WTCON_CLKSEL_128    = 3u << 3;
constexpr uint32 WTCON_ENABLE        = 1u << 5;  // counter runs
constexpr uint32 WTCON_PRESCALER_SHIFT = 8;
constexpr uint32 WTCON_PRESCALER_MASK  = 0xffu << 8;

constexpr uint32 WTDAT_ADDR = 0x01d30004;  // Watchdog reload data
#define WTDAT S3C44B0X_REG32(WTDAT_ADDR)
constexpr uint32 WTCNT_ADDR = 0x01d30008;  // Watchdog count
#define WTCNT S3C44B0X_REG32(WTCNT_ADDR)

// --------------------------------------------------------------------------
// A/D converter

constexpr uint32 ADCCON_ADDR = 0x01d40000;  // ADC control
#define ADCCON S3C44B0X_REG32(ADCCON_ADDR)
constexpr uint32 ADCPSR_ADDR = 0x01d40004;  // ADC prescaler
#define ADCPSR S3C44B0X_REG32(ADCPSR_ADDR)
constexpr uint32 ADCDAT_ADDR = 0x01d40008;  // ADC data (read-only)
#define ADCDAT S3C44B0X_REG32(ADCDAT_ADDR)

// --------------------------------------------------------------------------
// PWM timers
// Timer input clock = MCLK / (prescaler + 1) / divider. Timers 0 and 1
// share prescaler 0, timers 2 and 3 prescaler 1, timers 4 and 5 prescaler 2.
// Timer 5 has no compare buffer and no output.

constexpr uint32 TCFG0_ADDR = 0x01d50000;  // Timer configuration 0 (prescalers, dead zone)
#define TCFG0 S3C44B0X_REG32(TCFG0_ADDR)
constexpr uint32 TCFG0_PRESCALER0_SHIFT = 0;     // timers 0 and 1
constexpr uint32 TCFG0_PRESCALER0_MASK  = 0xffu << 0;
constexpr uint32 TCFG0_PRESCALER1_SHIFT = 8;     // timers 2 and 3
constexpr uint32 TCFG0_PRESCALER1_MASK  = 0xffu << 8;
constexpr uint32 TCFG0_PRESCALER2_SHIFT = 16;    // timers 4 and 5
constexpr uint32 TCFG0_PRESCALER2_MASK  = 0xffu << 16;
constexpr uint32 TCFG0_DEADZONE_SHIFT   = 24;    // dead-zone length on timer 0's output
constexpr uint32 TCFG0_DEADZONE_MASK    = 0xffu << 24;

constexpr uint32 TCFG1_ADDR = 0x01d50004;  // Timer configuration 1 (dividers, DMA select)
#define TCFG1 S3C44B0X_REG32(TCFG1_ADDR)
// MUXt, the divider of timer t, at bits 4t+3:4t. 01xx divides by 32 (on
// timers 4 and 5 it may select the external TCLK instead: not checked).
constexpr uint32 TCFG1_MUX_SHIFT(uint32 t) { return 4 * t; }
constexpr uint32 TCFG1_MUX_MASK(uint32 t)  { return 0xfu << TCFG1_MUX_SHIFT(t); }
constexpr uint32 TCFG1_MUX_DIV2(uint32 t)  { return 0u << TCFG1_MUX_SHIFT(t); }
constexpr uint32 TCFG1_MUX_DIV4(uint32 t)  { return 1u << TCFG1_MUX_SHIFT(t); }
constexpr uint32 TCFG1_MUX_DIV8(uint32 t)  { return 2u << TCFG1_MUX_SHIFT(t); }
constexpr uint32 TCFG1_MUX_DIV16(uint32 t) { return 3u << TCFG1_MUX_SHIFT(t); }
constexpr uint32 TCFG1_MUX_DIV32(uint32 t) { return 4u << TCFG1_MUX_SHIFT(t); }
// DMA select: 0 none, t + 1 timer t requests DMA instead of its interrupt.
constexpr uint32 TCFG1_DMA_SHIFT     = 24;
constexpr uint32 TCFG1_DMA_MASK      = 0xfu << 24;

constexpr uint32 TCON_ADDR = 0x01d50008;  // Timer control
#define TCON S3C44B0X_REG32(TCON_ADDR)
// Timer 0's bits are 3:0 with its dead-zone enable at 4; bits 7:5 are
// unused; timer t = 1..5 has bits 4t+7:4t+4. Timer 5 has no inverter,
// and its auto-reload is bit 26. The manual update loads the count and
// compare buffers into the timer and holds it there: withdraw it before,
// or in the same write as, the start.
constexpr uint32 TCON_TIMER_SHIFT(uint32 t) { return t == 0 ? 0 : 4 * t + 4; }
constexpr uint32 TCON_TIMER_MASK(uint32 t)  { return (t == 5 ? 7u : 0xfu) << TCON_TIMER_SHIFT(t); }
constexpr uint32 TCON_START(uint32 t)       { return 1u << TCON_TIMER_SHIFT(t); }
constexpr uint32 TCON_UPDATE(uint32 t)      { return 2u << TCON_TIMER_SHIFT(t); }
constexpr uint32 TCON_INVERTER(uint32 t)    { return t == 5 ? 0u : 4u << TCON_TIMER_SHIFT(t); }
constexpr uint32 TCON_RELOAD(uint32 t)      { return (t == 5 ? 4u : 8u) << TCON_TIMER_SHIFT(t); }
constexpr uint32 TCON_DEADZONE       = 1u << 4;

// The fields of every timer's buffers and observation register.
constexpr uint32 TCNTB_COUNT_MASK    = 0xffffu;
constexpr uint32 TCMPB_COMPARE_MASK  = 0xffffu;
constexpr uint32 TCNTO_COUNT_MASK    = 0xffffu;

constexpr uint32 TCNTB0_ADDR = 0x01d5000c;  // Timer 0 count buffer
#define TCNTB0 S3C44B0X_REG32(TCNTB0_ADDR)
constexpr uint32 TCMPB0_ADDR = 0x01d50010;  // Timer 0 compare buffer
#define TCMPB0 S3C44B0X_REG32(TCMPB0_ADDR)
constexpr uint32 TCNTO0_ADDR = 0x01d50014;  // Timer 0 count observation (read-only)
#define TCNTO0 S3C44B0X_REG32(TCNTO0_ADDR)
constexpr uint32 TCNTB1_ADDR = 0x01d50018;  // Timer 1 count buffer
#define TCNTB1 S3C44B0X_REG32(TCNTB1_ADDR)
constexpr uint32 TCMPB1_ADDR = 0x01d5001c;  // Timer 1 compare buffer
#define TCMPB1 S3C44B0X_REG32(TCMPB1_ADDR)
constexpr uint32 TCNTO1_ADDR = 0x01d50020;  // Timer 1 count observation (read-only)
#define TCNTO1 S3C44B0X_REG32(TCNTO1_ADDR)
constexpr uint32 TCNTB2_ADDR = 0x01d50024;  // Timer 2 count buffer
#define TCNTB2 S3C44B0X_REG32(TCNTB2_ADDR)
constexpr uint32 TCMPB2_ADDR = 0x01d50028;  // Timer 2 compare buffer
#define TCMPB2 S3C44B0X_REG32(TCMPB2_ADDR)
constexpr uint32 TCNTO2_ADDR = 0x01d5002c;  // Timer 2 count observation (read-only)
#define TCNTO2 S3C44B0X_REG32(TCNTO2_ADDR)
constexpr uint32 TCNTB3_ADDR = 0x01d50030;  // Timer 3 count buffer
#define TCNTB3 S3C44B0X_REG32(TCNTB3_ADDR)
constexpr uint32 TCMPB3_ADDR = 0x01d50034;  // Timer 3 compare buffer
#define TCMPB3 S3C44B0X_REG32(TCMPB3_ADDR)
constexpr uint32 TCNTO3_ADDR = 0x01d50038;  // Timer 3 count observation (read-only)
#define TCNTO3 S3C44B0X_REG32(TCNTO3_ADDR)
constexpr uint32 TCNTB4_ADDR = 0x01d5003c;  // Timer 4 count buffer
#define TCNTB4 S3C44B0X_REG32(TCNTB4_ADDR)
constexpr uint32 TCMPB4_ADDR = 0x01d50040;  // Timer 4 compare buffer
#define TCMPB4 S3C44B0X_REG32(TCMPB4_ADDR)
constexpr uint32 TCNTO4_ADDR = 0x01d50044;  // Timer 4 count observation (read-only)
#define TCNTO4 S3C44B0X_REG32(TCNTO4_ADDR)
constexpr uint32 TCNTB5_ADDR = 0x01d50048;  // Timer 5 count buffer
#define TCNTB5 S3C44B0X_REG32(TCNTB5_ADDR)
constexpr uint32 TCNTO5_ADDR = 0x01d5004c;  // Timer 5 count observation (read-only)
#define TCNTO5 S3C44B0X_REG32(TCNTO5_ADDR)

// --------------------------------------------------------------------------
// IIC bus interface

constexpr uint32 IICCON_ADDR  = 0x01d60000;  // IIC control
#define IICCON  S3C44B0X_REG32(IICCON_ADDR)
constexpr uint32 IICSTAT_ADDR = 0x01d60004;  // IIC control/status
#define IICSTAT S3C44B0X_REG32(IICSTAT_ADDR)
constexpr uint32 IICADD_ADDR  = 0x01d60008;  // IIC slave address
#define IICADD  S3C44B0X_REG32(IICADD_ADDR)
constexpr uint32 IICDS_ADDR   = 0x01d6000c;  // IIC transmit/receive data shift
#define IICDS   S3C44B0X_REG32(IICDS_ADDR)

// --------------------------------------------------------------------------
// Real-time clock
// 8-bit registers; a 32-bit access at the little-endian lane carries them
// in bits 7:0.

constexpr uint32 RTCCON_ADDR  = 0x01d70040;  // RTC control
#define RTCCON  S3C44B0X_REG32(RTCCON_ADDR)
constexpr uint32 RTCALM_ADDR  = 0x01d70050;  // RTC alarm control
#define RTCALM  S3C44B0X_REG32(RTCALM_ADDR)
constexpr uint32 ALMSEC_ADDR  = 0x01d70054;  // Alarm second (BCD)
#define ALMSEC  S3C44B0X_REG32(ALMSEC_ADDR)
constexpr uint32 ALMMIN_ADDR  = 0x01d70058;  // Alarm minute (BCD)
#define ALMMIN  S3C44B0X_REG32(ALMMIN_ADDR)
constexpr uint32 ALMHOUR_ADDR = 0x01d7005c;  // Alarm hour (BCD)
#define ALMHOUR S3C44B0X_REG32(ALMHOUR_ADDR)
constexpr uint32 ALMDAY_ADDR  = 0x01d70060;  // Alarm day (BCD)
#define ALMDAY  S3C44B0X_REG32(ALMDAY_ADDR)
constexpr uint32 ALMMON_ADDR  = 0x01d70064;  // Alarm month (BCD)
#define ALMMON  S3C44B0X_REG32(ALMMON_ADDR)
constexpr uint32 ALMYEAR_ADDR = 0x01d70068;  // Alarm year (BCD)
#define ALMYEAR S3C44B0X_REG32(ALMYEAR_ADDR)
constexpr uint32 RTCRST_ADDR  = 0x01d7006c;  // RTC round reset
#define RTCRST  S3C44B0X_REG32(RTCRST_ADDR)
constexpr uint32 BCDSEC_ADDR  = 0x01d70070;  // BCD second
#define BCDSEC  S3C44B0X_REG32(BCDSEC_ADDR)
constexpr uint32 BCDMIN_ADDR  = 0x01d70074;  // BCD minute
#define BCDMIN  S3C44B0X_REG32(BCDMIN_ADDR)
constexpr uint32 BCDHOUR_ADDR = 0x01d70078;  // BCD hour
#define BCDHOUR S3C44B0X_REG32(BCDHOUR_ADDR)
constexpr uint32 BCDDAY_ADDR  = 0x01d7007c;  // BCD day of the month
#define BCDDAY  S3C44B0X_REG32(BCDDAY_ADDR)
constexpr uint32 BCDDATE_ADDR = 0x01d70080;  // BCD day of the week
#define BCDDATE S3C44B0X_REG32(BCDDATE_ADDR)
constexpr uint32 BCDMON_ADDR  = 0x01d70084;  // BCD month
#define BCDMON  S3C44B0X_REG32(BCDMON_ADDR)
constexpr uint32 BCDYEAR_ADDR = 0x01d70088;  // BCD year
#define BCDYEAR S3C44B0X_REG32(BCDYEAR_ADDR)
constexpr uint32 TICNT_ADDR   = 0x01d7008c;  // Tick time count
#define TICNT   S3C44B0X_REG32(TICNT_ADDR)

// --------------------------------------------------------------------------
// Clock and power management
// One clock, MCLK, runs the core and every peripheral.

constexpr uint32 PLLCON_ADDR = 0x01d80000;  // PLL control
#define PLLCON S3C44B0X_REG32(PLLCON_ADDR)
// Fout = (MDIV + 8) x Fin / ((PDIV + 2) x 2^SDIV)
constexpr uint32 PLLCON_SDIV_SHIFT   = 0;
constexpr uint32 PLLCON_SDIV_MASK    = 3u << 0;
constexpr uint32 PLLCON_PDIV_SHIFT   = 4;
constexpr uint32 PLLCON_PDIV_MASK    = 0x3fu << 4;
constexpr uint32 PLLCON_MDIV_SHIFT   = 12;
constexpr uint32 PLLCON_MDIV_MASK    = 0xffu << 12;

constexpr uint32 CLKCON_ADDR = 0x01d80004;  // Clock generator control
#define CLKCON S3C44B0X_REG32(CLKCON_ADDR)
// BDMA's clock is taken to run the bridge to the peripheral bus as well,
// so every driver of a peripheral-bus block sets it with its own.
constexpr uint32 CLKCON_STOP         = 1u << 0;  // STOP mode
constexpr uint32 CLKCON_SL_IDLE      = 1u << 1;  // SL_IDLE mode (with IDLE)
constexpr uint32 CLKCON_IDLE         = 1u << 2;  // core clock off until an interrupt
constexpr uint32 CLKCON_PWMTIMER     = 1u << 3;
constexpr uint32 CLKCON_ZDMA         = 1u << 4;
constexpr uint32 CLKCON_SIO          = 1u << 5;
constexpr uint32 CLKCON_LCDC         = 1u << 6;
constexpr uint32 CLKCON_BDMA         = 1u << 7;
constexpr uint32 CLKCON_UART0        = 1u << 8;
constexpr uint32 CLKCON_UART1        = 1u << 9;
constexpr uint32 CLKCON_GPIO         = 1u << 10;
constexpr uint32 CLKCON_RTC          = 1u << 11;
constexpr uint32 CLKCON_ADC          = 1u << 12;
constexpr uint32 CLKCON_IIC          = 1u << 13;
constexpr uint32 CLKCON_IIS          = 1u << 14;

constexpr uint32 CLKSLOW_ADDR = 0x01d80008;  // Slow clock control
#define CLKSLOW S3C44B0X_REG32(CLKSLOW_ADDR)
// In slow mode MCLK = Fin / (2 x SLOW_VAL), or Fin when SLOW_VAL is 0.
constexpr uint32 CLKSLOW_SLOW_VAL_SHIFT = 0;
constexpr uint32 CLKSLOW_SLOW_VAL_MASK  = 0xfu << 0;
constexpr uint32 CLKSLOW_SLOW_BIT    = 1u << 4;  // slow mode
constexpr uint32 CLKSLOW_PLL_OFF     = 1u << 5;  // PLL off (in slow mode only)

constexpr uint32 LOCKTIME_ADDR = 0x01d8000c;  // PLL lock time count
#define LOCKTIME S3C44B0X_REG32(LOCKTIME_ADDR)
constexpr uint32 LOCKTIME_COUNT_MASK = 0xfffu;   // Fin cycles

// --------------------------------------------------------------------------
// Interrupt controller
// I_ISPC and F_ISPC are write-1-to-clear: assign the source's bit alone,
// never |= (that would acknowledge every source being serviced).

constexpr uint32 INTCON_ADDR = 0x01e00000;  // Interrupt control
#define INTCON S3C44B0X_REG32(INTCON_ADDR)
constexpr uint32 INTCON_F            = 1u << 0;  // FIQ line to the core off
constexpr uint32 INTCON_I            = 1u << 1;  // IRQ line to the core off
constexpr uint32 INTCON_V            = 1u << 2;  // non-vectored (0: vectored IRQ)

constexpr uint32 INTPND_ADDR = 0x01e00004;  // Interrupt pending (read-only)
#define INTPND S3C44B0X_REG32(INTPND_ADDR)
constexpr uint32 INTMOD_ADDR = 0x01e00008;  // Interrupt mode (1 = FIQ)
#define INTMOD S3C44B0X_REG32(INTMOD_ADDR)
constexpr uint32 INTMSK_ADDR = 0x01e0000c;  // Interrupt mask (1 = masked)
#define INTMSK S3C44B0X_REG32(INTMSK_ADDR)

constexpr uint32 I_PSLV_ADDR = 0x01e00010;  // IRQ priority of slaves
#define I_PSLV S3C44B0X_REG32(I_PSLV_ADDR)
// Each programmable source's rank inside its slave group, 00 first: group
// A in bits 31:24, B in 23:16, C in 15:8, D in 7:0.
constexpr uint32 I_PSLV_EINT0_SHIFT  = 30;       // group A
constexpr uint32 I_PSLV_EINT0_MASK   = 3u << 30;
constexpr uint32 I_PSLV_EINT1_SHIFT  = 28;
constexpr uint32 I_PSLV_EINT1_MASK   = 3u << 28;
constexpr uint32 I_PSLV_EINT2_SHIFT  = 26;
constexpr uint32 I_PSLV_EINT2_MASK   = 3u << 26;
constexpr uint32 I_PSLV_EINT3_SHIFT  = 24;
constexpr uint32 I_PSLV_EINT3_MASK   = 3u << 24;
constexpr uint32 I_PSLV_ZDMA0_SHIFT  = 22;       // group B
constexpr uint32 I_PSLV_ZDMA0_MASK   = 3u << 22;
constexpr uint32 I_PSLV_ZDMA1_SHIFT  = 20;
constexpr uint32 I_PSLV_ZDMA1_MASK   = 3u << 20;
constexpr uint32 I_PSLV_BDMA0_SHIFT  = 18;
constexpr uint32 I_PSLV_BDMA0_MASK   = 3u << 18;
constexpr uint32 I_PSLV_BDMA1_SHIFT  = 16;
constexpr uint32 I_PSLV_BDMA1_MASK   = 3u << 16;
constexpr uint32 I_PSLV_TIMER0_SHIFT = 14;       // group C
constexpr uint32 I_PSLV_TIMER0_MASK  = 3u << 14;
constexpr uint32 I_PSLV_TIMER1_SHIFT = 12;
constexpr uint32 I_PSLV_TIMER1_MASK  = 3u << 12;
constexpr uint32 I_PSLV_TIMER2_SHIFT = 10;
constexpr uint32 I_PSLV_TIMER2_MASK  = 3u << 10;
constexpr uint32 I_PSLV_TIMER3_SHIFT = 8;
constexpr uint32 I_PSLV_TIMER3_MASK  = 3u << 8;
constexpr uint32 I_PSLV_URXD0_SHIFT  = 6;        // group D
constexpr uint32 I_PSLV_URXD0_MASK   = 3u << 6;
constexpr uint32 I_PSLV_URXD1_SHIFT  = 4;
constexpr uint32 I_PSLV_URXD1_MASK   = 3u << 4;
constexpr uint32 I_PSLV_IIC_SHIFT    = 2;
constexpr uint32 I_PSLV_IIC_MASK     = 3u << 2;
constexpr uint32 I_PSLV_SIO_SHIFT    = 0;
constexpr uint32 I_PSLV_SIO_MASK     = 3u << 0;

constexpr uint32 I_PMST_ADDR = 0x01e00014;  // IRQ priority of master
#define I_PMST S3C44B0X_REG32(I_PMST_ADDR)
// The rank of each slave group, 00 first: A the external lines, B the
// DMA channels, C the timers, D the serial blocks.
constexpr uint32 I_PMST_MGD_SHIFT    = 0;
constexpr uint32 I_PMST_MGD_MASK     = 3u << 0;
constexpr uint32 I_PMST_MGC_SHIFT    = 2;
constexpr uint32 I_PMST_MGC_MASK     = 3u << 2;
constexpr uint32 I_PMST_MGB_SHIFT    = 4;
constexpr uint32 I_PMST_MGB_MASK     = 3u << 4;
constexpr uint32 I_PMST_MGA_SHIFT    = 6;
constexpr uint32 I_PMST_MGA_MASK     = 3u << 6;
// Set at reset and in every known set-up; read as fixed (non-rotating)
// priority, which has not been checked.
constexpr uint32 I_PMST_FXSD         = 1u << 8;
constexpr uint32 I_PMST_FXSC         = 1u << 9;
constexpr uint32 I_PMST_FXSB         = 1u << 10;
constexpr uint32 I_PMST_FXSA         = 1u << 11;
constexpr uint32 I_PMST_M            = 1u << 12;

constexpr uint32 I_CSLV_ADDR = 0x01e00018;  // Current IRQ priority of slaves (read-only)
#define I_CSLV S3C44B0X_REG32(I_CSLV_ADDR)
constexpr uint32 I_CMST_ADDR = 0x01e0001c;  // Current IRQ priority of master (read-only)
#define I_CMST S3C44B0X_REG32(I_CMST_ADDR)
constexpr uint32 I_ISPR_ADDR = 0x01e00020;  // IRQ interrupt service pending (read-only)
#define I_ISPR S3C44B0X_REG32(I_ISPR_ADDR)
constexpr uint32 I_ISPC_ADDR = 0x01e00024;  // IRQ interrupt service pending clear (write-only)
#define I_ISPC S3C44B0X_REG32(I_ISPC_ADDR)
constexpr uint32 F_ISPR_ADDR = 0x01e00038;  // FIQ interrupt service pending (read-only)
#define F_ISPR S3C44B0X_REG32(F_ISPR_ADDR)
constexpr uint32 F_ISPC_ADDR = 0x01e0003c;  // FIQ interrupt service pending clear (write-only)
#define F_ISPC S3C44B0X_REG32(F_ISPC_ADDR)

// Interrupt sources: bit n of INTMOD, INTPND, INTMSK, I_ISPR, I_ISPC,
// F_ISPR and F_ISPC. Each name is the value 1 << n. BIT_GLOBAL exists in
// INTMSK only: while it is set, no source reaches the processor.
constexpr uint32 BIT_ADC      = 1u << 0;   // A/D conversion done
constexpr uint32 BIT_RTC      = 1u << 1;   // RTC alarm
constexpr uint32 BIT_UTXD1    = 1u << 2;   // UART 1 transmit
constexpr uint32 BIT_UTXD0    = 1u << 3;   // UART 0 transmit
constexpr uint32 BIT_SIO      = 1u << 4;   // SIO
constexpr uint32 BIT_IIC      = 1u << 5;   // IIC
constexpr uint32 BIT_URXD1    = 1u << 6;   // UART 1 receive
constexpr uint32 BIT_URXD0    = 1u << 7;   // UART 0 receive
constexpr uint32 BIT_TIMER5   = 1u << 8;   // PWM timer 5
constexpr uint32 BIT_TIMER4   = 1u << 9;   // PWM timer 4
constexpr uint32 BIT_TIMER3   = 1u << 10;  // PWM timer 3
constexpr uint32 BIT_TIMER2   = 1u << 11;  // PWM timer 2
constexpr uint32 BIT_TIMER1   = 1u << 12;  // PWM timer 1
constexpr uint32 BIT_TIMER0   = 1u << 13;  // PWM timer 0
constexpr uint32 BIT_UERR01   = 1u << 14;  // UART 0/1 error
constexpr uint32 BIT_WDT      = 1u << 15;  // watchdog timer
constexpr uint32 BIT_BDMA1    = 1u << 16;  // bridge DMA channel 1
constexpr uint32 BIT_BDMA0    = 1u << 17;  // bridge DMA channel 0
constexpr uint32 BIT_ZDMA1    = 1u << 18;  // general DMA channel 1
constexpr uint32 BIT_ZDMA0    = 1u << 19;  // general DMA channel 0
constexpr uint32 BIT_TICK     = 1u << 20;  // RTC time tick
constexpr uint32 BIT_EINT4567 = 1u << 21;  // external interrupts 4..7 (shared)
constexpr uint32 BIT_EINT3    = 1u << 22;  // external interrupt 3
constexpr uint32 BIT_EINT2    = 1u << 23;  // external interrupt 2
constexpr uint32 BIT_EINT1    = 1u << 24;  // external interrupt 1
constexpr uint32 BIT_EINT0    = 1u << 25;  // external interrupt 0
constexpr uint32 BIT_GLOBAL   = 1u << 26;  // global mask (INTMSK only)

// --------------------------------------------------------------------------
// General DMA (ZDMA) channel 0

constexpr uint32 ZDCON0_ADDR  = 0x01e80000;  // ZDMA 0 control
#define ZDCON0  S3C44B0X_REG32(ZDCON0_ADDR)
constexpr uint32 ZDISRC0_ADDR = 0x01e80004;  // ZDMA 0 initial source address
#define ZDISRC0 S3C44B0X_REG32(ZDISRC0_ADDR)
constexpr uint32 ZDIDES0_ADDR = 0x01e80008;  // ZDMA 0 initial destination address
#define ZDIDES0 S3C44B0X_REG32(ZDIDES0_ADDR)
constexpr uint32 ZDICNT0_ADDR = 0x01e8000c;  // ZDMA 0 initial transfer count
#define ZDICNT0 S3C44B0X_REG32(ZDICNT0_ADDR)
constexpr uint32 ZDCSRC0_ADDR = 0x01e80010;  // ZDMA 0 current source address (read-only)
#define ZDCSRC0 S3C44B0X_REG32(ZDCSRC0_ADDR)
constexpr uint32 ZDCDES0_ADDR = 0x01e80014;  // ZDMA 0 current destination address (read-only)
#define ZDCDES0 S3C44B0X_REG32(ZDCDES0_ADDR)
constexpr uint32 ZDCCNT0_ADDR = 0x01e80018;  // ZDMA 0 current transfer count (read-only)
#define ZDCCNT0 S3C44B0X_REG32(ZDCCNT0_ADDR)

// --------------------------------------------------------------------------
// General DMA (ZDMA) channel 1

constexpr uint32 ZDCON1_ADDR  = 0x01e80020;  // ZDMA 1 control
#define ZDCON1  S3C44B0X_REG32(ZDCON1_ADDR)
constexpr uint32 ZDISRC1_ADDR = 0x01e80024;  // ZDMA 1 initial source address
#define ZDISRC1 S3C44B0X_REG32(ZDISRC1_ADDR)
constexpr uint32 ZDIDES1_ADDR = 0x01e80028;  // ZDMA 1 initial destination address
#define ZDIDES1 S3C44B0X_REG32(ZDIDES1_ADDR)
constexpr uint32 ZDICNT1_ADDR = 0x01e8002c;  // ZDMA 1 initial transfer count
#define ZDICNT1 S3C44B0X_REG32(ZDICNT1_ADDR)
constexpr uint32 ZDCSRC1_ADDR = 0x01e80030;  // ZDMA 1 current source address (read-only)
#define ZDCSRC1 S3C44B0X_REG32(ZDCSRC1_ADDR)
constexpr uint32 ZDCDES1_ADDR = 0x01e80034;  // ZDMA 1 current destination address (read-only)
#define ZDCDES1 S3C44B0X_REG32(ZDCDES1_ADDR)
constexpr uint32 ZDCCNT1_ADDR = 0x01e80038;  // ZDMA 1 current transfer count (read-only)
#define ZDCCNT1 S3C44B0X_REG32(ZDCCNT1_ADDR)

// --------------------------------------------------------------------------
// LCD controller
// The controller fetches the frame by DMA from one 4 MiB window: LCDBANK
// gives address bits 27:22, LCDBASEU and LCDBASEL bits 21:1.

constexpr uint32 LCDCON1_ADDR = 0x01f00000;  // LCD control 1
#define LCDCON1 S3C44B0X_REG32(LCDCON1_ADDR)
constexpr uint32 LCDCON1_ENVID       = 1u << 0;  // video output and its DMA on
constexpr uint32 LCDCON1_INVVD       = 1u << 1;  // video data inverted
constexpr uint32 LCDCON1_INVFRAME    = 1u << 2;  // VFRAME inverted
constexpr uint32 LCDCON1_INVLINE     = 1u << 3;  // VLINE inverted
constexpr uint32 LCDCON1_INVCLK      = 1u << 4;  // data sampled on the rising VCLK edge
constexpr uint32 LCDCON1_DISMODE_SHIFT = 5;      // display mode
constexpr uint32 LCDCON1_DISMODE_MASK  = 3u << 5;
constexpr uint32 LCDCON1_DISMODE_4BIT_DUAL   = 0u << 5;
constexpr uint32 LCDCON1_DISMODE_4BIT_SINGLE = 1u << 5;
constexpr uint32 LCDCON1_DISMODE_8BIT_SINGLE = 2u << 5;
constexpr uint32 LCDCON1_MMODE       = 1u << 7;  // VM at the rate of MVAL (0: every frame)
constexpr uint32 LCDCON1_WDLY_SHIFT  = 8;        // VLINE delay
constexpr uint32 LCDCON1_WDLY_MASK   = 3u << 8;
constexpr uint32 LCDCON1_WDLY_4      = 0u << 8;  //   4 MCLK
constexpr uint32 LCDCON1_WDLY_8      = 1u << 8;
constexpr uint32 LCDCON1_WDLY_12     = 2u << 8;
constexpr uint32 LCDCON1_WDLY_16     = 3u << 8;
constexpr uint32 LCDCON1_WLH_SHIFT   = 10;       // VLINE pulse width
constexpr uint32 LCDCON1_WLH_MASK    = 3u << 10;
constexpr uint32 LCDCON1_WLH_4       = 0u << 10; //   4 MCLK
constexpr uint32 LCDCON1_WLH_8       = 1u << 10;
constexpr uint32 LCDCON1_WLH_12      = 2u << 10;
constexpr uint32 LCDCON1_WLH_16      = 3u << 10;
// VCLK = MCLK / (2 x CLKVAL)
constexpr uint32 LCDCON1_CLKVAL_SHIFT  = 12;
constexpr uint32 LCDCON1_CLKVAL_MASK   = 0x3ffu << 12;
constexpr uint32 LCDCON1_LINECNT_SHIFT = 22;     // line counter (read-only)
constexpr uint32 LCDCON1_LINECNT_MASK  = 0x3ffu << 22;

constexpr uint32 LCDCON2_ADDR = 0x01f00004;  // LCD control 2
#define LCDCON2 S3C44B0X_REG32(LCDCON2_ADDR)
constexpr uint32 LCDCON2_LINEVAL_SHIFT   = 0;    // lines - 1
constexpr uint32 LCDCON2_LINEVAL_MASK    = 0x3ffu << 0;
constexpr uint32 LCDCON2_HOZVAL_SHIFT    = 10;   // VCLKs per line - 1
constexpr uint32 LCDCON2_HOZVAL_MASK     = 0x7ffu << 10;
constexpr uint32 LCDCON2_LINEBLANK_SHIFT = 21;   // extra blanking per line
constexpr uint32 LCDCON2_LINEBLANK_MASK  = 0x7ffu << 21;

constexpr uint32 LCDSADDR1_ADDR = 0x01f00008;  // Frame upper buffer start address 1
#define LCDSADDR1 S3C44B0X_REG32(LCDSADDR1_ADDR)
constexpr uint32 LCDSADDR1_LCDBASEU_SHIFT = 0;   // start address bits 21:1
constexpr uint32 LCDSADDR1_LCDBASEU_MASK  = 0x1fffffu << 0;
constexpr uint32 LCDSADDR1_LCDBANK_SHIFT  = 21;  // address bits 27:22
constexpr uint32 LCDSADDR1_LCDBANK_MASK   = 0x3fu << 21;
constexpr uint32 LCDSADDR1_MODESEL_SHIFT  = 27;
constexpr uint32 LCDSADDR1_MODESEL_MASK   = 3u << 27;
constexpr uint32 LCDSADDR1_MODESEL_MONO   = 0u << 27;
constexpr uint32 LCDSADDR1_MODESEL_4GREY  = 1u << 27;
constexpr uint32 LCDSADDR1_MODESEL_16GREY = 2u << 27;
constexpr uint32 LCDSADDR1_MODESEL_COLOR  = 3u << 27;

constexpr uint32 LCDSADDR2_ADDR = 0x01f0000c;  // Frame lower buffer start address 2
#define LCDSADDR2 S3C44B0X_REG32(LCDSADDR2_ADDR)
constexpr uint32 LCDSADDR2_LCDBASEL_SHIFT = 0;   // end address bits 21:1 (the first byte after)
constexpr uint32 LCDSADDR2_LCDBASEL_MASK  = 0x1fffffu << 0;
constexpr uint32 LCDSADDR2_MVAL_SHIFT     = 21;  // VM rate with LCDCON1_MMODE
constexpr uint32 LCDSADDR2_MVAL_MASK      = 0xffu << 21;
constexpr uint32 LCDSADDR2_BSWP           = 1u << 29;  // bytes of each fetched word swapped

constexpr uint32 LCDSADDR3_ADDR = 0x01f00010;  // Virtual screen address set
#define LCDSADDR3 S3C44B0X_REG32(LCDSADDR3_ADDR)
constexpr uint32 LCDSADDR3_PAGEWIDTH_SHIFT = 0;  // visible line, half-words
constexpr uint32 LCDSADDR3_PAGEWIDTH_MASK  = 0x1ffu << 0;
constexpr uint32 LCDSADDR3_OFFSIZE_SHIFT   = 9;  // half-words skipped between lines
constexpr uint32 LCDSADDR3_OFFSIZE_MASK    = 0x7ffu << 9;

constexpr uint32 REDLUT_ADDR   = 0x01f00014;  // Red lookup table
#define REDLUT   S3C44B0X_REG32(REDLUT_ADDR)
constexpr uint32 GREENLUT_ADDR = 0x01f00018;  // Green lookup table
#define GREENLUT S3C44B0X_REG32(GREENLUT_ADDR)
constexpr uint32 BLUELUT_ADDR  = 0x01f0001c;  // Blue lookup table
#define BLUELUT  S3C44B0X_REG32(BLUELUT_ADDR)
constexpr uint32 DP1_2_ADDR    = 0x01f00020;  // Dithering pattern, duty 1/2
#define DP1_2    S3C44B0X_REG32(DP1_2_ADDR)
constexpr uint32 DP4_7_ADDR    = 0x01f00024;  // Dithering pattern, duty 4/7
#define DP4_7    S3C44B0X_REG32(DP4_7_ADDR)
constexpr uint32 DP3_5_ADDR    = 0x01f00028;  // Dithering pattern, duty 3/5
#define DP3_5    S3C44B0X_REG32(DP3_5_ADDR)
constexpr uint32 DP2_3_ADDR    = 0x01f0002c;  // Dithering pattern, duty 2/3
#define DP2_3    S3C44B0X_REG32(DP2_3_ADDR)
constexpr uint32 DP5_7_ADDR    = 0x01f00030;  // Dithering pattern, duty 5/7
#define DP5_7    S3C44B0X_REG32(DP5_7_ADDR)
constexpr uint32 DP3_4_ADDR    = 0x01f00034;  // Dithering pattern, duty 3/4
#define DP3_4    S3C44B0X_REG32(DP3_4_ADDR)
constexpr uint32 DP4_5_ADDR    = 0x01f00038;  // Dithering pattern, duty 4/5
#define DP4_5    S3C44B0X_REG32(DP4_5_ADDR)
constexpr uint32 DP6_7_ADDR    = 0x01f0003c;  // Dithering pattern, duty 6/7
#define DP6_7    S3C44B0X_REG32(DP6_7_ADDR)

constexpr uint32 LCDCON3_ADDR = 0x01f00040;  // LCD control 3
#define LCDCON3 S3C44B0X_REG32(LCDCON3_ADDR)
constexpr uint32 LCDCON3_SELFREF     = 1u << 0;  // LCD self-refresh

constexpr uint32 DITHMODE_ADDR = 0x01f00044;  // Dithering mode
#define DITHMODE S3C44B0X_REG32(DITHMODE_ADDR)

// --------------------------------------------------------------------------
// Bridge DMA (BDMA) channel 0

constexpr uint32 BDCON0_ADDR = 0x01f80000;  // BDMA 0 control
#define BDCON0 S3C44B0X_REG32(BDCON0_ADDR)
// The meaning of bits 7:6 is not known; they are left 0.
constexpr uint32 BDCON_CMD_SHIFT     = 0;        // command; clears itself once taken
constexpr uint32 BDCON_CMD_MASK      = 3u << 0;
constexpr uint32 BDCON_CMD_NONE      = 0u << 0;
constexpr uint32 BDCON_CMD_START     = 1u << 0;  //   general DMA only
constexpr uint32 BDCON_CMD_PAUSE     = 2u << 0;
constexpr uint32 BDCON_CMD_CANCEL    = 3u << 0;
constexpr uint32 BDCON_QDS_SHIFT     = 2;        // request input disabled when non-zero
constexpr uint32 BDCON_QDS_MASK      = 3u << 2;
constexpr uint32 BDCON_STE_SHIFT     = 4;        // channel status (read-only)
constexpr uint32 BDCON_STE_MASK      = 3u << 4;
constexpr uint32 BDCON_STE_READY     = 0u << 4;
constexpr uint32 BDCON_STE_RUNNING   = 1u << 4;  //   terminal count not reached yet
constexpr uint32 BDCON_STE_TC        = 2u << 4;  //   terminal count reached

constexpr uint32 BDISRC0_ADDR = 0x01f80004;  // BDMA 0 initial source address
#define BDISRC0 S3C44B0X_REG32(BDISRC0_ADDR)
constexpr uint32 BDISRC_ADDR_MASK    = 0x0fffffffu;
constexpr uint32 BDISRC_DAL_SHIFT    = 28;       // source address after each unit
constexpr uint32 BDISRC_DAL_MASK     = 3u << 28;
constexpr uint32 BDISRC_DAL_INC      = 1u << 28;
constexpr uint32 BDISRC_DAL_DEC      = 2u << 28;
constexpr uint32 BDISRC_DAL_FIXED    = 3u << 28;
constexpr uint32 BDISRC_DST_SHIFT    = 30;       // unit size
constexpr uint32 BDISRC_DST_MASK     = 3u << 30;
constexpr uint32 BDISRC_DST_BYTE     = 0u << 30;
constexpr uint32 BDISRC_DST_HALFWORD = 1u << 30;
constexpr uint32 BDISRC_DST_WORD     = 2u << 30;

constexpr uint32 BDIDES0_ADDR = 0x01f80008;  // BDMA 0 initial destination address
#define BDIDES0 S3C44B0X_REG32(BDIDES0_ADDR)
constexpr uint32 BDIDES_ADDR_MASK    = 0x0fffffffu;
constexpr uint32 BDIDES_DAS_SHIFT    = 28;       // destination address after each unit
constexpr uint32 BDIDES_DAS_MASK     = 3u << 28;
constexpr uint32 BDIDES_DAS_INC      = 1u << 28;
constexpr uint32 BDIDES_DAS_DEC      = 2u << 28;
constexpr uint32 BDIDES_DAS_FIXED    = 3u << 28;
constexpr uint32 BDIDES_TDM_SHIFT    = 30;       // transfer direction
constexpr uint32 BDIDES_TDM_MASK     = 3u << 30;
constexpr uint32 BDIDES_TDM_M2IO     = 1u << 30; //   memory to peripheral
constexpr uint32 BDIDES_TDM_IO2M     = 2u << 30; //   peripheral to memory
constexpr uint32 BDIDES_TDM_IO2IO    = 3u << 30;

constexpr uint32 BDICNT0_ADDR = 0x01f8000c;  // BDMA 0 initial transfer count
#define BDICNT0 S3C44B0X_REG32(BDICNT0_ADDR)
// Bits 29:28 and 25:24 are unused by the bridge DMA.
constexpr uint32 BDICNT_COUNT_MASK   = 0xfffffu; // bytes, not units
constexpr uint32 BDICNT_ENABLE       = 1u << 20; // channel on; 0 to 1 loads the current registers
constexpr uint32 BDICNT_AUTO_RELOAD  = 1u << 21; // restart from the initial registers at terminal count
constexpr uint32 BDICNT_INTS_SHIFT   = 22;       // interrupt
constexpr uint32 BDICNT_INTS_MASK    = 3u << 22;
constexpr uint32 BDICNT_INTS_NONE    = 0u << 22; //   polling
constexpr uint32 BDICNT_INTS_UNIT    = 2u << 22; //   after every unit
constexpr uint32 BDICNT_INTS_TC      = 3u << 22; //   at terminal count
// Transfer mode: this firmware uses 01, read as handshake mode (not
// checked); 11, on-the-fly, is for the general DMA only.
constexpr uint32 BDICNT_TMD_SHIFT    = 26;
constexpr uint32 BDICNT_TMD_MASK     = 3u << 26;
constexpr uint32 BDICNT_TMD_HANDSHAKE = 1u << 26;
// Request source: 00 none (the channel runs freely); channel 0: 01 IIS,
// 10 UART0, 11 SIO; channel 1: 01 timer, 10 UART1, 11 SIO.
constexpr uint32 BDICNT_QSC_SHIFT    = 30;
constexpr uint32 BDICNT_QSC_MASK     = 3u << 30;
constexpr uint32 BDICNT_QSC_NONE     = 0u << 30;
constexpr uint32 BDICNT_QSC_IIS      = 1u << 30; //   channel 0
constexpr uint32 BDICNT_QSC_TIMER    = 1u << 30; //   channel 1

// The current registers read back with the layout of the initial ones.
constexpr uint32 BDCSRC0_ADDR = 0x01f80010;  // BDMA 0 current source address (read-only)
#define BDCSRC0 S3C44B0X_REG32(BDCSRC0_ADDR)
constexpr uint32 BDCDES0_ADDR = 0x01f80014;  // BDMA 0 current destination address (read-only)
#define BDCDES0 S3C44B0X_REG32(BDCDES0_ADDR)
constexpr uint32 BDCCNT0_ADDR = 0x01f80018;  // BDMA 0 current transfer count (read-only)
#define BDCCNT0 S3C44B0X_REG32(BDCCNT0_ADDR)

// --------------------------------------------------------------------------
// Bridge DMA (BDMA) channel 1: the fields of channel 0.

constexpr uint32 BDCON1_ADDR  = 0x01f80020;  // BDMA 1 control
#define BDCON1  S3C44B0X_REG32(BDCON1_ADDR)
constexpr uint32 BDISRC1_ADDR = 0x01f80024;  // BDMA 1 initial source address
#define BDISRC1 S3C44B0X_REG32(BDISRC1_ADDR)
constexpr uint32 BDIDES1_ADDR = 0x01f80028;  // BDMA 1 initial destination address
#define BDIDES1 S3C44B0X_REG32(BDIDES1_ADDR)
constexpr uint32 BDICNT1_ADDR = 0x01f8002c;  // BDMA 1 initial transfer count
#define BDICNT1 S3C44B0X_REG32(BDICNT1_ADDR)
constexpr uint32 BDCSRC1_ADDR = 0x01f80030;  // BDMA 1 current source address (read-only)
#define BDCSRC1 S3C44B0X_REG32(BDCSRC1_ADDR)
constexpr uint32 BDCDES1_ADDR = 0x01f80034;  // BDMA 1 current destination address (read-only)
#define BDCDES1 S3C44B0X_REG32(BDCDES1_ADDR)
constexpr uint32 BDCCNT1_ADDR = 0x01f80038;  // BDMA 1 current transfer count (read-only)
#define BDCCNT1 S3C44B0X_REG32(BDCCNT1_ADDR)

// --------------------------------------------------------------------------
// Addresses and values the rest of the firmware relies on. A typo above in
// one of these fails the build here.

static_assert(INTCON_ADDR == 0x01e00000 && INTPND_ADDR == 0x01e00004 &&
              INTMOD_ADDR == 0x01e00008 && INTMSK_ADDR == 0x01e0000c);
static_assert(I_PSLV_ADDR == 0x01e00010 && I_PMST_ADDR == 0x01e00014);
static_assert(I_ISPR_ADDR == 0x01e00020 && I_ISPC_ADDR == 0x01e00024);
static_assert(EXTINT_ADDR == 0x01d20050 && EXTINTPND_ADDR == 0x01d20054);
static_assert(PCONA_ADDR == 0x01d20000 && PCONG_ADDR == 0x01d20040 &&
              PDATG_ADDR == 0x01d20044 && PUPG_ADDR == 0x01d20048 &&
              SPUCR_ADDR == 0x01d2004c);
static_assert(SYSCFG_ADDR == 0x01c00000 && SBUSCON_ADDR == 0x01c40000);
static_assert(WTCON_ADDR == 0x01d30000);
static_assert(PLLCON_ADDR == 0x01d80000 && CLKCON_ADDR == 0x01d80004 &&
              CLKSLOW_ADDR == 0x01d80008 && LOCKTIME_ADDR == 0x01d8000c);
static_assert(ULCON0_ADDR == 0x01d00000 && UFSTAT0_ADDR == 0x01d00018 &&
              UTXH0_ADDR == 0x01d00020 && URXH0_ADDR == 0x01d00024 &&
              UBRDIV0_ADDR == 0x01d00028);
static_assert(ULCON1_ADDR == ULCON0_ADDR + 0x4000 &&
              UBRDIV1_ADDR == UBRDIV0_ADDR + 0x4000);
static_assert(IISCON_ADDR == 0x01d18000 && IISFCON_ADDR == 0x01d1800c &&
              IISFIF_ADDR == 0x01d18010);
static_assert(TCFG0_ADDR == 0x01d50000 && TCON_ADDR == 0x01d50008 &&
              TCNTB3_ADDR == 0x01d50030 && TCNTO3_ADDR == 0x01d50038 &&
              TCNTB5_ADDR == 0x01d50048 && TCNTO5_ADDR == 0x01d5004c);
static_assert(RTCCON_ADDR == 0x01d70040 && TICNT_ADDR == 0x01d7008c);
static_assert(ZDCON1_ADDR == ZDCON0_ADDR + 0x20 && ZDCCNT1_ADDR == 0x01e80038);
static_assert(LCDCON1_ADDR == 0x01f00000 && DP6_7_ADDR == 0x01f0003c &&
              LCDCON3_ADDR == 0x01f00040 && DITHMODE_ADDR == 0x01f00044);
static_assert(BDCON0_ADDR == 0x01f80000 && BDICNT0_ADDR == 0x01f8000c &&
              BDCON1_ADDR == 0x01f80020 && BDCCNT1_ADDR == 0x01f80038);

static_assert(BIT_ADC == 0x1 && BIT_BDMA0 == 0x20000 && BIT_EINT4567 == 0x200000 &&
              BIT_EINT1 == 0x1000000 && BIT_EINT0 == 0x2000000 &&
              BIT_GLOBAL == 0x4000000);
static_assert(BIT_EINT6 == 0x4 && BIT_EINT7 == 0x8);

// The irregular layouts, each checked at its ends.
static_assert(TCON_START(0) == 0x1 && TCON_DEADZONE == 0x10 && TCON_START(1) == 0x100 &&
              TCON_RELOAD(4) == 0x800000 && TCON_START(5) == 0x1000000 &&
              TCON_RELOAD(5) == 0x4000000 && TCON_TIMER_MASK(5) == 0x7000000);
static_assert(PCONF_PF_MASK(4) == 0x300 && PCONF_PF_MASK(5) == 0x1c00 &&
              PCONF_PF_MASK(8) == 0x380000);
static_assert(EXTINT_EINT_MASK(7) == 0xf0000000 && EXTINT_EINT_FALLING(1) == 0x20);
static_assert(CLKCON_GPIO == 0x400 && CLKCON_BDMA == 0x80 && CLKCON_IIS == 0x4000);
static_assert(BDICNT_ENABLE == 0x100000 && BDICNT_INTS_TC == 0xc00000 &&
              BDICNT_QSC_IIS == 0x40000000);
static_assert(LCDSADDR1_LCDBANK_MASK == 0x7e00000 && LCDSADDR1_MODESEL_MASK == 0x18000000);

#endif // S3C44B0X_H
