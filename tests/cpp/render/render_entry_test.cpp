#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "render/render.h"
#include "render_fixture.h"

using namespace quorvel;
using render::CanvasSize;
using test::kBlack;
using test::kWhite;
using test::px;

namespace {
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
}  // namespace

TEST(RenderEntry, CanvasSizes) {
  struct Case {
    core::Rect crop;
    int32_t rotation;
    float scale;
    CanvasSize want;
  };
  const core::Rect letter{0, 0, 612, 792};
  const Case cases[] = {
      {letter, 0, 1.5f, {918, 1188}},
      {letter, 90, 1.0f, {792, 612}},
      {letter, 270, 1.0f, {792, 612}},
      {letter, 180, 1.0f, {612, 792}},
      {letter, -90, 1.0f, {792, 612}},  // brought into 0..359
      {letter, 450, 1.0f, {792, 612}},
      {{0, 0, 100.2f, 50}, 0, 1.0f, {101, 50}},  // 100.2 device pixels round up
      {{0, 0, 20000, 20000}, 0, 1.0f, {16384, 16384}},
      {letter, 0, 1e-30f, {1, 1}},
      {letter, 0, 0.0f, {612, 792}},  // a bad scale renders at 1.0
      {letter, 0, -2.0f, {612, 792}},
      {letter, 0, kInf, {612, 792}},
      {letter, 0, kNaN, {612, 792}},
      {{5, 5, 5, 5}, 0, 1.0f, {1, 1}},  // degenerate box
      {{0, 0, kInf, 10}, 0, 1.0f, {1, 10}},  // a side that is not finite is one pixel
      {{-3e38f, 0, 3e38f, 10}, 0, 1.0f, {1, 10}},  // the difference overflows to infinity
      {{0, 0, kNaN, 10}, 90, 1.0f, {10, 1}},
      {{0, 0, 3e38f, 10}, 0, 1e6f, {16384, 16384}},  // finite side, infinite scaled size
  };
  for (const Case& c : cases) {
    const float s = render::effective_scale(c.scale);
    EXPECT_EQ(render::canvas_size(c.crop, c.rotation, s), c.want)
        << c.crop.x1 << "x" << c.crop.y1 << " rot " << c.rotation << " scale " << c.scale;
  }
}

TEST(RenderEntry, PageMatrixPutsTheViewedTopLeftAtTheOrigin) {
  // Crop box 10..110 x 20..220; the corner the rotated view shows top-left maps to (0, 0).
  const core::Rect crop{10, 20, 110, 220};
  struct Case {
    int32_t rotation;
    core::Point top_left;
    core::Point far_corner;  // lands at the canvas size
  };
  const Case cases[] = {
      {0, {10, 220}, {110, 20}},
      {90, {10, 20}, {110, 220}},
      {180, {110, 20}, {10, 220}},
      {270, {110, 220}, {10, 20}},
  };
  for (const Case& c : cases) {
    const core::Matrix m = render::page_matrix(crop, c.rotation, 2.0f);
    const CanvasSize size = render::canvas_size(crop, c.rotation, 2.0f);
    EXPECT_EQ(m.apply(c.top_left), (core::Point{0, 0})) << c.rotation;
    EXPECT_EQ(m.apply(c.far_corner), (core::Point{float(size.width), float(size.height)})) << c.rotation;
  }
}

TEST(RenderEntry, RotatedPagesDrawWhereTheViewerShowsThem) {
  // A 10 x 10 black square at the page's bottom-left corner.
  const std::string content = "0 0 10 10 re f";
  struct Case {
    int rotation;
    uint32_t x, y;  // a canvas pixel inside the square
  };
  for (const Case& c : {Case{0, 2, 97}, Case{90, 2, 2}, Case{180, 97, 2}, Case{270, 97, 97}}) {
    auto r = test::render_content(content, 1.0f,
                                  "/MediaBox [0 0 100 100] /Rotate " + std::to_string(c.rotation));
    EXPECT_EQ(px(r.canvas, c.x, c.y), kBlack) << c.rotation;
    EXPECT_EQ(px(r.canvas, 50, 50), kWhite) << c.rotation;
  }
  // 612 x 792 at /Rotate 90: the bottom-left corner maps to pixel (0, 0).
  auto r = test::render_content("0 0 5 5 re f", 1.0f, "/MediaBox [0 0 612 792] /Rotate 90");
  EXPECT_EQ(r.canvas.width, 792u);
  EXPECT_EQ(r.canvas.height, 612u);
  EXPECT_EQ(px(r.canvas, 0, 0), kBlack);
}

TEST(RenderEntry, CropBoxOffTheMediaBox) {
  auto r = test::render_content("50 50 10 10 re f", 1.0f, "/MediaBox [0 0 100 100] /CropBox [40 40 80 80]");
  ASSERT_EQ(r.canvas.width, 40u);
  ASSERT_EQ(r.canvas.height, 40u);
  EXPECT_EQ(px(r.canvas, 15, 25), kBlack);  // (55, 55) in user space
  EXPECT_EQ(px(r.canvas, 5, 5), kWhite);
}

TEST(RenderEntry, ContentThatCannotBeReadGivesOneEntry) {
  {
    auto doc = test::load(test::build_pdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                           "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 20 20] >>"}));
    auto r = render::render_page_reporting(doc, *doc.page(0), {}, 1.0f);
    EXPECT_TRUE(test::all_white(r.canvas));
    EXPECT_TRUE(r.report.warnings().empty());
  }
  {
    auto pdf = test::build_pdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 20 20] /Contents 4 0 R >>",
                                test::stream_body("/Filter /NoSuchDecode", "0 0 5 5 re f")});
    auto r = test::render_pdf(pdf);
    EXPECT_TRUE(test::all_white(r.canvas));
    EXPECT_EQ(r.report.warnings(), std::vector<std::string>{"1 content stream skipped: unsupported filter /NoSuchDecode"});
  }
  {
    // A stream that does not parse runs no operation at all.
    auto r = test::render_content("0 0 5 5 re f " + std::string(200, '[') , 1.0f, "/MediaBox [0 0 20 20]");
    EXPECT_TRUE(test::all_white(r.canvas));
    EXPECT_EQ(r.report.skipped.size(), 1u);
  }
}

TEST(RenderEntry, HugeAndNonFiniteBoxesRenderSafely) {
  // PDF numbers have no exponents: 1e39 is written out.
  const std::string big = "1" + std::string(39, '0') + ".0", near_max = "3" + std::string(38, '0') + ".0";
  for (const std::string& box : {"[0 0 " + big + " " + big + "]", "[-" + near_max + " -" + near_max + " " + near_max +
                                     " " + near_max + "]", std::string("[0 0 20000 20000]"), std::string("[0 0 0 0]")}) {
    auto r = test::render_content("0 0 10 10 re f 0 0 m " + near_max + " 1 l S", 0.01f, "/MediaBox " + box);
    EXPECT_GE(r.canvas.width, 1u) << box;
    EXPECT_LE(r.canvas.width, render::kMaxCanvasSide);
    EXPECT_EQ(r.canvas.data.size(), size_t{4} * r.canvas.width * r.canvas.height);
  }
}
