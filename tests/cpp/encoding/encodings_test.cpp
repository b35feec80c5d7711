#include "encoding/encodings.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "encoding/glyph_names.h"
#include "encoding/tables.h"
#include "common/python_oracle.h"

namespace quorvel::encoding {
namespace {

// Each high code with its character under a Python codec (none where the
// codec leaves the code undefined).
using CodecRows = std::vector<std::pair<uint8_t, std::optional<char32_t>>>;

std::optional<CodecRows> codec_rows(const char* codec) {
  auto listing = test::run_python(std::string("codec = '") + codec + R"('
for b in range(128, 256):
    try:
        print(b, '%x' % ord(bytes([b]).decode(codec)))
    except UnicodeDecodeError:
        print(b, '-')
)");
  if (!listing) return std::nullopt;
  CodecRows rows;
  std::istringstream in(*listing);
  int code;
  std::string hex;
  while (in >> code >> hex) {
    std::optional<char32_t> c;
    if (hex != "-") c = static_cast<char32_t>(std::stoul(hex, nullptr, 16));
    rows.emplace_back(static_cast<uint8_t>(code), c);
  }
  return rows;
}

TEST(WinAnsi, MatchesPythonCp1252ForEveryHighCode) {
  auto rows = codec_rows("cp1252");
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->size(), 128u);
  for (auto [code, want] : *rows) {
    auto name = win_ansi_glyph_name(code);
    EXPECT_EQ(win_ansi(code), want) << int{code};
    EXPECT_EQ(name.has_value(), want.has_value()) << int{code};
    // The glyph name means the same character, except the two codes whose
    // names are the plain space and hyphen glyphs.
    if (want && name && code != 0xA0 && code != 0xAD) {
      EXPECT_EQ(glyph_to_unicode(*name), want) << int{code} << " " << *name;
    }
  }
}

TEST(MacRoman, MatchesPythonMacRomanForEveryHighCode) {
  auto rows = codec_rows("mac_roman");
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->size(), 128u);
  for (auto [code, want] : *rows) {
    ASSERT_TRUE(want) << int{code};
    EXPECT_EQ(mac_roman(code), want) << int{code};
    EXPECT_EQ(mac_os_roman_code(*want), code) << int{code};
    auto name = mac_roman_glyph_name(code);
    ASSERT_TRUE(name) << int{code};
    // Names whose glyph-list character differs from the Mac OS Roman one.
    if (code != 0xBD && code != 0xCA && code != 0xC6) {
      EXPECT_EQ(glyph_to_unicode(*name), want) << *name;
    }
  }
}

TEST(Encodings, LowCodes) {
  for (int code : {0, 9, 31, 127}) {
    auto c = static_cast<uint8_t>(code);
    EXPECT_FALSE(standard_encoding_name(c));
    EXPECT_FALSE(standard(c));
    EXPECT_FALSE(win_ansi_glyph_name(c));
    EXPECT_FALSE(win_ansi(c));
    EXPECT_FALSE(mac_roman_glyph_name(c));
    EXPECT_FALSE(mac_roman(c));
  }
  EXPECT_EQ(standard_encoding_name(0x27), "quoteright");
  EXPECT_EQ(standard_encoding_name(0x60), "quoteleft");
  EXPECT_EQ(standard(0x27), U'\u2019');
  EXPECT_EQ(standard(0x60), U'\u2018');
  EXPECT_EQ(standard(0x41), U'A');
  EXPECT_EQ(win_ansi_glyph_name(0x27), "quotesingle");
  EXPECT_EQ(win_ansi_glyph_name(0x60), "grave");
  EXPECT_EQ(mac_roman_glyph_name(0x60), "grave");
  EXPECT_EQ(win_ansi(0x27), U'\'');
  EXPECT_EQ(win_ansi_glyph_name(0x20), "space");
}

TEST(Encodings, StandardEncodingHasThe149Names) {
  int names = 0;
  for (int code = 0; code < 256; ++code) {
    auto name = standard_encoding_name(static_cast<uint8_t>(code));
    if (!name) continue;
    ++names;
    EXPECT_TRUE(standard(static_cast<uint8_t>(code))) << *name;
  }
  EXPECT_EQ(names, 149);
  EXPECT_FALSE(standard_encoding_name(128));
  EXPECT_FALSE(standard_encoding_name(160));
  EXPECT_FALSE(standard_encoding_name(252));
  EXPECT_EQ(standard_encoding_name(0xA1), "exclamdown");
  EXPECT_EQ(standard_encoding_name(0xFB), "germandbls");
  EXPECT_EQ(standard_encoding_name(0xE1), "AE");
  EXPECT_EQ(standard(0xE1), U'\u00C6');
  EXPECT_EQ(standard(0xA4), U'\u2044');  // fraction
}

