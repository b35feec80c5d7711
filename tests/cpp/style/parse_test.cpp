/*
 * Checks the style sheet parser from source text to typed values: rejected sheets must give an
 * exact message and position, accepted ones the expected elements and declarations. parse_sheet
 * returns either the rules or a single error, so one bad declaration rejects the whole sheet,
 * earlier valid rules included. Most success tests go through one_rule, which records a failed
 * parse and returns an empty rule so the remaining checks still run. Colors are compared through
 * expect_color as exact floats scaled from 0-255. The last test works on the tokenizer directly
 * and pins how tokens are spelled as text.
 */
#include "style/parse.h"

#include <gtest/gtest.h>

using namespace quorvel::style;

namespace {

// A sheet that must be rejected, with the error it must give. Line and column both count from 1.
struct ErrorCase {
  std::string css;
  uint32_t line, column;
  std::string message;
};

// Shared tail of the selector messages. It is a std::string so that a literal can be joined to it
// with +.
const std::string kSel = ": only element type selectors are supported";

// Parses a sheet that should hold exactly one rule. It uses non-fatal checks because gtest's fatal
// ASSERT macros work only in functions returning void; on failure the caller gets a default Rule
// and carries on.
Rule one_rule(const std::string& css) {
  auto r = parse_sheet(css);
  EXPECT_TRUE(r) << css << ": " << (r ? "" : r.error().message);
  // The first test keeps size() from being called on an error result.
  if (!r || r->size() != 1) {
    ADD_FAILURE() << css << ": expected one rule";
    return {};
  }
  return (*r)[0];
}

// Divides in float, as expect_color compares components with exact equality; a parser that rounded
// differently would fail here.
Color rgb255(int r, int g, int b) { return Color::rgb(r / 255.0f, g / 255.0f, b / 255.0f); }

// ASSERT_TRUE leaves only this helper, before the empty optional is dereferenced, and the calling
// test goes on. The what text identifies the input in the output.
void expect_color(const std::optional<Color>& c, const Color& want, const std::string& what) {
  ASSERT_TRUE(c) << what;
  EXPECT_EQ(c->kind, Color::Kind::Rgb) << what;
  EXPECT_EQ(c->c, want.c) << what;
}

}  // namespace

