// What the small test programs share: the watchdog stopped, a periodic
// timer 0 interrupt through its handler slot, IRQs on at the core. The
// programs run at the 8 MHz the chip starts with, from main, on the stacks
// the loader leaves.
#pragma once
#include "s3c44b0x.h"
#include "s3cev40.h"

namespace guest {

inline void stop_watchdog() { WTCON = 0; }

// Timer 0 every `ticks` of 4 MHz (prescaler 0, 1/2), auto-reload, its
// interrupt unmasked in vectored mode, `isr` in its slot.
inline void timer0_every(uint32 ticks, void (*isr)())
{
    pISR_TIMER0 = reinterpret_cast<uint32>(isr);
    INTMOD = 0;
    INTCON = INTCON_F;                   // vectored IRQs, FIQ line off
    I_ISPC = 0x3ffffff;
    INTMSK = 0x07ffffff & ~(BIT_GLOBAL | BIT_TIMER0);
    TCFG0 = 0;
    TCFG1 = 0;
    TCNTB0 = ticks;
    TCON = TCON_UPDATE(0);
    TCON = TCON_START(0) | TCON_RELOAD(0);
}

// IRQs on at the core (supervisor mode, FIQs off).
inline void irqs_on() { asm volatile("msr cpsr_c, #0x53" ::: "memory"); }

}  // namespace guest
