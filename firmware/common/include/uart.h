// Serial port 0 as a polled text console: 115200 baud nominal (the divisor
// is derived from mclk), 8 data bits, no parity, one stop bit, FIFOs on, no
// flow control. Every wait is a busy-wait on the FIFO status, without time
// limit. The driver keeps no state, so it may be used from handlers too.
#ifndef UART_H
#define UART_H

#include "common_types.h"
#include "common_conf.h"
#include "s3c44b0x.h"

// Enables the UART0 clock, gives PE1/PE2 to TxD0/RxD0 and programs the
// channel for the current mclk. Safe to call again: same clock, same state.
void uart0_init();

// Sends one byte; LF goes out as CR LF. Returns once the byte is in the
// transmit FIFO.
void uart0_putchar(char ch);

// Waits for one received byte, echoes it (a backspace as "\b \b", which
// rubs the character out on a terminal) and returns it.
char uart0_getchar();

// Waits until every byte sent has left the chip: the transmit FIFO and the
// shift register both empty. Call it before the clock or the port changes,
// and before main returns: the simulator ends the run there, and what the
// FIFO still held would never be seen. Inline, so that an image that does
// not call it is the same as before it existed.
inline void uart0_flush()
{
    while ((UTRSTAT0 & UTRSTAT_TX_EMPTY) == 0) {
    }
}

// Sends the zero-terminated string `s` with uart0_putchar.
void uart0_puts(const char *s);

// Sends `i` in signed decimal, no leading zeros, no plus sign.
void uart0_putint(int32 i);

// Sends `i` in lower-case hexadecimal, no prefix, no leading zeros.
void uart0_puthex(uint32 i);

// Longest line, in characters, that uart0_gets stores: its buffer must
// hold UART0_FIFO_SIZE bytes (the line and the terminator).
constexpr uint32 UART0_GETS_MAX = UART0_FIFO_SIZE - 1;

// Reads one line ended by CR (not stored) into `s` and terminates it. Every
// other byte, LF and backspace included, is stored as received. At most
// UART0_GETS_MAX bytes are stored; bytes beyond them are still echoed but
// dropped, up to the CR. For a smaller buffer use uart0_getsn.
void uart0_gets(char *s);

// As uart0_gets, into a buffer of `size` bytes: stores at most size - 1
// bytes and the terminator (nothing at all when size is 0), reading and
// echoing the rest of the line up to the CR.
void uart0_getsn(char *s, uint32 size);

// Reads a line and converts it as decimal, with an optional leading '-'.
// Nothing is rejected: any other byte counts as its code minus '0';
// overflow wraps. An empty line gives 0.
int32 uart0_getint();

// Reads a line and converts it as hexadecimal ('a'..'f' and 'A'..'F' as
// digits; no sign, no "0x" prefix). Nothing is rejected: any other byte
// counts as its code minus '0'; overflow wraps. An empty line gives 0.
uint32 uart0_gethex();

#endif // UART_H
