// Document information as the write side states it: the six texts of /Info
// and the two dates, each optional. The write side never reads the clock.
#pragma once

#include <optional>
#include <string>

#include "core/date.h"

namespace quorvel::write::pdf {

struct Metadata {
  std::optional<std::string> title;
  std::optional<std::string> author;
  std::optional<std::string> subject;
  std::optional<std::string> keywords;
  std::optional<std::string> creator;
  std::optional<std::string> producer;
  std::optional<core::Date> created;
  std::optional<core::Date> modified;

  Metadata clone() const { return *this; }
};

}  // namespace quorvel::write::pdf
