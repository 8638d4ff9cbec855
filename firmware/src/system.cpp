// System start-up, clock value, bump allocator, idle, fatal-error stop and
// the default handlers of every exception and interrupt slot.

#include "system.h"

#include "common_types.h"
#include "s3c44b0x.h"
#include "s3cev40.h"
#include "uart.h"

// Boundaries of the image, defined by the link map. Only their addresses
// mean anything; the three sizes are absolute symbols whose address is the
// byte count.
extern "C" char _code_start[];
extern "C" char _code_end[];
extern "C" char _code_size[];
extern "C" char _data_start[];
extern "C" char _data_end[];
extern "C" char _data_size[];
extern "C" char _total_size[];
extern "C" char _image_end[];

// Internal to this module but external and out of line, so that each one
// is a single, separately testable piece (the header does not offer them).
void install_dummy_isr();
void port_init();
void show_sys_info();
[[noreturn]] void error_flashing();

uint32 mclk = CLKIN;

// Normal and slow-mode clocks, Hz, as sys_init programs them. Only mclk is
// read elsewhere; volatile keeps the record in memory, where a debugger or
// a test can look at it.
static volatile uint32 clk_normal = CLKIN;
static volatile uint32 clk_slow = CLKIN;

namespace {

constexpr uint32 PLL_LOCK_CYCLES = 0xfff;       // ~512 us of CLKIN
constexpr uint32 PLLCON_64MHZ    = 0x38021;     // MDIV 56, PDIV 2, SDIV 1
constexpr uint32 CLKSLOW_DIV8    = 8;           // slow mode off, PLL on
constexpr uint32 CLKCON_BASE     = 0x480;       // GPIO (bit 10) and BDMA (bit 7) clocks
constexpr uint32 CLKCON_IDLE     = 1u << 2;
constexpr uint32 SBUSCON_FIXED   = 0x8000001b;  // fixed: LCD DMA, ZDMA, BDMA, nBREQ
constexpr uint32 INTCON_VECTORED = 0x1;         // vectored, IRQ line on, FIQ line off

constexpr uint32 MHZ = 1000000u;
constexpr uint32 MB  = 1024u * 1024u;

// Fout = (MDIV + 8) * CLKIN / ((PDIV + 2) * 2^SDIV)
constexpr uint32 pll_output(uint32 pllcon)
{
    return ((pllcon >> 12 & 0xff) + 8) * CLKIN /
           (((pllcon >> 4 & 0x3f) + 2) * (1u << (pllcon & 0x3)));
}
static_assert(pll_output(PLLCON_64MHZ) == 64000000u);
static_assert(CLKIN / (2 * CLKSLOW_DIV8) == 500000u);

// Port B as the memory bus and the LEDs need it: PB0..PB3, PB6, PB8 bus
// functions, the rest outputs.
constexpr uint32 PCONB_DEFAULT = 0x14f;
constexpr uint32 PDATB_LEDS_OFF_MASK = (1u << 9) | (1u << 10);  // LEDs lit by a low level

constexpr uint32 FLASH_HALF_PERIOD = 100000;  // loop iterations, not calibrated
constexpr uint8  SEGS_ERROR = 0x70;
constexpr uint8  SEGS_DARK  = 0xff;

// Busy loop of `iterations` rounds; volatile so -O2 keeps it.
void spin(uint32 iterations)
{
    volatile uint32 i = 0;
    while (i < iterations)
        i = i + 1;
}

} // namespace

// Switches to supervisor mode keeping the caller's stack and return address.
//
// The loader may enter main in any privileged mode. sys_init's frame and
// main's stack live on that mode's sp, so supervisor mode takes over the
// current sp and lr. The mode that was left takes over the supervisor stack
// the loader set up in exchange: if that mode was IRQ, its handlers will run
// on a stack of their own instead of on top of main's. Entered in
// supervisor mode already, the exchange changes nothing.
//
// Only r0..r3 are used: r8..r12 are banked in FIQ mode and would not carry
// values across the switch.
__attribute__((naked, noinline)) static void svc_mode_keep_stack()
{
    asm volatile(
        "mrs   r1, cpsr          \n"   // r1: status in the caller's mode
        "bic   r0, r1, #0x1f     \n"
        "orr   r0, r0, #0x13     \n"   // r0: same flags, supervisor mode
        "mov   r2, sp            \n"
        "mov   r3, lr            \n"
        "msr   cpsr_c, r0        \n"   // -> supervisor
        "mov   lr, r3            \n"
        "mov   r3, sp            \n"   // r3: the loader's supervisor stack
        "mov   sp, r2            \n"
        "msr   cpsr_c, r1        \n"   // -> back to the entry mode
        "mov   sp, r3            \n"
        "msr   cpsr_c, r0        \n"   // -> supervisor for good
        "bx    lr                \n");
}
static_assert(SVCMODE == 0x13, "svc_mode_keep_stack hard-codes the mode value");

