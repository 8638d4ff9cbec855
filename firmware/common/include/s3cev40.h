// The S3CEV40 board as the firmware sees it: memory map, memory-mapped
// devices, crystal, debounce times, the RAM table of handler slots through
// which the boot ROM's vector code reaches every handler, and the board's
// names for the chip's external interrupt lines. Definitions only.
#ifndef S3CEV40_H
#define S3CEV40_H

#include "common_types.h"
#include "s3c44b0x.h"

// --------------------------------------------------------------------------
// Processor and clock

constexpr char   CPU[] = "S3C44B0X";   // printed by the start-up banner
constexpr uint32 CLKIN = 8000000u;     // crystal, Hz: the PLL's input

// --------------------------------------------------------------------------
// Memory map

constexpr uint32 ROM_START_ADDRESS = 0x00000000;   // boot ROM (bank 0)
constexpr uint32 ROM_END_ADDRESS   = 0x001fffff;
constexpr uint32 ROM_SIZE          = ROM_END_ADDRESS - ROM_START_ADDRESS + 1;

constexpr uint32 DEVICES_START     = 0x01c00000;   // chip registers and board devices
constexpr uint32 DEVICES_END       = 0x0bffffff;

constexpr uint32 RAM_START_ADDRESS = 0x0c000000;   // SDRAM (bank 6)
constexpr uint32 RAM_END_ADDRESS   = 0x0c7fffff;
constexpr uint32 RAM_SIZE          = RAM_END_ADDRESS - RAM_START_ADDRESS + 1;

constexpr uint32 SP_START_ADDRESS  = 0x10000000;   // processor-internal memory window
constexpr uint32 SP_END_ADDRESS    = 0x100001ff;
constexpr uint32 SP_SIZE           = SP_END_ADDRESS - SP_START_ADDRESS + 1;

constexpr uint32 CACHE_LRU_START   = 0x10004000;   // cache LRU memory window
constexpr uint32 CACHE_LRU_END     = 0x100047ff;

// From here to the handler slots SDRAM belongs to the loader: the media it
// places (pictures, clips, the recording buffer) and, above them, the stacks
// of the processor modes. The image, and the memory getmem hands out after
// it, lie below; the link map keeps the image there.
constexpr uint32 LOADER_AREA_START = 0x0c200000;

static_assert(ROM_SIZE == 2u * 1024 * 1024);
static_assert(RAM_SIZE == 8u * 1024 * 1024);
static_assert(SP_SIZE == 512);

// --------------------------------------------------------------------------
// Memory-mapped board devices

constexpr uint32 SEGS_ADDR        = 0x02140000;    // bank 1
constexpr uint32 KEYPAD_BASE_ADDR = 0x06000000;    // bank 3

// Latch of the 7-segment display (write-only byte).
#define SEGS        (*(volatile uint8 *)SEGS_ADDR)
// Base of the keypad; its rows are read as bytes at offsets from here.
#define KEYPAD_ADDR ((volatile uint8 *)KEYPAD_BASE_ADDR)

// --------------------------------------------------------------------------
// Debounce times, milliseconds

constexpr uint32 KEYPAD_KEYDOWN_DELAY = 30;    // after a key goes down, before it is read
constexpr uint32 KEYPAD_KEYUP_DELAY   = 100;   // after a key is released
constexpr uint32 PB_KEYDOWN_DELAY     = 30;    // after a push button goes down
constexpr uint32 PB_KEYUP_DELAY       = 100;   // after a push button is released

// --------------------------------------------------------------------------
// Handler slots
//
// 32-bit words at the top of SDRAM, each holding the address of a handler.
// The first eight mirror the processor's exception vectors (slot = base +
// the vector's offset; the reserved vector 0x14 has no slot). The interrupt
// sources follow at 4 x their bit number in INTMSK/INTPND/I_ISPC. The boot
// ROM jumps through these words; the firmware only stores into them:
//     pISR_KEYPAD = (uint32)isr_keypad;

constexpr uint32 ISR_STARTADDRESS = 0x0c7fff00;

// Slot address of an exception vector at `offset` (0x00..0x1c).
constexpr uint32 isr_exception_slot_addr(uint32 offset) { return ISR_STARTADDRESS + offset; }
// Slot address of interrupt source number `bit` (0..25).
constexpr uint32 isr_source_slot_addr(uint32 bit) { return ISR_STARTADDRESS + 0x20 + 4 * bit; }

