/*
 * Renders small PDFs with annotations and checks pixels, warnings and work counters. The helper
 * paint builds a page of 100 by 100 units, one pixel per unit, with the annotation as object 5 and
 * its streams after it, so the object numbers in the test strings depend on the order of the list
 * passed in. Pixel rows count from the top while PDF coordinates count from the bottom. The tests
 * cover the choice of an appearance, its placement, page rotation, optional content and the limit
 * on work.
 */
#include <gtest/gtest.h>

#include <string>

#include "render/executor/executor.h"
#include "render_fixture.h"

using namespace quorvel;
using test::kBlack;
using test::kRed;
using test::kWhite;
using test::px;

namespace {

// The extra entries replace the default box rather than add to it, so a caller that passes its own
// must include /BBox.
std::string ap(const std::string& content, const std::string& extra = "/BBox [0 0 10 10]") {
  return test::stream_body("/Type /XObject /Subtype /Form " + extra, content);
}

// Objects 5.. are `more`; the page lists `annots` (object numbers) in /Annots.
render::RenderResult paint(const std::string& annots, const std::vector<std::string>& more,
                           const std::string& page_extra = "", const std::string& catalog = "") {
  return test::render_pdf(test::doc_pdf("", "/MediaBox [0 0 100 100] /Annots [" + annots + "] " + page_extra, more,
                                        catalog));
}

// Fills the default 10 by 10 box completely, so the whole /Rect turns red once the box is scaled
// onto it.
const std::string kRedSquare = "1 0 0 rg 0 0 10 10 re f";

}  // namespace

TEST(AnnotationPaint, AppearanceStates) {
  // Object 6 paints red and object 7 black, so the colour shows which state was chosen.
  const std::string states = "<< /Yes 6 0 R /Off 7 0 R >>";
  const std::vector<std::string> streams = {ap(kRedSquare), ap("0 g 0 0 10 10 re f")};
  struct Case {
    const char* name;
    std::string annot;
    uint32_t at;
    // Hidden, no-view and popup annotations are left out silently; a state that cannot be chosen
    // or a missing /Rect is reported.
    std::vector<std::string> warnings;
  };
  const Case cases[] = {
      {"/AS picks the state", "<< /Subtype /Widget /Rect [0 0 100 100] /AP << /N " + states + " >> /AS /Off >>", kBlack, {}},
      {"/AS naming a missing state", "<< /Subtype /Widget /Rect [0 0 100 100] /AP << /N " + states + " >> /AS /Maybe >>",
       kWhite, {"1 annotation skipped: the resource is missing"}},
      {"one state and no /AS", "<< /Subtype /Widget /Rect [0 0 100 100] /AP << /N << /Yes 6 0 R >> >> >>", kRed, {}},
      {"two states and no /AS", "<< /Subtype /Widget /Rect [0 0 100 100] /AP << /N " + states + " >> >>", kWhite,
       {"1 annotation skipped: the resource is missing"}},
      {"an /AP that is no dictionary", "<< /Subtype /Widget /Rect [0 0 100 100] /AP 5 >>", kWhite,
       {"1 annotation skipped: the resource is missing"}},
      {"an empty /AP blocks a generated appearance", "<< /Subtype /Square /Rect [0 0 100 100] /C [0] /IC [0] /AP << >> >>",
       kWhite, {}},
      {"no /Rect", "<< /Subtype /Widget /AP << /N 6 0 R >> >>", kWhite, {"1 annotation skipped: the resource is missing"}},
      {"hidden", "<< /Subtype /Widget /F 2 /Rect [0 0 100 100] /AP << /N 6 0 R >> >>", kWhite, {}},
      {"no view", "<< /Subtype /Widget /F 32 /Rect [0 0 100 100] /AP << /N 6 0 R >> >>", kWhite, {}},
      {"a popup", "<< /Subtype /Popup /Rect [0 0 100 100] /AP << /N 6 0 R >> >>", kWhite, {}},
      {"invisible with a subtype of its own", "<< /Subtype /Mine /F 1 /Rect [0 0 100 100] /AP << /N 6 0 R >> >>", kWhite, {}},
      {"invisible square", "<< /Subtype /Square /F 1 /Rect [0 0 100 100] /AP << /N 6 0 R >> >>", kRed, {}},
      {"a generated square", "<< /Subtype /Square /Rect [0 0 100 100] /C [1 0 0] /IC [1 0 0] >>", kRed, {}},
      {"a /BBox that is unusable", "<< /Subtype /Widget /Rect [0 0 100 100] /AP << /N 8 0 R >> >>", kWhite,
       {"1 annotation skipped: the resource is missing"}},
  };
  // A single state needs no /AS, as there is one candidate, but two without /AS are ambiguous and
  // skipped. Flag 1 hides the /Mine annotation and not the square, because it concerns types that
  // are not standard.
  for (const Case& c : cases) {
    // The order sets the numbers: the annotation is 5, red 6, black 7, and 8 is a form whose /BBox
    // has three numbers instead of four.
    std::vector<std::string> more = {c.annot, streams[0], streams[1], ap(kRedSquare, "/BBox [0 0 10]")};
    auto r = paint("5 0 R", more);
    EXPECT_EQ(px(r.canvas, 50, 50), c.at) << c.name;
    EXPECT_EQ(r.report.warnings(), c.warnings) << c.name;
  }
}

