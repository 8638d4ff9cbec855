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

// Every bit of a register: all sources masked or acknowledged, every latch
// high, every pull-up off.
constexpr uint32 EVERY_BIT = 0xffffffffu;

constexpr uint32 PLL_LOCK_CYCLES = LOCKTIME_COUNT_MASK;  // the longest: ~512 us of CLKIN
// 64 MHz from the 8 MHz crystal: MDIV 56, PDIV 2, SDIV 1.
constexpr uint32 PLLCON_64MHZ    = (56u << PLLCON_MDIV_SHIFT) | (2u << PLLCON_PDIV_SHIFT) |
                                   (1u << PLLCON_SDIV_SHIFT);
// Slow mode stays off and the PLL on; the divisor only sets the clock
// slow mode would give.
constexpr uint32 SLOW_DIVISOR    = 8;
constexpr uint32 CLKSLOW_DIV8    = SLOW_DIVISOR << CLKSLOW_SLOW_VAL_SHIFT;
constexpr uint32 CLKCON_BASE     = CLKCON_GPIO | CLKCON_BDMA;
// Fixed bus priority: LCD DMA first, then general DMA, bridge DMA and an
// external master.
constexpr uint32 SBUSCON_FIXED   = SBUSCON_FIX | (0u << SBUSCON_LCD_SHIFT) |
                                   (1u << SBUSCON_ZDMA_SHIFT) | (2u << SBUSCON_BDMA_SHIFT) |
                                   (3u << SBUSCON_NBREQ_SHIFT);
// Vectored IRQs with the IRQ line on; FIQ line off.
constexpr uint32 INTCON_VECTORED = INTCON_F;
// Priorities as at reset: slave groups A, B, C, D in that order, each
// group's sources in the order listed.
constexpr uint32 I_PMST_IN_ORDER = I_PMST_M | I_PMST_FXSA | I_PMST_FXSB | I_PMST_FXSC |
                                   I_PMST_FXSD | (0u << I_PMST_MGA_SHIFT) |
                                   (1u << I_PMST_MGB_SHIFT) | (2u << I_PMST_MGC_SHIFT) |
                                   (3u << I_PMST_MGD_SHIFT);
constexpr uint32 I_PSLV_IN_ORDER =
    (0u << I_PSLV_EINT0_SHIFT) | (1u << I_PSLV_EINT1_SHIFT) |
    (2u << I_PSLV_EINT2_SHIFT) | (3u << I_PSLV_EINT3_SHIFT) |
    (0u << I_PSLV_ZDMA0_SHIFT) | (1u << I_PSLV_ZDMA1_SHIFT) |
    (2u << I_PSLV_BDMA0_SHIFT) | (3u << I_PSLV_BDMA1_SHIFT) |
    (0u << I_PSLV_TIMER0_SHIFT) | (1u << I_PSLV_TIMER1_SHIFT) |
    (2u << I_PSLV_TIMER2_SHIFT) | (3u << I_PSLV_TIMER3_SHIFT) |
    (0u << I_PSLV_URXD0_SHIFT) | (1u << I_PSLV_URXD1_SHIFT) |
    (2u << I_PSLV_IIC_SHIFT) | (3u << I_PSLV_SIO_SHIFT);

static_assert(PLLCON_64MHZ == 0x38021 && CLKCON_BASE == 0x480 && SBUSCON_FIXED == 0x8000001b &&
              INTCON_VECTORED == 0x1 && I_PMST_IN_ORDER == 0x1f1b &&
              I_PSLV_IN_ORDER == 0x1b1b1b1b);

constexpr uint32 MHZ = 1000000u;
constexpr uint32 MB  = 1024u * 1024u;

// Fout = (MDIV + 8) * CLKIN / ((PDIV + 2) * 2^SDIV)
constexpr uint32 pll_output(uint32 pllcon)
{
    const uint32 mdiv = (pllcon & PLLCON_MDIV_MASK) >> PLLCON_MDIV_SHIFT;
    const uint32 pdiv = (pllcon & PLLCON_PDIV_MASK) >> PLLCON_PDIV_SHIFT;
    const uint32 sdiv = (pllcon & PLLCON_SDIV_MASK) >> PLLCON_SDIV_SHIFT;
    return (mdiv + 8) * CLKIN / ((pdiv + 2) * (1u << sdiv));
}
static_assert(pll_output(PLLCON_64MHZ) == 64000000u);
static_assert(CLKIN / (2 * SLOW_DIVISOR) == 500000u);

// `code(n)` for each of a port's `pins` pins: the value of its whole
// configuration register with every pin set alike.
constexpr uint32 every_pin(uint32 (*code)(uint32), uint32 pins)
{
    uint32 value = 0;
    for (uint32 n = 0; n < pins; ++n)
        value |= code(n);
    return value;
}

