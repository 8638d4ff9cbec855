// S3C44B0X on-chip registers.
//
// Every register is named as in the chip's user's manual, without prefix,
// and is a macro for a volatile lvalue at its fixed address, so drivers
// write `INTMSK |= BIT_KEYPAD;` and `I_ISPC = BIT_KEYPAD;` as they would in
// the manual's own notation. The address of each register lives in one
// place, the <NAME>_ADDR constant, which the macro uses and static_asserts
// below pin. Registers are 32 bits wide unless noted; byte and half-word
// data ports are addressed at their little-endian lanes.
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

constexpr uint32 SYSCFG_ADDR   = 0x01c00000;  // System configuration (cache mode, write buffer, stalls)
constexpr uint32 NCACHBE0_ADDR = 0x01c00004;  // Non-cacheable area 0 start/end
constexpr uint32 NCACHBE1_ADDR = 0x01c00008;  // Non-cacheable area 1 start/end
constexpr uint32 SBUSCON_ADDR  = 0x01c40000;  // System bus priority control

#define SYSCFG   S3C44B0X_REG32(SYSCFG_ADDR)
#define NCACHBE0 S3C44B0X_REG32(NCACHBE0_ADDR)
#define NCACHBE1 S3C44B0X_REG32(NCACHBE1_ADDR)
#define SBUSCON  S3C44B0X_REG32(SBUSCON_ADDR)

// --------------------------------------------------------------------------
// Memory controller

constexpr uint32 BWSCON_ADDR   = 0x01c80000;  // Bus width and wait-status control
constexpr uint32 BANKCON0_ADDR = 0x01c80004;  // Bank 0 control (boot ROM)
constexpr uint32 BANKCON1_ADDR = 0x01c80008;  // Bank 1 control
constexpr uint32 BANKCON2_ADDR = 0x01c8000c;  // Bank 2 control
constexpr uint32 BANKCON3_ADDR = 0x01c80010;  // Bank 3 control
constexpr uint32 BANKCON4_ADDR = 0x01c80014;  // Bank 4 control
constexpr uint32 BANKCON5_ADDR = 0x01c80018;  // Bank 5 control
constexpr uint32 BANKCON6_ADDR = 0x01c8001c;  // Bank 6 control (SDRAM)
constexpr uint32 BANKCON7_ADDR = 0x01c80020;  // Bank 7 control
constexpr uint32 REFRESH_ADDR  = 0x01c80024;  // DRAM/SDRAM refresh control
constexpr uint32 BANKSIZE_ADDR = 0x01c80028;  // Flexible bank size
constexpr uint32 MRSRB6_ADDR   = 0x01c8002c;  // SDRAM mode register set, bank 6
constexpr uint32 MRSRB7_ADDR   = 0x01c80030;  // SDRAM mode register set, bank 7

#define BWSCON   S3C44B0X_REG32(BWSCON_ADDR)
#define BANKCON0 S3C44B0X_REG32(BANKCON0_ADDR)
#define BANKCON1 S3C44B0X_REG32(BANKCON1_ADDR)
#define BANKCON2 S3C44B0X_REG32(BANKCON2_ADDR)
#define BANKCON3 S3C44B0X_REG32(BANKCON3_ADDR)
#define BANKCON4 S3C44B0X_REG32(BANKCON4_ADDR)
#define BANKCON5 S3C44B0X_REG32(BANKCON5_ADDR)
#define BANKCON6 S3C44B0X_REG32(BANKCON6_ADDR)
#define BANKCON7 S3C44B0X_REG32(BANKCON7_ADDR)
#define REFRESH  S3C44B0X_REG32(REFRESH_ADDR)
#define BANKSIZE S3C44B0X_REG32(BANKSIZE_ADDR)
#define MRSRB6   S3C44B0X_REG32(MRSRB6_ADDR)
#define MRSRB7   S3C44B0X_REG32(MRSRB7_ADDR)

// --------------------------------------------------------------------------
// UART channel 0
// UTXH0 and URXH0 are byte registers; the addresses are their little-endian
// byte lanes (the board runs little-endian).

