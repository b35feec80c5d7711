// Text showing and glyph painting: render modes for outline and Type 3
// fonts, placement and advances (word spacing, vertical fonts), missing
// glyphs and their report, the glyph span cache and its caps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <unistd.h>

#include "glyph_test_util.h"
#include "text_fixture.h"

using namespace quorvel;
using render::executor::Frame;
using render::glyph::FontsMode;
using test::kBlack;
using test::kRed;
using test::kWhite;
using test::px;
using test::TextHarness;

namespace {

std::vector<std::string> warnings_of(const render::RenderResult& r) { return r.report.warnings(); }

// The square of a glyph at size 20 shown at (10, 10): device x 10..30, y 70..90.
constexpr std::uint32_t kInsideX = 20, kInsideY = 80;
// Under the left edge, which a 4-unit pen covers and the fill does not.
constexpr std::uint32_t kEdgeX = 9, kEdgeY = 80;

}  // namespace

TEST(TextShow, RenderModesFillStrokeAndClip) {
  struct Case {
    int mode;
    bool fill, stroke, clip;
  };
  const Case cases[] = {{0, true, false, false}, {1, false, true, false}, {2, true, true, false},
                        {3, false, false, false}, {4, true, false, true},  {5, false, true, true},
                        {6, true, true, true},    {7, false, false, true}};
  for (const Case& c : cases) {
    TextHarness h;
    Frame f = h.frame();
    h.steps(f, "4 w BT " + std::to_string(c.mode) + " Tr /F1 20 Tf 10 10 Td (A) Tj");
    EXPECT_EQ(f.text_matrix.e, 30.0f) << "mode " << c.mode;  // every mode advances
    h.steps(f, "ET");
    EXPECT_EQ(px(h.canvas(), kInsideX, kInsideY), c.fill ? kBlack : kWhite) << "mode " << c.mode;
    EXPECT_EQ(px(h.canvas(), kEdgeX, kEdgeY), c.stroke ? kBlack : kWhite) << "mode " << c.mode;
    // A page-wide fill after ET shows whether the glyph became the clip.
    h.steps(f, "1 0 0 rg 0 0 100 100 re f");
    EXPECT_EQ(px(h.canvas(), 60, 30), c.clip ? kWhite : kRed) << "mode " << c.mode;
    EXPECT_EQ(px(h.canvas(), kInsideX, kInsideY), kRed) << "mode " << c.mode;
  }
}

TEST(TextShow, Type3ModesThreeAndSevenPaintNothing) {
  for (int mode = 0; mode < 8; ++mode) {
    const bool paints = mode != 3 && mode != 7;
    TextHarness h;
    Frame f = h.frame();
    h.steps(f, "BT " + std::to_string(mode) + " Tr /T3 20 Tf 10 10 Td (AA) Tj");
    EXPECT_EQ(f.glyphs.size(), paints ? 2u : 0u) << "mode " << mode;
    EXPECT_EQ(f.text_matrix.e, 50.0f) << "mode " << mode;

    const std::string content = "BT " + std::to_string(mode) + " Tr /T3 20 Tf 10 10 Td (A) Tj ET " +
                                "1 0 0 rg 50 50 50 50 re f";
    render::RenderResult r = test::render_pdf(test::text_pdf(content));
    EXPECT_EQ(px(r.canvas, kInsideX, kInsideY), paints ? kBlack : kWhite) << "mode " << mode;
    // Type 3 glyphs never join a text clip: the later fill is not clipped.
    EXPECT_EQ(px(r.canvas, 75, 25), kRed) << "mode " << mode;
  }
}

TEST(TextShow, Type3PlansNothingWhenHiddenOrTooDeep) {
  TextHarness h;
  Frame deep = h.frame(render::executor::kMaxDepth);
  h.steps(deep, "BT /T3 10 Tf (AA) Tj");
  EXPECT_TRUE(deep.glyphs.empty());
  EXPECT_EQ(deep.text_matrix.e, 20.0f);

  Frame hidden = h.frame();
  hidden.hidden.push_back(true);
  hidden.hidden_count = 1;
  h.steps(hidden, "BT /T3 10 Tf 2 Tc 3 Tw 50 Tz (A A) Tj");
  EXPECT_TRUE(hidden.glyphs.empty());
  // A 10 + 2, space 0 + 2 + 3, A 10 + 2, all at half width.
  EXPECT_EQ(hidden.text_matrix.e, 14.5f);

  Frame shown = h.frame(render::executor::kMaxDepth - 1);
  h.steps(shown, "BT /T3 10 Tf 5 Ts 3 4 Td (A) Tj");
  ASSERT_EQ(shown.glyphs.size(), 1u);
  // Font matrix, size and rise, the text matrix, then the page's y flip.
  const core::Matrix m = shown.glyphs[0].matrix;
  EXPECT_FLOAT_EQ(m.a, 0.01f);
  EXPECT_EQ(m.b, 0.0f);
  EXPECT_EQ(m.c, 0.0f);
  EXPECT_FLOAT_EQ(m.d, -0.01f);
  EXPECT_FLOAT_EQ(m.e, 3.0f);
  EXPECT_FLOAT_EQ(m.f, 91.0f);
}

