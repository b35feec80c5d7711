// Style facts from the font descriptor and the name, the family key, and
// the width classes.

#include <gtest/gtest.h>

#include "font_test_util.h"

namespace quorvel::text {
namespace {

using core::Object;
using test::arr;
using test::dict;
using test::MemSource;
using test::nm;
using test::ref;
using test::str;

// Loads a font whose descriptor is given inline and returns only its style. The source is empty,
// so references in desc cannot resolve. An empty base leaves BaseFont out instead of storing an
// empty name.
Style style(std::string_view base, core::Dict desc, std::string_view subtype = "Type1") {
  core::Dict font = dict({{"Subtype", nm(subtype)}, {"FontDescriptor", Object(std::move(desc))}});
  if (!base.empty()) font.insert(core::Name("BaseFont"), nm(base));
  MemSource src;
  return Font::load(src, font).style;
}

// No descriptor here, so bold and italic come from the name alone, 800 and -200 are the defaults,
// and weight and stretch stay empty.
TEST(FontStyle, NameOnly) {
  MemSource src;
  Style s = Font::load(src, dict({{"BaseFont", nm("Helvetica-BoldOblique")}})).style;
  EXPECT_EQ(s.name, "Helvetica-BoldOblique");
  EXPECT_TRUE(s.bold);
  EXPECT_TRUE(s.italic);
  EXPECT_EQ(s.ascent, 800.0f);
  EXPECT_EQ(s.descent, -200.0f);
  EXPECT_FALSE(s.weight);
  EXPECT_FALSE(s.serif);
  EXPECT_FALSE(s.monospace);
  EXPECT_FALSE(s.stretch);
  EXPECT_FALSE(Font::load(src, dict({{"BaseFont", nm("Times-bold")}})).style.bold);  // case-sensitive
  EXPECT_TRUE(Font::load(src, dict({{"BaseFont", nm("Foo-Italic")}})).style.italic);
  EXPECT_EQ(Font::load(src, dict({{"BaseFont", str("Helvetica")}})).style.name, "");
}

TEST(FontStyle, FallbackName) {
  Style s = style("", dict({{"FontName", nm("Foo-Bold")}}));
  EXPECT_EQ(s.name, "Foo-Bold");
  // FontName only fills in the name; the words in it are no evidence for bold, unlike those in
  // BaseFont.
  EXPECT_FALSE(s.bold);
  EXPECT_EQ(style("Bar", dict({{"FontName", nm("Foo")}})).name, "Bar");
}

TEST(FontStyle, Flags) {
  // The value is a bit set: 262210 is 262144 + 64 + 2, and as 64 alone gives italic and 2 alone
  // gives serif, 262144 gives bold. In 33 = 32 + 1 the 1 gives monospace. The real 1.0 sets
  // nothing, since only an integer is read.
  struct Case {
    Object flags;
    bool bold, italic, serif, mono;
  } cases[] = {
      {Object(262210), true, true, true, false},
      {Object(33), false, false, false, true},
      {Object(1.0), false, false, false, false},
      {Object(64), false, true, false, false},
      {Object(2), false, false, true, false},
  };
  for (const Case& c : cases) {
    Style s = style("Foo", dict({{"Flags", c.flags}}));
    EXPECT_EQ(s.bold, c.bold);
    EXPECT_EQ(s.italic, c.italic);
    EXPECT_EQ(s.serif, c.serif);
    EXPECT_EQ(s.monospace, c.mono);
  }
  // Evidence only turns flags on.
  EXPECT_TRUE(style("Foo-BoldItalic", dict({{"Flags", 0}})).bold);
  EXPECT_TRUE(style("Foo-BoldItalic", dict({{"Flags", 0}})).italic);
}

TEST(FontStyle, WeightAndStem) {
  // FontWeight settles the matter when present: 600 is bold, 599.5 is not, and 550 stays regular
  // although StemV 150 alone would pass. Without it, StemV counts from 120 up to but not including
  // 300.
  struct Case {
    // Light, Book and Roman in the name cancel the StemV evidence, but only where no lowercase
    // letter follows. So "Bookman" and "Romanesque" cancel nothing, while "TimesNewRomanPS" does.
    // The search goes on after a rejected match, or "Bookman-Book" would come out bold.
    const char* name;
    core::Dict desc;
    bool bold;
    std::optional<float> weight;
  } cases[] = {
      {"Foo", dict({{"FontWeight", 600}}), true, 600.0f},
      {"Foo", dict({{"FontWeight", 599.5}}), false, 599.5f},
      {"Foo", dict({{"FontWeight", 550}, {"StemV", 150}}), false, 550.0f},
      {"Foo", dict({{"StemV", 120}}), true, std::nullopt},
      {"Foo", dict({{"StemV", 119}}), false, std::nullopt},
      {"Foo", dict({{"StemV", 300}}), false, std::nullopt},
      {"Foo", dict({{"StemV", 299.9}}), true, std::nullopt},
      {"Arial-Light", dict({{"StemV", 150}}), false, std::nullopt},
      {"Bookman-Demi", dict({{"StemV", 150}}), true, std::nullopt},
      {"TimesNewRoman", dict({{"StemV", 150}}), false, std::nullopt},
      {"TimesNewRomanPS", dict({{"StemV", 150}}), false, std::nullopt},
      {"Romanesque", dict({{"StemV", 150}}), true, std::nullopt},
      {"Foo-Book\u00E9", dict({{"StemV", 150}}), true, std::nullopt},  // followed by a lowercase letter
      {"Foo-Book\u00C9", dict({{"StemV", 150}}), false, std::nullopt},
      {"Bookman-Book", dict({{"StemV", 150}}), false, std::nullopt},  // the second "Book" counts
      {"Foo", dict({{"StemV", nm("x")}}), false, std::nullopt},
  };
  for (const Case& c : cases) {
    Style s = style(c.name, c.desc);
    EXPECT_EQ(s.bold, c.bold) << c.name;
    EXPECT_EQ(s.weight, c.weight) << c.name;
  }
}

TEST(FontStyle, ItalicAngle) {
  EXPECT_TRUE(style("Foo", dict({{"ItalicAngle", -12}})).italic);
  EXPECT_TRUE(style("Foo", dict({{"ItalicAngle", 0.5}})).italic);
  EXPECT_FALSE(style("Foo", dict({{"ItalicAngle", 0}})).italic);
}

TEST(FontStyle, AscentDescent) {
  // Ascent tries the stated value, the top of the box, CapHeight and then 800; descent tries the
  // stated value, the bottom of the box and then -200. A stated 0 counts as absent, and so does a
  // box top that is not above 0. A box needs four finite numbers, its two heights are put in order
  // first, and Type3 skips it.
  struct Case {
    const char* what;
    core::Dict desc;
    std::string_view subtype;
    float ascent, descent;
  } cases[] = {
      {"stated", dict({{"Ascent", 718}, {"Descent", -207}}), "Type1", 718, -207},
      {"from the box", dict({{"Ascent", 0}, {"Descent", 0}, {"FontBBox", arr({0, -250, 1000, 900})}}), "Type1", 900, -250},
      {"box corners swapped", dict({{"FontBBox", arr({0, 900, 1000, -250})}}), "Type1", 900, -250},
      {"descent forced negative", dict({{"Descent", 200}}), "Type1", 800, -200},
      {"box high not above 0", dict({{"Ascent", 0}, {"FontBBox", arr({0, -250, 1000, -10})}, {"CapHeight", 700}}),
       "Type1", 700, -250},
      {"flat box", dict({{"FontBBox", arr({0, 0, 1000, 0})}, {"CapHeight", 650}}), "Type1", 650, -200},
      {"box of 3", dict({{"FontBBox", arr({0, -250, 1000})}}), "Type1", 800, -200},
      {"box with a name", dict({{"FontBBox", arr({0, -250, 1000, nm("x")})}}), "Type1", 800, -200},
      {"box with infinity", dict({{"FontBBox", arr({0, -250, 1000, 1e300})}}), "Type1", 800, -200},
      {"Type 3 box unused", dict({{"FontBBox", arr({0, -250, 1000, 900})}, {"CapHeight", 600}}), "Type3", 600, -200},
      {"Type 3 without CapHeight", dict({{"FontBBox", arr({0, -250, 1000, 900})}}), "Type3", 800, -200},
      {"non-numbers", dict({{"Ascent", nm("a")}, {"Descent", str("d")}}), "Type1", 800, -200},
  };
  for (const Case& c : cases) {
    Style s = style("Foo", c.desc, c.subtype);
    EXPECT_EQ(s.ascent, c.ascent) << c.what;
    EXPECT_EQ(s.descent, c.descent) << c.what;
  }
  // Indirect box elements are followed; a failing one makes the box invalid.
  MemSource src;
  src.put(5, Object(950));
  src.fail_on(6);
  // Loads through the local src, because style() uses an empty one that could not resolve objects
  // 5 and 6.
  auto with_box = [&](Object box) {
    core::Dict font = dict({{"FontDescriptor", Object(dict({{"FontBBox", std::move(box)}}))}});
    return Font::load(src, font).style.ascent;
  };
  EXPECT_EQ(with_box(arr({0, -250, 1000, ref(5)})), 950.0f);
  EXPECT_EQ(with_box(arr({0, -250, 1000, ref(6)})), 800.0f);
}

TEST(FontStyle, FamilyAndStretch) {
  // The length 6 is given because the text holds zero bytes and would otherwise end at the first
  // one. FE FF marks UTF-16BE, and 00 4D 00 79 then reads "My".
  Style s = style("Foo", dict({{"FontFamily", str(std::string_view("\xFE\xFF\x00M\x00y", 6))}, {"FontStretch", nm("Condensed")}}));
  EXPECT_EQ(s.family, "My");
  EXPECT_EQ(s.stretch, FontStretch::Condensed);
  EXPECT_EQ(style("Foo", dict({{"FontFamily", nm("My")}})).family, "");
  EXPECT_FALSE(style("Foo", dict({{"FontStretch", nm("condensed")}})).stretch);
  EXPECT_FALSE(style("Foo", dict({{"FontStretch", str("Condensed")}})).stretch);
}

TEST(FontStyle, BaseFamily) {
  MemSource src;
  // The key drops a tag, cuts at '-' or ',', removes spaces and lowercases: "Zapf Dingbats,Bold"
  // becomes "Zapf Dingbats", then "zapfdingbats". A tag is six capitals and '+', so "ABCDE+" and
  // "Abcdef+" stay. A bare tag gives an empty key; a missing or non-name BaseFont gives no key.
  struct Case {
    Object base;
    std::optional<std::string> key;
  } cases[] = {
      {nm("ABCDEF+Wingdings-Regular"), "wingdings"}, {nm("Zapf Dingbats,Bold"), "zapfdingbats"},
      {nm("ABCDEF+Arial,Bold"), "arial"},            {nm("Abcdef+Arial"), "abcdef+arial"},
      {nm("ABCDE+Arial"), "abcde+arial"},            {nm("ABCDEF+"), ""},
      {nm("Times-Roman"), "times"},                  {str("Arial"), std::nullopt},
      {Object(), std::nullopt},
  };
  for (const Case& c : cases) {
    core::Dict font;
    if (!c.base.is_null()) font.insert(core::Name("BaseFont"), c.base);
    EXPECT_EQ(Font::base_family(src, font), c.key);
  }
}

}  // namespace
}  // namespace quorvel::text