constexpr uint32 ULCON0_ADDR   = 0x01d00000;  // UART 0 line control
constexpr uint32 UCON0_ADDR    = 0x01d00004;  // UART 0 control
constexpr uint32 UFCON0_ADDR   = 0x01d00008;  // UART 0 FIFO control
constexpr uint32 UMCON0_ADDR   = 0x01d0000c;  // UART 0 modem control
constexpr uint32 UTRSTAT0_ADDR = 0x01d00010;  // UART 0 Tx/Rx status (read-only)
constexpr uint32 UERSTAT0_ADDR = 0x01d00014;  // UART 0 Rx error status (read-only)
constexpr uint32 UFSTAT0_ADDR  = 0x01d00018;  // UART 0 FIFO status (read-only)
constexpr uint32 UMSTAT0_ADDR  = 0x01d0001c;  // UART 0 modem status (read-only)
constexpr uint32 UTXH0_ADDR    = 0x01d00020;  // UART 0 transmit holding (write-only, byte)
constexpr uint32 URXH0_ADDR    = 0x01d00024;  // UART 0 receive buffer (read-only, byte)
constexpr uint32 UBRDIV0_ADDR  = 0x01d00028;  // UART 0 baud rate divisor

#define ULCON0   S3C44B0X_REG32(ULCON0_ADDR)
#define UCON0    S3C44B0X_REG32(UCON0_ADDR)
#define UFCON0   S3C44B0X_REG32(UFCON0_ADDR)
#define UMCON0   S3C44B0X_REG32(UMCON0_ADDR)
#define UTRSTAT0 S3C44B0X_REG32(UTRSTAT0_ADDR)
#define UERSTAT0 S3C44B0X_REG32(UERSTAT0_ADDR)
#define UFSTAT0  S3C44B0X_REG32(UFSTAT0_ADDR)
#define UMSTAT0  S3C44B0X_REG32(UMSTAT0_ADDR)
#define UTXH0    S3C44B0X_REG8(UTXH0_ADDR)
#define URXH0    S3C44B0X_REG8(URXH0_ADDR)
#define UBRDIV0  S3C44B0X_REG32(UBRDIV0_ADDR)

// --------------------------------------------------------------------------
// UART channel 1

constexpr uint32 ULCON1_ADDR   = 0x01d04000;  // UART 1 line control
constexpr uint32 UCON1_ADDR    = 0x01d04004;  // UART 1 control
constexpr uint32 UFCON1_ADDR   = 0x01d04008;  // UART 1 FIFO control
constexpr uint32 UMCON1_ADDR   = 0x01d0400c;  // UART 1 modem control
constexpr uint32 UTRSTAT1_ADDR = 0x01d04010;  // UART 1 Tx/Rx status (read-only)
constexpr uint32 UERSTAT1_ADDR = 0x01d04014;  // UART 1 Rx error status (read-only)
constexpr uint32 UFSTAT1_ADDR  = 0x01d04018;  // UART 1 FIFO status (read-only)
constexpr uint32 UMSTAT1_ADDR  = 0x01d0401c;  // UART 1 modem status (read-only)
constexpr uint32 UTXH1_ADDR    = 0x01d04020;  // UART 1 transmit holding (write-only, byte)
constexpr uint32 URXH1_ADDR    = 0x01d04024;  // UART 1 receive buffer (read-only, byte)
constexpr uint32 UBRDIV1_ADDR  = 0x01d04028;  // UART 1 baud rate divisor

#define ULCON1   S3C44B0X_REG32(ULCON1_ADDR)
#define UCON1    S3C44B0X_REG32(UCON1_ADDR)
#define UFCON1   S3C44B0X_REG32(UFCON1_ADDR)
#define UMCON1   S3C44B0X_REG32(UMCON1_ADDR)
#define UTRSTAT1 S3C44B0X_REG32(UTRSTAT1_ADDR)
#define UERSTAT1 S3C44B0X_REG32(UERSTAT1_ADDR)
#define UFSTAT1  S3C44B0X_REG32(UFSTAT1_ADDR)
#define UMSTAT1  S3C44B0X_REG32(UMSTAT1_ADDR)
#define UTXH1    S3C44B0X_REG8(UTXH1_ADDR)
#define URXH1    S3C44B0X_REG8(URXH1_ADDR)
#define UBRDIV1  S3C44B0X_REG32(UBRDIV1_ADDR)

// --------------------------------------------------------------------------
// SIO (synchronous serial)

constexpr uint32 SIOCON_ADDR = 0x01d14000;  // SIO control
constexpr uint32 SIODAT_ADDR = 0x01d14004;  // SIO data
constexpr uint32 SBRDR_ADDR  = 0x01d14008;  // SIO baud rate prescaler
constexpr uint32 IVTCNT_ADDR = 0x01d1400c;  // SIO interval counter
constexpr uint32 DCNTZ_ADDR  = 0x01d14010;  // SIO DMA count zero

#define SIOCON S3C44B0X_REG32(SIOCON_ADDR)
#define SIODAT S3C44B0X_REG32(SIODAT_ADDR)
#define SBRDR  S3C44B0X_REG32(SBRDR_ADDR)
#define IVTCNT S3C44B0X_REG32(IVTCNT_ADDR)
#define DCNTZ  S3C44B0X_REG32(DCNTZ_ADDR)

