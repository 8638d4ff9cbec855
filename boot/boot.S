/*
 * Stand-in boot ROM of the S3CEV40 board: the vector code that sends every
 * exception and interrupt through the handler slots in SDRAM.
 *
 * Layout (ARM code, linked at address 0):
 *
 *   0x00        reset: loops (loading and starting the firmware is the
 *               loader's job, not this ROM's)
 *   0x04..0x1c  exception vectors: undefined, SWI, prefetch abort, data
 *               abort, reserved, IRQ, FIQ. Each jumps through the slot at
 *               0x0c7fff00 + its own offset. The IRQ vector at 0x18 is
 *               reached only in non-vectored mode (INTCON bit 2 = 1) and
 *               goes through pISR_IRQ, the general IRQ entry, whose handler
 *               finds the source in I_ISPR itself.
 *   0x20..0xc0  vectored-mode source vectors, where the interrupt
 *               controller sends the processor for each source. Each jumps
 *               through its source's slot, 0x0c7fff20 + 4 x the source's
 *               bit number. The vectors are ordered by priority group, the
 *               slots by bit, so the two orders differ:
 *                 0x20 EINT0 (25)   0x24 EINT1 (24)   0x28 EINT2 (23)
 *                 0x2c EINT3 (22)   0x30 EINT4567 (21) 0x34 TICK (20)
 *                 0x40 ZDMA0 (19)   0x44 ZDMA1 (18)   0x48 BDMA0 (17)
 *                 0x4c BDMA1 (16)   0x50 WDT (15)     0x54 UERR01 (14)
 *                 0x60 TIMER0 (13)  0x64 TIMER1 (12)  0x68 TIMER2 (11)
 *                 0x6c TIMER3 (10)  0x70 TIMER4 (9)   0x74 TIMER5 (8)
 *                 0x80 URXD0 (7)    0x84 URXD1 (6)    0x88 IIC (5)
 *                 0x8c SIO (4)      0x90 UTXD0 (3)    0x94 UTXD1 (2)
 *                 0xa0 RTC (1)      0xc0 ADC (0)
 *               The words between them belong to no source; they jump
 *               through pISR_IRQ, so that a stray jump there is reported
 *               by the general IRQ handler instead of hanging silently.
 *   0x100       boot_return_trap: loops. The loader puts this address in
 *               LR when it enters main or calls a firmware function, and
 *               watches for the PC reaching it.
 *   0x200..     the jump stubs.
 *
 * A jump stub preserves every register and leaves the processor in the
 * exception's mode with the LR (return address) and SPSR the exception
 * set up: it uses 8 bytes of that mode's stack for a
 * moment, and the handler is entered with sp back at its value on entry.
 * The loader sets up a stack in every mode.
 */

        .syntax unified
        .arm
        .section .text, "ax", %progbits

        .equ    ISR_STARTADDRESS, 0x0c7fff00
        .equ    SLOT_TOP,         0x0c800000    /* ISR_STARTADDRESS + 0x100: a rotated immediate */
        .equ    SLOT_IRQ,         0x18          /* pISR_IRQ offset */
        .equ    SLOT_SOURCES,     0x20          /* slot of source bit 0 */

