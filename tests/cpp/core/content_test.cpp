/*
 * Parses short content streams and compares the resulting operations, their byte ranges and their
 * inline images. ops() renders a whole parse as one string, so an operator that is dropped without
 * an error shows up as missing text, while a failed parse starts with "ERR". spanned() keeps the
 * ranges for the tests that need them. Inline images get their own tests because their raw data
 * has no reliable end: it is set by a stated length or by a search for EI, which find_ei is also
 * tested for directly.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/content.h"

using namespace quorvel::core;

namespace {

std::string ops(std::string_view src) {
  auto r = parse_content(as_bytes(src));
  if (!r) return "ERR " + r.error().display();
  std::string out;
  for (const auto& op : *r) {
    if (!out.empty()) out += "; ";
    out += debug_text(op);
  }
  return out;
}

// ASSERT macros need a function returning void, so a failure is recorded with EXPECT and an empty
// vector is returned.
std::vector<std::pair<Op, Span>> spanned(std::string_view src) {
  auto r = parse_content_spanned(as_bytes(src));
  EXPECT_TRUE(r);
  return r ? std::move(*r) : std::vector<std::pair<Op, Span>>{};
}

}  // namespace

// An operator takes its operands from the end, so "5 6 7 m" moves to (6, 7). If they are too few
// or of the wrong type, as in "12 /F1 Tf", the operator vanishes together with its operands and
// parsing goes on.
TEST(Content, Operations) {
  // Integer operands given as reals are cut toward zero (-2.9 becomes -2), and large integers keep
  // their low 32 bits: 4294967297 is 2^32 + 1 and gives 1. Coordinates are single-precision
  // floats, so 16777217 rounds to 16777216.
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"1 0 0 1 72 720 cm", "Concat(Matrix { a: 1.0, b: 0.0, c: 0.0, d: 1.0, e: 72.0, f: 720.0 })"},
      {"5 6 7 m", "MoveTo(6.0, 7.0)"},
      {"/F1 Tf", ""},
      {"12 /F1 Tf", ""},
      {"/F1 12 Tf", "SetFont(Name(\"F1\"), 12.0)"},
      {"0.5 1 0 SC", "SetStrokeColor([0.5, 1.0, 0.0])"},
      {"SC", "SetStrokeColor([])"},
      {"/P1 scn", "SetFillColorN([], Some(Name(\"P1\")))"},
      {"0.2 0.4 /P1 SCN", "SetStrokeColorN([0.2, 0.4], Some(Name(\"P1\")))"},
      {"0.5 scn", "SetFillColorN([0.5], None)"},
      {"1 /X 2 scn", ""},
      {"[(A) -120 (B) /X 3.5] TJ", "ShowTextAdjusted([Str([65]), Offset(-120.0), Str([66]), Offset(3.5)])"},
      {"[] TJ", "ShowTextAdjusted([])"},
      {"2.9 J", "SetLineCap(2)"},
      {"-2.9 J", "SetLineCap(-2)"},
      {"4294967297 J", "SetLineCap(1)"},
      {"1e99 J", ""},
      {"99999999999 j", "SetLineJoin(1215752191)"},
      {"F f", "Fill; Fill"},
      {"F* f**", ""},
      {"f* B B* b b* n W W* h S s", "FillEvenOdd; FillStroke; FillStrokeEvenOdd; CloseFillStroke; "
                                   "CloseFillStrokeEvenOdd; EndPath; ClipNonZero; ClipEvenOdd; ClosePath; Stroke; "
                                   "CloseStroke"},
      {"1 2 ] 3 4 m", "MoveTo(3.0, 4.0)"},
      {"/Span << /MCID 0 >> BDC", "BeginMarkedContentProps(Name(\"Span\"), Dict(Dict({Name(\"MCID\"): Int(0)})))"},
      {"/Span 5 BDC", ""},
      {"/OC /oc1 DP", "MarkedContentPointProps(Name(\"OC\"), Name(Name(\"oc1\")))"},
      {"[1 2 R] 0 d", "SetDash([1.0, 2.0], 0.0)"},
      {"[] 0 d", "SetDash([], 0.0)"},
      {"[1 (x)] 0 d", ""},
      {"1 0.5 (A) \"", "NextLineShowTextSpaced(1.0, 0.5, [65])"},
      {"<4869> Tj (x) '", "ShowText([72, 105]); NextLineShowText([120])"},
      {"", ""},
      {"% only a comment\n1 2 3", ""},
      {"q Q BT ET BX EX EMC T*", "Save; Restore; BeginText; EndText; BeginCompat; EndCompat; EndMarkedContent; "
                                 "TextNextLine"},
      {"0.1 w 0.00001 Tc 2 Tz -0.0 Ts", "SetLineWidth(0.1); SetCharSpacing(1e-5); SetHorizScaling(2.0); "
                                     "SetTextRise(-0.0)"},
      {"1 2 3 4 5 6 Tm 1 2 TD 1 2 Td", "SetTextMatrix(Matrix { a: 1.0, b: 2.0, c: 3.0, d: 4.0, e: 5.0, f: 6.0 }); "
                                       "TextMoveSetLeading(1.0, 2.0); TextMove(1.0, 2.0)"},
      {"/Im1 Do /Sh1 sh /P MP /P BMC", "XObject(Name(\"Im1\")); Shading(Name(\"Sh1\")); "
                                       "MarkedContentPoint(Name(\"P\")); BeginMarkedContent(Name(\"P\"))"},
      {"1 2 3 rg 0 0 0 1 K 0.5 g", "SetFillRGB(1.0, 2.0, 3.0); SetStrokeCMYK(0.0, 0.0, 0.0, 1.0); SetFillGray(0.5)"},
      {"true false null m", ""},
      {"0 0 m ) 1 1 l", "MoveTo(0.0, 0.0); LineTo(1.0, 1.0)"},
      {"<< /A [1 << /B 2 >>] >> 1 2 m", "MoveTo(1.0, 2.0)"},
      {"16777217 0 m", "MoveTo(16777216.0, 0.0)"},
  };
  for (const auto& c : cases) EXPECT_EQ(ops(c.in), c.out) << c.in;
}

TEST(Content, Ranges) {
  auto r = spanned("1 0 0 1 72 720 cm");
  ASSERT_EQ(r.size(), 1u);
  // Ranges are half-open: the text is 17 bytes long, so the end is one past the "m" of "cm".
  EXPECT_EQ(r[0].second, (Span{0, 17}));
  // Operands dropped with an unusable operator don't count toward the next range.
  auto r2 = spanned("/F1 Tf 1 2 m");
  ASSERT_EQ(r2.size(), 1u);
  EXPECT_EQ(r2[0].second, (Span{7, 12}));
  auto r3 = spanned("1 2 ] 3 4 m");
  ASSERT_EQ(r3.size(), 1u);
  // The stray bracket discards the operands before it, so the range starts at the "3" at byte 6
  // and not at byte 0.
  EXPECT_EQ(r3[0].second, (Span{6, 11}));
  auto r4 = spanned("  q  Q");
  ASSERT_EQ(r4.size(), 2u);
  EXPECT_EQ(r4[0].second, (Span{2, 3}));
  EXPECT_EQ(r4[1].second, (Span{5, 6}));
}

TEST(Content, OperandNesting) {
  // Arrays may nest 128 deep; one level more fails the whole parse, including the operations
  // already read.
  std::string ok = std::string(128, '[') + std::string(128, ']') + " 1 2 m";
  EXPECT_EQ(ops(ok), "MoveTo(1.0, 2.0)");
  std::string deep = "q Q " + std::string(129, '[');
  // Four bytes precede the brackets, so the 129th is at offset 132 and the error names the byte
  // after it.
  EXPECT_EQ(ops(deep), "ERR syntax error at byte 133: operand nesting too deep");
  std::string dicts;
  for (int i = 0; i < 129; ++i) dicts += "<< /A ";
  EXPECT_EQ(ops(dicts).substr(0, 4), "ERR ");
  std::string dicts_ok;
  for (int i = 0; i < 128; ++i) dicts_ok += "<< /A ";
  EXPECT_EQ(ops(dicts_ok + " 1 2 m"), "");  // the unterminated dictionary swallows the rest
  // The depth limit has to stop this early; recursing once per bracket could exhaust the stack.
  EXPECT_EQ(ops(std::string(1'000'000, '[')).substr(0, 4), "ERR ");
}

TEST(InlineImage, Basic) {
  std::string src = "BI /W 2 /H 1 /CS /G /BPC 8 ID \x01\x02\nEI Q";
  auto r = spanned(src);
  ASSERT_EQ(r.size(), 2u);
  const auto& img = r[0].first.image();
  EXPECT_EQ(r[0].first.kind, OpKind::InlineImage);
  // Neither the space after ID nor the newline before EI belongs to the data.
  EXPECT_EQ(img.data, (ByteVec{1, 2}));
  EXPECT_EQ(*img.dict.get("Width"), Object(2));
  EXPECT_EQ(*img.dict.get("Height"), Object(1));
  EXPECT_EQ(*img.dict.get("ColorSpace"), Object::name("DeviceGray"));
  EXPECT_EQ(*img.dict.get("BitsPerComponent"), Object(8));
  // The image's range runs from BI through the closing EI, leaving out only the final " Q".
  EXPECT_EQ(r[0].second, (Span{0, src.size() - 2}));
  EXPECT_EQ(r[1].first.kind, OpKind::Restore);
}

// Without a usable length, data ends at an EI that stands alone as a token, so "aEIb" and "EIx"
// stay in it, and one whitespace byte before that EI is removed. A usable length wins over an EI
// inside the data: /L 4 takes "x EI", and whatever precedes the real EI is skipped. A negative or
// fractional length is ignored. With no length and no EI the image is abandoned, whereas /L 100
// keeps the two bytes present.
TEST(InlineImage, DataEnds) {
  struct Case {
    std::string in;
    std::string data;  // "!" means the image is abandoned
    std::string after;  // Debug text of the operations after the image
  } cases[] = {
      {"BI /W 1 ID aEIb EIx \nEI q", "aEIb EIx ", "Save"},
      {"BI /L 4 ID x EI EI Q", "x EI", "Restore"},
      {"BI /L 4 ID x EI zz EI Q", "x EI", "Restore"},
      {"BI /Length 2.5 /L 1 ID abc\nEI", "a", ""},
      {"BI /Length -1 ID abc\nEI", "abc", ""},
      {"BI /W 1 ID<abc EI", "<abc", ""},
      {"BI /W 1 ID\n\nab EI", "\nab", ""},
      {"BI /W 1 ID abc", "!", ""},
      {"BI /W", "!", ""},
      {"BI /W 1 EI", "!", ""},
      {"BI /L 100 ID ab", "ab", ""},
      {"BI ID EI", "", ""},
  };
  for (const auto& c : cases) {
    auto r = parse_content_spanned(as_bytes(c.in));
    ASSERT_TRUE(r) << c.in;
    std::string after;
    bool found = false;
    for (const auto& [op, span] : *r) {
      if (op.kind == OpKind::InlineImage) {
        found = true;
        EXPECT_EQ(std::string(op.image().data.begin(), op.image().data.end()), c.data) << c.in;
      } else {
        if (!after.empty()) after += "; ";
        after += debug_text(op);
      }
    }
    EXPECT_EQ(found, c.data != "!") << c.in;
    EXPECT_EQ(after, c.after) << c.in;
  }
}

// A stated length past the end of the content is cut to the data held, in
// the key that stated it; one that fits stays as written.
TEST(InlineImage, LengthCutToData) {
  // /Length is tried before /L. In the third case 3 fits, so the oversized /L plays no part; in
  // the last, 2.5 is unusable, so /L 7 applies and is cut to the three bytes of "abc".
  struct Case {
    std::string in;
    std::string key;
    int64_t length;
  } cases[] = {
      {"BI/Length 9\nID", "Length", 0},
      {"BI /L 100 ID ab", "L", 2},
      {"BI /Length 3 /L 100 ID abcdef EI", "Length", 3},
      {"BI /Length 2.5 /L 7 ID abc", "L", 3},
  };
  for (const auto& c : cases) {
    auto r = parse_content(as_bytes(c.in));
    ASSERT_TRUE(r && !r->empty()) << c.in;
    // Unlike /W or /H, the short key /L is not expanded, so the lookup uses the key as written.
    const Object* got = (*r)[0].image().dict.get(c.key);
    ASSERT_TRUE(got) << c.in;
    EXPECT_EQ(*got, Object(c.length)) << c.in;
  }
}

TEST(InlineImage, DictionaryExpansion) {
  auto r = spanned("BI /CS [/I /RGB 1 <00FF00FF0000>] /F /AHx /D [1 0] /IM true /Foo 3 ID x EI");
  ASSERT_EQ(r.size(), 1u);
  const Dict& d = r[0].first.image().dict;
  // Short colour space names are expanded inside an array too, while the palette string is kept as
  // bytes.
  EXPECT_EQ(debug_text(*d.get("ColorSpace")),
            "Array([Name(Name(\"Indexed\")), Name(Name(\"DeviceRGB\")), Int(1), String([0, 255, 0, 255, 0, 0])])");
  // The key /F becomes Filter, but its value keeps the short name, so users of the dictionary must
  // accept "AHx".
  EXPECT_EQ(*d.get("Filter"), Object::name("AHx"));
  EXPECT_TRUE(d.get("Decode"));
  EXPECT_EQ(*d.get("ImageMask"), Object(true));
  EXPECT_EQ(*d.get("Foo"), Object(3));
  auto r2 = spanned("BI /CS /CS0 ID x EI");
  // A name that is not a known abbreviation stays as it is.
  EXPECT_EQ(*r2[0].first.image().dict.get("ColorSpace"), Object::name("CS0"));
  // A key right before ID takes ID as a dropped value, so the dictionary runs on.
  auto r3 = spanned("BI /W ID /H 2 ID x EI");
  ASSERT_EQ(r3.size(), 1u);
  EXPECT_EQ(*r3[0].first.image().dict.get("Height"), Object(2));
  EXPECT_EQ(r3[0].first.image().dict.get("Width"), nullptr);
}

// EI counts when it sits at the starting offset or after whitespace, and is followed by the end,
// whitespace or a delimiter such as "/" or "(". So "aEI" matches from 1, where the search begins,
// but "EEI" searched from 0 does not match.
TEST(InlineImage, FindEi) {
  struct Case {
    std::string in;
    size_t from;
    std::optional<size_t> at;
  } cases[] = {
      {"EI", 0, 0}, {"xEI EI", 0, 4}, {"EIx EI", 0, 4}, {" EI/", 0, 1}, {"E", 0, std::nullopt},
      {"a EI", 2, 2}, {"aEI", 1, 1}, {"EEI", 0, std::nullopt}, {" EI(", 0, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(find_ei(as_bytes(c.in), c.from), c.at) << c.in;
}

TEST(InlineImage, DebugText) {
  auto r = parse_content(as_bytes("BI /W 1 ID \xff EI"));
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 1u);
  // Data bytes print as unsigned numbers, so 0xFF reads 255 even where char is signed.
  EXPECT_EQ(debug_text((*r)[0]), "InlineImage(ImageParams { dict: Dict({Name(\"Width\"): Int(1)}), data: [255] })");
}
