// Real-time clock, 0x01d70040..0x01d7008f.
//   RTCCON 40  RTCALM 50  ALMSEC 54  ALMMIN 58  ALMHOUR 5c  ALMDAY 60
//   ALMMON 64  ALMYEAR 68  RTCRST 6c  BCDSEC 70  BCDMIN 74  BCDHOUR 78
//   BCDDAY 7c (day of the month)  BCDDATE 80 (day of the week)  BCDMON 84
//   BCDYEAR 88  TICNT 8c
//
// The time counts in BCD from its own 32.768 kHz crystal, with virtual
// time: seconds 00..59, minutes, hours 00..23, the day of the month up to
// the month's last (February has 29 days in the years divisible by 4,
// BCDYEAR 00..99 being 2000..2099), the day of the week 1..7 (the chip
// only counts it: 1 is taken as Sunday when a date is given from outside),
// months 01..12, years 00..99. The BCD registers give the time at the
// moment of the read (a read holds until the next second), and are
// written only while RTCCON.RTCEN is 1; a write with RTCEN 0 is lost, and
// reported. A written value that is not BCD, or out of its range, is kept
// as its digits give it and carries at its limit (what the chip does with
// it is not known).
//
// RTCCON.CLKRST holds the divider of the one-second clock in reset: the
// time stands still while it is 1 and a whole second starts when it is
// cleared. CLKSEL and CNTSEL are test modes (a faster clock, counters
// apart): stored and reported, not simulated.
// RTCRST: a write with SRSTEN 1 resets the seconds to 00 and restarts the
// second; when SECCR is 3, 4 or 5 and the seconds had reached 30, 40 or 50
// the minute is carried first (other SECCR codes carry nothing). The
// round reset happens at that write, not continually while SRSTEN stays 1.
//
// TICNT: TICK_EN 1 makes the tick interrupt every (TICK_TIME + 1) / 128 s,
// counted from the write that enables it (each write with TICK_EN 1
// restarts the count). RTCALM: with ALMEN, the alarm interrupt comes at
// the second at which every field whose enable is set (SECEN .. YEAREN)
// equals its ALMxxx register; with no field enabled, every second.
//
// The clock runs on its battery: the time and its count go on through a
// chip reset (the watchdog's), which returns the control registers
// (RTCCON, RTCALM, RTCRST, TICNT) and the alarm's values to their reset
// values. The time at power-on is the board's (set_time): a fixed one
// unless told (DEFAULT_START), so that runs are the same from one day to
// the next. CLKCON bit 11 gates the registers only; the clock, its tick
// and its alarm run whatever it says.
//
// Lines: `alarm_irq` ("RTC") and `tick_irq` ("TICK"), pulses; `clock`, the
// register gate.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "../core/line.h"
#include "../core/register_device.h"
#include "../core/state.h"

namespace zorl {

// A time of the clock in plain numbers.
struct RtcTime {
  unsigned year = 1;     // 0..99: 2000..2099
  unsigned month = 1;    // 1..12
  unsigned day = 1;      // 1..31, the day of the month
  unsigned weekday = 2;  // 1..7, 1 = Sunday
  unsigned hour = 0, minute = 0, second = 0;
  void state(StateArchive& a) { a(year, month, day, weekday, hour, minute, second); }
  friend bool operator==(const RtcTime&, const RtcTime&) = default;

  // "2001-01-01 00:00:00".
  std::string text() const;
  // "YYYY-MM-DD", "YYYY-MM-DDTHH:MM[:SS]" or the same with a space, for
  // a year from 2000 to 2099; the day of the week follows from the date.
  // nullopt with the reason in `why`.
  static std::optional<RtcTime> parse(std::string_view text, std::string* why = nullptr);
  // 1 (Sunday) .. 7 (Saturday) of a date in 2000..2099.
  static unsigned weekday_of(unsigned year, unsigned month, unsigned day);
  static unsigned days_in_month(unsigned year, unsigned month);
};

class Rtc : public RegisterDevice {
 public:
  static constexpr uint32_t BASE = 0x01d70000, SIZE = 0x90;
  // Monday 1 January 2001, midnight.
  static constexpr RtcTime DEFAULT_START = {1, 1, 1, 2, 0, 0, 0};
  // One tick of TICK_TIME: 1/128 s.
  static constexpr Time TICK_UNIT = SEC / 128;

  explicit Rtc(Context& ctx);

  Line alarm_irq{"RTC alarm"}, tick_irq{"RTC tick"};

  // The board's clock reads `t` now; a new second starts.
  void set_time(const RtcTime& t);
  // The time now.
  RtcTime time();
  // The period of the tick interrupt, 0 while it is off.
  Time tick_period() const;

  void reset() override;

  void state(StateArchive& a) override;

 private:
  // The time up to now.
  void sync();
  void step_second();
  void carry_minute();
  // When the BCD registers change next (TIME_MAX while the clock is held).
  Time next_second() const;
  unsigned& field_of(unsigned reg);
  uint32_t bcd_of(unsigned reg);
  void write_bcd(unsigned reg, uint32_t v);
  void write_rtccon(uint32_t v, uint32_t old);
  void write_rtcrst(uint32_t v);
  void restart_tick();
  void schedule_alarm();
  void alarm_due();
  bool alarm_matches() const;

  RtcTime now_;
  Time second_start_ = 0;  // when the second that `now_` shows began
  bool held_ = false;      // RTCCON.CLKRST
  Event tick_event_, alarm_event_;
};

}  // namespace zorl
