/*
 * Keeps calendar time on the simulation clock without an event for each second: the time is stored
 * as of its last update together with the moment its current second began, and is brought up to
 * date whenever it is needed. Register reads, writes and resets first step the stored time forward
 * through the whole seconds that have passed, then use or change it. The alarm, while switched on,
 * is the exception, with an event at each second boundary that compares the time with the alarm
 * registers. The periodic tick runs from its own event and does not touch the calendar.
 */
#include "rtc.h"

#include <cstdio>

namespace zorl {

namespace {

constexpr Access RW = Access::ReadWrite;
// RTCEN: the BCD registers can be written. CLKSEL and CNTSEL select test
// modes; CLKRST holds the one-second divider in reset.
constexpr Field RTCCON_F[] = {{"RTCEN", 0}, {"CLKSEL", 1}, {"CNTSEL", 2}, {"CLKRST", 3}};
constexpr Field RTCALM_F[] = {{"SECEN", 0}, {"MINEN", 1}, {"HOUREN", 2}, {"DAYEN", 3},
                              {"MONEN", 4}, {"YEAREN", 5}, {"ALMEN", 6}};
// SECCR: the round reset's boundary (3, 4, 5: 30, 40, 50 seconds).
constexpr Field RTCRST_F[] = {{"SECCR", 0, 3}, {"SRSTEN", 3}};
constexpr Field TICNT_F[] = {{"TICK_TIME", 0, 7}, {"TICK_EN", 7}};
constexpr Reg REG_TABLE[] = {
    {"RTCCON", 0x40, 0, 0xf, RW, true, RTCCON_F},  {"RTCALM", 0x50, 0, 0x7f, RW, true, RTCALM_F},
    {"ALMSEC", 0x54, 0, 0x7f, RW, true},           {"ALMMIN", 0x58, 0, 0x7f, RW, true},
    {"ALMHOUR", 0x5c, 0, 0x3f, RW, true},          {"ALMDAY", 0x60, 0, 0x3f, RW, true},
    {"ALMMON", 0x64, 0, 0x1f, RW, true},           {"ALMYEAR", 0x68, 0, 0xff, RW, true},
    {"RTCRST", 0x6c, 0, 0xf, RW, true, RTCRST_F},  {"BCDSEC", 0x70, 0, 0x7f, RW, true},
    {"BCDMIN", 0x74, 0, 0x7f, RW, true},           {"BCDHOUR", 0x78, 0, 0x3f, RW, true},
    {"BCDDAY", 0x7c, 0, 0x3f, RW, true},           {"BCDDATE", 0x80, 0, 0x7, RW, true},
    {"BCDMON", 0x84, 0, 0x1f, RW, true},           {"BCDYEAR", 0x88, 0, 0xff, RW, true},
    {"TICNT", 0x8c, 0, 0xff, RW, true, TICNT_F},
};
constexpr RegisterMap REGS(REG_TABLE);
constexpr unsigned RTCCON = REGS.index("RTCCON"), RTCALM = REGS.index("RTCALM"),
                   RTCRST = REGS.index("RTCRST"), TICNT = REGS.index("TICNT");
// The time's registers and the alarm's, in the same order: seconds,
// minutes, hours, day of the month, month, year (the alarm has no day of
// the week).
constexpr unsigned BCD[] = {REGS.index("BCDSEC"), REGS.index("BCDMIN"),  REGS.index("BCDHOUR"),
                            REGS.index("BCDDAY"), REGS.index("BCDDATE"), REGS.index("BCDMON"),
                            REGS.index("BCDYEAR")};
constexpr unsigned ALARM[] = {REGS.index("ALMSEC"), REGS.index("ALMMIN"), REGS.index("ALMHOUR"),
                              REGS.index("ALMDAY"), REGS.index("ALMMON"), REGS.index("ALMYEAR")};
// The time register beside each entry of ALARM, index for index. BCD cannot serve here, as it has
// the day of the week at index 4 and everything after it would be off by one.
constexpr unsigned ALARM_OF[] = {REGS.index("BCDSEC"), REGS.index("BCDMIN"),
                                 REGS.index("BCDHOUR"), REGS.index("BCDDAY"),
                                 REGS.index("BCDMON"), REGS.index("BCDYEAR")};
// Same order as ALARM; alarm_matches() walks both with one index.
constexpr Field ALARM_ENABLE[] = {RTCALM_F[0], RTCALM_F[1], RTCALM_F[2],
                                  RTCALM_F[3], RTCALM_F[4], RTCALM_F[5]};
constexpr Field RTCEN = REGS.field("RTCCON", "RTCEN"), CLKSEL = REGS.field("RTCCON", "CLKSEL"),
                CNTSEL = REGS.field("RTCCON", "CNTSEL"), CLKRST = REGS.field("RTCCON", "CLKRST");
constexpr Field ALMEN = REGS.field("RTCALM", "ALMEN");
constexpr Field SECCR = REGS.field("RTCRST", "SECCR"), SRSTEN = REGS.field("RTCRST", "SRSTEN");
constexpr Field TICK_TIME = REGS.field("TICNT", "TICK_TIME"), TICK_EN = REGS.field("TICNT", "TICK_EN");

// 42 gives 0x42. A value over 99 runs past eight bits (165 gives 0x105), so callers mask the
// result to the register's width.
uint32_t to_bcd(unsigned v) { return ((v / 10) << 4) | (v % 10); }
// The digits of a BCD byte as a number; `ok` false where a digit is over 9.
unsigned from_bcd(uint32_t b, bool* ok) {
  // A digit over 9 still counts with its weight: 0x7a gives 7 * 10 + 10 = 80, with `ok` false.
  // `ok` may be null.
  unsigned hi = (b >> 4) & 0xf, lo = b & 0xf;
  if (ok) *ok = hi <= 9 && lo <= 9;
  return hi * 10 + lo;
}

// Takes exactly `digits` decimal digits off the front of `s`. On failure neither `s` nor `out` has
// changed.
bool read_number(std::string_view& s, size_t digits, unsigned& out) {
  if (s.size() < digits) return false;
  unsigned v = 0;
  for (size_t i = 0; i < digits; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + unsigned(s[i] - '0');
  }
  out = v;
  s.remove_prefix(digits);
  return true;
}

bool take(std::string_view& s, char c) {
  if (s.empty() || s[0] != c) return false;
  s.remove_prefix(1);
  return true;
}

}  // namespace

// --- RtcTime -------------------------------------------------------------------

std::string RtcTime::text() const {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u", 2000 + year, month, day, hour,
                minute, second);
  return buf;
}

