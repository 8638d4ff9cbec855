// Virtual time. One integer clock for the whole board, in femtoseconds, so
// that the periods of every clock this chip can run at (8 MHz, 64 MHz, the
// reset PLL's 51.2 MHz, the 500 kHz slow clock) are exact integers and no
// floating point ever decides what happens. 2^64 fs is a little over five
// hours of virtual time (18446.7 s): a run ends at TIME_END, short of
// that, and no duration longer than the clock can hold is accepted, so
// that `now + duration` never wraps.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zorl {

using Time = uint64_t;

constexpr Time FS = 1;
constexpr Time PS = 1000 * FS;
constexpr Time NS = 1000 * PS;
constexpr Time US = 1000 * NS;
constexpr Time MS = 1000 * US;
constexpr Time SEC = 1000 * MS;
constexpr Time TIME_MAX = UINT64_MAX;
// The last moment a run reaches (five hours); also the longest duration a
// step, an option or a caller may ask for.
constexpr Time TIME_END = 18000 * SEC;

// a + b, held at TIME_MAX instead of wrapping ("never").
constexpr Time time_add(Time a, Time b) { return b > TIME_MAX - a ? TIME_MAX : a + b; }

// Period of one cycle of a clock of `hz`, rounded to the nearest femtosecond.
constexpr Time period_of(uint64_t hz) { return (SEC + hz / 2) / hz; }

// Seconds as a double, for display and traces only.
inline double to_seconds(Time t) { return double(t) / double(SEC); }

// Parses "1.5s", "200ms", "20us", "3" (seconds) exactly; nullopt on bad
// input or a duration over TIME_END, with the reason in `why`.
std::optional<Time> parse_duration(std::string_view text, std::string* why = nullptr);

// "1.500000s"-style rendering for messages.
std::string format_time(Time t);

}  // namespace zorl