// --------------------------------------------------------------------------
// IIS (audio serial interface)
// IISFIF is a half-word FIFO port at its little-endian lane. It is declared
// 32 bits wide: a 32-bit store puts its low half-word (one sample) in the
// FIFO, and a 32-bit load returns one sample in the low half-word.

constexpr uint32 IISCON_ADDR  = 0x01d18000;  // IIS control
constexpr uint32 IISMOD_ADDR  = 0x01d18004;  // IIS mode
constexpr uint32 IISPSR_ADDR  = 0x01d18008;  // IIS prescaler
constexpr uint32 IISFCON_ADDR = 0x01d1800c;  // IIS FIFO control
constexpr uint32 IISFIF_ADDR  = 0x01d18010;  // IIS FIFO entry (16 bits used)

#define IISCON  S3C44B0X_REG32(IISCON_ADDR)
#define IISMOD  S3C44B0X_REG32(IISMOD_ADDR)
#define IISPSR  S3C44B0X_REG32(IISPSR_ADDR)
#define IISFCON S3C44B0X_REG32(IISFCON_ADDR)
#define IISFIF  S3C44B0X_REG32(IISFIF_ADDR)

// --------------------------------------------------------------------------
// I/O ports
// Ports A and B have no pull-up register. A set PUPx bit switches the
// pin's pull-up off.

constexpr uint32 PCONA_ADDR     = 0x01d20000;  // Port A configuration
constexpr uint32 PDATA_ADDR     = 0x01d20004;  // Port A data
constexpr uint32 PCONB_ADDR     = 0x01d20008;  // Port B configuration
constexpr uint32 PDATB_ADDR     = 0x01d2000c;  // Port B data
constexpr uint32 PCONC_ADDR     = 0x01d20010;  // Port C configuration
constexpr uint32 PDATC_ADDR     = 0x01d20014;  // Port C data
constexpr uint32 PUPC_ADDR      = 0x01d20018;  // Port C pull-up disable
constexpr uint32 PCOND_ADDR     = 0x01d2001c;  // Port D configuration
constexpr uint32 PDATD_ADDR     = 0x01d20020;  // Port D data
constexpr uint32 PUPD_ADDR      = 0x01d20024;  // Port D pull-up disable
constexpr uint32 PCONE_ADDR     = 0x01d20028;  // Port E configuration
constexpr uint32 PDATE_ADDR     = 0x01d2002c;  // Port E data
constexpr uint32 PUPE_ADDR      = 0x01d20030;  // Port E pull-up disable
constexpr uint32 PCONF_ADDR     = 0x01d20034;  // Port F configuration
constexpr uint32 PDATF_ADDR     = 0x01d20038;  // Port F data
constexpr uint32 PUPF_ADDR      = 0x01d2003c;  // Port F pull-up disable
constexpr uint32 PCONG_ADDR     = 0x01d20040;  // Port G configuration
constexpr uint32 PDATG_ADDR     = 0x01d20044;  // Port G data
constexpr uint32 PUPG_ADDR      = 0x01d20048;  // Port G pull-up disable
constexpr uint32 SPUCR_ADDR     = 0x01d2004c;  // Special pull-up resistor control (data bus)
constexpr uint32 EXTINT_ADDR    = 0x01d20050;  // External interrupt trigger control
constexpr uint32 EXTINTPND_ADDR = 0x01d20054;  // External interrupt EINT4..7 pending (write 1 to clear)

#define PCONA     S3C44B0X_REG32(PCONA_ADDR)
#define PDATA     S3C44B0X_REG32(PDATA_ADDR)
#define PCONB     S3C44B0X_REG32(PCONB_ADDR)
#define PDATB     S3C44B0X_REG32(PDATB_ADDR)
#define PCONC     S3C44B0X_REG32(PCONC_ADDR)
#define PDATC     S3C44B0X_REG32(PDATC_ADDR)
#define PUPC      S3C44B0X_REG32(PUPC_ADDR)
#define PCOND     S3C44B0X_REG32(PCOND_ADDR)
#define PDATD     S3C44B0X_REG32(PDATD_ADDR)
#define PUPD      S3C44B0X_REG32(PUPD_ADDR)
#define PCONE     S3C44B0X_REG32(PCONE_ADDR)
#define PDATE     S3C44B0X_REG32(PDATE_ADDR)
#define PUPE      S3C44B0X_REG32(PUPE_ADDR)
#define PCONF     S3C44B0X_REG32(PCONF_ADDR)
#define PDATF     S3C44B0X_REG32(PDATF_ADDR)
#define PUPF      S3C44B0X_REG32(PUPF_ADDR)
#define PCONG     S3C44B0X_REG32(PCONG_ADDR)
#define PDATG     S3C44B0X_REG32(PDATG_ADDR)
#define PUPG      S3C44B0X_REG32(PUPG_ADDR)
#define SPUCR     S3C44B0X_REG32(SPUCR_ADDR)
#define EXTINT    S3C44B0X_REG32(EXTINT_ADDR)
#define EXTINTPND S3C44B0X_REG32(EXTINTPND_ADDR)

