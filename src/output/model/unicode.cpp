/*
 * Answers character questions and walks UTF-8 text one scalar value at a time. next_char and
 * prev_char do the decoding, and the counting, trimming and splitting loops advance only through
 * the byte offset these two move. ASCII is decided inline, and ICU handles the rest apart from the
 * fixed white-space set. Trimming returns views into the caller's text, while to_lower and
 * collapse_white build new strings.
 */
#include "output/model/unicode.h"

#include <unicode/uchar.h>
#include <unicode/ucasemap.h>
#include <unicode/utf8.h>

#include <memory>

#include "core/utf8.h"

namespace quorvel::output {

bool is_white_space(char32_t c) {
  if (c < 0x80) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
  switch (c) {
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      // U+200B, the zero width space, lies just past this range and is not white space here.
      return c >= 0x2000 && c <= 0x200A;
  }
}

bool is_alphabetic(char32_t c) {
  // Setting bit 0x20 folds upper case onto lower case, so one range test serves both. The
  // neighbours stay out: "@" becomes 0x60, just below "a", and "[" becomes 0x7B, just above "z".
  if (c < 0x80) return (c | 0x20) >= U'a' && (c | 0x20) <= U'z';
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

bool is_numeric(char32_t c) {
  if (c < 0x80) return is_ascii_digit(c);
  auto t = u_charType(static_cast<UChar32>(c));
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

bool is_uppercase(char32_t c) {
  if (c < 0x80) return c >= U'A' && c <= U'Z';
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_UPPERCASE);
}

bool is_lowercase(char32_t c) {
  if (c < 0x80) return c >= U'a' && c <= U'z';
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_LOWERCASE);
}

char32_t next_char(std::string_view s, size_t& i) {
  auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    ++i;
    return b;
  }
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  int32_t at = static_cast<int32_t>(i);
  UChar32 c;
  // The macro moves its offset by at least one byte even on ill-formed input, which is what ends
  // the callers' loops. Its offsets are int32_t, so the text's size must fit that type.
  U8_NEXT_OR_FFFD(p, at, static_cast<int32_t>(s.size()), c);
  i = static_cast<size_t>(at);
  return static_cast<char32_t>(c);
}

char32_t prev_char(std::string_view s, size_t& i) {
  auto b = static_cast<unsigned char>(s[i - 1]);
  if (b < 0x80) {
    --i;
    return b;
  }
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  int32_t at = static_cast<int32_t>(i);
  UChar32 c;
  // The 0 is the lower bound that keeps the backward step inside the text.
  U8_PREV_OR_FFFD(p, 0, at, c);
  i = static_cast<size_t>(at);
  return static_cast<char32_t>(c);
}

char32_t first_char(std::string_view s) {
  // U+0000 is neither white space nor a digit, so callers can test the result without asking for
  // emptiness first.
  if (s.empty()) return 0;
  size_t i = 0;
  return next_char(s, i);
}

char32_t last_char(std::string_view s) {
  if (s.empty()) return 0;
  size_t i = s.size();
  return prev_char(s, i);
}

size_t char_count(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++n) next_char(s, i);
  return n;
}

size_t char_offset(std::string_view s, size_t n) {
  // For "é. x" and n = 2 the result is 3, since "é" takes two bytes.
  size_t i = 0;
  while (n > 0 && i < s.size()) {
    next_char(s, i);
    --n;
  }
  return i;
}

void append_char(std::string& out, char32_t c) { core::append_utf8(out, c); }

bool blank(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    if (!is_white_space(next_char(s, i))) return false;
  }
  return true;
}

std::string_view trim_start(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    // next_char moves i past the character it reads, so its start is kept for the cut.
    size_t at = i;
    if (!is_white_space(next_char(s, i))) return s.substr(at);
  }
  // An all-white text gives an empty view at the end of s, not a null one, so subtracting the data
  // pointers still yields an offset.
  return s.substr(s.size());
}

std::string_view trim_end(std::string_view s) {
  size_t i = s.size();
  while (i > 0) {
    size_t end = i;
    if (!is_white_space(prev_char(s, i))) return s.substr(0, end);
  }
  return s.substr(0, 0);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

size_t leading_white_chars(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++n) {
    if (!is_white_space(next_char(s, i))) break;
  }
  return n;
}

std::string to_lower(std::string_view s) {
  bool ascii = true;
  for (char ch : s) ascii &= static_cast<unsigned char>(ch) < 0x80;
  std::string out(s);
  if (ascii) {
    for (char& ch : out) {
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 32);
    }
    return out;
  }
  // ICU wants well-formed input; the walk above already gives U+FFFD for
  // every ill-formed sequence.
  std::string clean;
  clean.reserve(s.size());
  for (size_t i = 0; i < s.size();) append_char(clean, next_char(s, i));
  UErrorCode err = U_ZERO_ERROR;
  std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", 0, &err), ucasemap_close);
  if (U_FAILURE(err)) return clean;
  // Lower-casing can lengthen a text: U+0130 takes two bytes and becomes "i" plus U+0307, three
  // bytes.
  out.assign(clean.size() + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    err = U_ZERO_ERROR;
    int32_t n = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()), clean.data(),
                                     static_cast<int32_t>(clean.size()), &err);
    // On overflow n is the full length needed, so the second attempt has a buffer that fits.
    if (err == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<size_t>(n), '\0');
      continue;
    }
    if (U_FAILURE(err)) return clean;
    out.resize(static_cast<size_t>(n));
    return out;
  }
  return clean;
}

std::string collapse_white(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for_each_word(s, [&](std::string_view w) {
    // The space goes before every word but the first, so none is left at either end.
    if (!out.empty()) out += ' ';
    out += w;
  });
  return out;
}

}  // namespace quorvel::output
