#include "time.h"

#include <cstdio>

namespace zorl {

std::optional<Time> parse_duration(std::string_view text, std::string* why) {
  auto bad = [&](const char* reason) -> std::optional<Time> {
    if (why) *why = reason;
    return std::nullopt;
  };
  const char* format = "not a duration (expected a number and s, ms, us or ns, like 1.5s)";
  const char* too_long = "longer than the 5 hours (18000s) of virtual time a run can last";
  size_t i = 0;
  uint64_t whole = 0;
  bool digits = false;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    if (whole > 100000000000ULL) return bad(too_long);
    whole = whole * 10 + uint64_t(text[i] - '0');
    digits = true;
    ++i;
  }
  uint64_t frac = 0, frac_scale = 1;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      if (frac_scale < 1000000000000ULL) {
        frac = frac * 10 + uint64_t(text[i] - '0');
        frac_scale *= 10;
      }
      digits = true;
      ++i;
    }
  }
  if (!digits) return bad(format);
  std::string_view unit = text.substr(i);
  Time mult;
  if (unit == "s" || unit.empty()) mult = SEC;
  else if (unit == "ms") mult = MS;
  else if (unit == "us") mult = US;
  else if (unit == "ns") mult = NS;
  else return bad(format);
  unsigned __int128 total = (unsigned __int128)whole * mult +
                            (unsigned __int128)frac * mult / frac_scale;
  if (total > TIME_END) return bad(too_long);
  return Time(total);
}

std::string format_time(Time t) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%llu.%06llus", (unsigned long long)(t / SEC),
                (unsigned long long)((t % SEC) / US));
  return buf;
}

}  // namespace zorl