constexpr uint32 pISR_RESET_ADDR    = isr_exception_slot_addr(0x00);
constexpr uint32 pISR_UNDEF_ADDR    = isr_exception_slot_addr(0x04);
constexpr uint32 pISR_SWI_ADDR      = isr_exception_slot_addr(0x08);
constexpr uint32 pISR_PABORT_ADDR   = isr_exception_slot_addr(0x0c);
constexpr uint32 pISR_DABORT_ADDR   = isr_exception_slot_addr(0x10);
constexpr uint32 pISR_RESERVED_ADDR = isr_exception_slot_addr(0x14);  // no handler: never written
constexpr uint32 pISR_IRQ_ADDR      = isr_exception_slot_addr(0x18);
constexpr uint32 pISR_FIQ_ADDR      = isr_exception_slot_addr(0x1c);
constexpr uint32 pISR_ADC_ADDR      = isr_source_slot_addr(0);
constexpr uint32 pISR_RTC_ADDR      = isr_source_slot_addr(1);
constexpr uint32 pISR_UTXD1_ADDR    = isr_source_slot_addr(2);
constexpr uint32 pISR_UTXD0_ADDR    = isr_source_slot_addr(3);
constexpr uint32 pISR_SIO_ADDR      = isr_source_slot_addr(4);
constexpr uint32 pISR_IIC_ADDR      = isr_source_slot_addr(5);
constexpr uint32 pISR_URXD1_ADDR    = isr_source_slot_addr(6);
constexpr uint32 pISR_URXD0_ADDR    = isr_source_slot_addr(7);
constexpr uint32 pISR_TIMER5_ADDR   = isr_source_slot_addr(8);
constexpr uint32 pISR_TIMER4_ADDR   = isr_source_slot_addr(9);
constexpr uint32 pISR_TIMER3_ADDR   = isr_source_slot_addr(10);
constexpr uint32 pISR_TIMER2_ADDR   = isr_source_slot_addr(11);
constexpr uint32 pISR_TIMER1_ADDR   = isr_source_slot_addr(12);
constexpr uint32 pISR_TIMER0_ADDR   = isr_source_slot_addr(13);
constexpr uint32 pISR_UERR01_ADDR   = isr_source_slot_addr(14);
constexpr uint32 pISR_WDT_ADDR      = isr_source_slot_addr(15);
constexpr uint32 pISR_BDMA1_ADDR    = isr_source_slot_addr(16);
constexpr uint32 pISR_BDMA0_ADDR    = isr_source_slot_addr(17);
constexpr uint32 pISR_ZDMA1_ADDR    = isr_source_slot_addr(18);
constexpr uint32 pISR_ZDMA0_ADDR    = isr_source_slot_addr(19);
constexpr uint32 pISR_TICK_ADDR     = isr_source_slot_addr(20);
constexpr uint32 pISR_PB_ADDR       = isr_source_slot_addr(21);   // EINT4..EINT7
constexpr uint32 pISR_ETHERNET_ADDR = isr_source_slot_addr(22);   // EINT3
constexpr uint32 pISR_TOUCHPAD_ADDR = isr_source_slot_addr(23);   // EINT2
constexpr uint32 pISR_KEYPAD_ADDR   = isr_source_slot_addr(24);   // EINT1
constexpr uint32 pISR_USB_ADDR      = isr_source_slot_addr(25);   // EINT0

#define pISR_RESET    (*(volatile uint32 *)pISR_RESET_ADDR)
#define pISR_UNDEF    (*(volatile uint32 *)pISR_UNDEF_ADDR)
#define pISR_SWI      (*(volatile uint32 *)pISR_SWI_ADDR)
#define pISR_PABORT   (*(volatile uint32 *)pISR_PABORT_ADDR)
#define pISR_DABORT   (*(volatile uint32 *)pISR_DABORT_ADDR)
#define pISR_IRQ      (*(volatile uint32 *)pISR_IRQ_ADDR)
#define pISR_FIQ      (*(volatile uint32 *)pISR_FIQ_ADDR)
#define pISR_ADC      (*(volatile uint32 *)pISR_ADC_ADDR)
#define pISR_RTC      (*(volatile uint32 *)pISR_RTC_ADDR)
#define pISR_UTXD1    (*(volatile uint32 *)pISR_UTXD1_ADDR)
#define pISR_UTXD0    (*(volatile uint32 *)pISR_UTXD0_ADDR)
#define pISR_SIO      (*(volatile uint32 *)pISR_SIO_ADDR)
#define pISR_IIC      (*(volatile uint32 *)pISR_IIC_ADDR)
#define pISR_URXD1    (*(volatile uint32 *)pISR_URXD1_ADDR)
#define pISR_URXD0    (*(volatile uint32 *)pISR_URXD0_ADDR)
#define pISR_TIMER5   (*(volatile uint32 *)pISR_TIMER5_ADDR)
#define pISR_TIMER4   (*(volatile uint32 *)pISR_TIMER4_ADDR)
#define pISR_TIMER3   (*(volatile uint32 *)pISR_TIMER3_ADDR)
#define pISR_TIMER2   (*(volatile uint32 *)pISR_TIMER2_ADDR)
#define pISR_TIMER1   (*(volatile uint32 *)pISR_TIMER1_ADDR)
#define pISR_TIMER0   (*(volatile uint32 *)pISR_TIMER0_ADDR)
#define pISR_UERR01   (*(volatile uint32 *)pISR_UERR01_ADDR)
#define pISR_WDT      (*(volatile uint32 *)pISR_WDT_ADDR)
#define pISR_BDMA1    (*(volatile uint32 *)pISR_BDMA1_ADDR)
#define pISR_BDMA0    (*(volatile uint32 *)pISR_BDMA0_ADDR)
#define pISR_ZDMA1    (*(volatile uint32 *)pISR_ZDMA1_ADDR)
#define pISR_ZDMA0    (*(volatile uint32 *)pISR_ZDMA0_ADDR)
#define pISR_TICK     (*(volatile uint32 *)pISR_TICK_ADDR)
#define pISR_PB       (*(volatile uint32 *)pISR_PB_ADDR)
#define pISR_ETHERNET (*(volatile uint32 *)pISR_ETHERNET_ADDR)
#define pISR_TOUCHPAD (*(volatile uint32 *)pISR_TOUCHPAD_ADDR)
#define pISR_KEYPAD   (*(volatile uint32 *)pISR_KEYPAD_ADDR)
#define pISR_USB      (*(volatile uint32 *)pISR_USB_ADDR)