// --------------------------------------------------------------------------
// Watchdog timer

constexpr uint32 WTCON_ADDR = 0x01d30000;  // Watchdog control
constexpr uint32 WTDAT_ADDR = 0x01d30004;  // Watchdog reload data
constexpr uint32 WTCNT_ADDR = 0x01d30008;  // Watchdog count

#define WTCON S3C44B0X_REG32(WTCON_ADDR)
#define WTDAT S3C44B0X_REG32(WTDAT_ADDR)
#define WTCNT S3C44B0X_REG32(WTCNT_ADDR)

// --------------------------------------------------------------------------
// A/D converter

constexpr uint32 ADCCON_ADDR = 0x01d40000;  // ADC control
constexpr uint32 ADCPSR_ADDR = 0x01d40004;  // ADC prescaler
constexpr uint32 ADCDAT_ADDR = 0x01d40008;  // ADC data (read-only)

#define ADCCON S3C44B0X_REG32(ADCCON_ADDR)
#define ADCPSR S3C44B0X_REG32(ADCPSR_ADDR)
#define ADCDAT S3C44B0X_REG32(ADCDAT_ADDR)

// --------------------------------------------------------------------------
// PWM timers
// Timer 5 has no compare buffer.

constexpr uint32 TCFG0_ADDR  = 0x01d50000;  // Timer configuration 0 (prescalers, dead zone)
constexpr uint32 TCFG1_ADDR  = 0x01d50004;  // Timer configuration 1 (dividers, DMA select)
constexpr uint32 TCON_ADDR   = 0x01d50008;  // Timer control
constexpr uint32 TCNTB0_ADDR = 0x01d5000c;  // Timer 0 count buffer
constexpr uint32 TCMPB0_ADDR = 0x01d50010;  // Timer 0 compare buffer
constexpr uint32 TCNTO0_ADDR = 0x01d50014;  // Timer 0 count observation (read-only)
constexpr uint32 TCNTB1_ADDR = 0x01d50018;  // Timer 1 count buffer
constexpr uint32 TCMPB1_ADDR = 0x01d5001c;  // Timer 1 compare buffer
constexpr uint32 TCNTO1_ADDR = 0x01d50020;  // Timer 1 count observation (read-only)
constexpr uint32 TCNTB2_ADDR = 0x01d50024;  // Timer 2 count buffer
constexpr uint32 TCMPB2_ADDR = 0x01d50028;  // Timer 2 compare buffer
constexpr uint32 TCNTO2_ADDR = 0x01d5002c;  // Timer 2 count observation (read-only)
constexpr uint32 TCNTB3_ADDR = 0x01d50030;  // Timer 3 count buffer
constexpr uint32 TCMPB3_ADDR = 0x01d50034;  // Timer 3 compare buffer
constexpr uint32 TCNTO3_ADDR = 0x01d50038;  // Timer 3 count observation (read-only)
constexpr uint32 TCNTB4_ADDR = 0x01d5003c;  // Timer 4 count buffer
constexpr uint32 TCMPB4_ADDR = 0x01d50040;  // Timer 4 compare buffer
constexpr uint32 TCNTO4_ADDR = 0x01d50044;  // Timer 4 count observation (read-only)
constexpr uint32 TCNTB5_ADDR = 0x01d50048;  // Timer 5 count buffer
constexpr uint32 TCNTO5_ADDR = 0x01d5004c;  // Timer 5 count observation (read-only)