TEST(TextShow, WordSpacingOnlyForTheOneByteSpace) {
  struct Case {
    const char* show;
    float advance;
  };
  const Case cases[] = {
      {"/F1 10 Tf 5 Tw (A A) Tj", 10 + 2.5f + 5 + 10},      // simple font: code 32 takes Tw
      {"/F1 10 Tf 5 Tw 1 Tc (A A) Tj", 11 + 8.5f + 11},     // and Tc on every code
      {"/F2 10 Tf 5 Tw <00010020 0001> Tj", 10 + 3 + 10},   // two-byte 0x0020 takes none
      {"/F1 10 Tf 5 Tw 200 Tz ( ) Tj", 2 * (2.5f + 5)},     // scaled with the rest
  };
  for (const Case& c : cases) {
    TextHarness h;
    Frame f = h.frame();
    h.steps(f, std::string("BT ") + c.show);
    EXPECT_FLOAT_EQ(f.text_matrix.e, c.advance) << c.show;
    EXPECT_EQ(f.text_matrix.f, 0.0f) << c.show;
    EXPECT_EQ(f.line_matrix, core::Matrix{}) << c.show;
  }
  // The space has no glyph in the box font: neither painted nor reported.
  render::RenderResult r = test::render_pdf(test::text_pdf("BT /F1 10 Tf ( ) Tj ET"));
  EXPECT_TRUE(warnings_of(r).empty());
}

TEST(TextShow, VerticalFontsMoveDownAndPlaceByThePositionVector) {
  TextHarness h;
  Frame f = h.frame();
  h.steps(f, "BT /F3 10 Tf 2 Tc <00010001> Tj");
  // w1 -1000 by default: -10 + 2 per glyph, nothing across.
  EXPECT_EQ(f.text_matrix.e, 0.0f);
  EXPECT_FLOAT_EQ(f.text_matrix.f, -16.0f);

  // The origin moves by (-vx, -vy) = (-500, -880) thousandths: the square
  // spans x 45..55 and y 41.2..51.2 for an origin at (50, 50).
  render::RenderResult r = test::render_pdf(test::text_pdf("BT /F3 10 Tf 50 50 Td <0001> Tj ET"));
  EXPECT_EQ(px(r.canvas, 50, 54), kBlack);
  EXPECT_EQ(px(r.canvas, 56, 54), kWhite);
  EXPECT_EQ(px(r.canvas, 50, 46), kWhite);
  EXPECT_EQ(px(r.canvas, 44, 54), kWhite);
}

TEST(TextShow, VerticalAdvanceFromW2) {
  TextHarness h({.more_fonts = "/W2 16 0 R",
                 .more = {"<< /Type /Font /Subtype /Type0 /BaseFont /BoxW2 /Encoding /Identity-V "
                          "/DescendantFonts [17 0 R] >>",
                          "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /BoxW2 /CIDSystemInfo << /Registry "
                          "(Adobe) /Ordering (Identity) /Supplement 0 >> /FontDescriptor 6 0 R /CIDToGIDMap "
                          "/Identity /W2 [1 [-500 250 700]] >>"}});
  Frame f = h.frame();
  h.steps(f, "BT /W2 10 Tf <00010001> Tj");
  EXPECT_FLOAT_EQ(f.text_matrix.f, -10.0f);
}

TEST(TextShow, MissingGlyphsAreReportedOncePerOccurrence) {
  render::RenderResult r = test::render_pdf(test::text_pdf("BT /F1 10 Tf (ABB) Tj /F2 10 Tf <0000> Tj ET"));
  EXPECT_EQ(warnings_of(r),
            (std::vector<std::string>{"2 glyphs skipped: no glyph for code 66 in /Box",
                                      "1 glyph skipped: no glyph for code 0 in /BoxH"}));
  // Mode 3 collects nothing and reports nothing.
  EXPECT_TRUE(warnings_of(test::render_pdf(test::text_pdf("BT 3 Tr /F1 10 Tf (B) Tj ET"))).empty());
}