TEST(AnnotationPaint, Placement) {
  struct Case {
    const char* name;
    std::string annot, stream;
    std::string page_extra;
    // Each entry is x and y from the upper-left corner, then the expected colour.
    std::vector<std::pair<std::pair<uint32_t, uint32_t>, uint32_t>> pixels;
  };
  // A red 100 x 50 box with a black quarter in its lower-left corner.
  const std::string two_tone = "1 0 0 rg 0 0 100 50 re f 0 g 0 0 50 25 re f";
  // In the first case 100 by 50 shrinks by half onto the 50 by 25 rectangle at 20,30, so the black
  // quarter covers x 20 to 45 and y 30 to 42.5. Pixel 25,67 lies about 32.5 above the bottom and
  // is black. Pixel 75,50 is right of 70 and 25,40 is above 55, so both stay white.
  const Case cases[] = {
      {"the /BBox is scaled onto the /Rect", "<< /Subtype /Widget /Rect [20 30 70 55] /AP << /N 6 0 R >> >>",
       ap(two_tone, "/BBox [0 0 100 50]"), "", {{{25, 67}, kBlack}, {{60, 50}, kRed}, {{75, 50}, kWhite}, {{25, 40}, kWhite}}},
      {"corners swapped in /Rect", "<< /Subtype /Widget /Rect [70 55 20 30] /AP << /N 6 0 R >> >>",
       ap(two_tone, "/BBox [0 0 100 50]"), "", {{{25, 67}, kBlack}, {{60, 50}, kRed}}},
      {"a /BBox of zero width keeps the scale", "<< /Subtype /Widget /Rect [20 20 40 40] /AP << /N 6 0 R >> >>",
       ap("1 0 0 RG 4 w 0 0 m 0 10 l S", "/BBox [0 0 0 10]"), "", {{{20, 70}, kWhite}}},
      {"a quarter turn still fills /Rect", "<< /Subtype /Widget /Rect [0 0 100 100] /AP << /N 6 0 R >> >>",
       ap(kRedSquare, "/BBox [0 0 10 10] /Matrix [0 1 -1 0 0 0]"), "", {{{5, 5}, kRed}, {{95, 95}, kRed}}},
  };
  // In the last case the matrix turns the box to x -10 to 0. The turned box, not the original one,
  // has to be fitted onto /Rect for both opposite corners to be red.
  for (const Case& c : cases) {
    auto r = paint("5 0 R", {c.annot, c.stream}, c.page_extra);
    for (const auto& [at, want] : c.pixels) {
      EXPECT_EQ(px(r.canvas, at.first, at.second), want) << c.name << " at " << at.first << "," << at.second;
    }
    // Swapped corners and a box without width are accepted, not reported.
    EXPECT_TRUE(r.report.warnings().empty()) << c.name;
  }
}