TEST(StyleSheet, EveryMessageAtItsToken) {
  // The position is where parsing stopped, which may be a closing bracket: in "p { color }" the
  // missing colon is reported at the brace, column 11, and in "rgb(255, 0)" the missing component
  // at the parenthesis, column 22. At the real end it is one past the last character, so "p {
  // color:" gives 11. Unknown font families are quoted in lower case, unknown colors as written.
  // 1e39 exceeds float range and prints as inf. The inputs with 100000 open brackets must end in
  // an ordinary error at an outer token, however deep the nesting.
  const std::vector<ErrorCase> cases = {
      {"div { }", 1, 1, "unsupported selector \"div\"" + kSel},
      {"d\\\"iv { }", 1, 1, "unsupported selector \"d\\\"iv\"" + kSel},
      {"h1.x { }", 1, 3, "unsupported selector token Delim('.')" + kSel},
      {"@media print { }", 1, 1, "unsupported selector token AtKeyword(\"media\")" + kSel},
      {"h1 > p { }", 1, 4, "unsupported selector token Delim('>')" + kSel},
      {"{ color: red }", 1, 1, "rule has no selector"},
      {"p {} h1", 1, 8, "selector list without a { } block"},
      {"p {\n  colour: red }", 2, 3, "unsupported property \"colour\""},
      {"p { color: red blue }", 1, 16, "unexpected blue after the value"},
      {"p { color: red !important }", 1, 16, "unexpected ! after the value"},
      {"p { color }", 1, 11, "expected ':' after property \"color\""},
      {"p { color red }", 1, 11, "expected ':' after property \"color\""},
      {"p { color: }", 1, 12, "unexpected end of input"},
      {"p { color:", 1, 11, "unexpected end of input"},
      {"p { color: ; }", 1, 12, "color takes a hex value, rgb() or a named color, found ;"},
      {"p { 12: x }", 1, 5, "expected a property name, found Number(12)"},
      {"p { { } }", 1, 5, "expected a property name, found CurlyBracketBlock"},
      {"p { margin: 1pt 2pt 3pt 4pt 5pt }", 1, 29, "unexpected 5pt after the value"},
      {"p { margin: }", 1, 13, "margin/padding shorthand takes 1 to 4 lengths, found nothing"},
      {"p { margin: auto }", 1, 13, "margin/padding shorthand takes 1 to 4 lengths, found auto"},
      {"p { margin: 1pt 2px }", 1, 17, "unexpected 2px after the value"},
      {"p { margin-top: 5 }", 1, 17, "length takes pt, mm, cm or in, found 5"},
      {"p { padding-left: 1px }", 1, 19, "length takes pt, mm, cm or in, found 1px"},
      {"p { margin-bottom: 2em }", 1, 20, "length takes pt, mm, cm or in, found 2em"},
      {"p { line-height: 0 }", 1, 18, "line-height takes a positive number, found 0"},
      {"p { line-height: 140% }", 1, 18, "line-height takes a positive number, found 140%"},
      {"p { font-size: 12px }", 1, 16, "font-size takes pt or em, found 12px"},
      {"p { font-size: 12 }", 1, 16, "font-size takes pt or em, found 12"},
      {"p { font-size: -3pt }", 1, 16, "font-size takes a positive size, found -3pt"},
      {"p { font-size: 0pt }", 1, 16, "font-size takes a positive size, found 0pt"},
      {"p { font-size: -0.5em }", 1, 16, "font-size takes a positive size, found -0.5em"},
      {"p { font-size: 1e39pt }", 1, 16, "font-size takes a positive size, found infpt"},
      {"p { font-weight: 600 }", 1, 18, "font-weight takes normal, bold, 400 or 700, found 600"},
      {"p { font-weight: heavy }", 1, 18, "font-weight takes normal, bold, 400 or 700, found heavy"},
      {"p { font-style: oblique }", 1, 17, "font-style takes normal or italic, found oblique"},
      {"p { text-decoration: blink }", 1, 22, "text-decoration takes none, underline or line-through, found blink"},
      {"p { font-family: \"Arial\" }", 1, 18, "font-family takes a family name, found \"Arial\""},
      {"p { font-family: Arial }", 1, 18,
       "unknown font family \"arial\": helvetica, times and courier are available until font embedding lands"},
      {"p { font-family: helvetica, serif }", 1, 27, "unexpected , after the value"},
      {"p { text-align: justify }", 1, 17, "justify is not supported"},
      {"p { text-align: top }", 1, 17, "text-align takes left, center or right, found top"},
      {"p { color: #abcd }", 1, 12, "hex colors take 3 or 6 digits, found #abcd"},
      {"p { color: #ggg }", 1, 12, "invalid hex color, found #ggg"},
      {"p { color: #12345g }", 1, 12, "invalid hex color, found #12345g"},
      {"p { color: #1234\xc3\xa9 }", 1, 12, "invalid hex color, found #1234\xc3\xa9"},
      {"p { color: rgb(255, 0) }", 1, 22, "unexpected end of input"},
      {"p { color: rgb(50%, 0, 0) }", 1, 16, "rgb() takes three numbers 0-255, found 50%"},
      {"p { color: rgb(256 0 0) }", 1, 16, "rgb() takes three numbers 0-255, found 256"},
      {"p { color: rgb(-1 0 0) }", 1, 16, "rgb() takes three numbers 0-255, found -1"},
      {"p { color: rgb(1, 2, 3, 4) }", 1, 25, "rgb() takes three components, found 4"},
      {"p { color: hsl(0, 0, 0) }", 1, 12, "color takes a hex value, rgb() or a named color, found hsl("},
      {"p { color: url(x.png) }", 1, 12, "color takes a hex value, rgb() or a named color, found url(x.png)"},
      {"p { color: 'x' }", 1, 12, "color takes a hex value, rgb() or a named color, found \"x\""},
      {"p { color: 1.5 }", 1, 12, "color takes a hex value, rgb() or a named color, found 1.5"},
      {"p { color: bluish }", 1, 12, "unknown color name bluish"},
      {"p { color: Bluish }", 1, 12, "unknown color name Bluish"},
      {"h1 { color: red; } div {}", 1, 20, "unsupported selector \"div\"" + kSel},
      {std::string(100000, '{'), 1, 1, "rule has no selector"},
      {"p " + std::string(100000, '{'), 1, 4, "expected a property name, found CurlyBracketBlock"},
      {"p {" + std::string(100000, '{'), 1, 4, "expected a property name, found CurlyBracketBlock"},
      {"p { color: rgb(" + std::string(100000, '(') + ") }", 1, 16,
       "rgb() takes three numbers 0-255, found ParenthesisBlock"},
  };
  for (const auto& c : cases) {
    auto r = parse_sheet(c.css);
    // Fatal, because the lines below read error(), which needs a failed result. Cutting the text
    // to 60 characters keeps the huge nested inputs out of the output.
    ASSERT_FALSE(r) << c.css.substr(0, 60);
    EXPECT_EQ(r.error().message, c.message) << c.css.substr(0, 60);
    EXPECT_EQ(r.error().line, c.line) << c.css.substr(0, 60);
    EXPECT_EQ(r.error().column, c.column) << c.css.substr(0, 60);
  }
}