// Port A: PA1..PA7 ADDR16..ADDR22; PA0, PA8, PA9 outputs.
constexpr uint32 PCONA_DEFAULT = PCONA_PA1_ADDR16 | PCONA_PA2_ADDR17 | PCONA_PA3_ADDR18 |
                                 PCONA_PA4_ADDR19 | PCONA_PA5_ADDR20 | PCONA_PA6_ADDR21 |
                                 PCONA_PA7_ADDR22;
// Port B as the memory bus and the LEDs need it: the SDRAM lines and the
// chip selects of banks 1 and 3, the rest outputs.
constexpr uint32 PCONB_DEFAULT = PCONB_PB0_SCKE | PCONB_PB1_SCLK | PCONB_PB2_NSCAS |
                                 PCONB_PB3_NSRAS | PCONB_PB6_NGCS1 | PCONB_PB8_NGCS3;
constexpr uint32 PDATB_LEDS_OFF_MASK = PDATB_PB(9) | PDATB_PB(10);  // LEDs lit by a low level
constexpr uint32 PCONC_OUTPUTS = every_pin(PCONC_PC_OUTPUT, 16);
constexpr uint32 PCOND_OUTPUTS = every_pin(PCOND_PD_OUTPUT, 8);
constexpr uint32 PCONE_OUTPUTS = every_pin(PCONE_PE_OUTPUT, 9);
// PF0..PF6 outputs, PF7 and PF8 inputs.
constexpr uint32 PCONF_DEFAULT = every_pin(PCONF_PF_OUTPUT, 7);
constexpr uint32 PCONG_OUTPUTS = every_pin(PCONG_PG_OUTPUT, 8);
constexpr uint32 SPUCR_DEFAULT = SPUCR_SPUCR0 | SPUCR_SPUCR1 | SPUCR_HZ_STOP;
constexpr uint32 EXTINT_FALLING = every_pin(EXTINT_EINT_FALLING, 8);

static_assert(PCONA_DEFAULT == 0xfe && PCONB_DEFAULT == 0x14f && PCONC_OUTPUTS == 0x55555555 &&
              PCOND_OUTPUTS == 0x5555 && PCONE_OUTPUTS == 0x15555 && PCONF_DEFAULT == 0x2555 &&
              PCONG_OUTPUTS == 0x5555 && SPUCR_DEFAULT == 7 && EXTINT_FALLING == 0x22222222);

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
    PDATA = EVERY_BIT;
    PCONA = PCONA_DEFAULT;
    PDATB = EVERY_BIT;       // LEDs dark
    PCONB = PCONB_DEFAULT;
    PDATC = EVERY_BIT;
    PCONC = PCONC_OUTPUTS;
    PUPC  = EVERY_BIT;
    PDATD = EVERY_BIT;
    PCOND = PCOND_OUTPUTS;
    PUPD  = EVERY_BIT;
    PDATE = EVERY_BIT;
    PCONE = PCONE_OUTPUTS;
    PUPE  = EVERY_BIT;
    PDATF = EVERY_BIT;
    PCONF = PCONF_DEFAULT;
    PUPF  = EVERY_BIT;
    PDATG = EVERY_BIT;
    PCONG = PCONG_OUTPUTS;
    PUPG  = EVERY_BIT;
    SPUCR = SPUCR_DEFAULT;   // data-bus pull-ups off, pads high-impedance in STOP
    EXTINT = EXTINT_FALLING; // EINT0..EINT7 on the falling edge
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
    INTMSK = EVERY_BIT;                 // 2: everything masked, BIT_GLOBAL too

    LOCKTIME = PLL_LOCK_CYCLES;         // 3
    PLLCON = PLLCON_64MHZ;              // 4: 64 MHz
    clk_normal = pll_output(PLLCON_64MHZ);          // 5
    CLKSLOW = CLKSLOW_DIV8;             // 6
    clk_slow = CLKIN / (2 * SLOW_DIVISOR);          // 7: 500 kHz
    CLKCON = CLKCON_BASE;               // 8: every other peripheral clock off
    mclk = clk_normal;                  // 9

    SBUSCON = SBUSCON_FIXED;            // 10
    SYSCFG = SYSCFG_CM_NONE;            // 11: cache and write buffer off

    I_PMST = I_PMST_IN_ORDER;           // 12
    I_PSLV = I_PSLV_IN_ORDER;           // 13
    INTMOD = 0;                         // 14: all sources are IRQs
    install_dummy_isr();                // 15
    EXTINTPND = EVERY_BIT;              // 16
    I_ISPC = EVERY_BIT;                 // 17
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

    // Everything from the loader's area up (the media, the stacks, the
    // handler slots) belongs to someone else: nothing is handed out there.
    const uint32 available = LOADER_AREA_START - (uint32)heap_base;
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
