// Fill colours in spaces that convert their own components: "cs" gives the
// space's initial colour (a spot colour at tint 1 is its ink, not white),
// "sc"/"scn" convert through the space, and every other space keeps the
// reading by operand count.

#include <gtest/gtest.h>

#include "output/fill_spaces.h"
#include "render/color/color.h"
#include "text/exec_test_util.h"

namespace quorvel::output {
namespace {

using core::Object;
using test::arr;
using test::dict;
using test::MemSource;
using test::nm;

// An exponential function with exponent 1, so it blends in a straight line from c0 at input 0 to
// c1 at input 1.
Object type2(std::initializer_list<Object> c0, std::initializer_list<Object> c1) {
  return Object(dict({{"FunctionType", 2}, {"Domain", arr({0, 1})}, {"C0", arr(c0)}, {"C1", arr(c1)}, {"N", 1}}));
}

// Converts the components through the renderer's own colour space, giving the value the text side
// has to match.
text::Rgb reference(MemSource& src, const Object& space, std::vector<float> comps) {
  auto v = render::ColorSpace::parse_with(src, space, nullptr).to_rgb(comps);
  return {v[0], v[1], v[2]};
}

TEST(FillSpaces, ConvertingSpaces) {
  MemSource src;
  // Tint 0 is white and tint 1 is (0, 0.5, 1). Tint 0.25 lies a quarter of the way, at (0.75,
  // 0.875, 1).
  Object spot = arr({nm("Separation"), nm("Spot"), nm("DeviceRGB"), type2({1, 1, 1}, {0, 0.5, 1})});
  Object all = arr({nm("Separation"), nm("All"), nm("DeviceGray"), type2({1}, {0})});
  // The program leaves its two inputs on the stack and pushes two zeros, so the inks A and B
  // become cyan and magenta, with no yellow or black.
  Object calc = test::stream_obj("{ 0 0 }", dict({{"FunctionType", 4}, {"Domain", arr({0, 1, 0, 1})},
                                                    {"Range", arr({0, 1, 0, 1, 0, 1, 0, 1})}}));
  Object devn = arr({nm("DeviceN"), arr({nm("A"), nm("B")}), nm("DeviceCMYK"), calc});
  // The length is given explicitly because the table contains zero bytes, at which a plain C
  // string would end.
  Object indexed = arr({nm("Indexed"), nm("DeviceRGB"), 1, test::str(std::string_view("\xFF\x00\x00\x00\xFF\x00", 6))});
  Object lab = arr({nm("Lab"), Object(dict({{"WhitePoint", arr({0.9505, 1, 1.089})}}))});
  core::Dict res = dict({{"ColorSpace", Object(dict({{"Spot", spot}, {"All", all}, {"DevN", devn}, {"Ix", indexed}, {"Lab", lab}}))}});

  struct Case {
    const char* content;
    Object space;
    // For a case with only cs, these are the components the space starts with: tint 1 for each
    // ink, index 0, or zeros for Lab.
    std::vector<float> comps;
  } cases[] = {
      {"/Spot cs (x) Tj", spot, {1}},
      {"/Spot cs 0.5 sc (x) Tj", spot, {0.5f}},
      {"/Spot cs 0.25 scn (x) Tj", spot, {0.25f}},
      {"/All cs (x) Tj", all, {1}},
      {"/DevN cs (x) Tj", devn, {1, 1}},
      {"/DevN cs 0.2 0.4 sc (x) Tj", devn, {0.2f, 0.4f}},
      {"/Ix cs (x) Tj", indexed, {0}},
      {"/Ix cs 1 sc (x) Tj", indexed, {1}},
      {"/Lab cs (x) Tj", lab, {0, 0, 0}},
      {"/Lab cs 50 20 -10 sc (x) Tj", lab, {50, 20, -10}},
  };
  text::extract::Executor::Options options;
  // Hands the executor the converter under test.
  options.fill_spaces = &RenderFillSpaces::instance();
  for (const Case& c : cases) {
    auto shown = test::run_probe(src, c.content, res, options);
    // Each content string shows text once, and the graphics state recorded there carries the fill
    // in force.
    ASSERT_EQ(shown.size(), 1u) << c.content;
    ASSERT_TRUE(shown[0].gstate.fill) << c.content;
    EXPECT_EQ(*shown[0].gstate.fill, reference(src, c.space, c.comps)) << c.content;
  }
  // A spot colour at tint 1 is its ink, not white.
  auto ink = test::run_probe(src, "/Spot cs 1 sc (x) Tj", res, options);
  // Compared with written-out numbers, so this check does not rest on the renderer's conversion as
  // the loop above does.
  EXPECT_EQ(*ink[0].gstate.fill, (text::Rgb{0, 0.5f, 1}));
}

TEST(FillSpaces, OtherSpacesKeepTheOperandCount) {
  MemSource src;
  // The stream is no usable profile but declares three components, so its operands are read as
  // RGB.
  Object icc = arr({nm("ICCBased"), test::stream_obj("not a profile", dict({{"N", 3}}))});
  Object spot = arr({nm("Separation"), nm("Spot"), nm("DeviceRGB"), type2({1, 1, 1}, {0, 0.5, 1})});
  core::Dict res = dict({{"ColorSpace", Object(dict({{"Icc", icc}, {"Spot", spot}, {"Cal", arr({nm("CalRGB"), Object(dict({}))})}}))},
                         {"Pattern", Object(dict({}))}});
  struct Case {
    const char* content;
    // An empty value stands for a pattern fill, which has no single colour.
    std::optional<text::Rgb> fill;
  } cases[] = {
      {"/Icc cs (x) Tj", text::Rgb{0, 0, 0}},
      {"/Icc cs 0.5 0.25 1 sc (x) Tj", text::Rgb{0.5f, 0.25f, 1}},
      {"/Cal cs 1 0 0 sc (x) Tj", text::Rgb{1, 0, 0}},
      {"/DeviceGray cs 0.5 sc (x) Tj", text::Rgb{0.5f, 0.5f, 0.5f}},
      {"/Missing cs 0.5 sc (x) Tj", text::Rgb{0.5f, 0.5f, 0.5f}},
      {"/Pattern cs /P scn (x) Tj", std::nullopt},
      {"/Spot cs 0.5 g (x) Tj", text::Rgb{0.5f, 0.5f, 0.5f}},
      {"/Spot cs 1 0 0 rg 0.5 sc (x) Tj", text::Rgb{0.5f, 0.5f, 0.5f}},  // rg left the spot space
      {"/Spot cs 0 0 0 1 k (x) Tj", text::Rgb{0, 0, 0}},
      {"/Spot cs /Icc cs 1 sc (x) Tj", text::Rgb{1, 1, 1}},
  };
  text::extract::Executor::Options options;
  options.fill_spaces = &RenderFillSpaces::instance();
  for (const Case& c : cases) {
    auto shown = test::run_probe(src, c.content, res, options);
    ASSERT_EQ(shown.size(), 1u) << c.content;
    // Compares the optionals themselves, so a missing fill must be missing here too. One operand
    // reads as grey, three as RGB and four as CMYK. After a switch from the spot space to the ICC
    // one, a single 1 is therefore white and no longer full ink.
    EXPECT_EQ(shown[0].gstate.fill, c.fill) << c.content;
  }
}

}  // namespace
}  // namespace quorvel::output