// `year` counts from 2000, and within 2000 to 2099 every fourth year is a leap year, so no century
// rule is needed. Months outside 1..12 can come from a register write; they get 31 days, and index
// 0 of the table is there for month 0.
unsigned RtcTime::days_in_month(unsigned year, unsigned month) {
  static const unsigned DAYS[13] = {31, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && year % 4 == 0) return 29;
  return month <= 12 ? DAYS[month] : 31;
}

// Gives 1 for Sunday to 7 for Saturday. For 1 March 2024: 365 * 24 + 27 / 4 = 8766 days to the
// start of the year, 60 more for January and February make 8826, and (8826 + 6) % 7 + 1 = 6, a
// Friday.
unsigned RtcTime::weekday_of(unsigned year, unsigned month, unsigned day) {
  // Days since Saturday 1 January 2000.
  unsigned days = 365 * year + (year + 3) / 4;
  for (unsigned m = 1; m < month; ++m) days += days_in_month(year, m);
  days += day - 1;
  return (days + 6) % 7 + 1;
}

// Checks the form first and the ranges after. `why` may be null, and is written only on failure.
std::optional<RtcTime> RtcTime::parse(std::string_view text, std::string* why) {
  auto fail = [&](const std::string& reason) -> std::optional<RtcTime> {
    if (why) *why = reason;
    return std::nullopt;
  };
  const char* form = "expected YYYY-MM-DD or YYYY-MM-DDTHH:MM[:SS]";
  std::string_view s = text;
  unsigned year = 0, month = 0, day = 0;
  RtcTime t;
  if (!read_number(s, 4, year) || !take(s, '-') || !read_number(s, 2, month) || !take(s, '-') ||
      !read_number(s, 2, day))
    return fail(form);
  // With a date alone, the time of day stays as RtcTime initialises it.
  if (!s.empty()) {
    if (!take(s, 'T') && !take(s, ' ')) return fail(form);
    if (!read_number(s, 2, t.hour) || !take(s, ':') || !read_number(s, 2, t.minute))
      return fail(form);
    // Seconds may be left out, but a colon after the minutes demands them, and nothing may follow
    // them.
    if (!s.empty() && (!take(s, ':') || !read_number(s, 2, t.second) || !s.empty()))
      return fail(form);
  }
  // Must come before the subtraction, which would wrap for an earlier year.
  if (year < 2000 || year > 2099) return fail("the clock counts years 2000 to 2099 only");
  t.year = year - 2000;
  if (month < 1 || month > 12) return fail("no month " + std::to_string(month));
  if (day < 1 || day > days_in_month(t.year, month))
    return fail("no day " + std::to_string(day) + " in that month");
  if (t.hour > 23 || t.minute > 59 || t.second > 59) return fail("no such time of day");
  t.month = month;
  t.day = day;
  t.weekday = weekday_of(t.year, month, day);
  return t;
}

// --- the clock -----------------------------------------------------------------