TEST(TextShow, HiddenTextStillClipsAndReports) {
  TextHarness h;
  Frame f = h.frame();
  f.hidden.push_back(true);
  f.hidden_count = 1;
  h.steps(f, "BT 7 Tr /F1 20 Tf 10 10 Td (AB) Tj");
  ASSERT_TRUE(f.text_clip);
  EXPECT_EQ(f.text_clip->size(), 1u);
  EXPECT_EQ(h.ex->report().warnings(), (std::vector<std::string>{"1 glyph skipped: no glyph for code 66 in /Box"}));
  EXPECT_TRUE(test::all_white(h.canvas()));
  // The clip started in this text object keeps collecting in any mode.
  h.steps(f, "0 Tr (AB) Tj");
  EXPECT_EQ(f.text_clip->size(), 2u);
  EXPECT_EQ(h.ex->report().skipped.at(0).count, 2u);
  f.hidden.clear();
  f.hidden_count = 0;
  h.steps(f, "3 Tr (A) Tj ET 0 0 100 100 re f");
  for (std::uint32_t x : {20u, 60u, 95u}) EXPECT_EQ(px(h.canvas(), x, kInsideY), kBlack) << x;
  EXPECT_EQ(px(h.canvas(), 40, kInsideY), kWhite);  // under the first B
  EXPECT_EQ(px(h.canvas(), 5, 50), kWhite);
  // Outside a clipping text object hidden text reports nothing.
  f.hidden.push_back(true);
  f.hidden_count = 1;
  h.steps(f, "0 Tr BT (B) Tj ET");
  EXPECT_EQ(h.ex->report().skipped.at(0).count, 2u);
}

TEST(TextShow, FontsWithoutAProgramOnlyAdvance) {
  TextHarness h;
  Frame f = h.frame();
  h.steps(f, "BT /HV 10 Tf (AB) Tj ET");
  EXPECT_NEAR(f.text_matrix.e, 13.34f, 1e-4f);  // Helvetica's widths
  EXPECT_TRUE(test::all_white(h.canvas()));
  // What they leave out is said, once per font, counted by glyph.
  EXPECT_EQ(h.ex->report().warnings(),
            std::vector<std::string>{
                "2 glyphs skipped: font /Helvetica is not embedded and this fonts mode draws no substitute face"});
}

TEST(TextShow, NoFontShowsNothingAndDoesNotMove) {
  TextHarness h;
  Frame f = h.frame();
  h.steps(f, "BT /Nowhere 10 Tf 5 5 Td (A) Tj /Bad 10 Tf (A) Tj");
  EXPECT_FALSE(f.gstate.text.font);
  EXPECT_FALSE(f.gstate.text.type3);
  EXPECT_EQ(f.text_matrix.e, 5.0f);
  EXPECT_EQ(f.gstate.text.size, 10.0f);
  EXPECT_TRUE(test::all_white(h.canvas()));
}

TEST(TextShow, PatternColourPaintsMidGrey) {
  render::RenderResult r =
      test::render_pdf(test::text_pdf("/Pattern cs BT /F1 20 Tf 10 10 Td (A) Tj ET"));
  EXPECT_EQ(px(r.canvas, kInsideX, kInsideY), 0xFF808080u);
  EXPECT_TRUE(warnings_of(r).empty());
}

