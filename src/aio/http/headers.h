// Reading the two response headers a ranged read depends on, without
// overflow and without trusting their shape; and checking the caller's own
// request headers before any request carries them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// The most request headers a document's requests carry.
inline constexpr size_t kMaxRequestHeaders = 24576;

// The caller's headers, ready to send: each name a token (RFC 9110 5.6.2),
// stored in lower case; each value free of control bytes other than TAB
// (bytes of 128 and above pass); a name given again, in any case, replaces
// the earlier value in its place. A refusal is the message to raise: "too
// many headers: {} (at most 24576)", "invalid header name: {:?}" (the name
// as given) or "invalid header value for {}: {:?}" (the lower-case name).
std::expected<std::vector<std::pair<std::string, std::string>>, std::string> checked_request_headers(
    std::span<const std::pair<std::string, std::string>> given);

}  // namespace quorvel::aio::http
