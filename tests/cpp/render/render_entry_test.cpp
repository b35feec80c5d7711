#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "render/encode/encode.h"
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

// Pages rendered straight into their PPM file, where the canvas keeps the
// RGB form until a painter needs RGBA, give the bytes of the RGBA canvas
// written out afterwards: fills, strokes, clips, alpha and blend modes in
// the RGB form, soft masks (they become masks), images, shadings and
// transparency groups (isolated or not, under alpha, a blend mode, a soft
// mask or a clip, partly off the page) too, each followed by more painting.
TEST(RenderEntry, PaintingIntoThePpmFileGivesTheSameBytes) {
  const std::string form_group =
      test::stream_body("/Type /XObject /Subtype /Form /BBox [0 0 100 100] /Group << /S /Transparency >>",
                        "0 0 1 rg 0 0 60 60 re f 1 0 0 rg 30 30 60 60 re f");
  const std::string mask_form =
      test::stream_body("/Type /XObject /Subtype /Form /BBox [0 0 100 100]", "1 g 0 0 50 50 re f");
  const std::string image = test::image_body("/Width 2 /Height 2 /ColorSpace /DeviceRGB /BitsPerComponent 8",
                                             std::string("\xff\x00\x00\x00\xff\x00\x00\x00\xff\x80\x80\x80", 12));
  const std::string isolated_group = test::stream_body(
      "/Type /XObject /Subtype /Form /BBox [-20 -20 70 70] /Group << /S /Transparency /I true >>"
      " /Resources << /ExtGState << /D << /ca 0.6 /BM /Difference >> >> >>",
      "0 1 0 rg -20 -20 60 60 re f /D gs 1 0 1 rg 10 10 60 60 re f");
  const std::string shading =
      "<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 100 0] "
      "/Function << /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >> >>";
  const std::string resources =
      " /Resources << /ExtGState << /A 5 0 R /M 6 0 R /S 7 0 R >> /XObject << /G 8 0 R /Im 10 0 R /GI 12 0 R >>"
      " /Shading << /Sh 11 0 R >> >>";
  const std::vector<std::string> more = {"<< /CA 0.5 /ca 0.4 /BM /Multiply >>",
                                         "<< /ca 0.7 /BM /Difference >>",
                                         "<< /SMask << /S /Luminosity /G 9 0 R >> >>",
                                         form_group,
                                         mask_form,
                                         image,
                                         shading,
                                         isolated_group};
  struct Case {
    const char* content;
    bool stays_rgb;
  };
  const Case cases[] = {
      {"1 0 0 rg 10 10 50 50 re f 0.5 g 20.3 20.7 30.5 30.3 re f 0 0 1 rg 5 5 m 95 50 l 40 95 l f*", true},
      {"2.5 w 0 0.5 0 RG 10 10 m 90 80 l 20 70 l S /A gs 0 0 1 rg 5 5 80 80 re f /M gs 1 1 0 rg 30 0 40 100 re f",
       true},
      {"20 20 40 40 re W n 0 g 0 0 100 100 re f 50 50 m 90 50 l 70 90 l h W n 1 0 0 rg 0 0 100 100 re f", true},
      {"1 0 0 rg 0 0 30 30 re f q 50 0 0 50 25 25 cm /Im Do Q 0 g 40 40 30.5 30 re f", true},
      {"0 g 0 0 50 100 re f /A gs q 60 0 0 60 20 20 cm /Im Do Q /M gs q 35 20 -20 35 50 10 cm /Im Do Q", true},
      {"30 30 40 40 re W n q 80 0 0 80 10 10 cm /Im Do Q 0 g 0 0 50 50 re f", true},
      {"0 g 0 0 20 100 re f /Sh sh 0 1 0 rg 10 10 20 20 re f", true},
      {"0 g 0 0 20 100 re f 30 30 40.5 40 re W n /A gs /Sh sh 0 1 0 rg 10 10 20 20 re f", true},
      {"0.2 g 0 0 100 40 re f /G Do 0 g 45 45 5 5 re f", true},
      {"0.2 g 0 0 100 40 re f /A gs /G Do /M gs q 1 0 0 1 40.5 -30.25 cm /G Do Q 0 g 45 45 5 5 re f", true},
      {"0.5 0.2 0.1 rg 0 0 100 100 re f q 1 0 0 1 50 50 cm /GI Do Q /A gs /GI Do 0 g 45 45 5 5 re f", true},
      {"0.1 0.8 0.3 rg 0 0 100 60 re f 20.5 20.5 50 50 re W n /S gs /G Do /GI Do 1 0 0 rg 0 0 30 30 re f", true},
      {"0.3 0.6 0.9 rg 0 0 100 100 re f /S gs 1 0 0 rg 0 0 100 100 re f", true},
      {"", true},
  };
  for (const auto& [content, stays_rgb] : cases) {
    for (float scale : {1.0f, 2.37f}) {
      core::Document doc =
          test::load(test::one_page_pdf(content, "/MediaBox [0 0 100 100]" + resources, more));
      core::Document d1 = core::Document::from_seed(doc.seed()), d2 = core::Document::from_seed(doc.seed());
      const auto plain = render::render_page_reporting(d1, *d1.page(0), {}, scale);
      const auto bytes = render::encode_ppm(plain.canvas);
      // The file's memory holds other bytes before the render, as a fresh
      // bytes object may; kept canvas memory likewise.
      std::vector<std::uint8_t> file(bytes.size(), 0x5a);
      auto direct = render::render_page_reporting(d2, *d2.page(0), {}, scale,
                                                  std::vector<std::uint8_t>(bytes.size() * 2, 0x33), file);
      EXPECT_EQ(direct.canvas.rgb != nullptr, stays_rgb) << content;
      render::write_ppm(direct.canvas, file);
      EXPECT_TRUE(std::equal(file.begin(), file.end(), bytes.begin(), bytes.end())) << content << " at " << scale;
      EXPECT_EQ(direct.report.warnings(), plain.report.warnings()) << content;
    }
  }
}