#define TCFG0  S3C44B0X_REG32(TCFG0_ADDR)
#define TCFG1  S3C44B0X_REG32(TCFG1_ADDR)
#define TCON   S3C44B0X_REG32(TCON_ADDR)
#define TCNTB0 S3C44B0X_REG32(TCNTB0_ADDR)
#define TCMPB0 S3C44B0X_REG32(TCMPB0_ADDR)
#define TCNTO0 S3C44B0X_REG32(TCNTO0_ADDR)
#define TCNTB1 S3C44B0X_REG32(TCNTB1_ADDR)
#define TCMPB1 S3C44B0X_REG32(TCMPB1_ADDR)
#define TCNTO1 S3C44B0X_REG32(TCNTO1_ADDR)
#define TCNTB2 S3C44B0X_REG32(TCNTB2_ADDR)
#define TCMPB2 S3C44B0X_REG32(TCMPB2_ADDR)
#define TCNTO2 S3C44B0X_REG32(TCNTO2_ADDR)
#define TCNTB3 S3C44B0X_REG32(TCNTB3_ADDR)
#define TCMPB3 S3C44B0X_REG32(TCMPB3_ADDR)
#define TCNTO3 S3C44B0X_REG32(TCNTO3_ADDR)
#define TCNTB4 S3C44B0X_REG32(TCNTB4_ADDR)
#define TCMPB4 S3C44B0X_REG32(TCMPB4_ADDR)
#define TCNTO4 S3C44B0X_REG32(TCNTO4_ADDR)
#define TCNTB5 S3C44B0X_REG32(TCNTB5_ADDR)
#define TCNTO5 S3C44B0X_REG32(TCNTO5_ADDR)

// --------------------------------------------------------------------------
// IIC bus interface

constexpr uint32 IICCON_ADDR  = 0x01d60000;  // IIC control
constexpr uint32 IICSTAT_ADDR = 0x01d60004;  // IIC control/status
constexpr uint32 IICADD_ADDR  = 0x01d60008;  // IIC slave address
constexpr uint32 IICDS_ADDR   = 0x01d6000c;  // IIC transmit/receive data shift

#define IICCON  S3C44B0X_REG32(IICCON_ADDR)
#define IICSTAT S3C44B0X_REG32(IICSTAT_ADDR)
#define IICADD  S3C44B0X_REG32(IICADD_ADDR)
#define IICDS   S3C44B0X_REG32(IICDS_ADDR)

// --------------------------------------------------------------------------
// Real-time clock
// 8-bit registers; a 32-bit access at the little-endian lane carries them
// in bits 7:0.

constexpr uint32 RTCCON_ADDR  = 0x01d70040;  // RTC control
constexpr uint32 RTCALM_ADDR  = 0x01d70050;  // RTC alarm control
constexpr uint32 ALMSEC_ADDR  = 0x01d70054;  // Alarm second (BCD)
constexpr uint32 ALMMIN_ADDR  = 0x01d70058;  // Alarm minute (BCD)
constexpr uint32 ALMHOUR_ADDR = 0x01d7005c;  // Alarm hour (BCD)
constexpr uint32 ALMDAY_ADDR  = 0x01d70060;  // Alarm day (BCD)
constexpr uint32 ALMMON_ADDR  = 0x01d70064;  // Alarm month (BCD)
constexpr uint32 ALMYEAR_ADDR = 0x01d70068;  // Alarm year (BCD)
constexpr uint32 RTCRST_ADDR  = 0x01d7006c;  // RTC round reset
constexpr uint32 BCDSEC_ADDR  = 0x01d70070;  // BCD second
constexpr uint32 BCDMIN_ADDR  = 0x01d70074;  // BCD minute
constexpr uint32 BCDHOUR_ADDR = 0x01d70078;  // BCD hour
constexpr uint32 BCDDAY_ADDR  = 0x01d7007c;  // BCD day of the month
constexpr uint32 BCDDATE_ADDR = 0x01d70080;  // BCD day of the week
constexpr uint32 BCDMON_ADDR  = 0x01d70084;  // BCD month
constexpr uint32 BCDYEAR_ADDR = 0x01d70088;  // BCD year
constexpr uint32 TICNT_ADDR   = 0x01d7008c;  // Tick time count

#define RTCCON  S3C44B0X_REG32(RTCCON_ADDR)
#define RTCALM  S3C44B0X_REG32(RTCALM_ADDR)
#define ALMSEC  S3C44B0X_REG32(ALMSEC_ADDR)
#define ALMMIN  S3C44B0X_REG32(ALMMIN_ADDR)
#define ALMHOUR S3C44B0X_REG32(ALMHOUR_ADDR)
#define ALMDAY  S3C44B0X_REG32(ALMDAY_ADDR)
#define ALMMON  S3C44B0X_REG32(ALMMON_ADDR)
#define ALMYEAR S3C44B0X_REG32(ALMYEAR_ADDR)
#define RTCRST  S3C44B0X_REG32(RTCRST_ADDR)
#define BCDSEC  S3C44B0X_REG32(BCDSEC_ADDR)
#define BCDMIN  S3C44B0X_REG32(BCDMIN_ADDR)
#define BCDHOUR S3C44B0X_REG32(BCDHOUR_ADDR)
#define BCDDAY  S3C44B0X_REG32(BCDDAY_ADDR)
#define BCDDATE S3C44B0X_REG32(BCDDATE_ADDR)
#define BCDMON  S3C44B0X_REG32(BCDMON_ADDR)
#define BCDYEAR S3C44B0X_REG32(BCDYEAR_ADDR)
#define TICNT   S3C44B0X_REG32(TICNT_ADDR)

