#include "encoding/glyph_names.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "encoding/tables.h"

namespace quorvel::encoding {
namespace {

std::string utf8(std::u32string_view s) {
  std::string out;
  for (char32_t c : s) append_utf8(out, c);
  return out;
}

TEST(GlyphList, RowCountsAndOrder) {
  const auto& rows = tables::kGlyphList;
  size_t by_len[5] = {};
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i > 0) {
      ASSERT_LT(rows[i - 1].name, rows[i].name);
    }
    size_t n = 0;
    for (unsigned char c : rows[i].text) n += (c & 0xC0) != 0x80;
    ASSERT_GE(n, 1u);
    ASSERT_LE(n, 4u);
    ++by_len[n];
  }
  EXPECT_EQ(rows.size(), 4281u);
  EXPECT_EQ(by_len[1], 4200u);
  EXPECT_EQ(by_len[2], 76u);
  EXPECT_EQ(by_len[3], 4u);
  EXPECT_EQ(by_len[4], 1u);
}

TEST(GlyphList, AgreesWithGlyphlistFile) {
  std::ifstream in("/usr/share/aglfn/glyphlist.txt");
  if (!in) GTEST_SKIP() << "glyphlist.txt (Debian aglfn) not installed";
  std::string line;
  size_t rows = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    auto semi = line.find(';');
    std::string name = line.substr(0, semi);
    std::istringstream codes(line.substr(semi + 1));
    std::string text, hex;
    while (codes >> hex) append_utf8(text, static_cast<char32_t>(std::stoul(hex, nullptr, 16)));
    auto got = agl_text(name);
    ASSERT_TRUE(got) << name;
    EXPECT_EQ(*got, text) << name;
    ++rows;
  }
  EXPECT_EQ(rows, 4281u);
}

TEST(GlyphList, SampleRows) {
  EXPECT_EQ(agl_text("A"), "A");
  EXPECT_EQ(agl_text("Euro"), utf8(U"\u20AC"));
  EXPECT_EQ(agl_text("dalethatafpatah"), utf8(U"\u05D3\u05B2"));
  EXPECT_EQ(agl_text("dotlessj"), utf8(U"\uF6BE"));
  EXPECT_EQ(agl_text("zukatakana"), utf8(U"\u30BA"));
  EXPECT_FALSE(agl_text("EURO"));  // case-sensitive
  EXPECT_FALSE(agl_text(""));
  EXPECT_FALSE(agl_text("summationdisplay"));  // extra table only
}

TEST(GlyphToUnicode, Rules) {
  struct Case {
    const char* name;
    std::optional<char32_t> want;
  };
  const Case cases[] = {
      {"uniD800", std::nullopt},   // surrogate: no fallback to the list
      {"uD83D", std::nullopt},     {"u1F600", U'\U0001F600'}, {"uni20ac", U'\u20AC'},
      {"uni0041", U'A'},           {"u110000", std::nullopt}, {"dotlessj", U'\uF6BE'},
      {"summationdisplay", U'\u2211'}, {"prime", U'\u2032'},   {"x", U'x'},
      {"Z", U'Z'},                 {"dalethatafpatah", std::nullopt},
      {"uni00G1", std::nullopt},   {"u00G1", std::nullopt},   {"uni20AC0", std::nullopt},
      {"", std::nullopt},          {"angbracketrightbigg", U'\u27E9'},
      {"Circle", U'\u25CB'},       {"nosuchglyph", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(glyph_to_unicode(c.name), c.want) << c.name;
}

TEST(GlyphToUnicode, EveryExtraNameResolvesAndIsNotInTheList) {
  ASSERT_FALSE(tables::kExtraNames.empty());
  for (size_t i = 0; i < tables::kExtraNames.size(); ++i) {
    const auto& row = tables::kExtraNames[i];
    if (i > 0) {
      EXPECT_LT(tables::kExtraNames[i - 1].name, row.name);
    }
    EXPECT_FALSE(agl_text(row.name)) << row.name;
    EXPECT_EQ(glyph_to_unicode(row.name), row.value) << row.name;
  }
}

TEST(GlyphToText, Rules) {
  struct Case {
    const char* name;
    std::optional<std::u32string> want;
  };
  const Case cases[] = {
      {"uni0041", U"A"},
      {"uni00410042", U"AB"},
      {"f_f_i", U"ffi"},
      {"a.sc", U"a"},
      {"dalethatafpatah", U"\u05D3\u05B2"},
      {"uni0041D800", std::nullopt},
      {"A_", std::nullopt},
      {"a__b", std::nullopt},
      {"f_f.alt", U"ff"},
      {".notdef", std::nullopt},
      {".", std::nullopt},
      {"", std::nullopt},
      {"T_h", U"Th"},
      {"uni004100420043", U"ABC"},
      {"uni004", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = glyph_to_text(c.name);
    if (!c.want) {
      EXPECT_FALSE(got) << c.name;
    } else {
      EXPECT_EQ(got, utf8(*c.want)) << c.name;
    }
  }
}

}  // namespace
}  // namespace quorvel::encoding
