// Reading the two response headers a ranged read depends on, without
// overflow and without trusting their shape.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quorvel::aio::http {

// A Content-Length value: one optional "+" and decimal digits only, as an
// unsigned 64-bit number; anything else (empty, signs, blanks, overflow)
// gives none.
std::optional<uint64_t> parse_content_length(std::string_view value);

struct ContentRange {
  uint64_t first = 0;
  uint64_t last = 0;                   // inclusive
  std::optional<uint64_t> total;       // none for "*"
};

// "bytes first-last/total" (total may be "*"), first <= last and, with a
// total, last < total; none for anything else.
std::optional<ContentRange> parse_content_range(std::string_view value);

}  // namespace quorvel::aio::http
