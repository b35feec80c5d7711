/*
 * Turns PDF date strings into Date values and writes those back in PDF or ISO 8601 form. Parsing
 * moves one position through the digits from left to right, then leaves the rest to the offset
 * parser; a failure in either gives no date. The writers print the fields as they stand, without
 * range checks.
 */
#include "core/date.h"

#include <cstdio>
#include <cstdlib>

namespace quorvel::core {
namespace {

bool is_digit(uint8_t c) { return c >= '0' && c <= '9'; }

// The width is a minimum: a year of 12345 keeps its five digits. The buffer has room for seven
// digits and the terminator.
std::string pad(unsigned v, int width) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%0*u", width, v);
  return buf;
}

}  // namespace

std::optional<int16_t> parse_pdf_offset(ByteSpan s, size_t pos) {
  if (pos >= s.size()) return 0;
  uint8_t c = s[pos];
  if (c == 'Z') return 0;
  if (c != '+' && c != '-') return std::nullopt;
  int sign = c == '-' ? -1 : 1;
  ++pos;
  if (pos + 2 > s.size() || !is_digit(s[pos]) || !is_digit(s[pos + 1])) return std::nullopt;
  int hours = (s[pos] - '0') * 10 + (s[pos + 1] - '0');
  pos += 2;
  // The apostrophe is optional, so +0530 and +05'30 both give 330.
  if (pos < s.size() && s[pos] == '\'') ++pos;
  int minutes = 0;
  if (pos < s.size() && is_digit(s[pos])) {
    if (pos + 1 >= s.size() || !is_digit(s[pos + 1])) return std::nullopt;
    minutes = (s[pos] - '0') * 10 + (s[pos + 1] - '0');
  }
  if (hours > 23 || minutes > 59) return std::nullopt;
  return static_cast<int16_t>(sign * (hours * 60 + minutes));
}

std::optional<Date> Date::parse_pdf(ByteSpan s) {
  if (s.size() < 2) return std::nullopt;
  size_t pos = (s[0] == 'D' && s[1] == ':') ? 2 : 0;
  // pos is at most the size here, so the unsigned subtraction cannot wrap.
  if (s.size() - pos < 4) return std::nullopt;
  unsigned year = 0;
  for (int i = 0; i < 4; ++i) {
    if (!is_digit(s[pos + i])) return std::nullopt;
    year = year * 10 + (s[pos + i] - '0');
  }
  pos += 4;
  // Fields left out keep these defaults. A non-digit leaves pos where it is, so later fields keep
  // theirs too: D:202403Z gives midnight on 1 March 2024, with Z left for the offset.
  unsigned fields[5] = {1, 1, 0, 0, 0};
  for (unsigned& f : fields) {
    if (pos < s.size() && is_digit(s[pos])) {
      if (pos + 1 >= s.size() || !is_digit(s[pos + 1])) return std::nullopt;
      f = (s[pos] - '0') * 10u + (s[pos + 1] - '0');
      pos += 2;
    }
  }
  auto [month, day, hour, minute, second] = fields;
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59) {
    return std::nullopt;
  }
  auto offset = parse_pdf_offset(s, pos);
  if (!offset) return std::nullopt;
  Date d;
  d.year = static_cast<uint16_t>(year);
  d.month = static_cast<uint8_t>(month);
  d.day = static_cast<uint8_t>(day);
  d.hour = static_cast<uint8_t>(hour);
  d.minute = static_cast<uint8_t>(minute);
  d.second = static_cast<uint8_t>(second);
  d.offset_minutes = *offset;
  return d;
}

std::string Date::to_pdf_string() const {
  std::string s = "D:" + pad(year, 4) + pad(month, 2) + pad(day, 2) + pad(hour, 2) + pad(minute, 2) +
                  pad(second, 2);
  if (offset_minutes == 0) return s + "Z";
  // The sign is written separately, so the split works on the magnitude: -510 gives 8 and 30,
  // written -08'30.
  unsigned a = static_cast<unsigned>(std::abs(offset_minutes));
  return s + (offset_minutes > 0 ? "+" : "-") + pad(a / 60, 2) + "'" + pad(a % 60, 2);
}

std::string Date::to_iso8601() const {
  std::string s = pad(year, 4) + "-" + pad(month, 2) + "-" + pad(day, 2) + "T" + pad(hour, 2) + ":" +
                  pad(minute, 2) + ":" + pad(second, 2);
  if (offset_minutes == 0) return s + "Z";
  unsigned a = static_cast<unsigned>(std::abs(offset_minutes));
  return s + (offset_minutes > 0 ? "+" : "-") + pad(a / 60, 2) + ":" + pad(a % 60, 2);
}

}  // namespace quorvel::core
