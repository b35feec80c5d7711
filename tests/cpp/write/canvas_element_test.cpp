// Canvas operations and the three elements: text, paragraphs (breaks,
// alignment, word spacing, the fit rule) and image placement.
#include <gtest/gtest.h>

#include "write/content.h"
#include "write/element.h"

namespace quorvel::write::element {
namespace {

using font::Standard14;

// Gives the operators as the text a content stream would hold, so tests can compare exact output,
// including order and line ends.
std::string ops_text(const canvas::Canvas& c) {
  auto b = serialize_ops(c.ops);
  return std::string(b.begin(), b.end());
}

// Leaves font, size and leading at their defaults, which the tests see as Helvetica, 11 and 13.2.
Paragraph para(std::string text, float x0, float y0, float x1, float y1, Align align = Align::Left) {
  Paragraph p;
  p.text = std::move(text);
  p.x0 = x0;
  p.y0 = y0;
  p.x1 = x1;
  p.y1 = y1;
  p.align = align;
  return p;
}

// Draws on a canvas that is then thrown away; only the outcome counts.
std::string error_of(const Paragraph& p) {
  canvas::Canvas c;
  auto r = p.draw(c);
  return r ? "ok" : r.error().display();
}

TEST(Canvas, TextAndFonts) {
  canvas::Canvas c;
  ASSERT_TRUE(c.text("Hi", Standard14::Helvetica, 72, 720, 12));
  ASSERT_TRUE(c.text("\xCE\xB1", Standard14::Symbol, 1, 2, 10));
  ASSERT_TRUE(c.text("again", Standard14::Helvetica, 1, 2, 10));
  // Resource names follow first use: Helvetica is F1, Symbol F2, and the third text goes back to
  // F1 without adding a font.
  EXPECT_EQ(c.fonts, (std::vector<Standard14>{Standard14::Helvetica, Standard14::Symbol}));
  EXPECT_EQ(ops_text(c),
            "BT\n/F1 12 Tf\n72 720 Td\n(Hi) Tj\nET\nBT\n/F2 10 Tf\n1 2 Td\n(a) Tj\nET\nBT\n/F1 10 Tf\n1 2 Td\n(again) Tj\nET\n");
  size_t before = c.ops.size();
  // The x could be encoded, but the α after it cannot. The whole string is refused, and neither
  // operators nor the font Courier are left on the canvas.
  EXPECT_EQ(c.text("x\xCE\xB1", Standard14::Courier, 0, 0, 1).error().display(),
            "character '\xCE\xB1' is not encodable in Courier");
  EXPECT_EQ(c.ops.size(), before);
  EXPECT_EQ(c.fonts.size(), 2u);
  // The image index counts from 0 and the resource name from 1, so index 2 becomes /Im3. Position
  // 1, 2 and size 3, 4 go into the matrix.
  c.draw_image(2, 1, 2, 3, 4);
  EXPECT_TRUE(ops_text(c).ends_with("q\n3 0 0 4 1 2 cm\n/Im3 Do\nQ\n"));
  EXPECT_EQ(canvas::Color::cmyk(0, 1, 0, 0.5f).fill_op().kind, core::OpKind::SetFillCMYK);
}

TEST(Paragraph, LeftAlignedExample) {
  canvas::Canvas c;
  // Two lines at 11 pt: the second word does not fit beside the first.
  Paragraph p = para("Hello World", 72, 600, 110, 700);
  ASSERT_TRUE(p.draw(c));
  // The first baseline is one font size below the top, 700 - 11 = 689. The next is one leading
  // lower, 689 - 13.2 = 675.8.
  EXPECT_EQ(ops_text(c), "0 g\nBT\n/F1 11 Tf\n72 689 Td\n(Hello) Tj\nET\nBT\n/F1 11 Tf\n72 675.8 Td\n(World) Tj\nET\n");
}

TEST(Paragraph, Breaks) {
  auto lines = [](std::string_view text, float width) {
    auto r = paragraph_lines(text, Standard14::Courier, 10, width);  // 6 pt a character
    std::vector<std::string> out;
    for (const auto& l : *r) {
      std::string s;
      // Words are joined by one space, so a line without words comes out as an empty string.
      for (const auto& w : l) s += (s.empty() ? "" : " ") + w;
      out.push_back(s);
    }
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(lines("aa bb cc", 30), (V{"aa bb", "cc"}));           // "aa bb" is exactly 30
  // "aa bb" needs 30, a tenth more than there is, so every word gets its own line.
  EXPECT_EQ(lines("aa bb cc", 29.9f), (V{"aa", "bb", "cc"}));
  EXPECT_EQ(lines("", 100), (V{""}));
  // A newline at the end opens one more line, and an empty text still counts as one line.
  EXPECT_EQ(lines("a\n", 100), (V{"a", ""}));
  EXPECT_EQ(lines("a\n\nb", 100), (V{"a", "", "b"}));
  // Runs of spaces, tabs and no-break spaces act as one gap and vanish at both ends.
  EXPECT_EQ(lines("  a \t b\xC2\xA0" "c  ", 100), (V{"a b c"}));
  // The long word takes 66 in a width of 12. It is not split but stands alone on its line and runs
  // over.
  EXPECT_EQ(lines("toolongword x", 12), (V{"toolongword", "x"}));
}

TEST(Paragraph, FitRule) {
  // Leading 12 at size 10: a rectangle of height 10 + 2 × 12 fits three lines.
  auto fits = [](float height) {
    Paragraph p = para("a\nb\nc", 0, 0, 100, height);
    p.leading = 12;
    p.size = 10;
    return error_of(p);
  };
  EXPECT_EQ(fits(34), "ok");
  // A shortfall of 0.0005 of a line is forgiven so that rounding does not cost a line; 0.01 of a
  // line, tested next, is not.
  EXPECT_EQ(fits(34 - 0.0005f * 12), "ok");
  EXPECT_EQ(fits(34 - 0.01f * 12), "paragraph overflows its rect: 2 lines fit, 3 needed");
  // At the default size 11 a height of 10.5 is too low even for the first line, which an empty
  // text needs as well.
  Paragraph empty = para("", 0, 0, 100, 10.5f);
  EXPECT_EQ(error_of(empty), "paragraph overflows its rect: 0 lines fit, 1 needed");
  Paragraph zero = para("a\nb\nc\nd", 0, 0, 100, 12);
  // With no leading all lines share one baseline, so any number fits once the first does.
  zero.leading = 0;
  EXPECT_EQ(error_of(zero), "ok");
  Paragraph negative = para("a\nb", 0, 0, 100, 12);
  // A negative leading does not make room: only the first line is counted as fitting.
  negative.leading = -5;
  EXPECT_EQ(error_of(negative), "paragraph overflows its rect: 1 lines fit, 2 needed");
  Paragraph sym = para("\xCE\xB1", 0, 0, 100, 100);
  sym.font = Standard14::Symbol;
  // Canvas text accepts α in Symbol, but a paragraph must measure its words to break lines and
  // finds no width for this glyph.
  EXPECT_EQ(error_of(sym), "Symbol has no metric for glyph \"a\"");
}

TEST(Paragraph, EuroInTextFontsAndCourier) {
  Paragraph p = para("5 \xE2\x82\xAC", 0, 0, 200, 100);
  EXPECT_EQ(error_of(p), "Helvetica has no metric for glyph \"Euro\"");
  p.font = Standard14::TimesRoman;
  EXPECT_EQ(error_of(p), "Times-Roman has no metric for glyph \"Euro\"");
  // Every Courier glyph has the same width, so the euro sign can be measured here.
  p.font = Standard14::Courier;
  EXPECT_EQ(error_of(p), "ok");
  canvas::Canvas c;
  Text t;
  t.text = "\xE2\x82\xAC";
  // A Text element sets one run at a point and breaks no lines, so it draws the sign.
  EXPECT_TRUE(t.draw(c));
}

TEST(Paragraph, AlignmentsAndWordSpacing) {
  // Courier 10: words of 6 pt per character.
  auto run = [](Align a, std::string text) {
    canvas::Canvas c;
    Paragraph p = para(std::move(text), 100, 0, 160, 100, a);
    p.font = Standard14::Courier;
    p.size = 10;
    EXPECT_TRUE(p.draw(c));
    return ops_text(c);
  };
  // "aa bb" is 30 wide in a 60-wide box.
  EXPECT_NE(run(Align::Center, "aa bb").find("115 90 Td"), std::string::npos);
  // The right edge is 160, and 160 - 30 = 130. Centring halves the 30 left over and starts at 115.
  EXPECT_NE(run(Align::Right, "aa bb").find("130 90 Td"), std::string::npos);
  // Twelve characters take 72, so the start is 160 - 72 = 88.
  EXPECT_NE(run(Align::Right, "toolongwordx").find("88 90 Td"), std::string::npos);  // left of x0
  // A single line is also the last line, which is not stretched, so no spacing operator appears.
  std::string one = run(Align::Justify, "aa bb");
  EXPECT_EQ(one.find("Tw"), std::string::npos);
  // Three lines: Tw before the first and second, 0 before the last.
  std::string three = run(Align::Justify, "aaaa bbbb cccc dddd eeee f");
  // "aaaa bbbb" takes 54 of 60, and the remaining 6 go to its one gap. Word spacing outlasts ET,
  // so the last line has to set it back to 0.
  EXPECT_EQ(three,
            "0 g\n6 Tw\nBT\n/F1 10 Tf\n100 90 Td\n(aaaa bbbb) Tj\nET\n6 Tw\nBT\n/F1 10 Tf\n100 78 Td\n(cccc dddd) Tj\nET\n"
            "0 Tw\nBT\n/F1 10 Tf\n100 66 Td\n(eeee f) Tj\nET\n");
  // A single-word line between justified ones resets the spacing first.
  std::string mixed = run(Align::Justify, "aaaa bbbb\nx\ncc dd");
  EXPECT_EQ(mixed.find("0 Tw\nBT\n/F1 10 Tf\n100 78 Td\n(x)"), mixed.find("0 Tw"));
  EXPECT_TRUE(mixed.ends_with("(cc dd) Tj\nET\n"));
}

TEST(ImageElement, PlacedSizes) {
  ImageData img;
  img.width = 200;
  img.height = 100;
  // 200 × 100 pixels with three bytes each make the 60000 bytes.
  img.kind = ImageData::Pixels{true, std::nullopt, core::Bytes(core::ByteVec(60000))};
  auto placed = [&](std::optional<float> w, std::optional<float> h) {
    canvas::Canvas c;
    Image e{w, h, img, 5, 6};
    EXPECT_TRUE(e.draw(c));
    // Drawing the same element twice records two images; the canvas does not merge them.
    EXPECT_TRUE(e.draw(c));
    EXPECT_EQ(c.images.size(), 2u);
    // Cuts out the six matrix numbers: it skips the "q" and its line end, then stops before the
    // first " cm".
    return ops_text(c).substr(2, ops_text(c).find(" cm") - 2);
  };
  // The side not given follows from the pixel ratio: 50 × 100 / 200 = 25, and below 50 × 200 / 100
  // = 100.
  EXPECT_EQ(placed(50, std::nullopt), "50 0 0 25 5 6");
  EXPECT_EQ(placed(std::nullopt, 50), "100 0 0 50 5 6");
  // With neither side given, one pixel becomes one point. With both given, as in the next line,
  // the ratio is not kept.
  EXPECT_EQ(placed(std::nullopt, std::nullopt), "200 0 0 100 5 6");
  EXPECT_EQ(placed(10, 20), "10 0 0 20 5 6");
}

}  // namespace
}  // namespace quorvel::write::element
