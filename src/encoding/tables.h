// The constant tables behind the glyph-name, encoding and standard-14 width
// functions. They are generated at build time by gen_tables.py from the Adobe
// Glyph List and the Adobe core-font AFM files; callers use the functions in
// glyph_names.h, encodings.h and afm.h instead of these arrays.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace quorvel::encoding::tables {

struct GlyphText {
  std::string_view name;
  std::string_view text;  // UTF-8, one to four code points
};
struct GlyphChar {
  std::string_view name;
  char32_t value;
};
struct CodeName {
  uint8_t code;
  std::string_view name;
};
struct Dingbat {
  std::string_view name;
  uint8_t code;
  char32_t value;
};
struct Width {
  std::string_view name;
  uint16_t width;
};

// Sorted by the bytes of the names.
extern const std::array<GlyphText, 4281> kGlyphList;
extern const std::span<const GlyphChar> kExtraNames;
// Sorted by code.
extern const std::array<CodeName, 189> kSymbol;
extern const std::array<Dingbat, 188> kZapfDingbats;
// An empty name or a zero character marks an unassigned code.
extern const std::array<std::string_view, 95> kStandardLow;    // 32..126
extern const std::array<std::string_view, 91> kStandardHigh;   // 161..251
extern const std::array<std::string_view, 32> kWinAnsi128;     // 128..159
extern const std::array<std::string_view, 96> kWinAnsi160;     // 160..255
extern const std::array<std::string_view, 128> kMacRoman;      // 128..255
extern const std::array<char32_t, 32> kWinAnsiChars128;        // 128..159
extern const std::array<char32_t, 128> kMacRomanChars;         // 128..255
// Standard-14 advance widths, sorted by the bytes of the names.
extern const std::array<Width, 228> kHelvetica;
extern const std::array<Width, 228> kHelveticaBold;
extern const std::array<Width, 228> kTimesRoman;
extern const std::array<Width, 228> kTimesItalic;
extern const std::array<Width, 228> kTimesBold;
extern const std::array<Width, 228> kTimesBoldItalic;

}  // namespace quorvel::encoding::tables
