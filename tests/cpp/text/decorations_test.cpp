// Decorations: underline and strike-through from rulings, highlights from
// bands, and the markup annotations of a page.

#include <gtest/gtest.h>

#include "core/mem_source.h"
#include "font_test_util.h"
#include "text/decorations/drawn.h"
#include "text/decorations/markups.h"

namespace quorvel::text::decorations {
namespace {

using core::Object;
using test::arr;
using test::dict;
using test::nm;

// A horizontal span of size 10 on baseline y, from x0 to x1.
TextSpan span(float x0, float x1, float y = 100, float size = 10, float descent = -2) {
  TextSpan s;
  s.text = "w";
  s.x = x0;
  s.y = y;
  s.size = size;
  s.descent = descent;
  s.ascent = 8;
  // The top is fixed at 8 above the baseline whatever the size, so a default span on baseline 100
  // covers y 98 to 108.
  s.bbox = {x0, y + descent, x1, y + 8};
  s.color = Rgb{0, 0, 0};
  return s;
}

Ruling line(float x0, float x1, float y) { return {x0, y, x1, y, 1}; }

TEST(MarkDrawn, UnderlineAndStrikeWindows) {
  struct Case {
    // Offset of the ruling from the baseline, positive upwards.
    float d;
    float descent;
    bool underline, strike;
  } cases[] = {
      {0, -2, true, false},  {-2.5f, -2, true, false}, {1.0f, -2, false, false}, {3, -2, false, true},
      {6.5f, -2, false, false}, {-4.5f, -4, true, false}, {-4.5f, -2, false, false}, {0.5f, -2, true, false},
      {1.5f, -2, false, true},  {6, -2, false, true},
  };
  // At size 10 and descent -2, the tested offsets from -2.5 to 0.5 underline and those from 1.5 to
  // 6 strike through. 1.0 falls in the gap between the two and 6.5 lies above both. An offset of
  // -4.5 is too low for descent -2 but is accepted when the descent reaches -4.
  for (const Case& c : cases) {
    std::vector<TextSpan> s{span(100, 140, 100, 10, c.descent)};
    mark_drawn(s, {line(100, 140, 100 + c.d)}, {});
    EXPECT_EQ(s[0].underline, c.underline) << c.d << " " << c.descent;
    EXPECT_EQ(s[0].strikethrough, c.strike) << c.d << " " << c.descent;
  }
}

TEST(MarkDrawn, RunsAndCoverage) {
  // The gaps of 5 and 6 are below the font size of 10, so the three words form one run from 100 to
  // 215.
  auto words = [] { return std::vector<TextSpan>{span(100, 140), span(145, 180), span(186, 215)}; };
  auto s = words();
  // The ruling passes the end of the run by 5, which is within the font size.
  mark_drawn(s, {line(100, 220, 99)}, {});
  EXPECT_TRUE(s[0].underline && s[1].underline && s[2].underline);
  s = words();
  mark_drawn(s, {line(100, 230, 99)}, {});  // sticks out beyond the run by more than the size
  // An overhang of 15 against a size of 10 rejects the ruling for the whole run, although it
  // covers all three words.
  EXPECT_FALSE(s[0].underline || s[1].underline || s[2].underline);
  s = words();
  mark_drawn(s, {line(100, 160, 99)}, {});  // the second word half covered: skipped
  // The ruling covers the first word fully but just 15 of the second word's 35 units. Coverage is
  // judged word by word, so the first keeps its underline.
  EXPECT_TRUE(s[0].underline);
  EXPECT_FALSE(s[1].underline);
  // Two runs separated by more than the font size.
  std::vector<TextSpan> two{span(100, 140), span(200, 240)};
  // A gap of 60 makes each word a run of its own, and the ruling fits the second exactly.
  mark_drawn(two, {line(200, 240, 99)}, {});
  EXPECT_FALSE(two[0].underline);
  EXPECT_TRUE(two[1].underline);
  two = {span(100, 140), span(200, 240)};
  mark_drawn(two, {line(100, 240, 99)}, {});
  // Measured against either run, the ruling sticks out by 100 units, so it marks neither.
  EXPECT_FALSE(two[0].underline || two[1].underline);
  // Vertical spans, size 0, zero width and vertical rulings never count.
  std::vector<TextSpan> odd{span(100, 140), span(100, 140, 100, 0), span(100, 100)};
  odd[0].vertical = true;
  // The horizontal ruling would underline an ordinary span from 100 to 140, so what excludes these
  // is their own direction, size or width. The second ruling stands upright at x 120 and crosses
  // the baseline.
  mark_drawn(odd, {line(100, 140, 99), Ruling{120, 90, 120, 110, 1}}, {});
  for (auto& t : odd) EXPECT_FALSE(t.underline);
  // Invisible spans are decorated like any other.
  std::vector<TextSpan> inv{span(100, 140)};
  inv[0].invisible = true;
  mark_drawn(inv, {line(100, 140, 99)}, {});
  EXPECT_TRUE(inv[0].underline);
}

// A value of 0 for before places the band ahead of the first span in paint order; 1 places it
// after that span, as the first rejected case below relies on.
Band band(float x0, float y0, float x1, float y1, Rgb color, uint64_t before = 0) {
  return {x0, y0, x1, y1, before, color};
}

TEST(MarkDrawn, Highlights) {
  const Rgb yellow{1, 1, 0};
  auto one = [] { return std::vector<TextSpan>{span(100, 140)}; };
  auto s = one();
  // The band surrounds the text box, x 100 to 140 and y 98 to 108, with 2 units to spare at the
  // sides and 1 above and below.
  mark_drawn(s, {}, {band(98, 97, 142, 109, yellow)});
  EXPECT_TRUE(s[0].highlight);
  EXPECT_EQ(s[0].highlight_color, yellow);
  // Cases that start from the accepted setup and break the condition named in what. The tall band
  // measures 29 against a text box of 10, and the wide one 250 against 40.
  struct Case {
    const char* what;
    Band b;
    bool no_color = false;
    Rgb text = {0, 0, 0};
  } none[] = {
      {"painted after the text", band(98, 97, 142, 109, yellow, 1)},
      {"white", band(98, 97, 142, 109, {1, 1, 1})},
      {"grey", band(98, 97, 142, 109, {0.5f, 0.5f, 0.5f})},
      {"darker than the text", band(98, 97, 142, 109, {0.2f, 0.0f, 0.0f}), false, {0.5f, 0.5f, 0.5f}},
      {"more than twice as tall", band(98, 80, 142, 109, yellow)},
      {"much wider than the text", band(50, 97, 300, 109, yellow)},
      {"text without a colour", band(98, 97, 142, 109, yellow), true},
  };
  for (const Case& c : none) {
    s = one();
    s[0].color = c.text;
    // The colour is removed after c.text was assigned; in the opposite order the span would get
    // its colour back.
    if (c.no_color) s[0].color.reset();
    mark_drawn(s, {}, {c.b});
    EXPECT_FALSE(s[0].highlight) << c.what;
  }
  // Stacked bands of one colour and column: one region, both lines or none.
  std::vector<TextSpan> lines{span(100, 200, 100), span(100, 190, 88)};
  mark_drawn(lines, {}, {band(100, 97, 200, 109, yellow), band(100, 85, 200, 97, yellow)});
  // The bands join into a region 100 units wide. The second line fills 90 of them here, which is
  // enough for both lines to be marked.
  EXPECT_TRUE(lines[0].highlight && lines[1].highlight);
  lines = {span(100, 200, 100), span(100, 120, 88)};
  mark_drawn(lines, {}, {band(100, 97, 200, 109, yellow), band(100, 85, 200, 97, yellow)});
  // Now the second line fills 20 of the 100 units, and that costs the first line its highlight
  // too, although it spans the full width.
  EXPECT_FALSE(lines[0].highlight || lines[1].highlight);
  // The first band to reach a span gives its colour.
  s = one();
  // A highlight set beforehand stands in for an earlier band; the yellow one must not overwrite
  // its green.
  s[0].highlight = true;
  s[0].highlight_color = Rgb{0, 1, 0};
  mark_drawn(s, {}, {band(98, 97, 142, 109, yellow)});
  EXPECT_EQ(s[0].highlight_color, (Rgb{0, 1, 0}));
}

TEST(Markups, ReadAndApply) {
  test::MemSource src;
  // Object 20 holds the right name, yet the annotation that reaches it by reference is not among
  // the five kept: its Subtype is not resolved.
  src.put(20, nm("Highlight"));
  auto annot = [](std::initializer_list<std::pair<std::string_view, Object>> entries) { return Object(dict(entries)); };
  core::PageRec page;
  page.dict = dict({{"Annots", arr({
                                   annot({{"Subtype", nm("Highlight")}, {"Rect", arr({100, 200, 50, 150})}, {"C", arr({1, 1, 0})}}),
                                   annot({{"Subtype", test::str("Highlight")}, {"Rect", arr({0, 0, 1, 1})}}),
                                   annot({{"Subtype", test::ref(20)}, {"Rect", arr({0, 0, 1, 1})}}),
                                   annot({{"Subtype", nm("Squiggle")}, {"Rect", arr({0, 0, 1, 1})}}),
                                   annot({{"Subtype", nm("Underline")}, {"F", 2}, {"Rect", arr({0, 0, 1, 1})}}),
                                   annot({{"Subtype", nm("Underline")}, {"F", 32}, {"Rect", arr({0, 0, 1, 1})}}),
                                   annot({{"Subtype", nm("Squiggly")}, {"F", 4}, {"Rect", arr({0, 0, 1, 1})}}),
                                   annot({{"Subtype", nm("StrikeOut")}, {"F", 2.0}, {"QuadPoints", arr({0, 0, 10, 0, 0, 5, 10, 5,
                                                                                                         20, 0, 30, 0, 20, 5, 30, 5, 1})}}),
                                   annot({{"Subtype", nm("StrikeOut")}, {"QuadPoints", arr({0, 0, 10, 0, 0, 5})}, {"Rect", arr({1, 2, 3, 4})}}),
                                   annot({{"Subtype", nm("StrikeOut")}, {"QuadPoints", arr({0, 0, 10, 0, 0, 5, 10, nm("x")})}}),
                                   annot({{"Subtype", nm("Highlight")}, {"Rect", arr({1, 2, 3, 4, 5})}}),
                                   annot({{"Subtype", nm("Highlight")}, {"Rect", arr({1, 2, 3, 4})}, {"C", arr({1, 1})}}),
                               })}});
  auto m = markup_annotations(src, page, nullptr);
  // Integer flags of 2 (hidden) and 32 (no view) drop an annotation. The flag 4 (print) does not,
  // nor does 2.0, since a real number is not taken as flags.
  ASSERT_EQ(m.size(), 5u);
  EXPECT_EQ(m[0].kind, MarkupKind::Highlight);
  // Rect may list its corners in either order; {100, 200, 50, 150} is sorted into lower left and
  // upper right.
  EXPECT_EQ(m[0].rects, (std::vector<core::Rect>{{50, 150, 100, 200}}));
  EXPECT_EQ(m[0].color, (Rgb{1, 1, 0}));
  EXPECT_EQ(m[1].kind, MarkupKind::Underline);  // Squiggly
  EXPECT_EQ(m[2].kind, MarkupKind::StrikeOut);
  // Eight numbers make one quad, so the 17 given here yield two rectangles and the last number is
  // ignored.
  EXPECT_EQ(m[2].rects.size(), 2u);
  EXPECT_EQ(m[3].rects, (std::vector<core::Rect>{{1, 2, 3, 4}}));  // 7 quad numbers: the Rect
  // A mark without a colour is still kept, with its rectangles and an empty colour.
  EXPECT_FALSE(m[4].color);
  EXPECT_EQ(m[4].rects, (std::vector<core::Rect>{{1, 2, 3, 4}}));

  // Coverage: box (100, 100)-(150, 112).
  auto cover = [](core::Rect r) {
    // A fresh span for each call, so that an earlier highlight cannot affect the next result.
    std::vector<TextSpan> s{span(100, 150, 102, 10, -2)};
    apply_markups(s, {Markup{MarkupKind::Highlight, {r}, Rgb{1, 0, 0}}});
    return s[0].highlight;
  };
  // This rectangle covers 31 of the 50 units of width. Raising its bottom edge from 105 to 107 is
  // enough to lose the highlight, and so is covering 29 units of width at full height.
  EXPECT_TRUE(cover({100, 105, 131, 120}));
  EXPECT_FALSE(cover({100, 107, 131, 120}));
  EXPECT_FALSE(cover({100, 100, 129, 112}));
  // The first highlight sets the colour; vertical spans are never marked.
  std::vector<TextSpan> s{span(100, 150, 102, 10, -2), span(100, 150, 102, 10, -2)};
  s[1].vertical = true;
  apply_markups(s, {Markup{MarkupKind::Highlight, {{100, 100, 150, 112}}, Rgb{1, 0, 0}},
                    Markup{MarkupKind::Highlight, {{100, 100, 150, 112}}, Rgb{0, 0, 1}},
                    Markup{MarkupKind::Underline, {{100, 100, 150, 112}}, std::nullopt}});
  // Red comes first in the list, so the blue mark that follows changes nothing. The underline is a
  // separate property and is still applied.
  EXPECT_EQ(s[0].highlight_color, (Rgb{1, 0, 0}));
  EXPECT_TRUE(s[0].underline);
  EXPECT_FALSE(s[1].highlight);
  // A page record with no dictionary entries has no Annots, which gives an empty list rather than
  // an error.
  core::PageRec none;
  EXPECT_TRUE(markup_annotations(src, none, nullptr).empty());
}

}  // namespace
}  // namespace quorvel::text::decorations
