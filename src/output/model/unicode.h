// Unicode character properties and UTF-8 walking for the layout analysis.
// Texts are UTF-8; an ill-formed sequence reads as U+FFFD, one per maximal
// subpart, so a walk never stops early or reads past the end.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvel::output {

bool is_white_space(char32_t c);
bool is_alphabetic(char32_t c);
// General category Nd, Nl or No.
bool is_numeric(char32_t c);
inline bool is_alphanumeric(char32_t c) { return is_alphabetic(c) || is_numeric(c); }
bool is_uppercase(char32_t c);
bool is_lowercase(char32_t c);
inline bool is_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

// The scalar value starting at byte i, moving i past it; i < s.size().
char32_t next_char(std::string_view s, size_t& i);
// The scalar value ending at byte i, moving i back to its start; i > 0.
char32_t prev_char(std::string_view s, size_t& i);
// The first or last character; U+0000 for an empty text.
char32_t first_char(std::string_view s);
char32_t last_char(std::string_view s);
// Number of scalar values.
size_t char_count(std::string_view s);
// Byte offset of the n-th character (s.size() when there are fewer).
size_t char_offset(std::string_view s, size_t n);

void append_char(std::string& out, char32_t c);

// Every character is White_Space; the empty text is blank.
bool blank(std::string_view s);
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);
// Number of White_Space characters at the start.
size_t leading_white_chars(std::string_view s);

// Full lower-case mapping, language neutral.
std::string to_lower(std::string_view s);

// Calls f(word) for every run of non-White_Space characters.
template <class F>
void for_each_word(std::string_view s, F&& f) {
  size_t i = 0, start = std::string_view::npos;
  while (i < s.size()) {
    size_t at = i;
    char32_t c = next_char(s, i);
    if (is_white_space(c)) {
      if (start != std::string_view::npos) f(s.substr(start, at - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = at;
    }
  }
  if (start != std::string_view::npos) f(s.substr(start));
}

// The words joined by single spaces.
std::string collapse_white(std::string_view s);

}  // namespace quorvel::output