// A glyph's coverage is captured at its first fill and copied for every
// fill at the same quarter-pixel phase: at the rounded position, as an
// exact fill there paints it.
TEST(TextShow, FirstSightingIsCapturedAndReplayedAtTheRoundedPosition) {
  TextHarness h;
  Frame f = h.frame();
  // Fractional positions, so the squares' edges are partly covered; the
  // glyphs are 15 pixels apart, so all three share one phase.
  h.steps(f, "BT /F1 10 Tf 5 Tc 10.3 40.6 Td (A) Tj");
  EXPECT_EQ(h.ex->glyph_spans().captured(), 1u);
  ASSERT_EQ(h.ex->glyph_spans().counted(), 1u);
  EXPECT_EQ(h.ex->glyph_spans().entries.begin()->second.seen, 1);
  h.steps(f, "(AA) Tj");  // served from the tile
  EXPECT_EQ(h.ex->glyph_spans().captured(), 1u);
  EXPECT_EQ(h.ex->glyph_spans().counted(), 1u);
  EXPECT_EQ(h.ex->glyph_spans().entries.begin()->second.seen, 1);

  // The same glyphs filled exactly at the rounded position (10.25, 40.5):
  // device y 59.4 rounds to 59.5, x 10.3 to 10.25.
  TextHarness exact(TextHarness::Options{.exact = true});
  Frame g = exact.frame();
  exact.steps(g, "BT /F1 10 Tf 5 Tc 10.25 40.5 Td (AAA) Tj");
  EXPECT_EQ(exact.ex->glyph_spans().counted(), 0u);
  auto near = [&](std::uint32_t a, std::uint32_t b) {
    for (int shift = 0; shift < 32; shift += 8) {
      if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > 1) return false;
    }
    return true;
  };
  for (std::uint32_t y = 0; y < 100; ++y) {
    for (std::uint32_t x = 0; x < 100; ++x) {
      ASSERT_TRUE(near(px(h.canvas(), x, y), px(exact.canvas(), x, y))) << x << "," << y;
    }
  }
  // Each copy is the first glyph's pixels, 15 and 30 pixels on.
  for (std::uint32_t y = 45; y < 62; ++y) {
    for (std::uint32_t x = 8; x < 23; ++x) {
      ASSERT_EQ(px(h.canvas(), x + 15, y), px(h.canvas(), x, y)) << x << "," << y;
      ASSERT_EQ(px(h.canvas(), x + 30, y), px(h.canvas(), x, y)) << x << "," << y;
    }
  }
  EXPECT_NE(px(h.canvas(), 10, 50), kBlack);  // the edges are partial
  EXPECT_NE(px(h.canvas(), 10, 50), kWhite);
  // Another phase is another key; a position within the same quarter is not.
  h.steps(f, "0 0.25 Td (A) Tj");
  EXPECT_EQ(h.ex->glyph_spans().counted(), 2u);
  h.steps(f, "0.05 0.02 Td (A) Tj");
  EXPECT_EQ(h.ex->glyph_spans().counted(), 2u);
  h.steps(f, "0.25 0 Td (A) Tj");
  EXPECT_EQ(h.ex->glyph_spans().counted(), 3u);
}

TEST(TextShow, GlyphsThatPaintNothingAreNotCounted) {
  TextHarness h;
  Frame f = h.frame();
  // Glyph 2 is past the box program's glyphs: it has no outline.
  h.steps(f, "BT /F2 10 Tf 10 40 Td <000200020002> Tj");
  EXPECT_EQ(h.ex->glyph_spans().counted(), 0u);
  EXPECT_TRUE(test::all_white(h.canvas()));
  h.steps(f, "<0001> Tj");
  EXPECT_EQ(h.ex->glyph_spans().counted(), 1u);
}

TEST(TextShow, SpanCachesStopGrowingAtTheirCaps) {
  using render::executor::GlyphSpans;
  TextHarness h;
  Frame f = h.frame();
  // Every size is a new key; its first sighting captures it.
  std::string content = "BT ";
  for (int i = 0; i < 4200; ++i) content += "/F1 " + std::to_string(1.0 + i * 0.0001) + " Tf (AAA) Tj ";
  h.steps(f, content);
  EXPECT_EQ(h.ex->glyph_spans().captured(), GlyphSpans::kMaxCaptured);
  EXPECT_EQ(h.ex->glyph_spans().shapes.size(), GlyphSpans::kMaxShapes);
  content.clear();
  for (int i = 0; i < 62000; ++i) content += "/F1 " + std::to_string(2.0 + i * 0.00001) + " Tf (A) Tj ";
  h.steps(f, content);
  EXPECT_EQ(h.ex->glyph_spans().counted(), GlyphSpans::kMaxSightings);
  EXPECT_EQ(h.ex->glyph_spans().captured(), GlyphSpans::kMaxCaptured);
}

class TextFallback : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(test::kArimo)) GTEST_SKIP() << "fonts-croscore is not installed";
    dir_ = std::filesystem::temp_directory_path() / ("quorvel-text-subst-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    std::filesystem::copy_file(test::kArimo, dir_ / "Arimo[wght].ttf",
                               std::filesystem::copy_options::overwrite_existing);
  }
  void TearDown() override {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  std::filesystem::path dir_;
};