TEST(StyleSheet, SelectorsAndEmptySheets) {
  // A sheet with nothing but whitespace or comments is valid and gives an empty list, not an
  // error.
  for (const char* css : {"", "  \n\t", "/* only */ /* comments */"}) {
    auto r = parse_sheet(css);
    ASSERT_TRUE(r) << css;
    EXPECT_TRUE(r->empty()) << css;
  }
  EXPECT_EQ(one_rule("h1,h2{color:red}").elements, (std::vector<Element>{Element::H1, Element::H2}));
  // A space between selectors gives the same flat list as a comma would, so no ancestor relation
  // is kept. Element, property and color names match in any case.
  Rule r = one_rule("UL LI { COLOR: RED }");
  EXPECT_EQ(r.elements, (std::vector<Element>{Element::Ul, Element::Li}));
  expect_color(r.declarations.color, rgb255(255, 0, 0), "upper case");
  // Repeated elements are kept in the list, not merged.
  EXPECT_EQ(one_rule("h1, h1 {}").elements, (std::vector<Element>{Element::H1, Element::H1}));
  // The doubled semicolon is an empty declaration and is passed over. An empty block still yields
  // a rule, with every property at its default.
  auto two = parse_sheet("p { color: red;; } td { }");
  ASSERT_TRUE(two);
  ASSERT_EQ(two->size(), 2u);
  EXPECT_EQ((*two)[1].declarations, ElementStyle{});
  // An unclosed block ends with the sheet.
  expect_color(one_rule("a { color: blue").declarations.color, rgb255(0, 0, 255), "unclosed");
}

