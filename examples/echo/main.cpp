// echo: an interrupt-driven serial echo. Every byte typed on serial port 0
// is taken by the receive interrupt's handler into a ring buffer; the main
// flow echoes it and, at each Enter, says what the line was. "quit" ends it.
//
// What it shows:
//  - an interrupt of your own on top of a driver: the console driver
//    (uart.h) sets the port up and prints the banner, then the program
//    takes the receive side over;
//  - sharing a buffer between a handler and the main flow: each side
//    writes only its own index, so no lock is needed;
//  - the UART without its FIFOs, so that every byte raises the receive
//    interrupt. With the FIFOs on it comes at a fill level (4 bytes at
//    least), or after a pause with the receive time-out (UCON bit 7), which
//    the simulator does not model yet (docs/fidelity.md).
//
// Run it and type into serial port 0 (the web board's serial line, or the
// terminal front end's Ctrl-T):
//   build/bin/zorl-sim build/examples/echo.elf
#include "s3c44b0x.h"
#include "s3cev40.h"
#include "system.h"
#include "uart.h"

constexpr char CR = '\r';
constexpr char LF = '\n';
constexpr char BS = '\b';

// --- receiving: the handler fills a ring buffer ---------------------------

// A power of two, so that the indices may run on and wrap: the byte at
// index i lives in ring[i % RING_SIZE].
constexpr uint32 RING_SIZE = 64;
static char ring[RING_SIZE];
// `head` is written only by the handler, `tail` only by the main flow;
// head - tail bytes wait. Volatile: each side must see the other's stores.
static volatile uint32 head = 0;
static volatile uint32 tail = 0;
static volatile uint32 lost = 0;   // bytes that found the ring full

static void __attribute__((interrupt("IRQ"))) isr_receive()
{
    // Take every byte that has arrived; without FIFOs that is one, but a
    // loop costs nothing and stays right if the FIFOs are switched on.
    while (UTRSTAT0 & UTRSTAT_RX_READY) {
        const char c = static_cast<char>(URXH0 & URXH_DATA_MASK);
        if (head - tail < RING_SIZE) {
            ring[head % RING_SIZE] = c;
            head = head + 1;
        } else {
            lost = lost + 1;
        }
    }
    I_ISPC = BIT_URXD0;
}

// The next byte typed; waits for one.
static char next_char()
{
    while (head == tail) {
    }
    const char c = ring[tail % RING_SIZE];
    tail = tail + 1;
    return c;
}

// --- sending: polled, one byte in the transmit holding register -------------

// Without FIFOs the transmitter holds one byte besides the one it shifts
// out: wait until that place is free. (uart0_putchar waits on the FIFO's
// fill level instead, which means nothing without FIFOs.)
static void put(char c)
{
    if (c == LF)
        put(CR);
    while ((UTRSTAT0 & UTRSTAT_TX_BUFFER_EMPTY) == 0) {
    }
    UTXH0 = static_cast<uint8>(c);
}

static void put_string(const char *s)
{
    while (*s)
        put(*s++);
}

static void put_number(uint32 n)
{
    char digits[10];
    uint32 i = 0;
    do {
        digits[i++] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n != 0);
    while (i > 0)
        put(digits[--i]);
}

static bool same(const char *a, const char *b)
{
    while (*a && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

int main()
{
    sys_init();   // serial port 0 at 115200 8N1 with its FIFOs, and the banner
    uart0_puts("echo: type a line and press Enter; quit ends\n");
    uart0_flush();

    // FIFOs off: one byte at a time each way, one interrupt per byte.
    UFCON0 = 0;
    // Handler first, then drop a stale request, then unmask.
    pISR_URXD0 = reinterpret_cast<uint32>(isr_receive);
    I_ISPC = BIT_URXD0;
    INTMSK &= ~(BIT_GLOBAL | BIT_URXD0);

    char line[40];
    uint32 length = 0;
    put_string("> ");
    for (;;) {
        const char c = next_char();
        if (c == CR) {
            line[length] = '\0';
            put_string("\nyou typed '");
            put_string(line);
            put_string("' (");
            put_number(length);
            put_string(" characters)\n");
            if (same(line, "quit"))
                break;
            length = 0;
            put_string("> ");
        } else if (c == BS) {
            if (length > 0) {
                length = length - 1;
                put_string("\b \b");   // rub the character out on the terminal
            }
        } else if (length + 1 < sizeof line) {
            line[length++] = c;
            put(c);                    // the echo
        }
    }

    INTMSK |= BIT_URXD0;
    pISR_URXD0 = reinterpret_cast<uint32>(isr_URXD0_dummy);
    if (lost != 0) {
        put_string("bytes lost: ");
        put_number(lost);
        put(LF);
    }
    put_string("echo: bye\n");
    uart0_flush();
    return 0;
}