// --------------------------------------------------------------------------
// Clock and power management

constexpr uint32 PLLCON_ADDR   = 0x01d80000;  // PLL control (MDIV 19:12, PDIV 9:4, SDIV 1:0)
constexpr uint32 CLKCON_ADDR   = 0x01d80004;  // Clock generator control (peripheral clock enables, IDLE)
constexpr uint32 CLKSLOW_ADDR  = 0x01d80008;  // Slow clock control
constexpr uint32 LOCKTIME_ADDR = 0x01d8000c;  // PLL lock time count

#define PLLCON   S3C44B0X_REG32(PLLCON_ADDR)
#define CLKCON   S3C44B0X_REG32(CLKCON_ADDR)
#define CLKSLOW  S3C44B0X_REG32(CLKSLOW_ADDR)
#define LOCKTIME S3C44B0X_REG32(LOCKTIME_ADDR)

// --------------------------------------------------------------------------
// Interrupt controller
// I_ISPC and F_ISPC are write-1-to-clear: assign the source's bit alone,
// never |= (that would acknowledge every source being serviced).

constexpr uint32 INTCON_ADDR = 0x01e00000;  // Interrupt control (bit 2 non-vectored, bit 1 IRQ off, bit 0 FIQ off)
constexpr uint32 INTPND_ADDR = 0x01e00004;  // Interrupt pending (read-only)
constexpr uint32 INTMOD_ADDR = 0x01e00008;  // Interrupt mode (1 = FIQ)
constexpr uint32 INTMSK_ADDR = 0x01e0000c;  // Interrupt mask (bit 26 = global mask)
constexpr uint32 I_PSLV_ADDR = 0x01e00010;  // IRQ priority of slaves
constexpr uint32 I_PMST_ADDR = 0x01e00014;  // IRQ priority of master
constexpr uint32 I_CSLV_ADDR = 0x01e00018;  // Current IRQ priority of slaves (read-only)
constexpr uint32 I_CMST_ADDR = 0x01e0001c;  // Current IRQ priority of master (read-only)
constexpr uint32 I_ISPR_ADDR = 0x01e00020;  // IRQ interrupt service pending (read-only)
constexpr uint32 I_ISPC_ADDR = 0x01e00024;  // IRQ interrupt service pending clear (write-only)
constexpr uint32 F_ISPR_ADDR = 0x01e00038;  // FIQ interrupt service pending (read-only)
constexpr uint32 F_ISPC_ADDR = 0x01e0003c;  // FIQ interrupt service pending clear (write-only)

#define INTCON S3C44B0X_REG32(INTCON_ADDR)
#define INTPND S3C44B0X_REG32(INTPND_ADDR)
#define INTMOD S3C44B0X_REG32(INTMOD_ADDR)
#define INTMSK S3C44B0X_REG32(INTMSK_ADDR)
#define I_PSLV S3C44B0X_REG32(I_PSLV_ADDR)
#define I_PMST S3C44B0X_REG32(I_PMST_ADDR)
#define I_CSLV S3C44B0X_REG32(I_CSLV_ADDR)
#define I_CMST S3C44B0X_REG32(I_CMST_ADDR)
#define I_ISPR S3C44B0X_REG32(I_ISPR_ADDR)
#define I_ISPC S3C44B0X_REG32(I_ISPC_ADDR)
#define F_ISPR S3C44B0X_REG32(F_ISPR_ADDR)
#define F_ISPC S3C44B0X_REG32(F_ISPC_ADDR)

// --------------------------------------------------------------------------
// General DMA (ZDMA) channel 0

constexpr uint32 ZDCON0_ADDR  = 0x01e80000;  // ZDMA 0 control
constexpr uint32 ZDISRC0_ADDR = 0x01e80004;  // ZDMA 0 initial source address
constexpr uint32 ZDIDES0_ADDR = 0x01e80008;  // ZDMA 0 initial destination address
constexpr uint32 ZDICNT0_ADDR = 0x01e8000c;  // ZDMA 0 initial transfer count
constexpr uint32 ZDCSRC0_ADDR = 0x01e80010;  // ZDMA 0 current source address (read-only)
constexpr uint32 ZDCDES0_ADDR = 0x01e80014;  // ZDMA 0 current destination address (read-only)
constexpr uint32 ZDCCNT0_ADDR = 0x01e80018;  // ZDMA 0 current transfer count (read-only)

