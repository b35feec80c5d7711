#include "aio/http/headers.h"

namespace quorvel::aio::http {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Decimal digits at the front of s, consumed; none without a digit or on overflow.
std::optional<uint64_t> take_number(std::string_view& s) {
  size_t i = 0;
  uint64_t v = 0;
  while (i < s.size() && is_digit(s[i])) {
    uint64_t d = static_cast<uint64_t>(s[i] - '0');
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
    ++i;
  }
  if (i == 0) return std::nullopt;
  s.remove_prefix(i);
  return v;
}

void skip_blanks(std::string_view& s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
}

bool take(std::string_view& s, char c) {
  if (s.empty() || s.front() != c) return false;
  s.remove_prefix(1);
  return true;
}

}  // namespace

std::optional<uint64_t> parse_content_length(std::string_view value) {
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  auto n = take_number(value);
  if (!n || !value.empty()) return std::nullopt;
  return n;
}

std::optional<ContentRange> parse_content_range(std::string_view value) {
  skip_blanks(value);
  constexpr std::string_view unit = "bytes";
  if (value.size() < unit.size()) return std::nullopt;
  for (size_t i = 0; i < unit.size(); ++i)
    if ((value[i] | 0x20) != unit[i]) return std::nullopt;
  value.remove_prefix(unit.size());
  if (value.empty() || (value.front() != ' ' && value.front() != '\t')) return std::nullopt;
  skip_blanks(value);
  ContentRange r;
  auto first = take_number(value);
  if (!first || !take(value, '-')) return std::nullopt;
  auto last = take_number(value);
  if (!last || !take(value, '/')) return std::nullopt;
  r.first = *first;
  r.last = *last;
  if (take(value, '*')) {
    r.total = std::nullopt;
  } else {
    auto total = take_number(value);
    if (!total) return std::nullopt;
    r.total = *total;
  }
  skip_blanks(value);
  if (!value.empty() || r.first > r.last || (r.total && r.last >= *r.total)) return std::nullopt;
  return r;
}

}  // namespace quorvel::aio::http