TEST(RenderEntry, LaterRendersOnAThreadReuseItsRasterMemoryUnchanged) {
  // Shapes of every kind the rasteriser keeps scratch for: long edges over
  // many rows, short shapes, even-odd, a clip.
  const std::string busy =
      "0 0 1 rg 5 5 m 95 50 l 40 95 l f* 0.5 g 20.3 20.7 30.5 30.3 re f 3 w 0 1 0 RG 10 90 m 90 12 l S "
      "30 30 40 40 re W n 1 0 0 rg 0 0 100 100 re f";
  // Short shapes and a tall one.
  const std::string small =
      "0.2 g 10.25 10.5 m 12.75 10.5 l 11.5 13.1 l f 40.5 40.5 1.5 1.5 re f 0 g 60 70 20 3.3 re f "
      "0.7 g 70.2 5 m 95 90.5 l 80 95 l f";
  auto render_on_fresh_thread = [](std::vector<std::string> contents, std::vector<std::size_t>& kept) {
    std::vector<std::uint8_t> last;
    std::thread([&] {
      for (const std::string& content : contents) {
        core::Document doc = test::load(test::one_page_pdf(content));
        last = render::encode_ppm(render::render_page_reporting(doc, *doc.page(0), {}, 2.13f).canvas);
        kept.push_back(render::kept_scratch_bytes());
      }
    }).join();
    return last;
  };
  std::vector<std::size_t> kept;
  const std::vector<std::uint8_t> alone = render_on_fresh_thread({small}, kept);
  EXPECT_GT(kept.back(), 0u);
  kept.clear();
  EXPECT_EQ(render_on_fresh_thread({busy, small}, kept), alone);
  EXPECT_EQ(render_on_fresh_thread({small, busy, small, small}, kept), alone);

  // A render that needed much memory gives it back: 250,000 edges.
  std::string zigzag = "0 g 0 10 m ";
  for (int i = 0; i < 250000; ++i) zigzag += std::to_string(i * 0.0004) + (i % 2 ? " 10 l " : " 10.4 l ");
  zigzag += "f";
  kept.clear();
  EXPECT_EQ(render_on_fresh_thread({small, zigzag, small}, kept), alone);
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[1], 0u);
  EXPECT_LE(kept[2], std::size_t{8} << 20);
  EXPECT_GT(kept[2], 0u);
}