__attribute__((noinline)) void install_dummy_isr()
{
    pISR_SWI    = (uint32)isr_SWI_dummy;
    pISR_UNDEF  = (uint32)isr_UNDEF_dummy;
    pISR_IRQ    = (uint32)isr_IRQ_dummy;
    pISR_FIQ    = (uint32)isr_FIQ_dummy;
    pISR_PABORT = (uint32)isr_PABORT_dummy;
    pISR_DABORT = (uint32)isr_DABORT_dummy;

    pISR_ADC      = (uint32)isr_ADC_dummy;
    pISR_RTC      = (uint32)isr_RTC_dummy;
    pISR_UTXD1    = (uint32)isr_UTXD1_dummy;
    pISR_UTXD0    = (uint32)isr_UTXD0_dummy;
    pISR_SIO      = (uint32)isr_SIO_dummy;
    pISR_IIC      = (uint32)isr_IIC_dummy;
    pISR_URXD1    = (uint32)isr_URXD1_dummy;
    pISR_URXD0    = (uint32)isr_URXD0_dummy;
    pISR_TIMER5   = (uint32)isr_TIMER5_dummy;
    pISR_TIMER4   = (uint32)isr_TIMER4_dummy;
    pISR_TIMER3   = (uint32)isr_TIMER3_dummy;
    pISR_TIMER2   = (uint32)isr_TIMER2_dummy;
    pISR_TIMER1   = (uint32)isr_TIMER1_dummy;
    pISR_TIMER0   = (uint32)isr_TIMER0_dummy;
    pISR_UERR01   = (uint32)isr_UERR01_dummy;
    pISR_WDT      = (uint32)isr_WDT_dummy;
    pISR_BDMA1    = (uint32)isr_BDMA1_dummy;
    pISR_BDMA0    = (uint32)isr_BDMA0_dummy;
    pISR_ZDMA1    = (uint32)isr_ZDMA1_dummy;
    pISR_ZDMA0    = (uint32)isr_ZDMA0_dummy;
    pISR_TICK     = (uint32)isr_TICK_dummy;
    pISR_PB       = (uint32)isr_PB_dummy;
    pISR_ETHERNET = (uint32)isr_ETHERNET_dummy;
    pISR_TOUCHPAD = (uint32)isr_TOUCHPAD_dummy;
    pISR_KEYPAD   = (uint32)isr_KEYPAD_dummy;
    pISR_USB      = (uint32)isr_USB_dummy;
}

// Every port in a known state; the drivers initialised later take their
// pins over by read-modify-write. Pull-up registers: a set bit switches
// the pull-up off.
__attribute__((noinline)) void port_init()
{
    PDATA = 0xffffffff;
    PCONA = 0xfe;            // PA1..PA7 ADDR16..ADDR22; PA0, PA8, PA9 outputs
    PDATB = 0xffffffff;      // LEDs dark
    PCONB = PCONB_DEFAULT;
    PDATC = 0xffffffff;
    PCONC = 0x55555555;      // all outputs
    PUPC  = 0xffffffff;
    PDATD = 0xffffffff;
    PCOND = 0x5555;          // all outputs
    PUPD  = 0xffffffff;
    PDATE = 0xffffffff;
    PCONE = 0x15555;         // all outputs
    PUPE  = 0xffffffff;
    PDATF = 0xffffffff;
    PCONF = 0x2555;          // PF0..PF6 outputs, PF7, PF8 inputs
    PUPF  = 0xffffffff;
    PDATG = 0xffffffff;
    PCONG = 0x5555;          // all outputs
    PUPG  = 0xffffffff;
    SPUCR = 7;               // data-bus pull-ups off
    EXTINT = 0x22222222;     // EINT0..EINT7 on the falling edge
}