TEST_F(TextFallback, FullModeDrawsMissingGlyphsFromTheSubstitute) {
  // Non-symbolic, WinAnsi: the substitute finds B through Unicode.
  const std::vector<std::string> more = {
      "<< /Type /Font /Subtype /TrueType /BaseFont /Box /Encoding /WinAnsiEncoding /FirstChar 65 "
      "/Widths [1000 1000] /FontDescriptor 17 0 R >>",
      "<< /Type /FontDescriptor /FontName /Box /Flags 32 /FontFile2 7 0 R >>"};
  for (FontsMode mode : {FontsMode::Full, FontsMode::AllEmbedded}) {
    TextHarness h({.mode = mode, .substitute_dir = dir_.string(), .more_fonts = "/FW 16 0 R", .more = more});
    Frame f = h.frame();
    h.steps(f, "BT /FW 40 Tf 5 30 Td (AB) Tj ET");
    ASSERT_TRUE(f.gstate.text.font);
    EXPECT_EQ(f.gstate.text.font->fallback != nullptr, mode == FontsMode::Full);
    EXPECT_EQ(px(h.canvas(), 25, 50), kBlack);  // A from the program
    // B's left stem from the substitute face (x 45 + ~3..8), or nothing.
    bool dark = false;
    for (std::uint32_t x = 45; x < 60; ++x) dark = dark || px(h.canvas(), x, 55) == kBlack;
    EXPECT_EQ(dark, mode == FontsMode::Full);
    EXPECT_EQ(h.ex->report().skipped.empty(), mode == FontsMode::Full);
  }
}

TEST_F(TextFallback, FullModeReportsTextOfFontsLeftWithoutAFace) {
  // Neither the pi faces nor Courier's face are in the directories: the
  // ZapfDingbats without /Widths does not load at all, the Symbol with them
  // is measured only. /Nope names no font. Helvetica's face is there, so it
  // draws and reports nothing.
  const std::vector<std::string> more = {
      "<< /Type /Font /Subtype /Type1 /BaseFont /ZapfDingbats >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Symbol /FirstChar 97 /Widths [500] >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>"};
  const std::string content =
      "BT /ZD 20 Tf 5 30 Td (4 4) Tj /SY 20 Tf (a) Tj /CO 20 Tf (x) Tj /Nope 20 Tf [(y)] TJ "
      "/HV 20 Tf 0 30 Td (H) Tj ET";
  struct Case {
    FontsMode mode;
    std::vector<std::string> warnings;
  };
  const Case cases[] = {
      {FontsMode::Full,
       {"2 glyphs skipped: no glyph for code 52 in /ZapfDingbats", "1 glyph skipped: no glyph for code 97 in /Symbol",
        "1 glyph skipped: no glyph for code 120 in /Courier", "1 glyph skipped: no glyph for code 121 in /Nope"}},
      {FontsMode::AllEmbedded,
       {"2 glyphs skipped: font /ZapfDingbats is not embedded and this fonts mode draws no substitute face",
        "1 glyph skipped: font /Symbol is not embedded and this fonts mode draws no substitute face",
        "1 glyph skipped: font /Courier is not embedded and this fonts mode draws no substitute face",
        "1 glyph skipped: font /Helvetica is not embedded and this fonts mode draws no substitute face"}},
  };
  for (const Case& c : cases) {
    TextHarness h({.mode = c.mode,
                   .substitute_dir = dir_.string(),
                   .more_fonts = "/ZD 16 0 R /SY 17 0 R /CO 18 0 R",
                   .more = more,
                   .pi_dir = dir_.string()});
    Frame f = h.frame();
    h.steps(f, content);
    EXPECT_EQ(h.ex->report().warnings(), c.warnings);
    // Only the substituted Helvetica paints (its H above device y 45).
    bool dark_above = false, dark_below = false;
    for (std::uint32_t y = 0; y < 100; ++y) {
      for (std::uint32_t x = 0; x < 100; ++x) {
        if (px(h.canvas(), x, y) != kWhite) (y < 45 ? dark_above : dark_below) = true;
      }
    }
    EXPECT_EQ(dark_above, c.mode == FontsMode::Full);
    EXPECT_FALSE(dark_below);
    // Text that would not paint reports nothing: invisible, or hidden
    // outside a clipping text object.
    h.steps(f, "BT 3 Tr /ZD 20 Tf (4) Tj /CO 20 Tf (x) Tj ET 0 Tr");
    f.hidden.push_back(true);
    f.hidden_count = 1;
    h.steps(f, "BT /ZD 20 Tf (4) Tj /CO 20 Tf (x) Tj ET");
    EXPECT_EQ(h.ex->report().warnings(), c.warnings);
  }
}

