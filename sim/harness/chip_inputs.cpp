#include "chip_inputs.h"

#include <ctime>

#include "../core/files.h"

namespace zorl {

namespace {

bool parse_uint(std::string_view s, uint32_t max, uint32_t& out) {
  if (s.empty() || s.size() > 6) return false;
  uint32_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + uint32_t(c - '0');
  }
  if (v > max) return false;
  out = v;
  return true;
}

}  // namespace

std::optional<AdcSetting> parse_adc_setting(std::string_view channel, std::string_view code,
                                            std::string* why) {
  AdcSetting s;
  uint32_t ch = 0;
  if (!parse_uint(channel, Adc::CHANNELS - 1, ch)) {
    if (why) *why = "an ADC channel is 0 to 7, not '" + shown(std::string(channel)) + "'";
    return std::nullopt;
  }
  if (!parse_uint(code, Adc::MAX_CODE, s.code)) {
    if (why) *why = "an ADC input is a code from 0 to 1023, not '" + shown(std::string(code)) + "'";
    return std::nullopt;
  }
  s.channel = int(ch);
  return s;
}

void set_adc_input(Harness& h, const AdcSetting& s) {
  h.board().hw().chip.adc.set_input(s.channel, s.code);
}

std::optional<RtcTime> parse_rtc_setting(std::string_view text, std::string* why) {
  if (text != "now") return RtcTime::parse(text, why);
  std::time_t t = std::time(nullptr);
  std::tm local{};
  if (!localtime_r(&t, &local) || local.tm_year + 1900 < 2000 || local.tm_year + 1900 > 2099) {
    if (why) *why = "the host's clock is not in the years 2000 to 2099";
    return std::nullopt;
  }
  RtcTime r;
  r.year = unsigned(local.tm_year - 100);
  r.month = unsigned(local.tm_mon + 1);
  r.day = unsigned(local.tm_mday);
  r.weekday = unsigned(local.tm_wday + 1);
  r.hour = unsigned(local.tm_hour);
  r.minute = unsigned(local.tm_min);
  r.second = unsigned(local.tm_sec > 59 ? 59 : local.tm_sec);
  return r;
}

bool apply_chip_input_options(Harness& h,
                              const std::vector<std::pair<std::string, std::string>>& options,
                              std::string* error) {
  for (auto& [opt, value] : options) {
    std::string why;
    if (opt == "--rtc") {
      auto t = parse_rtc_setting(value, &why);
      if (!t) {
        if (error) *error = "--rtc: " + why;
        return false;
      }
      h.board().hw().chip.rtc.set_time(*t);
    } else if (opt == "--adc") {
      auto eq = value.find('=');
      auto s = eq == std::string::npos
                   ? std::nullopt
                   : parse_adc_setting(std::string_view(value).substr(0, eq),
                                       std::string_view(value).substr(eq + 1), &why);
      if (!s) {
        if (error) *error = "--adc takes CHANNEL=CODE, such as 2=512" + (why.empty() ? "" : ": " + why);
        return false;
      }
      set_adc_input(h, *s);
    } else {
      if (error) *error = "unknown option " + opt;
      return false;
    }
  }
  return true;
}

}  // namespace zorl
