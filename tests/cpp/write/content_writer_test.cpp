// Content-stream writing: each operator's line, composite operands, the
// null fallback for unserialisable operands, and a round trip of random
// operations through our content reader.
#include <gtest/gtest.h>

#include <random>

#include "write/content.h"

namespace quorvel::write {
namespace {

using core::Op;
using core::OpKind;
namespace op = core::op;

// Views the by-value parameter as a span of one Op, so that a single operator's bytes can be
// compared. The string is built from begin and end, which keeps a NUL inside the output, as the
// inline image test needs.
std::string line(Op o) {
  auto b = serialize_ops(std::span<const Op>(&o, 1));
  return std::string(b.begin(), b.end());
}

// Pairs a kind with a payload without checking that they fit, so the caller must pass the type
// that the kind takes. The monostate default serves operators without operands, such as Save.
Op mk(OpKind k, op::Payload p = std::monostate{}) { return Op{k, std::move(p)}; }
// Keeps bytes above 0x7F as they are. A bare literal is measured up to its first NUL, so a string
// with a NUL inside would need a view of explicit length.
core::ByteVec bv(std::string_view s) { return core::ByteVec(s.begin(), s.end()); }

TEST(ContentWriter, OperatorLines) {
  using A2 = std::array<float, 2>;
  using A4 = std::array<float, 4>;
  using A6 = std::array<float, 6>;
  core::Dict props;
  props.insert(core::Name("MCID"), core::Object(3));
  // A stream cannot stand inside a content-stream operand. The row that uses this expects "/Tag
  // null BDC": the whole dictionary gives way to null, not just its S entry, and the operator
  // keeps its two operands.
  core::Dict with_stream;
  with_stream.insert(core::Name("S"), core::Object(core::Stream{}));
  // Several rows fix less obvious rules. 0.1f prints as 0.1 and 10.0f as 10. Parentheses in a
  // string get a backslash, while the byte 0xE9 turns the whole string into hex, 61E9. An empty
  // colour vector leaves the bare operator, but an empty dash or text array still prints its
  // brackets. A NUL in a name becomes #00.
  const std::pair<Op, std::string> cases[] = {
      {mk(OpKind::Save), "q\n"},
      {mk(OpKind::Restore), "Q\n"},
      {mk(OpKind::Concat, core::Matrix{1, 0, 0, 1, 72, 720}), "1 0 0 1 72 720 cm\n"},
      {mk(OpKind::SetLineWidth, 0.1f), "0.1 w\n"},
      {mk(OpKind::SetLineCap, int32_t{-1}), "-1 J\n"},
      {mk(OpKind::SetLineJoin, int32_t{2}), "2 j\n"},
      {mk(OpKind::SetMiterLimit, 10.0f), "10 M\n"},
      {mk(OpKind::SetDash, op::Dash{{3, 2}, 0}), "[3 2] 0 d\n"},
      {mk(OpKind::SetDash, op::Dash{{}, 1.5f}), "[] 1.5 d\n"},
      {mk(OpKind::SetRenderingIntent, core::Name("Perceptual")), "/Perceptual ri\n"},
      {mk(OpKind::SetFlatness, 1.0f), "1 i\n"},
      {mk(OpKind::SetExtGState, core::Name("GS1")), "/GS1 gs\n"},
      {mk(OpKind::MoveTo, A2{10, 20}), "10 20 m\n"},
      {mk(OpKind::LineTo, A2{30, 40}), "30 40 l\n"},
      {mk(OpKind::CurveTo, A6{1, 2, 3, 4, 5, 6}), "1 2 3 4 5 6 c\n"},
      {mk(OpKind::CurveToV, A4{1, 2, 3, 4}), "1 2 3 4 v\n"},
      {mk(OpKind::CurveToY, A4{1, 2, 3, 4}), "1 2 3 4 y\n"},
      {mk(OpKind::ClosePath), "h\n"},
      {mk(OpKind::Rect, A4{0, 0, 100, 50}), "0 0 100 50 re\n"},
      {mk(OpKind::Stroke), "S\n"},
      {mk(OpKind::CloseStroke), "s\n"},
      {mk(OpKind::Fill), "f\n"},
      {mk(OpKind::FillEvenOdd), "f*\n"},
      {mk(OpKind::FillStroke), "B\n"},
      {mk(OpKind::FillStrokeEvenOdd), "B*\n"},
      {mk(OpKind::CloseFillStroke), "b\n"},
      {mk(OpKind::CloseFillStrokeEvenOdd), "b*\n"},
      {mk(OpKind::EndPath), "n\n"},
      {mk(OpKind::ClipNonZero), "W\n"},
      {mk(OpKind::ClipEvenOdd), "W*\n"},
      {mk(OpKind::SetStrokeColorSpace, core::Name("DeviceRGB")), "/DeviceRGB CS\n"},
      {mk(OpKind::SetFillColorSpace, core::Name("P")), "/P cs\n"},
      {mk(OpKind::SetStrokeColor, std::vector<float>{0.2f, 0.4f, 0.6f}), "0.2 0.4 0.6 SC\n"},
      {mk(OpKind::SetStrokeColorN, op::ColorN{{}, core::Name("P1")}), "/P1 SCN\n"},
      {mk(OpKind::SetFillColor, std::vector<float>{}), "sc\n"},
      {mk(OpKind::SetFillColorN, op::ColorN{{0.5f}, core::Name("P2")}), "0.5 /P2 scn\n"},
      {mk(OpKind::SetFillColorN, op::ColorN{{0.5f}, std::nullopt}), "0.5 scn\n"},
      {mk(OpKind::SetStrokeGray, 0.5f), "0.5 G\n"},
      {mk(OpKind::SetFillGray, 0.0f), "0 g\n"},
      {mk(OpKind::SetStrokeRGB, std::array<float, 3>{1, 0, 0}), "1 0 0 RG\n"},
      {mk(OpKind::SetFillRGB, std::array<float, 3>{1, 0, 0}), "1 0 0 rg\n"},
      {mk(OpKind::SetStrokeCMYK, A4{0, 0.5f, 1, 0}), "0 0.5 1 0 K\n"},
      {mk(OpKind::SetFillCMYK, A4{0, 0, 0, 1}), "0 0 0 1 k\n"},
      {mk(OpKind::BeginText), "BT\n"},
      {mk(OpKind::EndText), "ET\n"},
      {mk(OpKind::SetCharSpacing, 0.25f), "0.25 Tc\n"},
      {mk(OpKind::SetWordSpacing, -1.5f), "-1.5 Tw\n"},
      {mk(OpKind::SetHorizScaling, 100.0f), "100 Tz\n"},
      {mk(OpKind::SetLeading, 13.2f), "13.2 TL\n"},
      {mk(OpKind::SetFont, op::Font{core::Name("F1"), 12}), "/F1 12 Tf\n"},
      {mk(OpKind::SetGlyphWidth, A2{500, 0}), "500 0 d0\n"},
      {mk(OpKind::SetGlyphWidthBBox, A6{1, 0, 0, 0, 10, 10}), "1 0 0 0 10 10 d1\n"},
      {mk(OpKind::SetTextRender, int32_t{3}), "3 Tr\n"},
      {mk(OpKind::SetTextRise, 2.0f), "2 Ts\n"},
      {mk(OpKind::TextMove, A2{72, 700}), "72 700 Td\n"},
      {mk(OpKind::TextMoveSetLeading, A2{0, -12}), "0 -12 TD\n"},
      {mk(OpKind::SetTextMatrix, core::Matrix{2, 0, 0, 2, 0.5f, 1}), "2 0 0 2 0.5 1 Tm\n"},
      {mk(OpKind::TextNextLine), "T*\n"},
      {mk(OpKind::ShowText, bv("Hello")), "(Hello) Tj\n"},
      {mk(OpKind::ShowText, bv("(a)")), "(\\(a\\)) Tj\n"},
      {mk(OpKind::ShowText, bv("a\xE9")), "<61E9> Tj\n"},
      {mk(OpKind::ShowTextAdjusted,
          std::vector<core::TextItem>{{bv("A")}, {-120.0f}, {bv("B")}}),
       "[(A) -120 (B)] TJ\n"},
      {mk(OpKind::ShowTextAdjusted, std::vector<core::TextItem>{}), "[] TJ\n"},
      {mk(OpKind::NextLineShowText, bv("line")), "(line) '\n"},
      {mk(OpKind::NextLineShowTextSpaced, op::Spaced{1, 0.5f, bv("x")}), "1 0.5 (x) \"\n"},
      {mk(OpKind::XObject, core::Name("Im1")), "/Im1 Do\n"},
      {mk(OpKind::Shading, core::Name("Sh1")), "/Sh1 sh\n"},
      {mk(OpKind::MarkedContentPoint, core::Name("Tag")), "/Tag MP\n"},
      {mk(OpKind::MarkedContentPointProps, op::TagProps{core::Name("Tag"), core::Object::name("MC0")}),
       "/Tag /MC0 DP\n"},
      {mk(OpKind::BeginMarkedContent, core::Name("Artifact")), "/Artifact BMC\n"},
      {mk(OpKind::BeginMarkedContentProps, op::TagProps{core::Name("Span"), core::Object(props)}),
       "/Span << /MCID 3 >> BDC\n"},
      {mk(OpKind::BeginMarkedContentProps, op::TagProps{core::Name("Tag"), core::Object(with_stream)}),
       "/Tag null BDC\n"},
      {mk(OpKind::EndMarkedContent), "EMC\n"},
      {mk(OpKind::BeginCompat), "BX\n"},
      {mk(OpKind::EndCompat), "EX\n"},
      {mk(OpKind::XObject, core::Name(std::string("a\0", 2))), "/a#00 Do\n"},
  };
  // The operator's name is streamed because a failure would otherwise show the same source line
  // for whichever row broke.
  for (const auto& [o, want] : cases) EXPECT_EQ(line(o), want) << core::op_kind_name(o.kind);
  EXPECT_TRUE(serialize_ops({}).empty());
}

TEST(ContentWriter, InlineImage) {
  auto img = std::make_shared<core::ImageParams>();
  // The keys go in with Width first and are expected back in alphabetical order, so insertion
  // order must not reach the output.
  img->dict.insert(core::Name("Width"), core::Object(2));
  img->dict.insert(core::Name("Height"), core::Object(1));
  img->dict.insert(core::Name("ColorSpace"), core::Object::name("DeviceGray"));
  img->dict.insert(core::Name("BitsPerComponent"), core::Object(8));
  img->data = {0x00, 0xFF};
  // The explicit length of 75 is needed because the literal holds a NUL: without it the expected
  // string would stop after "ID ", at 69 characters. The two data bytes are expected raw, with one
  // space before EI.
  EXPECT_EQ(line(mk(OpKind::InlineImage, std::shared_ptr<const core::ImageParams>(img))),
            std::string("BI /BitsPerComponent 8 /ColorSpace /DeviceGray /Height 1 /Width 2 ID \x00\xFF EI\n", 75));
}

// Inline images whose stated length runs past the content: what is read
// back from the written form is the same image, and writing it again gives
// the same bytes.
TEST(ContentWriter, CutInlineImagesRoundTrip) {
  struct Case {
    std::string in;
    // The bytes really present after ID. In the last row the stated length is 4 and only "EI" is
    // left, so those two letters count as data and not as the end marker.
    std::string data;
  } cases[] = {
      {"BI/Length 9\nID", ""},
      {"BI /Length 9 ID ab", "ab"},
      {"BI /L 100 ID abc", "abc"},
      {"BI /W 1 /Length 4 ID EI", "EI"},
  };
  for (const auto& c : cases) {
    auto ops = core::parse_content(core::as_bytes(c.in));
    ASSERT_TRUE(ops && ops->size() == 1) << c.in;
    auto written = serialize_ops(*ops);
    // This second parse reads a complete image with its end marker, where the first one had to
    // cope with input that stopped early.
    auto back = core::parse_content(written);
    ASSERT_TRUE(back && back->size() == 1) << c.in;
    // Refers into back, which has to stay alive while img is used.
    const core::ImageParams& img = (*back)[0].image();
    EXPECT_EQ(std::string(img.data.begin(), img.data.end()), c.data) << c.in;
    // Compared with the first output and not with c.in, since the inputs have no EI and are spaced
    // differently.
    EXPECT_EQ(serialize_ops(*back), written) << c.in;
  }
}

TEST(ContentWriter, RandomOpsRoundTrip) {
  // A fixed seed gives the same operations on each run, so a failing index can be reproduced.
  std::mt19937_64 rng(99);
  // Gives multiples of 1/64 from -156.25 to 156.25, which a float holds exactly. The cast to int
  // comes before the subtraction because the generator's unsigned result would wrap below zero.
  auto f = [&] { return static_cast<float>(static_cast<int>(rng() % 20001) - 10000) / 64.0f; };
  std::vector<Op> ops;
  for (int i = 0; i < 4000; ++i) {
    switch (rng() % 9) {
      // Braced initialisers are evaluated left to right, so the calls to f() take their numbers
      // from rng in a fixed order.
      case 0: ops.push_back(mk(OpKind::Concat, core::Matrix{f(), f(), f(), f(), f(), f()})); break;
      case 1: ops.push_back(mk(OpKind::MoveTo, std::array<float, 2>{f(), f()})); break;
      case 2: ops.push_back(mk(OpKind::SetFillRGB, std::array<float, 3>{f(), f(), f()})); break;
      case 3: ops.push_back(mk(OpKind::SetFont, op::Font{core::Name("F" + std::to_string(rng() % 9)), f()})); break;
      case 4: {
        // Zero to five bytes of any value, so empty strings, delimiters, backslashes and non-ASCII
        // bytes can all turn up.
        core::ByteVec s(rng() % 6);
        for (auto& c : s) c = static_cast<uint8_t>(rng());
        ops.push_back(mk(OpKind::ShowText, s));
        break;
      }
      // Runs from 0 to 4, past the three cap styles PDF defines, since the writer and reader are
      // expected to carry the integer through unchanged.
      case 5: ops.push_back(mk(OpKind::SetLineCap, static_cast<int32_t>(rng() % 5))); break;
      case 6: ops.push_back(mk(OpKind::SetDash, op::Dash{{f(), f()}, f()})); break;
      case 7:
        ops.push_back(mk(OpKind::ShowTextAdjusted, std::vector<core::TextItem>{{core::ByteVec{'a', 'b'}}, {f()}}));
        break;
      default: ops.push_back(mk(OpKind::Fill)); break;
    }
  }
  auto bytes = serialize_ops(ops);
  auto back = core::parse_content(bytes);
  ASSERT_TRUE(back);
  // Must stop the test on a mismatch, because the loop below indexes both lists with the same i.
  ASSERT_EQ(back->size(), ops.size());
  // Payloads are compared only through their written bytes. The kinds are then checked against the
  // original operations, which ties the result to the input as well.
  EXPECT_EQ(serialize_ops(*back), bytes);
  for (size_t i = 0; i < ops.size(); ++i) {
    EXPECT_EQ((*back)[i].kind, ops[i].kind) << i;
  }
}

}  // namespace
}  // namespace quorvel::write