TEST(StyleSheet, LengthsAndEdges) {
  struct Case {
    std::string decl;
    Edges margin;
  };
  // Edges are listed top, right, bottom, left, and {} means a side was not set, which differs from
  // 0. Later declarations win side by side: "margin: 1pt; margin-top: 2pt" gives 2 1 1 1, and the
  // reverse order gives 1 1 1 1. With three values the left side copies the right. Lengths end up
  // in points, so 1in is 72 and 1mm is 72 / 25.4, about 2.8346457. Zero needs no unit, and margins
  // may be negative.
  const std::vector<Case> cases = {
      {"margin: 1pt; margin-top: 2pt", {2, 1, 1, 1}},
      {"margin-top: 2pt; margin: 1pt", {1, 1, 1, 1}},
      {"margin: 1pt 2pt", {1, 2, 1, 2}},
      {"margin: 1pt 2pt 3pt", {1, 2, 3, 2}},
      {"margin: 1pt 2pt 3pt 4pt", {1, 2, 3, 4}},
      {"margin: 0 -2pt", {0, -2, 0, -2}},
      {"margin-top: 0", {0, {}, {}, {}}},
      {"margin-left: 1in", {{}, {}, {}, 72}},
      {"margin-left: 10mm", {{}, {}, {}, 10 * 2.8346457f}},
      {"margin-right: 2cm", {{}, 2 * 28.346457f, {}, {}}},
      {"margin-bottom: 1.5PT", {{}, {}, 1.5f, {}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(one_rule("p { " + c.decl + " }").declarations.margin, c.margin) << c.decl;
  }
  // Padding takes the same shorthand, with one value filling all four sides.
  EXPECT_EQ(one_rule("p { padding: 4pt }").declarations.padding, (Edges{4, 4, 4, 4}));
}

TEST(StyleSheet, PropertyValues) {
  ElementStyle s = one_rule(
                       "p { line-height: 1.4; font-size: 3pt; font-weight: 700; font-style: italic; "
                       "font-family: SERIF; text-align: Center; text-decoration: none; background-color: #abc }")
                       .declarations;
  EXPECT_EQ(s.line_height, 1.4f);
  EXPECT_EQ(s.font_size, (FontSize{FontSize::Unit::Pt, 3}));
  EXPECT_EQ(s.bold, true);
  EXPECT_EQ(s.italic, true);
  // Generic family names map to the built-in ones: serif to Times here, and monospace to Courier
  // and sans-serif to Helvetica below.
  EXPECT_EQ(s.family, Family::Times);
  EXPECT_EQ(s.align, Align::Center);
  EXPECT_EQ(s.decoration, Decoration::None);
  // Each digit of the short form is doubled, so #abc reads as #aabbcc: 0xaa is 170, 0xbb is 187
  // and 0xcc is 204.
  expect_color(s.background, rgb255(170, 187, 204), "#abc");
  // Properties the rule does not mention stay empty, so they can be told apart from ones set to a
  // default value.
  EXPECT_FALSE(s.color);
  EXPECT_FALSE(s.margin.top);

  ElementStyle t = one_rule("p { font-size: 2em; font-weight: 400; font-style: normal; font-family: monospace }").declarations;
  // An em size keeps its unit and number; parsing does not turn it into points.
  EXPECT_EQ(t.font_size, (FontSize{FontSize::Unit::Em, 2}));
  EXPECT_EQ(t.bold, false);
  EXPECT_EQ(t.italic, false);
  EXPECT_EQ(t.family, Family::Courier);
  EXPECT_EQ(one_rule("p { font-weight: BOLD; font-family: sans-serif }").declarations.family, Family::Helvetica);

  // These spellings all mean the same red: components split by spaces or commas, one trailing
  // comma, decimals, any letter case, and short or long hex.
  for (const char* red : {"rgb(255 0 0)", "rgb(255,0,0)", "rgb(255, 0, 0,)", "RGB(255.0, 0, 0)", "#f00", "#FF0000",
                          "red"}) {
    expect_color(one_rule(std::string("p { color: ") + red + " }").declarations.color, rgb255(255, 0, 0), red);
  }
  expect_color(one_rule("p { color: Purple }").declarations.color, rgb255(128, 0, 128), "Purple");
  // Fractional components are not rounded to whole steps: 127.5 / 255 is exactly 0.5.
  expect_color(one_rule("p { color: rgb(127.5, 0, 255) }").declarations.color,
               Color::rgb(127.5f / 255.0f, 0, 1), "fractional");
  // The pairs gray and grey, aqua and cyan, and fuchsia and magenta are aliases. Green is 0 128 0,
  // while the full 0 255 0 is lime.
  const std::vector<std::pair<std::string, std::array<int, 3>>> named = {
      {"black", {0, 0, 0}},       {"white", {255, 255, 255}}, {"green", {0, 128, 0}},      {"navy", {0, 0, 128}},
      {"teal", {0, 128, 128}},    {"gray", {128, 128, 128}},  {"grey", {128, 128, 128}},   {"aqua", {0, 255, 255}},
      {"cyan", {0, 255, 255}},    {"lime", {0, 255, 0}},      {"olive", {128, 128, 0}},    {"orange", {255, 165, 0}},
      {"yellow", {255, 255, 0}},  {"silver", {192, 192, 192}}, {"maroon", {128, 0, 0}},    {"fuchsia", {255, 0, 255}},
      {"magenta", {255, 0, 255}},
  };
  for (const auto& [name, v] : named) {
    expect_color(one_rule("p { color: " + name + " }").declarations.color, rgb255(v[0], v[1], v[2]), name);
  }
}

TEST(StyleSheet, TokensRenderForMessages) {
  TokenList l = tokenize("x @y #z \"s\" url(u) . 1.5 400 -2 50% 12px : ; , { } f( 1e10");
  std::vector<std::string> got;
  // Whitespace tokens are not returned by next(), and a block or function comes back as one token
  // with its contents passed over. That is why the braces give a single CurlyBracketBlock and the
  // 1e10 inside f( does not appear.
  TokenInput in(l);
  while (const Token* t = in.next()) got.push_back(render_token(*t));
  std::vector<std::string> want = {"x",   "y",  "#z",  "\"s\"", "url(u)", ".", "1.5", "400",         "-2",
                                   "50%", "12px", ":", ";",     ",",      "CurlyBracketBlock", "f("};
  EXPECT_EQ(got, want);
  TokenList n = tokenize("1e10 0.1 -0.5e-3");
  // The list itself does keep whitespace, so the three numbers sit at indexes 0, 2 and 4. They are
  // printed without an exponent, even when the source has one.
  EXPECT_EQ(render_token(n.tokens[0]), "10000000000");
  EXPECT_EQ(render_token(n.tokens[2]), "0.1");
  EXPECT_EQ(render_token(n.tokens[4]), "-0.0005");
}