TEST_F(TextFallback, FullModeDrawsPiFontsFromTheirFaces) {
  if (!std::filesystem::exists(std::filesystem::path(render::substitute::kPiFaceDir) / "D050000L.otf")) {
    GTEST_SKIP() << "fonts-urw-base35 is not installed";
  }
  // Glyph boxes and advances of the faces, thousandths of the em.
  struct Glyph {
    int llx, lly, urx, ury, advance;
  };
  const Glyph a20{36, -13, 811, 706, 846}, a24{36, -14, 642, 705, 677}, alpha{41, -13, 622, 513, 631};
  const std::vector<std::string> more = {
      "<< /Type /Font /Subtype /Type1 /BaseFont /ZapfDingbats >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /ABCDEF+SymbolMT /FirstChar 97 /Widths [500] >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /ZapfDingbats /Encoding << /Differences [52 /a24] >> >>"};
  struct Case {
    const char* name;
    FontsMode mode;
    bool faces;
    std::string content;
    std::vector<Glyph> glyphs;  // painted from x 5, each after the previous one's advance
    std::vector<std::string> warnings;
  };
  const Case cases[] = {
      {"check 0x34", FontsMode::Full, true, "/ZD 40 Tf (4) Tj", {a20}, {}},
      {"cross 0x38", FontsMode::Full, true, "/ZD 40 Tf (8) Tj", {a24}, {}},
      {"two, standard width", FontsMode::Full, true, "/ZD 40 Tf (48) Tj", {a20, {a24.llx + a20.advance, a24.lly,
                                                                           a24.urx + a20.advance, a24.ury, 0}}, {}},
      {"Differences", FontsMode::Full, true, "/ZX 40 Tf (4) Tj", {a24}, {}},
      // /Widths (500) rules over the face's advance.
      {"alpha", FontsMode::Full, true, "/SY 40 Tf (aa) Tj", {alpha, {alpha.llx + 500, alpha.lly,
                                                                       alpha.urx + 500, alpha.ury, 0}}, {}},
      {"no glyph for the code", FontsMode::Full, true, "/SY 40 Tf (\\001) Tj", {}, {"1 glyph skipped: no glyph for code 1 in /ABCDEF+SymbolMT"}},
      {"faces absent", FontsMode::Full, false, "/ZD 40 Tf (4) Tj", {}, {"1 glyph skipped: no glyph for code 52 in /ZapfDingbats"}},
      {"all-embedded", FontsMode::AllEmbedded, true, "/ZD 40 Tf (4) Tj /SY 40 Tf (a) Tj", {},
       {"1 glyph skipped: font /ZapfDingbats is not embedded and this fonts mode draws no substitute face",
        "1 glyph skipped: font /ABCDEF+SymbolMT is not embedded and this fonts mode draws no substitute face"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TextHarness h({.mode = c.mode,
                   .substitute_dir = dir_.string(),
                   .more_fonts = "/ZD 16 0 R /SY 17 0 R /ZX 18 0 R",
                   .more = more,
                   .pi_dir = c.faces ? std::string() : dir_.string()});
    Frame f = h.frame();
    h.steps(f, "BT 5 30 Td " + c.content + " ET");
    EXPECT_EQ(h.ex->report().warnings(), c.warnings);
    int x0 = 100, y0 = 100, x1 = -1, y1 = -1;
    for (int y = 0; y < 100; ++y) {
      for (int x = 0; x < 100; ++x) {
        if (px(h.canvas(), static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)) == kWhite) continue;
        x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
      }
    }
    if (c.glyphs.empty()) {
      EXPECT_EQ(x1, -1) << "painted";
      continue;
    }
    // The union of the glyph boxes at 40 units per em on the baseline y 30
    // (device y 70), to a pixel.
    double llx = 1e9, lly = 1e9, urx = -1e9, ury = -1e9;
    for (const Glyph& g : c.glyphs) {
      llx = std::min(llx, 5 + g.llx * 0.04), urx = std::max(urx, 5 + g.urx * 0.04);
      lly = std::min(lly, 30 + g.lly * 0.04), ury = std::max(ury, 30 + g.ury * 0.04);
    }
    EXPECT_NEAR(x0, llx, 1.0);
    EXPECT_NEAR(x1 + 1, urx, 1.0);
    EXPECT_NEAR(y0, 100 - ury, 1.0);
    EXPECT_NEAR(y1 + 1, 100 - lly, 1.0);
  }
}