/* Jump through the slot at ISR_STARTADDRESS + \offset. */
        .macro  JUMP_THROUGH offset
        sub     sp, sp, #4                      /* room for the target */
        stmfd   sp!, {r0}
        mov     r0, #SLOT_TOP
        ldr     r0, [r0, #-(0x100 - (\offset))]
        str     r0, [sp, #4]
        ldmfd   sp!, {r0, pc}                   /* r0 restored, pc = handler */
        .endm

/* Vector word at \addr: branch to \target. */
        .macro  VECTOR addr, target
        .org    \addr
        b       \target
        .endm

/* Every word from \from up to (not including) \to: an unassigned vector. */
        .macro  UNUSED_VECTORS from, to
        .org    \from
        .rept   ((\to) - (\from)) / 4
        b       stub_unused
        .endr
        .endm

        .global _start
_start:
        VECTOR  0x00, .                         /* reset */
        VECTOR  0x04, stub_undef
        VECTOR  0x08, stub_swi
        VECTOR  0x0c, stub_pabort
        VECTOR  0x10, stub_dabort
        VECTOR  0x14, stub_reserved
        VECTOR  0x18, stub_irq
        VECTOR  0x1c, stub_fiq

        VECTOR  0x20, stub_eint0
        VECTOR  0x24, stub_eint1
        VECTOR  0x28, stub_eint2
        VECTOR  0x2c, stub_eint3
        VECTOR  0x30, stub_eint4567
        VECTOR  0x34, stub_tick
        UNUSED_VECTORS 0x38, 0x40
        VECTOR  0x40, stub_zdma0
        VECTOR  0x44, stub_zdma1
        VECTOR  0x48, stub_bdma0
        VECTOR  0x4c, stub_bdma1
        VECTOR  0x50, stub_wdt
        VECTOR  0x54, stub_uerr01
        UNUSED_VECTORS 0x58, 0x60
        VECTOR  0x60, stub_timer0
        VECTOR  0x64, stub_timer1
        VECTOR  0x68, stub_timer2
        VECTOR  0x6c, stub_timer3
        VECTOR  0x70, stub_timer4
        VECTOR  0x74, stub_timer5
        UNUSED_VECTORS 0x78, 0x80
        VECTOR  0x80, stub_urxd0
        VECTOR  0x84, stub_urxd1
        VECTOR  0x88, stub_iic
        VECTOR  0x8c, stub_sio
        VECTOR  0x90, stub_utxd0
        VECTOR  0x94, stub_utxd1
        UNUSED_VECTORS 0x98, 0xa0
        VECTOR  0xa0, stub_rtc
        UNUSED_VECTORS 0xa4, 0xc0
        VECTOR  0xc0, stub_adc

        .org    0x100
        .global boot_return_trap
        .type   boot_return_trap, %function
boot_return_trap:
        b       boot_return_trap
        .size   boot_return_trap, . - boot_return_trap

        .org    0x200

/* Exceptions: slot = 0x0c7fff00 + the vector's offset. */
stub_undef:     JUMP_THROUGH 0x04
stub_swi:       JUMP_THROUGH 0x08
stub_pabort:    JUMP_THROUGH 0x0c
stub_dabort:    JUMP_THROUGH 0x10
stub_reserved:  JUMP_THROUGH 0x14
stub_irq:       JUMP_THROUGH SLOT_IRQ
stub_fiq:       JUMP_THROUGH 0x1c
stub_unused:    JUMP_THROUGH SLOT_IRQ

/* Interrupt sources: slot = 0x0c7fff20 + 4 x bit. */
stub_adc:       JUMP_THROUGH SLOT_SOURCES + 4 * 0
stub_rtc:       JUMP_THROUGH SLOT_SOURCES + 4 * 1
stub_utxd1:     JUMP_THROUGH SLOT_SOURCES + 4 * 2
stub_utxd0:     JUMP_THROUGH SLOT_SOURCES + 4 * 3
stub_sio:       JUMP_THROUGH SLOT_SOURCES + 4 * 4
stub_iic:       JUMP_THROUGH SLOT_SOURCES + 4 * 5
stub_urxd1:     JUMP_THROUGH SLOT_SOURCES + 4 * 6
stub_urxd0:     JUMP_THROUGH SLOT_SOURCES + 4 * 7
stub_timer5:    JUMP_THROUGH SLOT_SOURCES + 4 * 8
stub_timer4:    JUMP_THROUGH SLOT_SOURCES + 4 * 9
stub_timer3:    JUMP_THROUGH SLOT_SOURCES + 4 * 10
stub_timer2:    JUMP_THROUGH SLOT_SOURCES + 4 * 11
stub_timer1:    JUMP_THROUGH SLOT_SOURCES + 4 * 12
stub_timer0:    JUMP_THROUGH SLOT_SOURCES + 4 * 13
stub_uerr01:    JUMP_THROUGH SLOT_SOURCES + 4 * 14
stub_wdt:       JUMP_THROUGH SLOT_SOURCES + 4 * 15
stub_bdma1:     JUMP_THROUGH SLOT_SOURCES + 4 * 16
stub_bdma0:     JUMP_THROUGH SLOT_SOURCES + 4 * 17
stub_zdma1:     JUMP_THROUGH SLOT_SOURCES + 4 * 18
stub_zdma0:     JUMP_THROUGH SLOT_SOURCES + 4 * 19
stub_tick:      JUMP_THROUGH SLOT_SOURCES + 4 * 20
stub_eint4567:  JUMP_THROUGH SLOT_SOURCES + 4 * 21
stub_eint3:     JUMP_THROUGH SLOT_SOURCES + 4 * 22
stub_eint2:     JUMP_THROUGH SLOT_SOURCES + 4 * 23
stub_eint1:     JUMP_THROUGH SLOT_SOURCES + 4 * 24
stub_eint0:     JUMP_THROUGH SLOT_SOURCES + 4 * 25