#define ZDCON0  S3C44B0X_REG32(ZDCON0_ADDR)
#define ZDISRC0 S3C44B0X_REG32(ZDISRC0_ADDR)
#define ZDIDES0 S3C44B0X_REG32(ZDIDES0_ADDR)
#define ZDICNT0 S3C44B0X_REG32(ZDICNT0_ADDR)
#define ZDCSRC0 S3C44B0X_REG32(ZDCSRC0_ADDR)
#define ZDCDES0 S3C44B0X_REG32(ZDCDES0_ADDR)
#define ZDCCNT0 S3C44B0X_REG32(ZDCCNT0_ADDR)

// --------------------------------------------------------------------------
// General DMA (ZDMA) channel 1

constexpr uint32 ZDCON1_ADDR  = 0x01e80020;  // ZDMA 1 control
constexpr uint32 ZDISRC1_ADDR = 0x01e80024;  // ZDMA 1 initial source address
constexpr uint32 ZDIDES1_ADDR = 0x01e80028;  // ZDMA 1 initial destination address
constexpr uint32 ZDICNT1_ADDR = 0x01e8002c;  // ZDMA 1 initial transfer count
constexpr uint32 ZDCSRC1_ADDR = 0x01e80030;  // ZDMA 1 current source address (read-only)
constexpr uint32 ZDCDES1_ADDR = 0x01e80034;  // ZDMA 1 current destination address (read-only)
constexpr uint32 ZDCCNT1_ADDR = 0x01e80038;  // ZDMA 1 current transfer count (read-only)

#define ZDCON1  S3C44B0X_REG32(ZDCON1_ADDR)
#define ZDISRC1 S3C44B0X_REG32(ZDISRC1_ADDR)
#define ZDIDES1 S3C44B0X_REG32(ZDIDES1_ADDR)
#define ZDICNT1 S3C44B0X_REG32(ZDICNT1_ADDR)
#define ZDCSRC1 S3C44B0X_REG32(ZDCSRC1_ADDR)
#define ZDCDES1 S3C44B0X_REG32(ZDCDES1_ADDR)
#define ZDCCNT1 S3C44B0X_REG32(ZDCCNT1_ADDR)

// --------------------------------------------------------------------------
// LCD controller

constexpr uint32 LCDCON1_ADDR   = 0x01f00000;  // LCD control 1 (LINECNT 31:22 read-only)
constexpr uint32 LCDCON2_ADDR   = 0x01f00004;  // LCD control 2
constexpr uint32 LCDSADDR1_ADDR = 0x01f00008;  // Frame upper buffer start address 1
constexpr uint32 LCDSADDR2_ADDR = 0x01f0000c;  // Frame lower buffer start address 2
constexpr uint32 LCDSADDR3_ADDR = 0x01f00010;  // Virtual screen address set
constexpr uint32 REDLUT_ADDR    = 0x01f00014;  // Red lookup table
constexpr uint32 GREENLUT_ADDR  = 0x01f00018;  // Green lookup table
constexpr uint32 BLUELUT_ADDR   = 0x01f0001c;  // Blue lookup table
constexpr uint32 DP1_2_ADDR     = 0x01f00020;  // Dithering pattern, duty 1/2
constexpr uint32 DP4_7_ADDR     = 0x01f00024;  // Dithering pattern, duty 4/7
constexpr uint32 DP3_5_ADDR     = 0x01f00028;  // Dithering pattern, duty 3/5
constexpr uint32 DP2_3_ADDR     = 0x01f0002c;  // Dithering pattern, duty 2/3
constexpr uint32 DP5_7_ADDR     = 0x01f00030;  // Dithering pattern, duty 5/7
constexpr uint32 DP3_4_ADDR     = 0x01f00034;  // Dithering pattern, duty 3/4
constexpr uint32 DP4_5_ADDR     = 0x01f00038;  // Dithering pattern, duty 4/5
constexpr uint32 DP6_7_ADDR     = 0x01f0003c;  // Dithering pattern, duty 6/7
constexpr uint32 LCDCON3_ADDR   = 0x01f00040;  // LCD control 3 (self refresh)
constexpr uint32 DITHMODE_ADDR  = 0x01f00044;  // Dithering mode

