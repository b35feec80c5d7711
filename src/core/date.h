// PDF date strings (D:YYYYMMDDHHmmSSOHH'mm) read and written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/bytes.h"

namespace quorvel::core {

struct Date {
  uint16_t year = 0;
  uint8_t month = 1, day = 1, hour = 0, minute = 0, second = 0;
  int16_t offset_minutes = 0;  // local time minus UTC; no offset and Z both give 0

  static std::optional<Date> parse_pdf(ByteSpan s);
  std::string to_pdf_string() const;
  std::string to_iso8601() const;
  bool operator==(const Date&) const = default;
};

// The offset part of a date at position pos: minutes, or none when malformed.
std::optional<int16_t> parse_pdf_offset(ByteSpan s, size_t pos);

}  // namespace quorvel::core