TEST(Encodings, SpotValues) {
  EXPECT_FALSE(win_ansi(0x81));
  EXPECT_FALSE(win_ansi_glyph_name(0x81));
  EXPECT_EQ(win_ansi(0xA0), U'\u00A0');
  EXPECT_EQ(win_ansi_glyph_name(0xA0), "space");
  EXPECT_EQ(win_ansi(0xAD), U'\u00AD');
  EXPECT_EQ(win_ansi_glyph_name(0xAD), "hyphen");
  EXPECT_EQ(win_ansi_glyph_name(0x80), "Euro");
  EXPECT_EQ(win_ansi_glyph_name(0x9F), "Ydieresis");
  EXPECT_EQ(mac_roman_glyph_name(0xDB), "Euro");
  EXPECT_EQ(mac_roman_glyph_name(0xBD), "Omega");
  EXPECT_EQ(mac_roman_glyph_name(0xF0), "apple");
  EXPECT_EQ(mac_roman_glyph_name(0xCA), "space");
  EXPECT_EQ(mac_roman_glyph_name(0xAD), "notequal");
  EXPECT_EQ(mac_roman(0xDB), U'\u20AC');
  EXPECT_EQ(mac_roman(0xBD), U'\u03A9');
  EXPECT_EQ(mac_roman(0xCA), U'\u00A0');
  EXPECT_EQ(mac_roman(0xF0), U'\uF8FF');
  EXPECT_EQ(mac_roman(0xC6), U'\u2206');
  EXPECT_EQ(glyph_to_unicode("Omega"), U'\u2126');
  EXPECT_EQ(mac_os_roman_code(U'\u2126'), 0xBD);
  EXPECT_EQ(mac_os_roman_code(U'\u03A9'), 0xBD);
  EXPECT_EQ(mac_os_roman_code(U'A'), 0x41);
  EXPECT_FALSE(mac_os_roman_code(U'\u007F'));
  EXPECT_FALSE(mac_os_roman_code(U'\n'));
  EXPECT_FALSE(mac_os_roman_code(U'\u4E00'));
}

TEST(Encodings, SymbolAndDingbats) {
  EXPECT_EQ(tables::kSymbol.size(), 189u);
  EXPECT_EQ(tables::kZapfDingbats.size(), 188u);
  EXPECT_EQ(symbol(0xA0), U'\u20AC');
  EXPECT_EQ(symbol_glyph_name(0xA0), "Euro");
  EXPECT_EQ(symbol_glyph_name(0x61), "alpha");
  EXPECT_EQ(symbol(0x61), U'\u03B1');
  EXPECT_FALSE(symbol(0x7F));
  int private_use = 0;
  for (const auto& row : tables::kSymbol) {
    auto c = glyph_to_unicode(row.name);
    ASSERT_TRUE(c) << row.name;
    private_use += *c >= 0xE000 && *c <= 0xF8FF;
  }
  EXPECT_EQ(private_use, 29);
  EXPECT_EQ(glyph_to_unicode("radicalex"), U'\uF8E5');
  EXPECT_EQ(glyph_to_unicode("bracerightbt"), U'\uF8FE');

  EXPECT_FALSE(zapf_dingbats(0x7F));
  EXPECT_FALSE(zapf_dingbats_glyph_name(0x7F));
  EXPECT_EQ(zapf_dingbats(0x20), U' ');
  EXPECT_EQ(zapf_dingbats_glyph_name(0x21), "a1");
  EXPECT_EQ(zapf_dingbats(0x21), U'\u2701');
  EXPECT_EQ(zapf_dingbats_glyph_name(0x25), "a4");
  EXPECT_EQ(zapf_dingbats(0x25), U'\u260E');
}

TEST(Encodings, FunctionsOfOneShapeAreInterchangeable) {
  const GlyphNameFn names[] = {standard_encoding_name, win_ansi_glyph_name, mac_roman_glyph_name,
                               symbol_glyph_name, zapf_dingbats_glyph_name};
  const CharFn chars[] = {standard, win_ansi, mac_roman, symbol, zapf_dingbats};
  for (auto f : names) EXPECT_TRUE(f(0x20));
  for (auto f : chars) EXPECT_EQ(f(0x20), U' ');
}

}  // namespace
}  // namespace quorvel::encoding
