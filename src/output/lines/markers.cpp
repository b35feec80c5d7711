/*
 * Reads the numbers and bullets that introduce list items. The line parser accepts a marker
 * followed by more text and reports its length in characters, while the label parsers must match
 * their whole input. Input that does not fit, or a number beyond 32 bits, gives no result instead
 * of a clamped one.
 */
#include "output/lines/markers.h"

#include <limits>

#include "output/model/unicode.h"

namespace quorvel::output {

bool is_bullet(char32_t c) {
  switch (c) {
    case U'*': case U'-': case 0x2013: case 0x2022: case 0x25AA: case 0x25CF: case 0x25E6:
      return true;
    default:
      return false;
  }
}

namespace {

// Characters of white space starting at byte i, moving i past them.
size_t skip_white(std::string_view s, size_t& i) {
  // Counts characters, not bytes, and leaves i at the start of the first character that is not
  // white space.
  size_t n = 0;
  while (i < s.size()) {
    size_t at = i;
    if (!is_white_space(next_char(s, i))) {
      i = at;
      break;
    }
    ++n;
  }
  return n;
}

bool letter_of_case(char c, LetterCase lc) {
  return lc == LetterCase::Upper ? (c >= 'A' && c <= 'Z') : (c >= 'a' && c <= 'z');
}

}  // namespace

// For "12) x" the result is number 12 and 4 marker characters: two digits, the bracket and one
// space.
std::optional<FoundMarker> list_marker(std::string_view text) {
  size_t i = 0;
  size_t lead = skip_white(text, i);
  if (i >= text.size()) return std::nullopt;
  size_t at = i;
  char32_t c = next_char(text, i);
  if (is_bullet(c)) {
    if (i >= text.size()) return std::nullopt;
    size_t after = skip_white(text, i);
    // Without white space after it the character belongs to the text, as the minus in "-5" does.
    if (after == 0) return std::nullopt;
    return FoundMarker{Marker::unordered(), lead + 1 + after};
  }
  if (!is_ascii_digit(c)) return std::nullopt;
  i = at;
  uint32_t n = 0;
  size_t digits = 0;
  // Stops after three digits, so "2024. " still has a digit where the "." or ")" must be and is
  // rejected.
  while (digits < 3 && i < text.size() && is_ascii_digit(static_cast<unsigned char>(text[i]))) {
    n = n * 10 + static_cast<uint32_t>(text[i] - '0');
    ++digits;
    ++i;
  }
  if (i >= text.size() || (text[i] != '.' && text[i] != ')')) return std::nullopt;
  ++i;
  if (i >= text.size()) return std::nullopt;
  size_t after = skip_white(text, i);
  // Keeps a decimal such as "3.14" from being read as item 3.
  if (after == 0) return std::nullopt;
  return FoundMarker{Marker::ordered(n), lead + digits + 1 + after};
}

std::optional<uint32_t> decimal_u32(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  uint64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<uint64_t>(c - '0');
    // Checked after each digit, so the 64-bit sum cannot overflow however long the input is.
    if (n > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  }
  return static_cast<uint32_t>(n);
}

std::optional<uint32_t> label_marker(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && is_ascii_digit(static_cast<unsigned char>(text[i]))) ++i;
  std::string_view rest = text.substr(i);
  if (!rest.empty() && rest != "." && rest != ")") return std::nullopt;
  // A lone "." leaves no digits here, which decimal_u32 rejects.
  return decimal_u32(text.substr(0, i));
}

std::optional<uint32_t> roman_label(std::string_view text, LetterCase lc) {
  int64_t total = 0, largest = 0;
  // Reads from the right and subtracts a value smaller than the largest seen so far: "XIV" runs 5,
  // 4, 14. Irregular forms pass too, so "IIX" gives 8. Empty text totals 0 and is refused below.
  for (size_t i = text.size(); i > 0; --i) {
    char c = text[i - 1];
    if (!letter_of_case(c, lc)) return std::nullopt;
    int64_t v;
    switch (c & ~0x20) {
      case 'I': v = 1; break;
      case 'V': v = 5; break;
      case 'X': v = 10; break;
      case 'L': v = 50; break;
      case 'C': v = 100; break;
      case 'D': v = 500; break;
      case 'M': v = 1000; break;
      default: return std::nullopt;
    }
    total = v < largest ? total - v : total + v;
    largest = std::max(largest, v);
  }
  if (total < 1 || total > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  return static_cast<uint32_t>(total);
}

std::optional<uint32_t> alpha_label(std::string_view text, LetterCase lc) {
  if (text.empty() || !letter_of_case(text[0], lc)) return std::nullopt;
  for (char c : text) {
    if (c != text[0]) return std::nullopt;
  }
  uint64_t i = static_cast<uint64_t>((text[0] | 0x20) - 'a' + 1);
  // Each repetition adds 26: "c" is 3, "cc" is 29 and "ccc" is 55.
  uint64_t v = i + 26 * (static_cast<uint64_t>(text.size()) - 1);
  if (v > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  return static_cast<uint32_t>(v);
}

}  // namespace quorvel::output