__attribute__((noinline)) void show_sys_info()
{
    const uint32 total_size = (uint32)_total_size;
    const uint32 code_size = (uint32)_code_size;
    const uint32 data_size = (uint32)_data_size;

    uart0_puts("*******************************************\n");
    uart0_puts("\nZorl Firmware 0.01");
    uart0_puts("\nReproductor de audio con soporte de placa propio\n");
    uart0_puts("\nCompilado: ");
    uart0_puts(__DATE__);
    uart0_puts(" (");
    uart0_puts(__TIME__);
    uart0_puts(")");
    uart0_puts("\n- Compilador ......... arm-none-eabi-g++ " __VERSION__);
    uart0_puts("\n- Plataforma ......... Embest S3CEV40");
    uart0_puts("\n- CPU ................ ");
    uart0_puts(CPU);
    uart0_puts(" (ARM7TDMI)");
    uart0_puts("\n- Memoria ROM ........ ");
    uart0_putint((int32)(ROM_SIZE / MB));
    uart0_puts(" MB");
    uart0_puts("\n- Memoria RAM ........ ");
    uart0_putint((int32)(RAM_SIZE / MB));
    uart0_puts(" MB");
    uart0_puts("\n- Memoria Cache ...... desactivada");
    uart0_puts("\n- Reloj .............. ");
    uart0_putint((int32)(mclk / MHZ));
    uart0_puts(" MHz\n");

    uart0_puts("\nMemoria total usada: ");
    uart0_putint((int32)(total_size >> 10));
    uart0_puts("KB (");
    uart0_putint((int32)total_size);
    uart0_puts(" B, ");
    uart0_putint((int32)((total_size * 100) / RAM_SIZE));
    uart0_puts("%)");

    uart0_puts("\n- Programa ........... ");
    uart0_putint((int32)(code_size >> 10));
    uart0_puts("KB (");
    uart0_putint((int32)code_size);
    uart0_puts(" B)");
    uart0_puts("\n    Dir. de inicio ... 0x");
    uart0_puthex((uint32)_code_start);
    uart0_puts("\n    Dir. de fin ...... 0x");
    uart0_puthex((uint32)_code_end - 1);

    uart0_puts("\n- Datos globales ..... ");
    uart0_putint((int32)(data_size >> 10));
    uart0_puts("KB (");
    uart0_putint((int32)data_size);
    uart0_puts(" B)");
    uart0_puts("\n    Dir. de inicio ... 0x");
    uart0_puthex((uint32)_data_start);
    uart0_puts("\n    Dir. de fin ...... 0x");
    uart0_puthex((uint32)_data_end - 1);
    uart0_puts("\n*******************************************\n");
}

void sys_init()
{
    WTCON = 0;                          // 1: watchdog and its reset off
    INTMSK = 0xffffffff;                // 2: everything masked, BIT_GLOBAL too

    LOCKTIME = PLL_LOCK_CYCLES;         // 3
    PLLCON = PLLCON_64MHZ;              // 4: 64 MHz
    clk_normal = pll_output(PLLCON_64MHZ);          // 5
    CLKSLOW = CLKSLOW_DIV8;             // 6
    clk_slow = CLKIN / (2 * CLKSLOW_DIV8);          // 7: 500 kHz
    CLKCON = CLKCON_BASE;               // 8: every other peripheral clock off
    mclk = clk_normal;                  // 9

    SBUSCON = SBUSCON_FIXED;            // 10
    SYSCFG = 0;                         // 11: cache off

    I_PMST = 0x1f1b;                    // 12
    I_PSLV = 0x1b1b1b1b;                // 13
    INTMOD = 0;                         // 14: all sources are IRQs
    install_dummy_isr();                // 15
    EXTINTPND = 0xffffffff;             // 16
    I_ISPC = 0xffffffff;                // 17
    INTCON = INTCON_VECTORED;           // 18

    svc_mode_keep_stack();              // 19: SET_OPMODE(SVCMODE), stack carried
    SET_IRQFLAG(0);                     // 20: nothing is unmasked yet
    SET_FIQFLAG(1);                     // 21

    port_init();                        // 22
    uart0_init();                       // 23
    show_sys_info();                    // 24
}

void *getmem(uint32 nbytes)
{
    // Starts right at the end of the image, which the link map keeps
    // word-aligned; sizes are rounded up to words.
    static constinit char *heap_base = _image_end;

    // Nothing may be handed out over the handler slots at the top of RAM.
    const uint32 available = ISR_STARTADDRESS - (uint32)heap_base;
    if (nbytes > available)
        return NULL;
    const uint32 rounded = (nbytes & ~3u) + ((nbytes & 3u) != 0 ? 4u : 0u);
    if (rounded > available)
        return NULL;

    char *const block = heap_base;
    heap_base += rounded;
    return block;
}

