/*
 * Draws small images through complete one-page PDFs and checks the pixels and warnings that come
 * out. Most tests build an image object from a dictionary string and raw sample bytes, have a
 * helper wrap it in a page, and then probe the canvas on either side of the middle, since the
 * images are mostly two pixels wide. Pixels are compared as 32-bit values with alpha in the top
 * byte and red in the lowest, so 0xFF0000FF is opaque red and 0xFFFF0000 opaque blue. The tests
 * share only constants and helpers, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <string>

#include "render_fixture.h"

using namespace quorvel;
using test::kBlack;
using test::kWhite;
using test::px;

namespace {

// An image fills the unit square, so this matrix stretches it over the whole 100 by 100 page. A
// two-pixel image then has its left sample around x = 25 and its right one around x = 75.
const std::string kFull = "q 100 0 0 100 0 0 cm /Im Do Q";

// The image becomes object 5 and the extra objects follow from 6, which is why masks and palettes
// in the cases below refer to 6 0 R. Changing the order of the list breaks those references.
render::RenderResult draw_image(const std::string& image, const std::string& content = kFull,
                                const std::vector<std::string>& extra = {}, const std::string& res_extra = "") {
  std::vector<std::string> more = {image};
  more.insert(more.end(), extra.begin(), extra.end());
  return test::render_pdf(test::doc_pdf(content, "/MediaBox [0 0 100 100] /Resources << /XObject << /Im 5 0 R >> " +
                                                     res_extra + " >>",
                                        more, ""));
}

// Builds the string byte by byte because samples contain zeros, which would end a string made from
// a plain literal.
std::string bytes(std::initializer_list<int> v) {
  std::string s;
  for (int b : v) s.push_back(static_cast<char>(b));
  return s;
}

// Two pixels side by side: left red, right blue.
const std::string kTwoRgb = bytes({255, 0, 0, 0, 0, 255});
// Leaves out the colour space, which each case appends; the trailing space keeps the next key
// separate.
const std::string kRgb2x1 = "/Width 2 /Height 1 /BitsPerComponent 8 ";

}  // namespace

TEST(ImageBlit, ColourSpacesByNameAndDefaults) {
  {
    // The samples are 1 then 0, so the second palette entry, green, lands on the left and red on
    // the right. Reading the samples in palette order would swap the two.
    auto r = draw_image(test::image_body("/Width 2 /Height 1 /BitsPerComponent 8 /ColorSpace /CS0", bytes({1, 0})),
                        kFull, {}, "/ColorSpace << /CS0 [/Indexed /DeviceRGB 1 <FF000000FF00>] >>");
    EXPECT_EQ(px(r.canvas, 25, 50), 0xFF00FF00u);
    EXPECT_EQ(px(r.canvas, 75, 50), 0xFF0000FFu);
    EXPECT_TRUE(r.report.warnings().empty());
  }
  {
    // An undefined name reaches the image reader as it is: no report, still drawn.
    auto r = draw_image(test::image_body(kRgb2x1 + "/ColorSpace /Nowhere", bytes({0, 0})));
    EXPECT_NE(px(r.canvas, 25, 50), kWhite);
  }
  {
    // /DefaultRGB stands in for /DeviceRGB and /RGB images, not for arrays.
    const std::string cal = "/DefaultRGB [/CalRGB << /WhitePoint [0.9505 1 1.089] /Gamma [2.2 2.2 2.2] >>]";
    // A middle grey is used because gamma 2.2 shifts it visibly, whereas black and white could
    // come out the same with or without the default space.
    const std::string grey = bytes({128, 128, 128, 128, 128, 128});
    auto plain = draw_image(test::image_body(kRgb2x1 + "/ColorSpace /DeviceRGB", grey));
    auto dflt = draw_image(test::image_body(kRgb2x1 + "/ColorSpace /DeviceRGB", grey), kFull, {}, "/ColorSpace << " + cal + " >>");
    EXPECT_NE(px(plain.canvas, 50, 50), px(dflt.canvas, 50, 50));
    auto inline_img = test::render_pdf(test::doc_pdf("q 100 0 0 100 0 0 cm BI /W 2 /H 1 /BPC 8 /CS /RGB ID " + grey + " EI Q",
                                                     "/MediaBox [0 0 100 100] /Resources << /ColorSpace << " + cal + " >> >>", {}, ""));
    EXPECT_EQ(px(inline_img.canvas, 50, 50), px(dflt.canvas, 50, 50));
  }
}

// A colour key that holds none of a one-bit image's two values draws the
// image as if it had no key, and one that holds both draws nothing, at
// every scale: shrunk past a pre-reduction, near its size, enlarged.
TEST(ImageBlit, ColourKeysOfEveryValueOrNone) {
  // A row of 37 one-bit samples takes 5 bytes, with 3 bits of padding, hence 23 * 5. The
  // multiplier is odd, so no byte value repeats within these 115 and both sample values are well
  // mixed.
  std::string samples;
  for (int i = 0; i < 23 * 5; ++i) samples.push_back(static_cast<char>((i * 73 + 11) & 0xFF));
  const std::string image = "/Width 37 /Height 23 /BitsPerComponent 1 /ColorSpace /DeviceGray";
  // The 100-unit page becomes about 11, 37, 100 and 290 pixels wide for 37 samples.
  for (const float scale : {0.11f, 0.37f, 1.0f, 2.9f}) {
    auto draw = [&](const std::string& key) {
      return test::render_pdf(
          test::one_page_pdf("q 100 0 0 100 0 0 cm /Im0 Do Q",
                             "/MediaBox [0 0 100 100] /Resources << /XObject << /Im0 5 0 R >> >>",
                             {test::image_body(image + key, samples)}),
          scale);
    };
    const auto plain = draw("");
    // Without this check, blank canvases would satisfy the comparisons below.
    EXPECT_FALSE(test::all_white(plain.canvas)) << scale;
    // Ranges must be compared as written: clamping 255 to the one-bit maximum would turn [255 255]
    // into [1 1] and key out white, and clamping [-4 -1] to 0 would key out black. [1 0] is
    // reversed, so no value lies in it.
    for (const char* none : {" /Mask [255 255]", " /Mask [2 9]", " /Mask [-4 -1]", " /Mask [1 0]"}) {
      EXPECT_EQ(draw(none).canvas.data, plain.canvas.data) << none << " at " << scale;
    }
    for (const char* all : {" /Mask [0 1]", " /Mask [-3 255]"}) EXPECT_TRUE(test::all_white(draw(all).canvas)) << all;
    EXPECT_NE(draw(" /Mask [0 0]").canvas.data, plain.canvas.data) << scale;  // black keyed out
  }
}

TEST(ImageBlit, MasksAndTheirDrops) {
  // Opaque on the left and transparent on the right, so where it applies the right half shows the
  // white page.
  const std::string smask = test::image_body("/Width 2 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray", bytes({255, 0}));
  struct Case {
    const char* name;
    std::string image;
    std::vector<std::string> extra;
    uint32_t left, right;
    std::vector<std::string> warnings;
  };
  // Keys are chosen so that a wrong choice shows. [0 255 0 0 0 0] matches red but not blue, so a
  // red left half proves the soft mask displaced it. The stencil byte 0x40 starts with bits 0 and
  // 1, so it paints left and hides right. A dropped mask leaves both halves painted.
  const Case cases[] = {
      {"no mask", test::image_body(kRgb2x1 + "/ColorSpace /DeviceRGB", kTwoRgb), {}, 0xFF0000FF, 0xFFFF0000, {}},
      {"a soft mask", test::image_body(kRgb2x1 + "/ColorSpace /DeviceRGB /SMask 6 0 R", kTwoRgb), {smask},
       0xFF0000FF, kWhite, {}},
      {"a soft mask wins over /Mask",
       test::image_body(kRgb2x1 + "/ColorSpace /DeviceRGB /SMask 6 0 R /Mask [0 255 0 0 0 0]", kTwoRgb), {smask},
       0xFF0000FF, kWhite, {}},
      {"/SMask /None leaves /Mask in force",
       test::image_body(kRgb2x1 + "/ColorSpace /DeviceRGB /SMask /None /Mask [255 255 0 0 0 0]", kTwoRgb), {},
       kWhite, 0xFFFF0000, {}},
      {"a colour key with a name", test::image_body(kRgb2x1 + "/ColorSpace /DeviceRGB /Mask [0 /x 0 0 0 0]", kTwoRgb),
       {}, 0xFF0000FF, 0xFFFF0000, {"1 mask skipped: the data could not be interpreted"}},
      // An explicit mask paints where its samples are 0, as a stencil does.
      {"a /Mask stream that is no stencil",
       test::image_body(kRgb2x1 + "/ColorSpace /DeviceRGB /Mask 6 0 R", kTwoRgb), {smask}, 0xFF0000FF, 0xFFFF0000,
       {"1 mask skipped: the data could not be interpreted"}},
      {"a stencil /Mask stream",
       test::image_body(kRgb2x1 + "/ColorSpace /DeviceRGB /Mask 6 0 R", kTwoRgb),
       {test::stream_body("/Width 2 /Height 1 /ImageMask true", bytes({0x40}))}, 0xFF0000FF, kWhite, {}},
      {"a soft mask that is missing",
       test::image_body(kRgb2x1 + "/ColorSpace /DeviceRGB /SMask (text)", kTwoRgb), {}, 0xFF0000FF, 0xFFFF0000,
       {"1 mask skipped: the resource is missing"}},
      // Samples past the data read as zero.
      {"samples that run short", test::image_body(kRgb2x1 + "/ColorSpace /DeviceRGB", bytes({255, 0, 0})), {},
       0xFF0000FF, kBlack, {"1 image skipped: sample data ended early; the rest painted blank"}},
      {"a palette that cannot be decoded",
       test::image_body("/Width 2 /Height 1 /BitsPerComponent 8 /ColorSpace [/Indexed /DeviceRGB 1 6 0 R]", bytes({0, 1})),
       {test::stream_body("/Filter /Magic", "xxxxxx")}, 0xFF000000, 0xFF000000,
       {"1 image skipped: unsupported filter /Magic"}},
  };
  for (const Case& c : cases) {
    auto r = draw_image(c.image, kFull, c.extra);
    EXPECT_EQ(px(r.canvas, 25, 50), c.left) << c.name;
    EXPECT_EQ(px(r.canvas, 75, 50), c.right) << c.name;
    // The whole list is compared, so a case with no expected warnings also fails on an unexpected
    // one.
    EXPECT_EQ(r.report.warnings(), c.warnings) << c.name;
  }
}

TEST(ImageBlit, StencilsTakeTheFillColour) {
  const std::string stencil = test::stream_body("/Type /XObject /Subtype /Image /Width 2 /Height 1 /ImageMask true", bytes({0x40}));
  {
    // The colour is set before the q in the content, and the saved state carries it into the image
    // drawing.
    auto r = draw_image(stencil, "0 0 1 rg " + kFull);
    EXPECT_EQ(px(r.canvas, 25, 50), 0xFFFF0000u);  // bit 0 paints
    EXPECT_EQ(px(r.canvas, 75, 50), kWhite);
  }
  {
    // The pattern cannot be painted, so the stencil takes a mid grey in its place and a single
    // warning is reported.
    auto r = draw_image(stencil, "/Pattern cs /P scn " + kFull);
    EXPECT_EQ(px(r.canvas, 25, 50), 0xFF808080u);
    EXPECT_EQ(r.report.warnings(), std::vector<std::string>{"1 pattern skipped: not supported yet"});
  }
  {
    // At tint 1 the function gives 1 + 1 * (0 - 1) = 0, which is black. Painting through the
    // alternate space would therefore leave a mark, while the /None colorant must leave none and
    // report nothing.
    auto r = draw_image(stencil, "/None cs 1 sc " + kFull, {}, "/ColorSpace << /None [/Separation /None /DeviceGray "
                                                              "<< /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [0] /N 1 >>] >>");
    EXPECT_TRUE(test::all_white(r.canvas));
    EXPECT_TRUE(r.report.warnings().empty());
  }
}

TEST(ImageBlit, InlineImagesAndTheirDrops) {
  // Inline images use abbreviated keys and names, and their samples sit raw between ID and EI.
  auto r = test::render_content("q 100 0 0 100 0 0 cm BI /W 2 /H 1 /BPC 8 /CS /G ID " + bytes({0, 255}) + " EI Q");
  EXPECT_EQ(px(r.canvas, 25, 50), kBlack);
  EXPECT_EQ(px(r.canvas, 75, 50), kWhite);
  // Only the report matters here, so no matrix is set and no pixel is checked.
  auto bad = test::render_content("BI /W 2 /H 1 /BPC 8 /CS /G /F /Magic ID xx EI");
  EXPECT_EQ(bad.report.warnings(), std::vector<std::string>{"1 image skipped: unsupported filter /Magic"});
}