static_assert(pISR_RESET_ADDR == 0x0c7fff00 && pISR_UNDEF_ADDR == 0x0c7fff04 &&
              pISR_SWI_ADDR == 0x0c7fff08 && pISR_PABORT_ADDR == 0x0c7fff0c &&
              pISR_DABORT_ADDR == 0x0c7fff10 && pISR_IRQ_ADDR == 0x0c7fff18 &&
              pISR_FIQ_ADDR == 0x0c7fff1c);
static_assert(pISR_ADC_ADDR == 0x0c7fff20 && pISR_UTXD0_ADDR == 0x0c7fff2c &&
              pISR_TIMER3_ADDR == 0x0c7fff48 && pISR_UERR01_ADDR == 0x0c7fff58 &&
              pISR_BDMA0_ADDR == 0x0c7fff64 && pISR_TICK_ADDR == 0x0c7fff70 &&
              pISR_PB_ADDR == 0x0c7fff74 && pISR_ETHERNET_ADDR == 0x0c7fff78 &&
              pISR_TOUCHPAD_ADDR == 0x0c7fff7c && pISR_KEYPAD_ADDR == 0x0c7fff80 &&
              pISR_USB_ADDR == 0x0c7fff84);
// The slots sit in the last bytes of SDRAM.
static_assert(pISR_USB_ADDR + 3 <= RAM_END_ADDRESS && ISR_STARTADDRESS > RAM_START_ADDRESS);

// --------------------------------------------------------------------------
// Board names of the external interrupt lines

// Interrupt-controller bits (INTMSK, INTPND, I_ISPC).
constexpr uint32 BIT_USB      = BIT_EINT0;
constexpr uint32 BIT_KEYPAD   = BIT_EINT1;
constexpr uint32 BIT_TOUCHPAD = BIT_EINT2;
constexpr uint32 BIT_ETHERNET = BIT_EINT3;
constexpr uint32 BIT_PB       = BIT_EINT4567;   // both push buttons share it

// Sub-pending bits of the shared line (EXTINTPND).
constexpr uint32 BIT_IDE_DMACK = BIT_EINT4;
constexpr uint32 BIT_IDE_INTRQ = BIT_EINT5;
constexpr uint32 BIT_LEFTPB    = BIT_EINT6;
constexpr uint32 BIT_RIGHTPB   = BIT_EINT7;

static_assert(BIT_KEYPAD == 0x1000000 && BIT_PB == 0x200000 && BIT_USB == 0x2000000 &&
              BIT_TOUCHPAD == 0x800000 && BIT_ETHERNET == 0x400000);
static_assert(BIT_IDE_DMACK == 0x1 && BIT_IDE_INTRQ == 0x2 &&
              BIT_LEFTPB == 0x4 && BIT_RIGHTPB == 0x8);
// The slot of each source follows from its bit.
static_assert(pISR_KEYPAD_ADDR == isr_source_slot_addr(24) && BIT_KEYPAD == 1u << 24);
static_assert(pISR_PB_ADDR == isr_source_slot_addr(21) && BIT_PB == 1u << 21);
static_assert(pISR_BDMA0_ADDR == isr_source_slot_addr(17) && BIT_BDMA0 == 1u << 17);

#endif // S3CEV40_H