void sleep()
{
    CLKCON = CLKCON | CLKCON_IDLE;
}

// The fatal-error stop: LEDs and 7-segment display flash until reset, so a
// failed board is visible without a terminal. Changes no interrupt state.
__attribute__((noinline)) void error_flashing()
{
    PCONB = PCONB_DEFAULT;              // make sure the LED pins are outputs
    for (;;) {
        SEGS = SEGS_ERROR;
        PDATB = 0;                      // both LEDs lit
        spin(FLASH_HALF_PERIOD);
        SEGS = SEGS_DARK;
        PDATB = PDATB_LEDS_OFF_MASK;    // both LEDs dark
        spin(FLASH_HALF_PERIOD);
    }
}

void fatalerror(const char *msg)
{
    uart0_puts("\n\n*** ERROR FATAL: ");
    uart0_puts(msg);
    error_flashing();
}

// --------------------------------------------------------------------------
// Default handlers, one per slot, each naming itself.

void isr_SWI_dummy()    { fatalerror("ejecutando isr_SWI_dummy"); }
void isr_UNDEF_dummy()  { fatalerror("ejecutando isr_UNDEF_dummy"); }
void isr_PABORT_dummy() { fatalerror("ejecutando isr_PABORT_dummy"); }
void isr_DABORT_dummy() { fatalerror("ejecutando isr_DABORT_dummy"); }
void isr_IRQ_dummy()    { fatalerror("ejecutando isr_IRQ_dummy"); }
void isr_FIQ_dummy()    { fatalerror("ejecutando isr_FIQ_dummy"); }

void isr_ADC_dummy()      { fatalerror("ejecutando isr_ADC_dummy"); }
void isr_RTC_dummy()      { fatalerror("ejecutando isr_RTC_dummy"); }
void isr_UTXD1_dummy()    { fatalerror("ejecutando isr_UTXD1_dummy"); }
void isr_UTXD0_dummy()    { fatalerror("ejecutando isr_UTXD0_dummy"); }
void isr_SIO_dummy()      { fatalerror("ejecutando isr_SIO_dummy"); }
void isr_IIC_dummy()      { fatalerror("ejecutando isr_IIC_dummy"); }
void isr_URXD1_dummy()    { fatalerror("ejecutando isr_URXD1_dummy"); }
void isr_URXD0_dummy()    { fatalerror("ejecutando isr_URXD0_dummy"); }
void isr_TIMER5_dummy()   { fatalerror("ejecutando isr_TIMER5_dummy"); }
void isr_TIMER4_dummy()   { fatalerror("ejecutando isr_TIMER4_dummy"); }
void isr_TIMER3_dummy()   { fatalerror("ejecutando isr_TIMER3_dummy"); }
void isr_TIMER2_dummy()   { fatalerror("ejecutando isr_TIMER2_dummy"); }
void isr_TIMER1_dummy()   { fatalerror("ejecutando isr_TIMER1_dummy"); }
void isr_TIMER0_dummy()   { fatalerror("ejecutando isr_TIMER0_dummy"); }
void isr_UERR01_dummy()   { fatalerror("ejecutando isr_UERR01_dummy"); }
void isr_WDT_dummy()      { fatalerror("ejecutando isr_WDT_dummy"); }
void isr_BDMA1_dummy()    { fatalerror("ejecutando isr_BDMA1_dummy"); }
void isr_BDMA0_dummy()    { fatalerror("ejecutando isr_BDMA0_dummy"); }
void isr_ZDMA1_dummy()    { fatalerror("ejecutando isr_ZDMA1_dummy"); }
void isr_ZDMA0_dummy()    { fatalerror("ejecutando isr_ZDMA0_dummy"); }
void isr_TICK_dummy()     { fatalerror("ejecutando isr_TICK_dummy"); }
void isr_PB_dummy()       { fatalerror("ejecutando isr_PB_dummy"); }
void isr_ETHERNET_dummy() { fatalerror("ejecutando isr_ETHERNET_dummy"); }
void isr_TOUCHPAD_dummy() { fatalerror("ejecutando isr_TOUCHPAD_dummy"); }
void isr_KEYPAD_dummy()   { fatalerror("ejecutando isr_KEYPAD_dummy"); }
void isr_USB_dummy()      { fatalerror("ejecutando isr_USB_dummy"); }
