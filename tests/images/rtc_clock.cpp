// A clock on the LCD, kept by the real-time clock: the kind of program
// people write for this board. The RTC's tick interrupt (TICNT, once a
// second) has the screen redrawn with the time and date read from the BCD
// registers and with the code the A/D converter reads on AIN0; the RTC's
// alarm, set for second 05 of every minute, writes "ALARMA" under them.
// It uses the firmware's LCD driver and font and nothing else of it.

#include "common_types.h"
#include "lcd.h"
#include "s3c44b0x.h"
#include "s3cev40.h"

namespace {

// 64 MHz from the 8 MHz crystal, as the firmware runs the chip (the LCD
// driver's timing is set for it).
constexpr uint32 PLLCON_64MHZ = 0x38021;
constexpr uint32 TICNT_ONE_SECOND = 0x80 | 127;  // enabled, (127 + 1) / 128 s
constexpr uint32 RTCALM_SECONDS = 0x41;          // ALMEN, SECEN
constexpr uint32 ADCCON_START = 0x1, ADCCON_FLAG = 0x40;
constexpr uint32 ADC_PRESCALER = 19;

volatile uint32 ticks = 0;
volatile uint32 alarms = 0;

// The BCD value `v` as two digits at `text`.
void put_bcd(char *text, uint32 v)
{
    text[0] = static_cast<char>('0' + ((v >> 4) & 0xf));
    text[1] = static_cast<char>('0' + (v & 0xf));
}

uint32 read_adc(uint32 channel)
{
    ADCCON = (channel << 2) | ADCCON_START;  // SLEEP cleared in the same write
    while ((ADCCON & ADCCON_FLAG) == 0) {
    }
    return ADCDAT & 0x3ff;
}

void draw()
{
    // A carry between two reads would mix two times: read until the
    // seconds are the same before and after.
    uint32 sec, min, hour, day, mon, year;
    do {
        sec = BCDSEC;
        min = BCDMIN;
        hour = BCDHOUR;
        day = BCDDAY;
        mon = BCDMON;
        year = BCDYEAR;
    } while (sec != BCDSEC);

    char time[] = "hh:mm:ss";
    put_bcd(time, hour);
    put_bcd(time + 3, min);
    put_bcd(time + 6, sec);
    lcd_puts_x2(96, 96, BLACK, time);

    char date[] = "20yy-mm-dd";
    put_bcd(date + 2, year);
    put_bcd(date + 5, mon);
    put_bcd(date + 8, day);
    lcd_puts(120, 136, BLACK, date);

    char adc[] = "AIN0 0000";
    const uint32 code = read_adc(0);
    adc[5] = static_cast<char>('0' + code / 1000);
    adc[6] = static_cast<char>('0' + code / 100 % 10);
    adc[7] = static_cast<char>('0' + code / 10 % 10);
    adc[8] = static_cast<char>('0' + code % 10);
    lcd_puts(124, 160, BLACK, adc);

    if (alarms != 0)
        lcd_puts(136, 184, BLACK, "ALARMA");
}

} // namespace

__attribute__((interrupt("IRQ"))) void isr_tick()
{
    ticks = ticks + 1;
    I_ISPC = BIT_TICK;
}

__attribute__((interrupt("IRQ"))) void isr_alarm()
{
    alarms = alarms + 1;
    I_ISPC = BIT_RTC;
}

int main()
{
    WTCON = 0;  // the watchdog runs after reset
    LOCKTIME = LOCKTIME_COUNT_MASK;
    PLLCON = PLLCON_64MHZ;

    lcd_init();
    lcd_clear();
    lcd_on();
    lcd_puts_x2(120, 32, BLACK, "RELOJ");

    ADCPSR = ADC_PRESCALER;
    ALMSEC = 0x05;
    RTCALM = RTCALM_SECONDS;
    TICNT = TICNT_ONE_SECOND;

    pISR_TICK = reinterpret_cast<uint32>(isr_tick);
    pISR_RTC = reinterpret_cast<uint32>(isr_alarm);
    INTMOD = 0;
    INTCON = INTCON_F;  // vectored IRQs, the FIQ line off
    INTMSK = ~(BIT_GLOBAL | BIT_TICK | BIT_RTC);
    asm volatile("mrs r0, cpsr\n"
                 "bic r0, r0, #0x80\n"  // IRQs on
                 "msr cpsr_c, r0\n" ::: "r0", "memory");

    draw();
    uint32 seen = 0;
    for (;;) {
        while (ticks == seen) {
        }
        seen = ticks;
        draw();
    }
}
