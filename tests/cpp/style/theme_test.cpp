/*
 * Checks the theme code against a table written by hand and against small style sheets.
 * expected_default builds the table the built-in theme has to equal, and parsed turns a sheet into
 * a theme, recording a failure if the sheet is refused. The tests compare whole themes or single
 * properties: user sheets laid over the built-in one, the position and text reported for a bad
 * value, and rules applied directly from structures without CSS text.
 */
#include "style/theme.h"

#include <gtest/gtest.h>

using namespace quorvel::style;

namespace {

Color rgb8(int r, int g, int b) { return Color::rgb(r / 255.0f, g / 255.0f, b / 255.0f); }
FontSize em(float v) { return {FontSize::Unit::Em, v}; }
FontSize pt(float v) { return {FontSize::Unit::Pt, v}; }

// The built-in theme written out property by property.
Theme expected_default() {
  // Properties not assigned below keep the state of a fresh Theme, so a value set by the built-in
  // sheet but absent here makes the comparison fail.
  Theme t;
  auto& body = t[Element::Body];
  body.family = Family::Helvetica;
  body.font_size = pt(11);
  body.line_height = 1.4f;
  body.color = rgb8(0, 0, 0);
  body.margin = {72, 72, 72, 72};
  body.align = Align::Left;
  struct Heading {
    Element e;
    float size, top, bottom;
  };
  for (auto h : {Heading{Element::H1, 2, 18, 9}, Heading{Element::H2, 1.6f, 14, 7}, Heading{Element::H3, 1.3f, 12, 6},
                 Heading{Element::H4, 1.15f, 11, 6}, Heading{Element::H5, 1, 11, 6}, Heading{Element::H6, 0.9f, 11, 6}}) {
    // The size stays in em and is not resolved against the body: H1 has to hold 2em, not 22pt.
    t[h.e].font_size = em(h.size);
    t[h.e].bold = true;
    t[h.e].margin.top = h.top;
    t[h.e].margin.bottom = h.bottom;
  }
  t[Element::P].margin.bottom = 8;
  t[Element::Code].family = Family::Courier;
  t[Element::Code].background = rgb8(240, 240, 240);
  auto& pre = t[Element::Pre];
  pre.family = Family::Courier;
  pre.font_size = em(0.9f);
  pre.background = rgb8(240, 240, 240);
  pre.margin.top = 8;
  pre.margin.bottom = 8;
  pre.padding = {8, 8, 8, 8};
  auto& quote = t[Element::Blockquote];
  quote.margin.left = 24;
  quote.margin.top = 8;
  quote.margin.bottom = 8;
  quote.color = rgb8(85, 85, 85);
  quote.italic = true;
  for (Element e : {Element::Ul, Element::Ol}) {
    t[e].margin.top = 4;
    t[e].margin.bottom = 8;
  }
  t[Element::Li].margin.bottom = 2;
  t[Element::Table].margin.top = 8;
  t[Element::Table].margin.bottom = 8;
  t[Element::Th].bold = true;
  t[Element::Th].background = rgb8(232, 232, 232);
  t[Element::Th].padding = {4, 4, 4, 4};
  t[Element::Td].padding = {4, 4, 4, 4};
  t[Element::A].color = rgb8(6, 69, 173);
  t[Element::A].decoration = Decoration::Underline;
  t[Element::Del].decoration = Decoration::LineThrough;
  t[Element::Hr].margin.top = 12;
  t[Element::Hr].margin.bottom = 12;
  t[Element::Hr].color = rgb8(153, 153, 153);
  return t;
}

Theme parsed(const std::string& css) {
  auto t = Theme::parse(css);
  EXPECT_TRUE(t) << css << ": " << (t ? "" : t.error().message);
  // The failure is already recorded above; the empty Theme lets the calling test go on without
  // reading a missing result.
  return t ? *t : Theme{};
}

}  // namespace

TEST(Theme, DefaultEqualsItsTable) {
  Theme want = expected_default();
  Theme got = Theme::default_theme();
  // Comparing element by element lets a failure name the selector that differs.
  for (size_t i = 0; i < kElementCount; ++i) {
    EXPECT_TRUE(got.styles[i] == want.styles[i]) << selector_name(static_cast<Element>(i));
  }
  EXPECT_EQ(std::count(kDefaultThemeCss.begin(), kDefaultThemeCss.end(), '\n'), 20);
}

TEST(Theme, UserSheetsApplyOverTheBuiltIn) {
  Theme base = Theme::default_theme();
  EXPECT_TRUE(parsed("") == base);
  EXPECT_TRUE(parsed("/* nothing */") == base);

  Theme h1 = parsed("h1 { color: red }");
  Theme want = base;
  want[Element::H1].color = rgb8(255, 0, 0);
  EXPECT_TRUE(h1 == want);

  Theme p = parsed("p { margin: 0 }");
  // The shorthand sets four edges, although the built-in theme gives P a bottom margin alone.
  EXPECT_EQ(p[Element::P].margin, (Edges{0, 0, 0, 0}));

  Theme later = parsed("h2 { font-size: 3em; color: blue } h2 { font-size: 4pt }");
  // The second h2 rule replaces the size alone; the colour from the first rule survives.
  EXPECT_EQ(later[Element::H2].font_size, pt(4));
  EXPECT_TRUE(later[Element::H2].color.has_value());
  EXPECT_TRUE(parsed("h1, h1 { color: red }") == h1);

  Theme both = parsed("code, pre { font-family: times }");
  EXPECT_EQ(both[Element::Code].family, Family::Times);
  EXPECT_EQ(both[Element::Pre].family, Family::Times);
  EXPECT_EQ(both[Element::Pre].padding, base[Element::Pre].padding);

  // Margins are four properties: one edge leaves the other three.
  Theme edge = parsed("blockquote { margin-top: 1pt }");
  // The order is top, right, bottom, left: top changes from 8 to 1, right stays unset, and 8 and
  // 24 come from the built-in theme.
  EXPECT_EQ(edge[Element::Blockquote].margin, (Edges{1, {}, 8, 24}));
}

TEST(Theme, AnErrorAnywhereGivesNoTheme) {
  auto t = Theme::parse("h1 { color: red }\np { color: nope }");
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().line, 2u);
  // Columns count from 1, and the error points at the value: in "p { color: nope }" the n is the
  // twelfth character.
  EXPECT_EQ(t.error().column, 12u);
  EXPECT_EQ(t.error().message, "unknown color name nope");
  EXPECT_EQ(t.error().debug(), "StyleError { line: 2, column: 12, message: \"unknown color name nope\" }");
}

TEST(Theme, RulesApplyInOrderToEveryElementNamed) {
  std::vector<Rule> rules(2);
  rules[0].elements = {Element::Li, Element::Td};
  rules[0].declarations.bold = true;
  rules[0].declarations.margin.top = 3;
  rules[1].elements = {Element::Td};
  rules[1].declarations.bold = false;
  Theme t = Theme::from_rules(Theme{}, rules);
  EXPECT_EQ(t[Element::Li].bold, true);
  // Td is named by both rules: the second turns bold off, while the top margin of 3 from the first
  // remains because the second leaves it unset.
  EXPECT_EQ(t[Element::Td].bold, false);
  EXPECT_EQ(t[Element::Td].margin.top, 3.0f);
  EXPECT_FALSE(t[Element::Body].bold);
}