Rtc::Rtc(Context& ctx)
    : RegisterDevice(ctx, "rtc", BASE, SIZE, REGS, {.category = "rtc", .gate = "CLKCON bit 11"}),
      now_(DEFAULT_START),
      tick_event_(ctx, "rtc-tick", [this](Time late) {
        // The next tick first: whoever hears this one may write TICNT.
        if (Time p = tick_period()) tick_event_.schedule_at(ctx_.now() - late + p);
        tick_irq.pulse();
      }),
      alarm_event_(ctx, "rtc-alarm", [this](Time) { alarm_due(); }) {
  // The time lives in now_, not in these registers' stored values: reads and peeks compute the
  // digits from it, and a write reaches it only through write_bcd(). In the read, bcd_of() must
  // run before next_second(), since it moves second_start_ up to the current second.
  for (unsigned r : BCD) {
    on_read(r, [this, r] {
      uint32_t v = bcd_of(r);
      return BusValue{v, next_second()};
    });
    on_peek(r, [this, r] { return bcd_of(r); });
    on_write(r, [this, r](uint32_t v, uint32_t) { write_bcd(r, v); });
  }
  for (unsigned r : ALARM) on_write(r, [this](uint32_t, uint32_t) { schedule_alarm(); });
  on_write(RTCALM, [this](uint32_t, uint32_t) { schedule_alarm(); });
  on_write(RTCCON, [this](uint32_t v, uint32_t old) { write_rtccon(v, old); });
  on_write(RTCRST, [this](uint32_t v, uint32_t) { write_rtcrst(v); });
  on_write(TICNT, [this](uint32_t, uint32_t) { restart_tick(); });
  reset();
}

// The given time starts at the beginning of its second, so the next step comes a full second from
// now.
void Rtc::set_time(const RtcTime& t) {
  now_ = t;
  second_start_ = ctx_.now();
  schedule_alarm();
}

RtcTime Rtc::time() {
  sync();
  return now_;
}

// 0 means the tick is off. TICNT = 0x83 has the enable bit set and a count of 3, so it gives 4
// units. The tick event adds this to the moment it was due, not to the moment it ran, so lateness
// does not add up.
Time Rtc::tick_period() const {
  uint32_t t = value(TICNT);
  return TICK_EN(t) ? (TICK_TIME.get(t) + 1) * TICK_UNIT : 0;
}

// Right only after sync(); before it, the result may already lie in the past. A held clock has no
// next second.
Time Rtc::next_second() const { return held_ ? TIME_MAX : second_start_ + SEC; }

void Rtc::sync() {
  if (held_) return;
  Time now = ctx_.now();
  if (now < second_start_ + SEC) return;
  // Only whole seconds are taken and the remainder is kept: with second_start_ at 10.0 s and now
  // at 12.3 s, the time steps twice and second_start_ becomes 12.0 s. Setting it to now would lose
  // 0.3 s at each call.
  uint64_t n = (now - second_start_) / SEC;
  for (uint64_t i = 0; i < n; ++i) step_second();
  second_start_ += n * SEC;
}

// A value at or past its limit carries, so that one written out of range
// (BCDSEC 0x75) comes back into it at the next carry.
void Rtc::step_second() {
  if (++now_.second <= 59) return;
  now_.second = 0;
  carry_minute();
}

// Also called by the round reset, which carries into the minute without passing through second 59.
// Each unit returns early unless it overflows.
void Rtc::carry_minute() {
  if (++now_.minute <= 59) return;
  now_.minute = 0;
  if (++now_.hour <= 23) return;
  now_.hour = 0;
  // The weekday steps at each midnight on its own and is not derived from the date, so a value
  // written to BCDDATE is counted on from.
  now_.weekday = now_.weekday >= 7 ? 1 : now_.weekday + 1;
  // The length is that of the month just ending: after 28 February 2023, day 29 is over 28, so the
  // date becomes 1 March.
  if (++now_.day <= RtcTime::days_in_month(now_.year, now_.month)) return;
  now_.day = 1;
  if (++now_.month <= 12) return;
  now_.month = 1;
  now_.year = now_.year >= 99 ? 0 : now_.year + 1;
}

// Depends on the order of BCD; whatever is not one of its first six registers is taken as the
// year.
unsigned& Rtc::field_of(unsigned reg) {
  if (reg == BCD[0]) return now_.second;
  if (reg == BCD[1]) return now_.minute;
  if (reg == BCD[2]) return now_.hour;
  if (reg == BCD[3]) return now_.day;
  if (reg == BCD[4]) return now_.weekday;
  if (reg == BCD[5]) return now_.month;
  return now_.year;
}

uint32_t Rtc::bcd_of(unsigned reg) {
  sync();
  return to_bcd(field_of(reg)) & REGS[reg].mask;
}