TEST(AnnotationPaint, NoRotateStaysUpright) {
  // A 40 x 20 appearance, red on its left half, at /Rect [10 10 50 30].
  const std::string stream = ap("1 0 0 rg 0 0 20 20 re f 0 g 20 0 20 20 re f", "/BBox [0 0 40 20]");
  // 16 is the NoRotate flag; with 0 the stamp turns along with the page.
  for (const auto& [flags, upright] : {std::pair{"16", true}, std::pair{"0", false}}) {
    auto r = paint("5 0 R", {std::string("<< /Subtype /Stamp /F ") + flags + " /Rect [10 10 50 30] /AP << /N 6 0 R >> >>", stream},
                   "/Rotate 90");
    // Upright, the stamp reads left to right across the viewed page from its
    // rectangle's upper-left corner; turned with the page it runs down it.
    int red = 0, black = 0;
    // The page is square, so a turn by 90 degrees still leaves 100 by 100 pixels to scan.
    for (uint32_t y = 0; y < 100; ++y) {
      for (uint32_t x = 0; x < 100; ++x) {
        red += px(r.canvas, x, y) == kRed;
        black += px(r.canvas, x, y) == kBlack;
      }
    }
    // Each half covers 20 by 20, about 400 pixels; a threshold of 300 leaves room for edge pixels
    // of mixed colour.
    EXPECT_GT(red, 300) << flags;
    EXPECT_GT(black, 300) << flags;
    // Find the red and black regions' centres: side by side when upright.
    double rx = 0, ry = 0, bx = 0, by = 0;
    for (uint32_t y = 0; y < 100; ++y) {
      for (uint32_t x = 0; x < 100; ++x) {
        if (px(r.canvas, x, y) == kRed) rx += x, ry += y;
        if (px(r.canvas, x, y) == kBlack) bx += x, by += y;
      }
    }
    // Turns the sums into mean positions. Halves that lie side by side share their mean y, halves
    // that lie one above the other their mean x, within 1 pixel.
    rx /= red, ry /= red, bx /= black, by /= black;
    if (upright) {
      EXPECT_NEAR(ry, by, 1.0) << "left to right";
      EXPECT_LT(rx, bx);
    } else {
      EXPECT_NEAR(rx, bx, 1.0) << "top to bottom";
    }
  }
}

TEST(AnnotationPaint, OrderRepeatsAndBudget) {
  // A half-transparent grey square painted twice is darker than once.
  const std::string half = ap("/H gs 0 g 0 0 10 10 re f", "/BBox [0 0 10 10] /Resources << /ExtGState << /H << /ca 0.5 >> >> >>");
  const std::string annot = "<< /Subtype /Widget /Rect [0 0 100 100] /AP << /N 6 0 R >> >>";
  auto once = paint("5 0 R", {annot, half});
  auto twice = paint("5 0 R 5 0 R", {annot, half});
  // Black at half opacity over white 255 gives 127.5, stored as 128; the second pass halves that
  // to 64.
  EXPECT_EQ(once.canvas.pixel(50, 50)[0], 128);
  EXPECT_EQ(twice.canvas.pixel(50, 50)[0], 64);
  // A million references to one annotation end at the budget with one entry
  // (on a small page: each of the frames the budget allows paints it all).
  std::string many;
  // A reference takes 6 characters, so this holds the whole list without regrowth.
  many.reserve(7 * 1000000);
  for (int i = 0; i < 1000000; ++i) many += "5 0 R ";
  auto lots = test::render_pdf(test::doc_pdf("", "/MediaBox [0 0 10 10] /Annots [" + many + "]", {annot, half}, ""));
  // References beyond the limit are not reported one by one: there is a single message with a
  // count of 1.
  EXPECT_EQ(lots.report.warnings(), std::vector<std::string>{"1 annotation skipped: a nesting limit stopped the render here"});
  // Each painted annotation takes one frame, hence both counters stop at the same limit.
  EXPECT_EQ(lots.work.annotations, render::executor::kMaxFrames);
  EXPECT_EQ(lots.work.frames, render::executor::kMaxFrames);
}

TEST(AnnotationPaint, OptionalContentHides) {
  // Object 7 is the optional content group, switched off in the default configuration; the
  // annotation's /OC entry ties it to that group.
  const std::string catalog = "/OCProperties << /OCGs [7 0 R] /D << /OFF [7 0 R] >> >>";
  auto r = paint("5 0 R", {"<< /Subtype /Widget /Rect [0 0 100 100] /OC 7 0 R /AP << /N 6 0 R >> >>", ap(kRedSquare),
                           "<< /Type /OCG /Name (off) >>"},
                 "", catalog);
  EXPECT_EQ(px(r.canvas, 50, 50), kWhite);
  // Content switched off this way is tallied on its own and gives no warning.
  EXPECT_EQ(r.report.hidden, 1u);
  EXPECT_TRUE(r.report.warnings().empty());
}
