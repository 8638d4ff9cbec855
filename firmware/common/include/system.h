// System module: start-up of the chip, the CPU clock value, a bump
// allocator, the idle mode, and the fatal-error stop with its default
// (dummy) handlers for every exception and interrupt slot.
#ifndef SYSTEM_H
#define SYSTEM_H

#include "common_types.h"

// Processor clock in Hz: 8000000 at load, 64000000 once sys_init has set
// the PLL. Drivers derive their dividers from it at each call.
extern uint32 mclk;

// Brings the chip to the state every driver assumes: watchdog off, every
// interrupt masked, PLL at 64 MHz, only the GPIO and BDMA clocks on, cache
// off, a dummy handler in every slot, vectored interrupt mode, supervisor
// mode with IRQs enabled and FIQs disabled, I/O ports at their defaults,
// serial port 0 running; then prints the start-up banner. Call it first,
// from any privileged mode: it returns in supervisor mode, on the stack it
// was called on.
void sys_init();

// Returns `nbytes` bytes of memory above the image, never given back. The
// size is rounded up to a multiple of 4. Returns NULL (and allocates
// nothing) when the request does not fit below LOADER_AREA_START, where the
// media, the stacks and the handler slots lie.
void *getmem(uint32 nbytes);

// Puts the processor in IDLE mode: its clock stops until an interrupt.
void sleep();

// Sends "\n\n*** ERROR FATAL: " and `msg` on serial port 0, then flashes
// both LEDs and the 7-segment display forever. Usable from any mode;
// relies on serial port 0 having been initialised.
[[noreturn]] void fatalerror(const char *msg);

// --------------------------------------------------------------------------
// Default handlers. Each reports "ejecutando isr_<SLOT>_dummy" through
// fatalerror. sys_init stores them in their slots; a driver stores its own
// back when it closes its interrupt:  pISR_KEYPAD = (uint32)isr_KEYPAD_dummy;

void isr_SWI_dummy()    __attribute__((interrupt("SWI")));
void isr_UNDEF_dummy()  __attribute__((interrupt("UNDEF")));
void isr_PABORT_dummy() __attribute__((interrupt("ABORT")));
void isr_DABORT_dummy() __attribute__((interrupt("ABORT")));
void isr_IRQ_dummy()    __attribute__((interrupt("IRQ")));
void isr_FIQ_dummy()    __attribute__((interrupt("FIQ")));

void isr_ADC_dummy()      __attribute__((interrupt("IRQ")));
void isr_RTC_dummy()      __attribute__((interrupt("IRQ")));
void isr_UTXD1_dummy()    __attribute__((interrupt("IRQ")));
void isr_UTXD0_dummy()    __attribute__((interrupt("IRQ")));
void isr_SIO_dummy()      __attribute__((interrupt("IRQ")));
void isr_IIC_dummy()      __attribute__((interrupt("IRQ")));
void isr_URXD1_dummy()    __attribute__((interrupt("IRQ")));
void isr_URXD0_dummy()    __attribute__((interrupt("IRQ")));
void isr_TIMER5_dummy()   __attribute__((interrupt("IRQ")));
void isr_TIMER4_dummy()   __attribute__((interrupt("IRQ")));
void isr_TIMER3_dummy()   __attribute__((interrupt("IRQ")));
void isr_TIMER2_dummy()   __attribute__((interrupt("IRQ")));
void isr_TIMER1_dummy()   __attribute__((interrupt("IRQ")));
void isr_TIMER0_dummy()   __attribute__((interrupt("IRQ")));
void isr_UERR01_dummy()   __attribute__((interrupt("IRQ")));
void isr_WDT_dummy()      __attribute__((interrupt("IRQ")));
void isr_BDMA1_dummy()    __attribute__((interrupt("IRQ")));
void isr_BDMA0_dummy()    __attribute__((interrupt("IRQ")));
void isr_ZDMA1_dummy()    __attribute__((interrupt("IRQ")));
void isr_ZDMA0_dummy()    __attribute__((interrupt("IRQ")));
void isr_TICK_dummy()     __attribute__((interrupt("IRQ")));
void isr_PB_dummy()       __attribute__((interrupt("IRQ")));
void isr_ETHERNET_dummy() __attribute__((interrupt("IRQ")));
void isr_TOUCHPAD_dummy() __attribute__((interrupt("IRQ")));
void isr_KEYPAD_dummy()   __attribute__((interrupt("IRQ")));
void isr_USB_dummy()      __attribute__((interrupt("IRQ")));

// --------------------------------------------------------------------------
// Processor status register (CPSR) control byte.
//
// Each operation reads CPSR, changes one field and writes back only the
// control byte (msr cpsr_c), so the condition flags are never disturbed.
// Changing the mode also changes the banked sp and lr: SET_OPMODE is for
// code that knows what the new mode's registers hold. (sys_init switches to
// supervisor mode with a sequence of its own that carries the stack over.)

constexpr uint32 USRMODE = 0x10;
constexpr uint32 FIQMODE = 0x11;
constexpr uint32 IRQMODE = 0x12;
constexpr uint32 SVCMODE = 0x13;
constexpr uint32 ABTMODE = 0x17;
constexpr uint32 UNDMODE = 0x1b;
constexpr uint32 SYSMODE = 0x1f;

constexpr uint32 CPSR_MODE_MASK = 0x1f;     // bits 4..0
constexpr uint32 CPSR_FIQ_FLAG  = 1u << 6;  // 1 = FIQ disabled
constexpr uint32 CPSR_IRQ_FLAG  = 1u << 7;  // 1 = IRQ disabled

// Replaces the bits of `mask` in the CPSR control byte with those of `bits`.
__attribute__((always_inline)) inline void cpsr_set_control(uint32 mask, uint32 bits)
{
    uint32 psr;
    asm volatile("mrs %0, cpsr" : "=r"(psr));
    psr = (psr & ~mask) | (bits & mask);
    // "memory": no load or store may move across a change of the mode or
    // of the interrupt flags.
    asm volatile("msr cpsr_c, %0" : : "r"(psr) : "memory");
}

// Current CPSR.
__attribute__((always_inline)) inline uint32 cpsr_read()
{
    uint32 psr;
    asm volatile("mrs %0, cpsr" : "=r"(psr));
    return psr;
}

#define SET_OPMODE(mode)    cpsr_set_control(CPSR_MODE_MASK, (uint32)(mode))
#define SET_IRQFLAG(value)  cpsr_set_control(CPSR_IRQ_FLAG, (value) ? CPSR_IRQ_FLAG : 0u)
#define SET_FIQFLAG(value)  cpsr_set_control(CPSR_FIQ_FLAG, (value) ? CPSR_FIQ_FLAG : 0u)

#endif // SYSTEM_H
