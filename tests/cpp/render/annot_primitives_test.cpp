/*
 * Checks the drawing text generated for annotations, from single numbers up to whole form streams.
 * Readers turn dictionary entries into colours, borders, leaders and endings; Paint combines these
 * with geometry into operators and a bounding box; synthesized covers the path from an annotation
 * dictionary to a form. Expected outputs are mostly exact strings, so a change in number format,
 * operator order or line breaks shows up here. Unusable or overflowing geometry is expected to
 * give no appearance.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

#include "core/mem_source.h"
#include "core/parser.h"
#include "render/annot/number_text.h"
#include "render/annot/primitives.h"
#include "render/annot/synthesized.h"

using namespace quorvel;
using namespace quorvel::render::annot;

namespace {

// Throws on text that is not a dictionary, so a mistyped case fails with its text shown instead of
// dereferencing null. The dictionary is returned by value because the parsed object ends with this
// function.
core::Dict parse_dict(const std::string& text) {
  core::Parser parser(core::as_bytes(text));
  auto o = parser.parse_object(core::NoResolve::instance());
  if (!o || !o->as_dict()) throw std::runtime_error("not a dictionary: " + text);
  return *o->as_dict();
}

std::string content_of(const core::Stream& s) { return std::string(s.data.as_chars()); }

}  // namespace

TEST(AnnotText, NumberTexts) {
  const std::pair<float, const char*> cases[] = {
      {1.0f, "1"},         {0.5f, "0.5"},        {-3.25f, "-3.25"},   {1e-7f, "0.0000001"}, {-0.0f, "-0"},
      {0.0f, "0"},         {100.0f, "100"},      {1234.5f, "1234.5"}, {0.1f, "0.1"},         {1e10f, "10000000000"},
      {FLT_MAX, "340282350000000000000000000000000000000"},
      {FLT_TRUE_MIN, "0.000000000000000000000000000000000000000000001"},
      {0.5522848f, "0.5522848"},
  };
  // The texts are the shortest digits that read back as the same float, written without an
  // exponent, which PDF numbers do not allow. FLT_MAX thus becomes 34028235 padded with zeros, and
  // the smallest denormal a single 1 in the 45th decimal place. Negative zero keeps its sign.
  for (const auto& [v, want] : cases) EXPECT_EQ(number_text(v), want) << v;
  std::string out;
  // Infinity and NaN have no PDF notation; a refusal must leave the string as it was.
  EXPECT_FALSE(append_number(out, INFINITY));
  EXPECT_FALSE(append_number(out, NAN));
  EXPECT_TRUE(out.empty());
  // Two x values and a shared y make a horizontal stroke.
  EXPECT_EQ(rule(1, 2, 10.5f), "1 10.5 m 2 10.5 l S\n");
  EXPECT_EQ(nums({1, -0.5f, 2}), "1 -0.5 2");
}

TEST(AnnotText, Readers) {
  test::MemSource src;
  // The number of components picks the operator: 1 grey, 3 RGB, 4 CMYK, with capitals for
  // stroking. Values are clamped to 0..1, so 1.5 -1 0.25 0 becomes 1 0 0.25 0. Two components, a
  // name among the numbers, a plain number or a missing key give no colour.
  const core::Dict d = parse_dict("<< /A [1 0 0] /B [1 0] /C [1.5 -1 0.25 0] /D [0.5] /E [1 0 /x] /F 5 >>");
  EXPECT_EQ(colour_op(src, d, "A", true), "1 0 0 RG");
  EXPECT_EQ(colour_op(src, d, "A", false), "1 0 0 rg");
  EXPECT_FALSE(colour_op(src, d, "B", true));
  EXPECT_EQ(colour_op(src, d, "C", true), "1 0 0.25 0 K");
  EXPECT_EQ(colour_op(src, d, "D", false), "0.5 g");
  EXPECT_FALSE(colour_op(src, d, "E", true));
  EXPECT_FALSE(colour_op(src, d, "F", true));
  EXPECT_FALSE(colour_op(src, d, "Z", true));
  struct BorderCase {
    const char* dict;
    std::vector<float> dash;
    float width;
    std::uint8_t style;
    // Records that /BS or /Border was present, even one too short to supply a width. A link border
    // is not drawn without it.
    bool explicit_;
  };
  const BorderCase borders[] = {
      {"<< /BS << /S /D >> >>", {3}, 1, Border::Dashed, true},
      {"<< /BS << /S /D /D [4 2] /W -2 >> >>", {4, 2}, 0, Border::Dashed, true},
      {"<< /BS << /S /S >> >>", {}, 1, Border::Solid, true},
      {"<< /BS << /S /Dashed >> >>", {}, 1, Border::Solid, true},
      {"<< /BS << /S /U /W 3 >> >>", {}, 3, Border::Underline, true},
      {"<< /Border [0 0 2 [4 2]] >>", {4, 2}, 2, Border::Dashed, true},
      {"<< /Border [0 0 2 []] >>", {}, 2, Border::Solid, true},
      {"<< /Border [0 0 1 [0 0]] >>", {}, 1, Border::Solid, true},
      {"<< /Border [0 0 2] >>", {}, 2, Border::Solid, true},
      {"<< /Border [0 0] >>", {}, 1, Border::Solid, true},
      {"<< /Border [0 0 -4] >>", {}, 0, Border::Solid, true},
      {"<< >>", {}, 1, Border::Solid, false},
  };
  // The width defaults to 1, and a negative one becomes 0. A /BS dash style without /D falls back
  // to 3, an unknown style name to solid. In /Border the third entry is the width and the fourth
  // the dash, where an empty list or one of zeros means solid.
  for (const BorderCase& c : borders) {
    const Border b = Border::read(src, parse_dict(c.dict));
    EXPECT_EQ(b.dash, c.dash) << c.dict;
    EXPECT_EQ(b.width, c.width) << c.dict;
    EXPECT_EQ(b.style, c.style) << c.dict;
    EXPECT_EQ(b.explicit_, c.explicit_) << c.dict;
  }
  // The leader length keeps its sign, which selects the side of the line, while a negative
  // extension becomes 0.
  const Leader l = Leader::read(src, parse_dict("<< /LL -10 /LLE -3 /LLO 2 >>"));
  EXPECT_EQ(l.length, -10.0f);
  EXPECT_EQ(l.extension, 0.0f);
  EXPECT_EQ(l.offset, 2.0f);
  EXPECT_EQ(ending_pair(src, parse_dict("<< /LE [/OpenArrow /None] >>")), (Endings{Ending::OpenArrow, Ending::None}));
  // Endings are matched by case and must be names, not strings; an unknown or absent one counts as
  // None.
  EXPECT_EQ(ending_pair(src, parse_dict("<< /LE [/openarrow (Circle)] >>")), (Endings{Ending::None, Ending::None}));
  EXPECT_EQ(ending_pair(src, parse_dict("<< /LE [/RClosedArrow] >>")), (Endings{Ending::RClosedArrow, Ending::None}));
  EXPECT_EQ(dash_array(src, core::Object::name("x")), std::vector<float>{});
  // One element that is no number rejects the whole list, whereas dash_array answers a non-array
  // with an empty dash.
  EXPECT_EQ(number_list(src, test::arr({core::Object(1), core::Object(2.5)})), (std::vector<float>{1, 2.5f}));
  EXPECT_FALSE(number_list(src, test::arr({core::Object(1), test::nm("x")})));
}

TEST(AnnotText, DrawingGoldenTexts) {
  test::MemSource src;
  Paint red;
  red.stroke_colour = "1 0 0 RG";
  {
    auto d = red.line({0, 0}, {100, 0}, {Ending::OpenArrow, Ending::None}, Leader{});
    ASSERT_TRUE(d);
    // At width 1 the arrow reaches 6 along the line and 3 to each side of it.
    EXPECT_EQ(d->text, "q\n1 0 0 RG\n1 w\n0 0 m 100 0 l S\n6 -3 m\n0 0 l\n6 3 l\nS\nQ\n");
    // The drawn points span 0 to 100 by -3 to 3; a margin of 7 on each side gives this box.
    EXPECT_EQ(d->box, (core::Rect{-7, -10, 107, 10}));
  }
  {
    // A line of length 3 with width 2: the ending is as long as the line.
    Paint p = red;
    p.border.width = 2;
    auto d = p.line({0, 0}, {3, 0}, {Ending::Butt, Ending::None}, Leader{});
    ASSERT_TRUE(d);
    // Half of the length 3 lies on each side of the line, hence 1.5.
    EXPECT_NE(d->text.find("0 -1.5 m\n0 1.5 l\nS\n"), std::string::npos) << d->text;
  }
  {
    auto d = red.ink({{5, 5}});
    ASSERT_TRUE(d);
    // A single point is drawn as a line to itself. The round caps set by "1 J" turn that into a
    // dot, where butt caps would paint nothing.
    EXPECT_EQ(d->text, "q\n1 0 0 RG\n1 w\n1 J 1 j\n5 5 m\n5 5 l\nS\nQ\n");
    EXPECT_EQ(d->box, (core::Rect{4, 4, 6, 6}));
  }
  {
    // The corners come as upper left, upper right, lower left, lower right. The strikeout runs
    // halfway between 10 and 20.
    const std::vector<float> quad = {0, 20, 10, 20, 0, 10, 10, 10};
    EXPECT_EQ(red.markup("Underline", quad, std::nullopt)->text, "q\n1 0 0 RG\n1 w\n0 10.5 m 10 10.5 l S\nQ\n");
    EXPECT_EQ(red.markup("StrikeOut", quad, std::nullopt)->text, "q\n1 0 0 RG\n1 w\n0 15 m 10 15 l S\nQ\n");
    // A highlight is filled with the colour passed in; without one there is no drawing, even
    // though a stroke colour is set. "/GS gs" comes first so that the graphics state applies to
    // the fill.
    EXPECT_EQ(red.markup("Highlight", quad, std::string("1 0 0 rg"))->text, "q\n/GS gs\n1 0 0 rg\n1 w\n0 10 10 10 re f\nQ\n");
    EXPECT_EQ(red.markup("Squiggly", {0, 4, 4, 4, 0, 0, 4, 0}, std::nullopt)->text,
              "q\n1 0 0 RG\n1 w\n0 1 m\n1 0 l\n2 1 l\n3 0 l\n4 1 l\nS\nQ\n");
    EXPECT_FALSE(red.markup("Highlight", quad, std::nullopt));
    // A quad takes eight numbers, so three yield nothing.
    EXPECT_FALSE(red.markup("Underline", {0, 1, 2}, std::nullopt));
  }
  {
    Paint p = red;
    p.opacity = 0.5f;
    // The path is inset by half the line width to keep the stroke inside the box: 10 becomes 10.5
    // and the width of 100 becomes 99.
    EXPECT_EQ(p.outline({10, 10, 110, 60}, false), "q\n/GS gs\n1 0 0 RG\n1 w\n10.5 10.5 99 49 re\nS\nQ\n");
    const core::Stream s = form({10, 10, 110, 60}, 0.5f, std::nullopt, "x");
    const core::Dict* res = s.dict.get("Resources")->as_dict();
    const core::Dict* gs = res->get("ExtGState")->as_dict()->get("GS")->as_dict();
    // Opacity has to reach both stroking (CA) and filling (ca).
    EXPECT_EQ(gs->get("CA")->as_real(), 0.5);
    EXPECT_EQ(gs->get("ca")->as_real(), 0.5);
    EXPECT_FALSE(gs->get("BM"));
    // With neither opacity nor blend mode there is no graphics state to refer to, so no resources
    // are written.
    EXPECT_FALSE(form({0, 0, 1, 1}, std::nullopt, std::nullopt, "x").dict.get("Resources"));
  }
  {
    // A 4-high link rectangle: a border wider than half the shorter side is drawn 1 wide.
    Paint p = red;
    p.border.width = 3;
    p.border.explicit_ = true;
    EXPECT_EQ(p.link_border({0, 0, 20, 4}), "q\n1 0 0 RG\n1 w\n0.5 0.5 19 3 re\nS\nQ\n");
    // An underline border strokes the lower edge alone, half the line width above it.
    p.border.style = Border::Underline;
    p.border.width = 1;
    EXPECT_EQ(p.link_border({0, 0, 20, 4}), "q\n1 0 0 RG\n1 w\n0.5 0.5 m 19.5 0.5 l S\nQ\n");
    p.border.explicit_ = false;
    EXPECT_FALSE(p.link_border({0, 0, 20, 4}));
  }
  {
    Paint fill;
    fill.fill_colour = "0 0 1 rg";
    // The closing operator depends on the colours set: a fill alone ends in "f".
    EXPECT_EQ(fill.polyline({0, 0, 10, 0, 5, 5}, true, {})->text, "q\n0 0 1 rg\n0 0 m\n10 0 l\n5 5 l\nf\nQ\n");
    EXPECT_FALSE(fill.polyline({0, 0, 10, 0}, false, {}));  // an open polyline ignores the fill
    EXPECT_FALSE(red.polyline({0, 0}, false, {}));
    Paint none;
    EXPECT_FALSE(none.polyline({0, 0, 1, 1, 2, 0}, true, {}));
    EXPECT_FALSE(red.outline({0, 0, 1, 1}, false));  // the inset leaves nothing
    // Without a stroke there is no inset, so the ellipse has radius 1 around 1,1. Each quarter is
    // a Bezier curve whose control points lie 0.5522848 from the axis ends, which gives the
    // coordinates 1.5522847 and 0.44771522.
    EXPECT_EQ(fill.outline({0, 0, 2, 2}, true),
              "q\n0 0 1 rg\n2 1 m\n2 1.5522847 1.5522847 2 1 2 c\n0.44771522 2 0 1.5522847 0 1 c\n"
              "0 0.44771522 0.44771522 0 1 0 c\n1.5522847 0 2 0.44771522 2 1 c\nh\nf\nQ\n");
  }
}

TEST(AnnotText, SquigglesAndOverflowEnd) {
  Paint red;
  red.stroke_colour = "1 0 0 RG";
  // A step far below the float spacing at x: the walk ends at once.
  auto far = red.markup("Squiggly", {1e30f, 4, 1e30f + 1e25f, 4, 1e30f, 0, 1e30f + 1e25f, 0}, std::nullopt);
  ASSERT_TRUE(far);
  EXPECT_LT(far->text.size(), 200u);
  // Ten million units wide: a bounded number of segments.
  auto wide = red.markup("Squiggly", {0, 4, 1e7f, 4, 0, 0, 1e7f, 0}, std::nullopt);
  ASSERT_TRUE(wide);
  // Each segment takes a line of its own; the 10 spare ones cover the state and paint operators
  // around them.
  EXPECT_LE(std::count(wide->text.begin(), wide->text.end(), '\n'), static_cast<long>(kMaxSquiggleSegments + 10));
  // Points that overflow give no appearance rather than a text with "inf".
  Leader leader;
  leader.length = 3e38f;
  // The inputs are finite, as 3e38 is below FLT_MAX, so checking them alone would not catch this
  // case.
  EXPECT_FALSE(red.line({0, 0}, {0, 3e38f}, {}, leader));
  test::MemSource src;
  core::Dict line;
  line.insert(core::Name("Subtype"), test::nm("Line"));
  line.insert(core::Name("C"), test::arr({core::Object(1)}));
  // Both ends fit a float but lie 6e38 apart, beyond the FLT_MAX of about 3.4e38.
  line.insert(core::Name("L"), test::arr({core::Object(-3e38), core::Object(0.0), core::Object(3e38), core::Object(0.0)}));
  EXPECT_FALSE(synthesized(src, line));
}

TEST(AnnotText, Synthesized) {
  test::MemSource src;
  struct Case {
    const char* name;
    std::string dict;
    const char* content;  // none when no appearance is expected
    std::vector<float> bbox;
  };
  const Case cases[] = {
      {"a square inset by /RD", "<< /Subtype /Square /Rect [10 10 110 60] /RD [5 5 5 5] /BS << /W 2 >> /C [0 0 1] >>",
       "q\n0 0 1 RG\n2 w\n16 16 88 38 re\nS\nQ\n", {10, 10, 110, 60}},
      {"/RD leaving nothing draws the whole /Rect", "<< /Subtype /Square /Rect [0 0 100 20] /RD [60 0 60 0] /C [0] >>",
       "q\n0 G\n1 w\n0.5 0.5 99 19 re\nS\nQ\n", {0, 0, 100, 20}},
      {"a negative /RD counts as 0", "<< /Subtype /Square /Rect [0 0 10 10] /RD [-5 0 0 0] /C [0] >>",
       "q\n0 G\n1 w\n0.5 0.5 9 9 re\nS\nQ\n", {0, 0, 10, 10}},
      {"/CA 1.5 gives no opacity", "<< /Subtype /Square /Rect [0 0 10 10] /C [0] /CA 1.5 >>",
       "q\n0 G\n1 w\n0.5 0.5 9 9 re\nS\nQ\n", {0, 0, 10, 10}},
      {"a link with a border", "<< /Subtype /Link /Rect [0 10 20 0] /Border [0 0 2] /C [0 0 1] >>",
       "q\n0 0 1 RG\n2 w\n1 1 18 8 re\nS\nQ\n", {0, 0, 20, 10}},
      {"a link without /BS or /Border", "<< /Subtype /Link /Rect [0 0 20 10] /C [0 0 1] >>", nullptr, {}},
      {"a one-point ink stroke", "<< /Subtype /Ink /InkList [[5 5]] /C [1 0 0] >>",
       "q\n1 0 0 RG\n1 w\n1 J 1 j\n5 5 m\n5 5 l\nS\nQ\n", {4, 4, 6, 6}},
      {"ink with a bad stroke list", "<< /Subtype /Ink /InkList [[5 5] /x] /C [1 0 0] >>", nullptr, {}},
      {"a line keeps a negative /LL", "<< /Subtype /Line /L [0 0 10 0] /LL -2 /LLE -3 /C [0] >>",
       "q\n0 G\n1 w\n0 2 m 10 2 l S\n0 0 m 0 2 l S\n10 0 m 10 2 l S\nQ\n", {-7, -7, 17, 9}},
      {"an underline", "<< /Subtype /Underline /QuadPoints [0 20 10 20 0 10 10 10] /C [1 0 0] >>",
       "q\n1 0 0 RG\n1 w\n0 10.5 m 10 10.5 l S\nQ\n", {-1, 9, 11, 21}},
      {"a polygon", "<< /Subtype /Polygon /Vertices [0 0 10 0 5 5] /C [0] /IC [1] >>",
       "q\n0 G\n1 w\n1 g\n0 0 m\n10 0 l\n5 5 l\nb\nQ\n", {-1, -1, 11, 6}},
      {"free text is not generated", "<< /Subtype /FreeText /Rect [0 0 10 10] /C [0] >>", nullptr, {}},
      {"text is not generated", "<< /Subtype /Text /Rect [0 0 10 10] /C [0] >>", nullptr, {}},
      {"a subtype that is a string", "<< /Subtype (Square) /Rect [0 0 10 10] /C [0] >>", nullptr, {}},
      {"a square with three /Rect numbers", "<< /Subtype /Square /Rect [0 0 10] /C [0] >>", nullptr, {}},
  };
  // In the first case /RD turns 10..110 by 10..60 into 15..105 by 15..55, then half of width 2
  // comes off each side: 16 16 88 38. The form's box stays the full /Rect. In the line case /LL -2
  // lifts the line to y 2 and the leaders join it to its original ends. The polygon has both
  // colours and ends in "b", which closes, fills and strokes.
  for (const Case& c : cases) {
    auto s = synthesized(src, parse_dict(c.dict));
    if (!c.content) {
      EXPECT_FALSE(s) << c.name;
      continue;
    }
    // Stops the test on a missing form, since the lines below dereference it.
    ASSERT_TRUE(s) << c.name;
    EXPECT_EQ(content_of(*s), c.content) << c.name;
    std::vector<float> bbox;
    for (const core::Object& v : *s->dict.get("BBox")->as_array()) bbox.push_back(static_cast<float>(*v.as_real()));
    EXPECT_EQ(bbox, c.bbox) << c.name;
  }
  // Opacity and the highlight's blend mode reach the form's graphics state.
  auto half = synthesized(src, parse_dict("<< /Subtype /Square /Rect [0 0 10 10] /C [0] /CA 0.5 >>"));
  ASSERT_TRUE(half && half->dict.get("Resources"));
  auto highlight = synthesized(src, parse_dict("<< /Subtype /Highlight /QuadPoints [0 1 1 1 0 0 1 0] /C [1 1 0] >>"));
  ASSERT_TRUE(highlight);
  const core::Dict* gs = highlight->dict.get("Resources")->as_dict()->get("ExtGState")->as_dict()->get("GS")->as_dict();
  // This highlight has no /CA, so its resources exist for the blend mode; the underline with the
  // same quad has none.
  EXPECT_TRUE(gs->get("BM")->is_name("Multiply"));
  auto underline = synthesized(src, parse_dict("<< /Subtype /Underline /QuadPoints [0 1 1 1 0 0 1 0] /C [1 1 0] >>"));
  EXPECT_FALSE(underline->dict.get("Resources"));
}