void Rtc::write_bcd(unsigned reg, uint32_t v) {
  if (!RTCEN(value(RTCCON))) {
    ctx_.warn("rtc", std::string(REGS[reg].name) + " = " + hex32(v) + " written while " +
                         field_name(RTCCON, RTCEN) + " is 0: the clock keeps its time");
    return;
  }
  // The seconds already passed must be counted on the old value, or they would be added to the new
  // one later. The running second is not restarted by the write.
  sync();
  bool ok = true;
  unsigned n = from_bcd(v, &ok);
  if (!ok)
    ctx_.warn("rtc", std::string(REGS[reg].name) + " = " + hex32(v) +
                         " is not a BCD value: the clock counts on from its digits");
  field_of(reg) = n;
}

void Rtc::write_rtccon(uint32_t v, uint32_t old) {
  if ((CLKSEL(v) && !CLKSEL(old)) || (CNTSEL(v) && !CNTSEL(old)))
    ctx_.warn("not-modelled", "RTCCON = " + hex32(v) + ": the clock's test modes (" +
                                  field_name(RTCCON, CLKSEL) + ", " + field_name(RTCCON, CNTSEL) +
                                  ") are stored, not simulated");
  if (CLKRST(v) && !held_) {
    // Before held_ is set, as sync() does nothing on a held clock and the seconds up to now would
    // be lost.
    sync();
    held_ = true;
    alarm_event_.cancel();
  } else if (!CLKRST(v) && held_) {
    // Cleared before schedule_alarm(), which schedules nothing while the clock is held. The part
    // of a second that had run before the hold is dropped, and a full one starts here.
    held_ = false;
    second_start_ = ctx_.now();
    schedule_alarm();
  }
}

void Rtc::write_rtcrst(uint32_t v) {
  if (!SRSTEN(v)) return;
  sync();
  uint32_t boundary = SECCR.get(v);
  // At 42 seconds a SECCR of 3 carries into the minute (42 >= 30) and a SECCR of 5 does not. With
  // any other boundary the seconds are cleared without a carry.
  bool carry = boundary >= 3 && boundary <= 5 && now_.second >= 10 * boundary;
  now_.second = 0;
  if (carry) carry_minute();
  second_start_ = ctx_.now();
  schedule_alarm();
}

// A write to TICNT starts a full period from now, even when it repeats the old value.
void Rtc::restart_tick() {
  tick_event_.cancel();
  if (Time p = tick_period()) tick_event_.schedule_in(p);
}

// The event is set for the next second boundary, not for the alarm time, so a later change to the
// time or the alarm registers needs no search for the next match. sync() comes first so that this
// boundary lies ahead.
void Rtc::schedule_alarm() {
  alarm_event_.cancel();
  if (!ALMEN(value(RTCALM)) || held_) return;
  sync();
  alarm_event_.schedule_at(second_start_ + SEC);
}

// Fields that are not enabled are skipped: with only SECEN set and ALMSEC = 0x30 this is true once
// a minute, and with no field enabled it is true at every second. The alarm registers hold raw
// BCD, so the time is converted to BCD and not the other way round.
bool Rtc::alarm_matches() const {
  uint32_t enables = value(RTCALM);
  for (size_t i = 0; i < std::size(ALARM); ++i) {
    if (!ALARM_ENABLE[i](enables)) continue;
    uint32_t mask = REGS[ALARM[i]].mask;
    unsigned now = 0;
    switch (i) {
      case 0: now = now_.second; break;
      case 1: now = now_.minute; break;
      case 2: now = now_.hour; break;
      case 3: now = now_.day; break;
      case 4: now = now_.month; break;
      default: now = now_.year; break;
    }
    if ((to_bcd(now) & REGS[ALARM_OF[i]].mask) != (value(ALARM[i]) & mask)) return false;
  }
  return true;
}

// At every second while the alarm is on: the time has just changed.
void Rtc::alarm_due() {
  sync();
  // Before the pulse, so that a listener that switches the alarm off cancels this event too. It is
  // counted from second_start_, which keeps it on the second boundaries.
  alarm_event_.schedule_at(second_start_ + SEC);
  if (alarm_matches()) {
    ctx_.emit("rtc-alarm", {{"time", now_.text()}});
    alarm_irq.pulse();
  }
}

void Rtc::reset() {
  // Must come while held_ still has its old value: a clock held until now has not moved.
  sync();  // the time goes on through the reset
  RegisterDevice::reset();
  if (held_) second_start_ = ctx_.now();  // RTCCON.CLKRST is 0 again
  held_ = false;
  tick_event_.cancel();
  alarm_event_.cancel();
}

void Rtc::state(StateArchive& a) {
  RegisterDevice::state(a);
  // now_ may be behind by the seconds since the last sync(); together with second_start_ and held_
  // it still gives the exact time.
  a(alarm_irq, tick_irq, now_, second_start_, held_, tick_event_, alarm_event_);
}

}  // namespace zorl