#define LCDCON1   S3C44B0X_REG32(LCDCON1_ADDR)
#define LCDCON2   S3C44B0X_REG32(LCDCON2_ADDR)
#define LCDSADDR1 S3C44B0X_REG32(LCDSADDR1_ADDR)
#define LCDSADDR2 S3C44B0X_REG32(LCDSADDR2_ADDR)
#define LCDSADDR3 S3C44B0X_REG32(LCDSADDR3_ADDR)
#define REDLUT    S3C44B0X_REG32(REDLUT_ADDR)
#define GREENLUT  S3C44B0X_REG32(GREENLUT_ADDR)
#define BLUELUT   S3C44B0X_REG32(BLUELUT_ADDR)
#define DP1_2     S3C44B0X_REG32(DP1_2_ADDR)
#define DP4_7     S3C44B0X_REG32(DP4_7_ADDR)
#define DP3_5     S3C44B0X_REG32(DP3_5_ADDR)
#define DP2_3     S3C44B0X_REG32(DP2_3_ADDR)
#define DP5_7     S3C44B0X_REG32(DP5_7_ADDR)
#define DP3_4     S3C44B0X_REG32(DP3_4_ADDR)
#define DP4_5     S3C44B0X_REG32(DP4_5_ADDR)
#define DP6_7     S3C44B0X_REG32(DP6_7_ADDR)
#define LCDCON3   S3C44B0X_REG32(LCDCON3_ADDR)
#define DITHMODE  S3C44B0X_REG32(DITHMODE_ADDR)

// --------------------------------------------------------------------------
// Bridge DMA (BDMA) channel 0

constexpr uint32 BDCON0_ADDR  = 0x01f80000;  // BDMA 0 control
constexpr uint32 BDISRC0_ADDR = 0x01f80004;  // BDMA 0 initial source address
constexpr uint32 BDIDES0_ADDR = 0x01f80008;  // BDMA 0 initial destination address
constexpr uint32 BDICNT0_ADDR = 0x01f8000c;  // BDMA 0 initial transfer count
constexpr uint32 BDCSRC0_ADDR = 0x01f80010;  // BDMA 0 current source address (read-only)
constexpr uint32 BDCDES0_ADDR = 0x01f80014;  // BDMA 0 current destination address (read-only)
constexpr uint32 BDCCNT0_ADDR = 0x01f80018;  // BDMA 0 current transfer count (read-only)

#define BDCON0  S3C44B0X_REG32(BDCON0_ADDR)
#define BDISRC0 S3C44B0X_REG32(BDISRC0_ADDR)
#define BDIDES0 S3C44B0X_REG32(BDIDES0_ADDR)
#define BDICNT0 S3C44B0X_REG32(BDICNT0_ADDR)
#define BDCSRC0 S3C44B0X_REG32(BDCSRC0_ADDR)
#define BDCDES0 S3C44B0X_REG32(BDCDES0_ADDR)
#define BDCCNT0 S3C44B0X_REG32(BDCCNT0_ADDR)

// --------------------------------------------------------------------------
// Bridge DMA (BDMA) channel 1

constexpr uint32 BDCON1_ADDR  = 0x01f80020;  // BDMA 1 control
constexpr uint32 BDISRC1_ADDR = 0x01f80024;  // BDMA 1 initial source address
constexpr uint32 BDIDES1_ADDR = 0x01f80028;  // BDMA 1 initial destination address
constexpr uint32 BDICNT1_ADDR = 0x01f8002c;  // BDMA 1 initial transfer count
constexpr uint32 BDCSRC1_ADDR = 0x01f80030;  // BDMA 1 current source address (read-only)
constexpr uint32 BDCDES1_ADDR = 0x01f80034;  // BDMA 1 current destination address (read-only)
constexpr uint32 BDCCNT1_ADDR = 0x01f80038;  // BDMA 1 current transfer count (read-only)

#define BDCON1  S3C44B0X_REG32(BDCON1_ADDR)
#define BDISRC1 S3C44B0X_REG32(BDISRC1_ADDR)
#define BDIDES1 S3C44B0X_REG32(BDIDES1_ADDR)
#define BDICNT1 S3C44B0X_REG32(BDICNT1_ADDR)
#define BDCSRC1 S3C44B0X_REG32(BDCSRC1_ADDR)
#define BDCDES1 S3C44B0X_REG32(BDCDES1_ADDR)
#define BDCCNT1 S3C44B0X_REG32(BDCCNT1_ADDR)
// --------------------------------------------------------------------------
// Interrupt sources: bit n of INTMOD, INTPND, INTMSK, I_ISPR and I_ISPC.
// Each name is the value 1 << n. BIT_GLOBAL exists in INTMSK only: while it
// is set, no source reaches the processor.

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

// Sub-pending bits of the shared EINT4..EINT7 source, in EXTINTPND.
constexpr uint32 BIT_EINT4 = 1u << 0;
constexpr uint32 BIT_EINT5 = 1u << 1;
constexpr uint32 BIT_EINT6 = 1u << 2;
constexpr uint32 BIT_EINT7 = 1u << 3;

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

#endif // S3C44B0X_H
