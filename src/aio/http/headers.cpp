/*
 * Parses response header values and checks request headers by hand, byte by byte. The small
 * helpers consume a string_view from the front, so each parser reads as a sequence of steps that
 * gives none at the first mismatch and also refuses leftover text.
 */
#include "aio/http/headers.h"

#include <unordered_map>

#include "core/format.h"

namespace quorvel::aio::http {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Decimal digits at the front of s, consumed; none without a digit or on overflow.
std::optional<uint64_t> take_number(std::string_view& s) {
  size_t i = 0;
  uint64_t v = 0;
  while (i < s.size() && is_digit(s[i])) {
    uint64_t d = static_cast<uint64_t>(s[i] - '0');
    // Tests before multiplying, so v never wraps. With v at 1844674407370955161, a next digit of 5
    // gives exactly UINT64_MAX and passes, while 6 is refused.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
    ++i;
  }
  if (i == 0) return std::nullopt;
  // Reached only on success: a refused number leaves the view as it was.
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

// tchar: "!" / "#" / "$" / "%" / "&" / "'" / "*" / "+" / "-" / "." / "^" /
// "_" / "`" / "|" / "~" / DIGIT / ALPHA.
bool is_token_char(unsigned char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_field_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name)
    if (!is_token_char(static_cast<unsigned char>(c))) return false;
  return true;
}

bool is_field_value(std::string_view value) {
  for (char ch : value) {
    // Where char is signed, bytes of 128 and above would be negative and fail the "below 32" test
    // without this conversion.
    const auto c = static_cast<unsigned char>(ch);
    if ((c < 32 && c != '\t') || c == 127) return false;
  }
  return true;
}

}  // namespace

std::expected<std::vector<std::pair<std::string, std::string>>, std::string> checked_request_headers(
    std::span<const std::pair<std::string, std::string>> given) {
  // Counts the headers as given, before repeated names are merged.
  if (given.size() > kMaxRequestHeaders) {
    return std::unexpected("too many headers: " + std::to_string(given.size()) + " (at most " +
                           std::to_string(kMaxRequestHeaders) + ")");
  }
  std::vector<std::pair<std::string, std::string>> out;
  out.reserve(given.size());
  std::unordered_map<std::string, size_t> at;
  for (const auto& [name, value] : given) {
    if (!is_field_name(name)) return std::unexpected("invalid header name: " + core::quoted(name));
    std::string lower = name;
    for (char& c : lower)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (!is_field_value(value)) {
      return std::unexpected("invalid header value for " + lower + ": " + core::quoted(value));
    }
    // The map holds each lower-case name's index in `out`. Given A: 1, B: 2, a: 3, the third finds
    // index 0 and the result is a: 3, b: 2.
    auto [it, fresh] = at.try_emplace(lower, out.size());
    if (fresh) {
      out.emplace_back(std::move(lower), value);
    } else {
      out[it->second].second = value;
    }
  }
  return out;
}

std::optional<uint64_t> parse_content_length(std::string_view value) {
  // Only one sign is dropped: "+12" gives 12, while "+" and "++12" give none because no digit
  // comes next.
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  auto n = take_number(value);
  if (!n || !value.empty()) return std::nullopt;
  return n;
}

std::optional<ContentRange> parse_content_range(std::string_view value) {
  skip_blanks(value);
  constexpr std::string_view unit = "bytes";
  if (value.size() < unit.size()) return std::nullopt;
  // Setting bit 0x20 folds ASCII capitals to lower case, so "Bytes" and "BYTES" match too.
  for (size_t i = 0; i < unit.size(); ++i)
    if ((value[i] | 0x20) != unit[i]) return std::nullopt;
  value.remove_prefix(unit.size());
  // At least one blank must follow the unit, which refuses "bytes=0-99/100" and "bytes0-99/100".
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
  // The last position is inclusive, so it must stay below the total: "bytes 0-99/100" passes and
  // "bytes 0-100/100" does not.
  if (!value.empty() || r.first > r.last || (r.total && r.last >= *r.total)) return std::nullopt;
  return r;
}

}  // namespace quorvel::aio::http
