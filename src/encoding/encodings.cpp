/*
 * Maps single-byte character codes to glyph names and to Unicode for the standard, WinAnsi,
 * MacRoman, Symbol and ZapfDingbats encodings. The functions check the code's range, then index or
 * search constant tables, and return nullopt for a code without a mapping. Some Unicode lookups go
 * through the glyph name, others have character tables of their own. One function goes the other
 * way, from a character to its Mac code.
 */
#include "encoding/encodings.h"

#include <algorithm>

#include "encoding/glyph_names.h"
#include "encoding/tables.h"

namespace quorvel::encoding {
namespace {

// An empty string in a table marks an unassigned code.
std::optional<std::string_view> present(std::string_view name) {
  if (name.empty()) return std::nullopt;
  return name;
}

// Zero plays the same part in the character tables.
std::optional<char32_t> present(char32_t c) {
  if (c == 0) return std::nullopt;
  return c;
}

// Codes 32-126 under WinAnsi and MacRoman: the StandardEncoding names with
// the ASCII apostrophe and grave accent in place of the curly quotes.
std::optional<std::string_view> ascii_name(uint8_t code) {
  if (code == 0x27) return "quotesingle";
  if (code == 0x60) return "grave";
  // The table starts at the space, so code 65 is at index 33. Callers must have checked that the
  // code is in 32 to 126.
  return tables::kStandardLow[code - 32];
}

// The rows must be sorted by code for the binary search. Returns a pointer into the table, or
// nullptr if the code has no row.
template <class Rows>
auto find_code(const Rows& rows, uint8_t code) -> decltype(&*std::begin(rows)) {
  auto it = std::lower_bound(std::begin(rows), std::end(rows), code,
                             [](const auto& row, uint8_t c) { return row.code < c; });
  if (it == std::end(rows) || it->code != code) return nullptr;
  return &*it;
}

}  // namespace

std::optional<std::string_view> standard_encoding_name(uint8_t code) {
  if (code >= 32 && code <= 126) return tables::kStandardLow[code - 32];
  if (code >= 161 && code <= 251) return present(tables::kStandardHigh[code - 161]);
  return std::nullopt;
}

std::optional<char32_t> standard(uint8_t code) {
  if (code >= 32 && code <= 126) {
    // In this encoding these two codes are the curly quotes, so they can't be passed through as
    // ASCII like the rest of the range.
    if (code == 0x27) return U'\u2019';
    if (code == 0x60) return U'\u2018';
    return code;
  }
  if (auto name = standard_encoding_name(code)) return glyph_to_unicode(*name);
  return std::nullopt;
}

std::optional<std::string_view> win_ansi_glyph_name(uint8_t code) {
  if (code >= 32 && code <= 126) return ascii_name(code);
  if (code >= 128 && code <= 159) return present(tables::kWinAnsi128[code - 128]);
  if (code >= 160) return tables::kWinAnsi160[code - 160];
  return std::nullopt;
}

std::optional<char32_t> win_ansi(uint8_t code) {
  if (code >= 128 && code <= 159) return present(tables::kWinAnsiChars128[code - 128]);
  // From 160 up, WinAnsi agrees with Latin-1, so the code is itself the code point: 0xE9 is
  // U+00E9.
  if ((code >= 32 && code <= 126) || code >= 160) return code;
  return std::nullopt;
}

std::optional<std::string_view> mac_roman_glyph_name(uint8_t code) {
  if (code >= 32 && code <= 126) return ascii_name(code);
  if (code >= 128) return tables::kMacRoman[code - 128];
  return std::nullopt;
}

std::optional<char32_t> mac_roman(uint8_t code) {
  if (code >= 32 && code <= 126) return code;
  if (code >= 128) return tables::kMacRomanChars[code - 128];
  return std::nullopt;
}

std::optional<uint8_t> mac_os_roman_code(char32_t c) {
  // The ohm sign is answered before the table is searched, so its result does not depend on which
  // omega-like character the table holds.
  if (c == U'\u2126') return 0xBD;
  if (c >= 0x20 && c <= 0x7E) return static_cast<uint8_t>(c);
  const auto& high = tables::kMacRomanChars;
  auto it = std::find(high.begin(), high.end(), c);
  if (it == high.end()) return std::nullopt;
  // The table begins at code 0x80, so a match at index 10 gives 0x8A. If a character occurred
  // twice, the lower code would be returned.
  return static_cast<uint8_t>(0x80 + (it - high.begin()));
}

std::optional<std::string_view> symbol_glyph_name(uint8_t code) {
  if (auto* row = find_code(tables::kSymbol, code)) return row->name;
  return std::nullopt;
}

std::optional<char32_t> symbol(uint8_t code) {
  if (auto name = symbol_glyph_name(code)) return glyph_to_unicode(*name);
  return std::nullopt;
}

std::optional<std::string_view> zapf_dingbats_glyph_name(uint8_t code) {
  if (auto* row = find_code(tables::kZapfDingbats, code)) return row->name;
  return std::nullopt;
}

std::optional<char32_t> zapf_dingbats(uint8_t code) {
  // Takes the character from the row itself, unlike symbol(), which converts the glyph name.
  if (auto* row = find_code(tables::kZapfDingbats, code)) return row->value;
  return std::nullopt;
}

}  // namespace quorvel::encoding
