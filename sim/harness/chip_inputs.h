// What reaches the chip from outside besides the controls: the levels on
// the A/D converter's inputs and the time the board's real-time clock
// keeps, from the command line (--adc, --rtc) and scenarios (set-adc).
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "harness.h"

namespace zorl {

struct AdcSetting {
  int channel = 0;     // AIN0..AIN7
  uint32_t code = 0;   // 0..1023
};
// A channel "0".."7" and a code "0".."1023"; nullopt with the reason.
std::optional<AdcSetting> parse_adc_setting(std::string_view channel, std::string_view code,
                                            std::string* why = nullptr);
// AINn carries `code` from now on.
void set_adc_input(Harness& h, const AdcSetting& s);

// The time the clock reads now: a date and time (RtcTime::parse) or "now",
// the host's local time (which makes a run depend on when it is made).
std::optional<RtcTime> parse_rtc_setting(std::string_view text, std::string* why = nullptr);

// The command line's options for these: ("--rtc", TIME) and ("--adc",
// "CH=CODE"), given to the board before it runs. False with a one-line
// reason.
bool apply_chip_input_options(Harness& h,
                              const std::vector<std::pair<std::string, std::string>>& options,
                              std::string* error);

}  // namespace zorl
