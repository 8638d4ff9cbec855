// Serial port 0 console, polled.

#include "uart.h"

#include "common_conf.h"
#include "s3c44b0x.h"
#include "system.h"

namespace {

// The UART0 clock, with the GPIO clock for its pins and the BDMA clock,
// which also runs the bridge to the peripheral bus.
constexpr uint32 CLKCON_UART0_CLOCKS = CLKCON_GPIO | CLKCON_UART0 | CLKCON_BDMA;

// PE1 and PE2 as TxD0 and RxD0, their pull-ups off.
constexpr uint32 PCONE_PE1_PE2_MASK = PCONE_PE_MASK(1) | PCONE_PE_MASK(2);
constexpr uint32 PCONE_PE1_PE2_UART = PCONE_PE1_TXD0 | PCONE_PE2_RXD0;
constexpr uint32 PUPE_PE1_PE2 = PUPE_PE(1) | PUPE_PE(2);

// FIFOs on, neither reset, trigger levels 0 (the driver polls, so they do
// not matter); no flow control; 8 data bits, one stop bit, no parity, no
// infra-red; receiver and transmitter in "interrupt or polling" mode.
constexpr uint32 UFCON_FIFOS   = UFCON_FIFO_ENABLE;
constexpr uint32 UMCON_NO_FLOW = 0u;
constexpr uint32 ULCON_8N1     = ULCON_WL_8BIT | ULCON_PMD_NONE;
constexpr uint32 UCON_POLLING  = UCON_RXMODE_INT | UCON_TXMODE_INT;

static_assert(CLKCON_UART0_CLOCKS == 0x580 && PCONE_PE1_PE2_MASK == 0x3c &&
              PCONE_PE1_PE2_UART == 0x28 && PUPE_PE1_PE2 == 0x6);
static_assert(UFCON_FIFOS == 0x1 && ULCON_8N1 == 0x3 && UCON_POLLING == 0x5);

constexpr char LF = 0x0a;
constexpr char CR = 0x0d;
constexpr char BS = 0x08;

void send_raw(char ch)
{
    while (UFSTAT0 & UFSTAT_TX_FULL) {
    }
    UTXH0 = static_cast<uint8>(ch);
}

} // namespace

void uart0_init()
{
    CLKCON = CLKCON | CLKCON_UART0_CLOCKS;
    PCONE = (PCONE & ~PCONE_PE1_PE2_MASK) | PCONE_PE1_PE2_UART;
    PUPE = PUPE | PUPE_PE1_PE2;
    UFCON0 = UFCON_FIFOS;
    UMCON0 = UMCON_NO_FLOW;
    ULCON0 = ULCON_8N1;
    // Truncating divisor: at 64 MHz this is 33, about 117647 baud, which a
    // terminal at 115200 still reads reliably.
    UBRDIV0 = (mclk / 16 / UART0_BAUD_RATE - 1) & UBRDIV_DIVISOR_MASK;
    UCON0 = UCON_POLLING;
}

void uart0_putchar(char ch)
{
    if (ch == LF)
        send_raw(CR);
    send_raw(ch);
}

char uart0_getchar()
{
    // With 16 bytes waiting the 4-bit count wraps to 0, so the full flag
    // counts as "not empty" too.
    while ((UFSTAT0 & (UFSTAT_RX_COUNT_MASK | UFSTAT_RX_FULL)) == 0) {
    }
    const char ch = static_cast<char>(URXH0 & URXH_DATA_MASK);
    if (ch == BS)
        uart0_puts("\b \b");
    else
        uart0_putchar(ch);
    return ch;
}

void uart0_puts(const char *s)
{
    if (s == NULL)
        return;
    while (*s != '\0')
        uart0_putchar(*s++);
}

void uart0_putint(int32 i)
{
    // A sign, up to 10 digits and the terminator.
    char buf[12];
    char *p = buf + sizeof buf - 1;
    *p = '\0';
    if (i >= 0) {
        do {
            *--p = static_cast<char>('0' + i % 10);
            i /= 10;
        } while (i != 0);
    } else {
        // Digits taken from the negative value itself (remainders -9..0),
        // so the smallest int32 needs no negation that would overflow.
        do {
            *--p = static_cast<char>('0' - i % 10);
            i /= 10;
        } while (i != 0);
        *--p = '-';
    }
    uart0_puts(p);
}

void uart0_puthex(uint32 i)
{
    // 8 digits and the terminator.
    char buf[9];
    char *p = buf + sizeof buf - 1;
    *p = '\0';
    do {
        const uint32 c = i & 0xfu;
        *--p = static_cast<char>(c <= 9 ? '0' + c : 'a' + (c - 10));
        i >>= 4;
    } while (i != 0);
    uart0_puts(p);
}

void uart0_getsn(char *s, uint32 size)
{
    uint32 n = 0;
    for (;;) {
        const char c = uart0_getchar();
        if (c == CR)
            break;
        // Keep one byte for the terminator; what does not fit is dropped
        // (it has been echoed already) until the line ends.
        if (n + 1 < size)
            s[n++] = c;
    }
    if (size != 0)
        s[n] = '\0';
}

void uart0_gets(char *s)
{
    uart0_getsn(s, UART0_FIFO_SIZE);
}

int32 uart0_getint()
{
    char buf[UART0_FIFO_SIZE];
    uart0_gets(buf);

    const char *p = buf;
    bool negative = false;
    if (*p == '-') {
        negative = true;
        ++p;
    }
    // Accumulate unsigned so that overflow wraps instead of being undefined.
    uint32 acc = 0;
    for (; *p != '\0'; ++p)
        acc = acc * 10 + static_cast<uint32>(static_cast<uint8>(*p) - 0x30);
    if (negative)
        acc = 0u - acc;
    return static_cast<int32>(acc);
}

uint32 uart0_gethex()
{
    char buf[UART0_FIFO_SIZE];
    uart0_gets(buf);

    uint32 acc = 0;
    for (const char *p = buf; *p != '\0'; ++p) {
        const uint32 c = static_cast<uint8>(*p);
        uint32 value;
        if (c >= 'A' && c <= 'F')
            value = c - 0x37;
        else if (c >= 'a' && c <= 'f')
            value = c - 0x57;
        else
            value = c - 0x30;
        acc = acc * 16 + value;
    }
    return acc;
}
