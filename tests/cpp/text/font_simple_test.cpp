// Simple fonts: kind, ToUnicode, the encoding table with /Differences and
// the program's own encoding, widths and their fallbacks, the default width
// and the Latin fallback; decoding through every branch.

#include <gtest/gtest.h>

#include <sstream>

#include "core/numeric.h"
#include "encoding/encodings.h"
#include "encoding/glyph_names.h"
#include "common/python_oracle.h"
#include "font_test_util.h"

namespace quorvel::text {
namespace {

using core::Object;
using test::arr;
using test::decode;
using test::dict;
using test::MemSource;
using test::nm;
using test::ref;
using test::stream_obj;

// The source is empty and gone on return, so this suits dictionaries without references; tests
// with references keep a MemSource of their own.
Font load(const core::Dict& d) {
  MemSource src;
  return Font::load(src, d);
}

constexpr const char* kTu = "beginbfchar <41> <0058> endbfchar";

// The subtype must be a name spelled exactly Type0 to make a composite font. Another case, a
// string with the same letters or no subtype at all gives a simple one.
TEST(SimpleFont, Kind) {
  struct Case {
    Object subtype;
    bool simple;
  } cases[] = {{nm("Type0"), false}, {nm("TYPE0"), true}, {test::str("Type0"), true},
               {nm("Type1"), true},  {nm("Type3"), true}, {Object(), true}};
  for (const Case& c : cases) {
    core::Dict d = dict({{"Subtype", c.subtype}});
    EXPECT_EQ(load(d).simple, c.simple);
  }
  Font f = load(dict({{"Subtype", nm("TrueType")}}));
  EXPECT_TRUE(f.usable);
  EXPECT_FALSE(f.vertical);
  EXPECT_EQ(f.space_code, 32u);
  EXPECT_EQ(f.default_vertical_advance, -1000.0f);
  EXPECT_FALSE(f.encoding_cmap);
  EXPECT_FALSE(f.collection_map);
  EXPECT_TRUE(f.vertical_widths.empty());
}

// A set to_unicode means the map holds at least one mapping: a codespace range alone, or a name in
// place of a stream, leaves it unset.
TEST(SimpleFont, ToUnicodeKeptOnlyWithMappings) {
  EXPECT_TRUE(load(dict({{"ToUnicode", stream_obj(kTu)}})).to_unicode);
  EXPECT_FALSE(load(dict({{"ToUnicode", stream_obj("begincodespacerange <00> <FF> endcodespacerange")}})).to_unicode);
  EXPECT_FALSE(load(dict({{"ToUnicode", nm("Identity-H")}})).to_unicode);
  MemSource src;
  src.put(7, stream_obj(kTu));
  Font indirect = Font::load(src, dict({{"ToUnicode", ref(7)}}));
  ASSERT_TRUE(indirect.to_unicode);
  EXPECT_EQ(decode(indirect, 0x41), "X");
  EXPECT_EQ(decode(indirect, 0x42), "B");  // unmapped codes fall through
  // An object that cannot be read costs the font its map, not the load.
  src.fail_on(8);
  EXPECT_FALSE(Font::load(src, dict({{"ToUnicode", ref(8)}})).to_unicode);
}

// Each row loads one font and decodes one code. Names in /Differences take the codes that follow
// the last number: [66 /f_i /uni0041 /space] puts fi on 66 and A on 67. A numbered name gives its
// own code, not its position: a224 at 0xE1 is 0xE0, so U+00E0, and c128 over MacRoman is 0x80, so
// U+00C4.
TEST(SimpleFont, EncodingTables) {
  struct Case {
    const char* what;
    core::Dict font;
    uint32_t code;
    const char* text;
  } cases[] = {
      {"WinAnsi", dict({{"Encoding", nm("WinAnsiEncoding")}}), 0x80, "\u20AC"},
      // WinAnsiEncoding's unused codes above 040 stand for the bullet; the
      // control codes below it stay unassigned, with no Latin fallback.
      {"WinAnsi unused 0x7F", dict({{"Encoding", nm("WinAnsiEncoding")}}), 0x7F, "\u2022"},
      {"WinAnsi unused 0x81", dict({{"Encoding", nm("WinAnsiEncoding")}}), 0x81, "\u2022"},
      {"WinAnsi unused 0x8D", dict({{"Encoding", nm("WinAnsiEncoding")}}), 0x8D, "\u2022"},
      {"WinAnsi unused 0x8F", dict({{"Encoding", nm("WinAnsiEncoding")}}), 0x8F, "\u2022"},
      {"WinAnsi unused 0x90", dict({{"Encoding", nm("WinAnsiEncoding")}}), 0x90, "\u2022"},
      {"WinAnsi unused 0x9D", dict({{"Encoding", nm("WinAnsiEncoding")}}), 0x9D, "\u2022"},
      {"WinAnsi bullet 0x95", dict({{"Encoding", nm("WinAnsiEncoding")}}), 0x95, "\u2022"},
      {"WinAnsi control code", dict({{"Encoding", nm("WinAnsiEncoding")}}), 0x1F, "\uFFFD"},
      {"WinAnsi unused code under Differences",
       dict({{"Encoding", Object(dict({{"BaseEncoding", nm("WinAnsiEncoding")}, {"Differences", arr({0x7F, nm("A")})}}))}}),
       0x7F, "A"},
      {"Standard has no bullet at 0x7F", dict({{"Encoding", nm("StandardEncoding")}}), 0x7F, "\uFFFD"},
      {"MacRoman has no bullet at 0x7F", dict({{"Encoding", nm("MacRomanEncoding")}}), 0x7F, "\uFFFD"},
      {"MacRoman", dict({{"Encoding", nm("MacRomanEncoding")}}), 0x80, "\u00C4"},
      {"MacExpert reads as Standard", dict({{"Encoding", nm("MacExpertEncoding")}}), 0x27, "\u2019"},
      {"unknown name reads as Standard", dict({{"Encoding", nm("Foo")}}), 0xE9, "\u00D8"},
      {"Differences over Standard", dict({{"Encoding", Object(dict({{"Differences", arr({65, nm("g13")})}}))}}), 65,
       "A"},
      {"Differences ligature",
       dict({{"Encoding", Object(dict({{"BaseEncoding", nm("WinAnsiEncoding")},
                                       {"Differences", arr({66, nm("f_i"), nm("uni0041"), nm("space")})}}))}}),
       66, "fi"},
      {"Differences next codes",
       dict({{"Encoding", Object(dict({{"Differences", arr({66, nm("f_i"), nm("uni0041"), nm("space")})}}))}}), 67,
       "A"},
      {"later pair wins",
       dict({{"Encoding", Object(dict({{"Differences", arr({65, nm("B"), 65, nm("C")})}}))}}), 65, "C"},
      // Names of letters and a code: the code through WinAnsi (Latin-1) or
      // the MacRoman the font names.
      {"numbered name a224", dict({{"Subtype", nm("Type3")}, {"Encoding", Object(dict({{"Differences", arr({0xE1, nm("a224")})}}))}}),
       0xE1, "\u00E0"},
      {"numbered name a192", dict({{"Subtype", nm("Type3")}, {"Encoding", Object(dict({{"Differences", arr({0xC1, nm("a192")})}}))}}),
       0xC1, "\u00C0"},
      {"numbered name g65", dict({{"Encoding", Object(dict({{"Differences", arr({3, nm("g65")})}}))}}), 3, "A"},
      {"numbered name through MacRoman",
       dict({{"Encoding", Object(dict({{"BaseEncoding", nm("MacRomanEncoding")}, {"Differences", arr({3, nm("c128")})}}))}}),
       3, "\u00C4"},
      {"numbered name of a control code", dict({{"Encoding", Object(dict({{"Differences", arr({0x41, nm("a7")})}}))}}), 0x41,
       "A"},
      {"not numbered: a digit inside", dict({{"Encoding", Object(dict({{"Differences", arr({0xC1, nm("a1b2")})}}))}}), 0xC1,
       "`"},
      {"not numbered: four digits", dict({{"Encoding", Object(dict({{"Differences", arr({0xC1, nm("a0224")})}}))}}), 0xC1,
       "`"},
      {"not numbered: above 255", dict({{"Encoding", Object(dict({{"Differences", arr({0xC1, nm("a300")})}}))}}), 0xC1,
       "`"},
      {"picture fonts number by their own set",
       dict({{"BaseFont", nm("ZapfDingbats")}, {"Encoding", Object(dict({{"Differences", arr({0x21, nm("a71")})}}))}}), 0x21,
       "!"},
      {"Symbol by name", dict({{"BaseFont", nm("Symbol")}}), 0x61, "\u03B1"},
      {"ZapfDingbats with tag", dict({{"BaseFont", nm("ABCDEF+ZapfDingbats")}}), 0x21, "\u2701"},
      {"Dingbats,Bold", dict({{"BaseFont", nm("Dingbats,Bold")}}), 0x21, "\u2701"},
      {"Symbol, but an encoding name wins", dict({{"BaseFont", nm("Symbol")}, {"Encoding", nm("WinAnsiEncoding")}}),
       0x61, "a"},
  };
  // Rows whose name yields no text still expect a table; the code then falls through to
  // StandardEncoding. That is why g13 and a7, both control codes, give A at 65, why a1b2, a0224
  // and a300 give a grave at 0xC1, and why a71 in ZapfDingbats gives the exclamation mark of 0x21
  // and not G, the letter of code 71.
  for (const Case& c : cases) {
    Font f = load(c.font);
    EXPECT_TRUE(f.decoded) << c.what;
    EXPECT_EQ(decode(f, c.code), c.text) << c.what;
  }
  // A name that glyph_to_text cannot read removes the entry: 65 has none.
  Font g13 = load(dict({{"Encoding", Object(dict({{"Differences", arr({65, nm("g13")})}}))}}));
  ASSERT_TRUE(g13.decoded);
  EXPECT_FALSE((*g13.decoded)[65]);
  // Only the listed code loses its entry; 66 keeps the one from the base encoding.
  EXPECT_TRUE((*g13.decoded)[66]);
  // No encoding information at all: no table.
  EXPECT_FALSE(load(dict({{"BaseFont", nm("Helvetica")}})).decoded);
}

TEST(SimpleFont, DifferencesNames) {
  MemSource src;
  src.put(4, nm("D"));
  auto pairs = [&](Object diffs) {
    return Font::differences_names(src, Object(dict({{"Differences", std::move(diffs)}})));
  };
  using P = std::vector<std::pair<uint8_t, std::string>>;
  // Counting starts at 0 when no number comes first. 300 does not fit a byte, so C is dropped and
  // not put at 44, its low eight bits.
  EXPECT_EQ(pairs(arr({nm("A"), nm("B"), 300, nm("C")})), (P{{0, "A"}, {1, "B"}}));
  // A negative number becomes 0 and 65.9 becomes 65. The string is skipped without using up a
  // code: D is at 66 and E at 67.
  EXPECT_EQ(pairs(arr({-5, nm("A"), 65.9, nm("B"), ref(4), test::str("x"), nm("E")})),
            (P{{0, "A"}, {65, "B"}, {66, "D"}, {67, "E"}}));
  // The code after 255 falls outside the table and does not wrap round to 0.
  EXPECT_EQ(pairs(arr({255, nm("A"), nm("B")})), (P{{255, "A"}}));
  EXPECT_EQ(pairs(arr({1e300, nm("A")})), P{});
  EXPECT_EQ(pairs(arr({int64_t{4294967296 + 7}, nm("A")})), (P{{7, "A"}}));  // low 32 bits
  EXPECT_EQ(Font::differences_names(src, Object(nm("WinAnsiEncoding"))), P{});
}

TEST(SimpleFont, ProgramEncoding) {
  // The clear-text part of a Type 1 program: the loop fills the array with .notdef, then three
  // codes are set. Object 9 is served first as FontFile and later as FontFile2, so the last check
  // differs by the key.
  const char* program =
      "%!PS-AdobeFont-1.0: Test\n/Encoding 256 array\n0 1 255 {1 index exch /.notdef put} for\n"
      "dup 65 /Alpha put\ndup 66 /g13 put\ndup 67 /.notdef put\nreadonly def\ncurrentfile eexec\n";
  MemSource src;
  src.put(9, stream_obj(program));
  core::Dict font = dict({{"FontDescriptor", Object(dict({{"FontFile", ref(9)}}))}});
  Font f = Font::load(src, font);
  ASSERT_TRUE(f.decoded);
  EXPECT_EQ(decode(f, 65), "\u0391");
  // Unlike in /Differences, a program's name that yields no text keeps the code from falling back
  // to B. Code 67, set to .notdef, has no entry and does fall back.
  EXPECT_EQ(decode(f, 66), "\uFFFD");
  EXPECT_FALSE((*f.decoded)[67]);
  EXPECT_EQ(decode(f, 67), "C");  // no entry: StandardEncoding
  // An /Encoding name wins over the program.
  font.insert(core::Name("Encoding"), nm("StandardEncoding"));
  EXPECT_EQ(decode(Font::load(src, font), 65), "A");
  // /FontFile2 is not consulted for this.
  core::Dict tt = dict({{"FontDescriptor", Object(dict({{"FontFile2", ref(9)}}))}});
  EXPECT_FALSE(Font::load(src, tt).decoded);
}

TEST(SimpleFont, Widths) {
  MemSource src;
  src.put(3, Object(610));
  src.fail_on(5);
  struct Case {
    const char* what;
    core::Dict font;
    std::vector<std::pair<uint32_t, float>> has;
    // Codes with no entry at all, which is not the same as a width of 0.
    std::vector<uint32_t> lacks;
  } cases[] = {
      {"FirstChar 65 with a null", dict({{"FirstChar", 65}, {"Widths", arr({500, Object(), 600})}}), {{65, 500}, {67, 600}},
       {66, 64, 68}},
      {"negative FirstChar", dict({{"FirstChar", -5}, {"Widths", arr({500})}}), {{0, 500}}, {}},
      {"real FirstChar", dict({{"FirstChar", 32.0}, {"Widths", arr({500})}}), {{0, 500}}, {32}},
      {"LastChar ignored", dict({{"FirstChar", 1}, {"LastChar", 1}, {"Widths", arr({1, 2, 3})}}), {{1, 1}, {3, 3}}, {}},
      {"indirect and failing elements", dict({{"Widths", arr({ref(3), ref(5), 2.5})}}), {{0, 610}, {2, 2.5f}}, {1}},
      {"Helvetica-Oblique without Widths", dict({{"BaseFont", nm("Helvetica-Oblique")}}), {{0x41, 667}, {0x20, 278}},
       {0x80}},
      {"Helvetica-Bold", dict({{"BaseFont", nm("Helvetica-Bold")}}), {{0x41, 722}}, {}},
      {"Times-BoldItalic", dict({{"BaseFont", nm("Times-BoldItalic")}}), {{0x41, 667}, {0x61, 500}}, {}},
      {"Courier-Bold", dict({{"BaseFont", nm("Courier-Bold")}}), {{0x41, 600}, {0x27, 600}}, {0x80, 0}},
      {"Courier with WinAnsi names", dict({{"BaseFont", nm("Courier")}, {"Encoding", nm("WinAnsiEncoding")}}),
       {{0x80, 600}}, {0x81}},
      {"Helvetica Differences name", dict({{"BaseFont", nm("Helvetica")},
                                           {"Encoding", Object(dict({{"Differences", arr({0x80, nm("A")})}}))}}),
       {{0x80, 667}}, {}},
      {"Symbol: no widths", dict({{"BaseFont", nm("Symbol")}}), {}, {0x41, 0x61}},
      {"Widths not an array", dict({{"BaseFont", nm("Times-Roman")}, {"Widths", Object(5)}}), {{0x41, 722}}, {}},
  };
  // An unusable element still takes its code: [500 null 600] from 65 sets 65 and 67 and leaves 66
  // out. A negative or real FirstChar counts as 0. Without a /Widths array, Helvetica, Times and
  // Courier get widths by glyph name, so 0x80 has one only where the encoding or /Differences
  // names a glyph there. 0x81 has none under WinAnsi, though it decodes to a bullet. Symbol gets
  // no widths.
  for (const Case& c : cases) {
    Font f = Font::load(src, c.font);
    for (auto [code, w] : c.has) EXPECT_EQ(f.widths.get(code), w) << c.what << " code " << code;
    for (uint32_t code : c.lacks) EXPECT_FALSE(f.widths.get(code)) << c.what << " code " << code;
  }
}

TEST(SimpleFont, WidthsAtTopOfCodeRange) {
  // Six codes are left from 4294967290 to the top of 32 bits, so widths 1 to 6 fit. The other four
  // are dropped; wrapping would put them on codes 0 to 3.
  Font f = load(dict({{"FirstChar", int64_t{4294967290}}, {"Widths", arr({1, 2, 3, 4, 5, 6, 7, 8, 9, 10})}}));
  EXPECT_EQ(f.widths.size(), 6u);
  EXPECT_EQ(f.widths.get(4294967295u), 6.0f);
  EXPECT_FALSE(f.widths.get(0));
  EXPECT_FALSE(f.widths.get(4));
  // Low 32 bits of a huge FirstChar.
  Font g = load(dict({{"FirstChar", int64_t{1} << 32 | 9}, {"Widths", arr({1})}}));
  EXPECT_EQ(g.widths.get(9), 1.0f);
}

// 500 stands in for a MissingWidth that is absent or not a number; a number is taken as it is,
// even one as small as 0.5.
TEST(SimpleFont, DefaultWidth) {
  EXPECT_EQ(load(dict({})).default_width, 500.0f);
  EXPECT_EQ(load(dict({{"FontDescriptor", Object(dict({}))}})).default_width, 500.0f);
  EXPECT_EQ(load(dict({{"FontDescriptor", Object(dict({{"MissingWidth", 250}}))}})).default_width, 250.0f);
  EXPECT_EQ(load(dict({{"FontDescriptor", Object(dict({{"MissingWidth", 0.5}}))}})).default_width, 0.5f);
  EXPECT_EQ(load(dict({{"FontDescriptor", Object(dict({{"MissingWidth", nm("x")}}))}})).default_width, 500.0f);
  EXPECT_EQ(load(dict({{"BaseFont", nm("Symbol")}})).default_width, 500.0f);
  // A descriptor held as a stream's dictionary counts.
  EXPECT_EQ(load(dict({{"FontDescriptor", stream_obj("", dict({{"MissingWidth", 7}}))}})).default_width, 7.0f);
  Font f = load(dict({{"FontDescriptor", Object(dict({{"MissingWidth", 1e300}}))}}));
  // 1e300 is beyond a float, so the width becomes infinity; it is neither clamped nor replaced by
  // 500.
  EXPECT_TRUE(std::isinf(f.default_width));
}

// A minimal sfnt whose cmap has one subtable of the given platform.
std::string sfnt_with_platform(uint16_t platform) {
  // The sizes are the file header, one table record, the cmap header and one subtable record, 40
  // bytes in all. What is not set below stays zero, so the platform is the one thing the subtable
  // record tells.
  std::string b(12 + 16 + 4 + 8, '\0');
  auto put16 = [&](size_t at, uint16_t v) {
    b[at] = static_cast<char>(v >> 8);
    b[at + 1] = static_cast<char>(v & 0xFF);
  };
  put16(0, 1);
  put16(2, 0);
  put16(4, 1);
  b.replace(12, 4, "cmap");
  // The table record starts at 12 and its offset field at 20; this is the low half of that field.
  // 28 is 12 + 16, the first byte after the record.
  put16(12 + 8 + 2, 28);
  put16(28 + 2, 1);
  // At 32, after the four bytes of the cmap header, the subtable record begins with its platform.
  put16(28 + 4, platform);
  return b;
}

// The fallback takes several things at once: a program under FontFile2 or FontFile3 whose cmap has
// platform 3, no /Encoding, and a name that is not a picture font's. The negative checks up to the
// /Encoding one break a single condition each; objects 5 and 6 differ in the platform alone.
TEST(SimpleFont, LatinFallback) {
  MemSource src;
  src.put(5, stream_obj(sfnt_with_platform(3)));
  src.put(6, stream_obj(sfnt_with_platform(1)));
  auto tt = [](std::string_view base, Object file_ref, std::string_view key = "FontFile2") {
    return dict({{"Subtype", nm("TrueType")},
                 {"BaseFont", nm(base)},
                 {"FontDescriptor", Object(dict({{key, std::move(file_ref)}}))}});
  };
  EXPECT_TRUE(Font::load(src, tt("Arial", ref(5))).latin_fallback);
  EXPECT_TRUE(Font::load(src, tt("Arial", ref(5), "FontFile3")).latin_fallback);
  EXPECT_FALSE(Font::load(src, tt("Arial", ref(6))).latin_fallback);
  EXPECT_FALSE(Font::load(src, tt("Arial", ref(5), "FontFile")).latin_fallback);
  EXPECT_FALSE(Font::load(src, tt("Wingdings-Regular", ref(5))).latin_fallback);
  EXPECT_FALSE(Font::load(src, tt("ABCDEF+Webdings", ref(5))).latin_fallback);
  core::Dict with_enc = tt("Arial", ref(5));
  with_enc.insert(core::Name("Encoding"), nm("WinAnsiEncoding"));
  EXPECT_FALSE(Font::load(src, with_enc).latin_fallback);
  EXPECT_FALSE(load(dict({{"Subtype", nm("TrueType")}})).latin_fallback);
}

// StandardEncoding is asked first, then Windows-1252 if latin_fallback is set. So 0xE9 is U+00D8
// in both fonts, while 0xE0, free in StandardEncoding, becomes U+00E0 in the second. What neither
// defines, such as 0x81, gives U+FFFD.
TEST(SimpleFont, DecodeFallbacks) {
  Font plain;  // no table, no fallback: the fallback font
  Font latin;
  latin.latin_fallback = true;
  struct Case {
    uint32_t code;
    const char* plain;
    const char* latin;
  } cases[] = {
      {0x27, "\u2019", "\u2019"}, {0x60, "\u2018", "\u2018"}, {0x41, "A", "A"},
      {0xE9, "\u00D8", "\u00D8"}, {0xE0, "\uFFFD", "\u00E0"}, {0x80, "\uFFFD", "\u20AC"},
      {0x81, "\uFFFD", "\uFFFD"}, {0x9F, "\uFFFD", "\u0178"}, {0x1F, "\uFFFD", "\uFFFD"},
      {0x7F, "\uFFFD", "\uFFFD"}, {0xA0, "\uFFFD", "\u00A0"}, {0x100, "\uFFFD", "\uFFFD"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode(plain, c.code), c.plain) << c.code;
    EXPECT_EQ(decode(latin, c.code), c.latin) << c.code;
  }
  // An empty text entry appends nothing.
  DecodedTable table(256);
  // Without an entry code 5 would decode to U+FFFD, so the empty result shows that an empty entry
  // counts as present.
  table[5] = Decoded::from_text("");
  Font empty;
  empty.decoded = std::move(table);
  EXPECT_EQ(decode(empty, 5), "");
}

// Every code the Latin fallback reaches agrees with Python's cp1252 codec
// (0x80..0x9F) and Latin-1 (0xA0..0xFF); undefined codes give U+FFFD.
TEST(SimpleFont, LatinFallbackMatchesCp1252) {
  // Python prints one pair of hex numbers per byte, the code and its code point. 0x81 and the
  // other bytes cp1252 leaves undefined raise, and print FFFD.
  auto out = test::run_python(
      "for b in range(0x80, 0x100):\n"
      "    try:\n"
      "        print('%X %X' % (b, ord(bytes([b]).decode('cp1252'))))\n"
      "    except UnicodeDecodeError:\n"
      "        print('%X FFFD' % b)\n");
  ASSERT_TRUE(out);
  Font latin;
  latin.latin_fallback = true;
  size_t checked = 0;
  std::istringstream lines(*out);
  unsigned code, cp;
  while (lines >> std::hex >> code >> cp) {
    if (encoding::standard(static_cast<uint8_t>(code))) continue;  // StandardEncoding comes first
    std::string want;
    encoding::append_utf8(want, cp);
    EXPECT_EQ(decode(latin, code), want) << std::hex << code;
    ++checked;
  }
  // Guards against a pass on empty or cut-off output, where the loop would end without comparing
  // much.
  EXPECT_GT(checked, 60u);
}

// A single code point is held as a character, anything else as text. Code points count, not bytes:
// U+1F600 takes four in UTF-8 and is still one character, while an empty string is text.
TEST(Decoded, FromText) {
  EXPECT_TRUE(Decoded::from_text("A").is_char());
  EXPECT_EQ(Decoded::from_text("\u00E9").ch(), U'\u00E9');
  EXPECT_EQ(Decoded::from_text("\U0001F600").ch(), U'\U0001F600');
  EXPECT_FALSE(Decoded::from_text("").is_char());
  EXPECT_FALSE(Decoded::from_text("ffi").is_char());
  EXPECT_EQ(Decoded::from_text("fi").text(), "fi");
}

}  // namespace
}  // namespace quorvel::text
