/*
 * Exercises colour, XObject and optional-content operators, from the parsed operands to the pixels
 * they leave. Most tests build a small PDF through draw, render it and probe the canvas together
 * with the report's warnings and hidden count. The others step a single Frame through a
 * test::Harness and read its graphics state, or ask the executor directly how a colour space name
 * resolves. The last test needs no page: it feeds objects to the numeric helpers, which give
 * either a finite float or nothing.
 */
#include <gtest/gtest.h>

#include <string>

#include "executor_test_util.h"
#include "render/executor/numbers.h"
#include "render_fixture.h"

using namespace quorvel;
using render::executor::Frame;
using test::kBlack;
using test::kWhite;
using test::px;

namespace {

// The page is 100 by 100, so "0 0 100 100 re f" covers it completely and a probe at 50, 50 lies
// well inside the fill.
const std::string kBox = "/MediaBox [0 0 100 100]";

// Renders `content` on a page whose /Resources are `resources`.
render::RenderResult draw(const std::string& content, const std::string& resources,
                          const std::vector<std::string>& more = {}, const std::string& catalog = "") {
  // The bodies in `more` are numbered from 5 in list order, which is why the resource strings
  // below refer to 5 0 R, 6 0 R and 7 0 R. Adding a body before the others shifts those
  // references.
  return test::render_pdf(test::doc_pdf(content, kBox + " /Resources " + resources, more, catalog));
}

// Compares colour only: the fourth byte of the pixel, its alpha, is left out.
std::array<int, 3> rgb_at(const render::Pixmap& p, uint32_t x, uint32_t y) {
  const uint8_t* q = p.pixel(x, y);
  return {q[0], q[1], q[2]};
}

// A Separation space over DeviceCMYK whose tint t gives (0, t, t / 2, 0).
const std::string kSeparation =
    "[/Separation /Spot /DeviceCMYK << /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0 1 0.5 0] /N 1 >>]";

}  // namespace

TEST(ColourOperators, InitialColoursAndComponents) {
  struct Case {
    const char* name;
    const char* content;
    std::array<int, 3> want;
  };
  // The Separation values follow from its tint function. Tint 1 gives CMYK (0, 1, 0.5, 0), and 255
  // * (1 - 0.5) = 127.5 rounds to 128, hence 255, 0, 128. Tint 0.5 gives (0, 0.5, 0.25, 0), hence
  // 255, 128 and 255 * 0.75 = 191.
  const Case cases[] = {
      {"a Separation starts at tint 1", "/Sp cs 0 0 100 100 re f", {255, 0, 128}},
      {"sc sets the tint", "/Sp cs 0.5 sc 0 0 100 100 re f", {255, 128, 191}},
      {"scn without a pattern sets it too", "/Sp cs 0.5 scn 0 0 100 100 re f", {255, 128, 191}},
      {"DeviceCMYK starts black", "/DeviceCMYK cs 0 0 100 100 re f", {0, 0, 0}},
      {"an undefined name is DeviceGray", "/Nope cs 0 0 100 100 re f", {0, 0, 0}},
      {"DeviceRGB starts black", "1 0 0 rg /DeviceRGB cs 0 0 100 100 re f", {0, 0, 0}},
      {"sc in DeviceRGB", "/DeviceRGB cs 0 1 0 sc 0 0 100 100 re f", {0, 255, 0}},
      {"CalRGB by name is DeviceRGB", "/CalRGB cs 0 0 1 sc 0 0 100 100 re f", {0, 0, 255}},
      {"RG strokes, rg fills", "1 0 0 RG 0 0 1 rg 0 0 100 100 re f", {0, 0, 255}},
      {"k through the formula", "0 1 0 0 k 0 0 100 100 re f", {255, 0, 255}},
      {"the stroke space is its own", "/Sp CS 0 g 0 0 100 100 re f", {0, 0, 0}},
  };
  // /Sp is defined for every case, so a case that names another space shows that the mere presence
  // of /Sp changes nothing.
  const std::string res = "<< /ColorSpace << /Sp " + kSeparation + " >> >>";
  for (const Case& c : cases) {
    auto r = draw(c.content, res);
    EXPECT_EQ(rgb_at(r.canvas, 50, 50), c.want) << c.name;
    // Falling back to DeviceGray for the undefined /Nope is silent too: no case here may leave a
    // warning.
    EXPECT_TRUE(r.report.warnings().empty()) << c.name;
  }
}

TEST(ColourOperators, PatternNamesAndColours) {
  // One frame runs through the whole test, so each check relies on the state left by the operators
  // before it, and the order of the steps matters.
  test::Harness h;
  Frame f = h.frame("");
  // Choosing the Pattern space sets the flag and resets the colour to black, but no pattern is
  // named until scn runs.
  h.steps(f, "/Pattern cs");
  EXPECT_TRUE(f.gstate.fill_is_pattern);
  EXPECT_FALSE(f.gstate.fill_pattern);
  EXPECT_EQ(f.gstate.fill_rgb, (std::array<float, 3>{0, 0, 0}));
  // The number before the name is the underlying colour, stored beside the pattern name.
  h.steps(f, "0.5 /P1 scn");
  EXPECT_EQ(f.gstate.fill_pattern, "P1");
  EXPECT_EQ(f.gstate.fill_rgb[0], 0.5f);
  h.steps(f, "0.25 scn");  // ignored: the pattern stays in force
  EXPECT_EQ(f.gstate.fill_rgb[0], 0.5f);
  EXPECT_EQ(f.gstate.fill_pattern, "P1");
  h.steps(f, "0.75 sc");  // sc changes the colour and keeps the pattern
  EXPECT_EQ(f.gstate.fill_rgb[0], 0.75f);
  EXPECT_TRUE(f.gstate.fill_is_pattern);
  h.steps(f, "/P2 scn");
  EXPECT_EQ(f.gstate.fill_pattern, "P2");
  EXPECT_EQ(f.gstate.fill_rgb[0], 0.75f);  // an empty list keeps the colour
  // A device colour operator leaves the Pattern space altogether: both the flag and the name are
  // cleared.
  h.steps(f, "0 0 1 rg");
  EXPECT_FALSE(f.gstate.fill_is_pattern);
  EXPECT_FALSE(f.gstate.fill_pattern);
  // No CS came first, so a name given to SCN is enough to make the stroke a pattern. The fill,
  // just reset by rg, must not follow it.
  h.steps(f, "/X1 SCN");
  EXPECT_TRUE(f.gstate.stroke_is_pattern);
  EXPECT_FALSE(f.gstate.fill_is_pattern);
}

TEST(ColourOperators, PatternSpaceResources) {
  test::Harness h;
  // P0 is a Pattern array without an underlying space, P3 one with DeviceRGB beneath it.
  auto res = std::make_shared<const core::Dict>(test::dict(
      {{"ColorSpace", core::Object(test::dict({{"P0", test::arr({test::nm("Pattern")})},
                                               {"P3", test::arr({test::nm("Pattern"), test::nm("DeviceRGB")})}}))}}));
  // The frame has no operators to run; it only carries the resources in which resolve_colorspace
  // looks up the names.
  Frame f = render::executor::Executor::fresh_frame(test::ops_of(""), {res}, render::executor::GState::initial({}),
                                                    {}, 0);
  // The result is a pair: the space for the colour numbers, and whether the name stands for a
  // pattern space. Without an underlying space the first part is DeviceGray.
  auto [s0, p0] = h.ex->resolve_colorspace(f, "P0");
  EXPECT_TRUE(p0);
  EXPECT_TRUE(s0.get<render::ColorSpace::DeviceGray>());
  auto [s3, p3] = h.ex->resolve_colorspace(f, "P3");
  EXPECT_TRUE(p3);
  EXPECT_TRUE(s3.get<render::ColorSpace::DeviceRGB>());
  // Pattern itself is not listed in the resources and must still resolve, with the same result as
  // P0.
  auto [sp, pp] = h.ex->resolve_colorspace(f, "Pattern");
  EXPECT_TRUE(pp);
  EXPECT_TRUE(sp.get<render::ColorSpace::DeviceGray>());
  // A bare /Lab or /Indexed that no resource defines falls back to DeviceGray.
  for (const char* bare : {"Lab", "Indexed", "I"}) {
    auto [s, p] = h.ex->resolve_colorspace(f, bare);
    EXPECT_FALSE(p);
    EXPECT_TRUE(s.get<render::ColorSpace::DeviceGray>()) << bare;
  }
}

TEST(ColourOperators, DefaultSpacesReplaceDeviceSpaces) {
  // A CalRGB that swaps nothing but darkens: gamma 2.2 on each channel.
  const std::string cal = "[/CalRGB << /WhitePoint [0.9505 1 1.089] /Gamma [2.2 2.2 2.2] >>]";
  // The expected colour comes from selecting the same CalRGB space by name, so the test does not
  // depend on the exact result of the conversion.
  auto reference = draw("/C cs 0.5 0.5 0.5 sc 0 0 100 100 re f", "<< /ColorSpace << /C " + cal + " >> >>");
  const auto want = rgb_at(reference.canvas, 50, 50);
  // Guards the comparisons below: if CalRGB also gave 128, they would pass even with the default
  // space ignored.
  ASSERT_NE(want, (std::array<int, 3>{128, 128, 128}));
  const std::string with_default = "<< /ColorSpace << /DefaultRGB " + cal + " >> >>";
  // The device space is reached in three ways, by rg, by its full name and by the short name RGB,
  // and the default has to replace it in each.
  for (const char* content : {"0.5 0.5 0.5 rg 0 0 100 100 re f", "/DeviceRGB cs 0.5 0.5 0.5 sc 0 0 100 100 re f",
                              "/RGB cs 0.5 0.5 0.5 sc 0 0 100 100 re f"}) {
    EXPECT_EQ(rgb_at(draw(content, with_default).canvas, 50, 50), want) << content;
  }
  // Defaults that may not stand in for a device space are ignored.
  for (const std::string& bad : {std::string("[/Indexed /DeviceRGB 0 <000000>]"),
                                 std::string("[/Lab << /WhitePoint [0.9505 1 1.089] >>]"),
                                 std::string("/DeviceCMYK")}) {
    // 0.5 * 255 = 127.5 rounds to 128, the plain DeviceRGB result. The refused defaults are an
    // Indexed space, a Lab space and a space with four components where RGB has three.
    auto r = draw("0.5 0.5 0.5 rg 0 0 100 100 re f", "<< /ColorSpace << /DefaultRGB " + bad + " >> >>");
    EXPECT_EQ(rgb_at(r.canvas, 50, 50), (std::array<int, 3>{128, 128, 128})) << bad;
  }
  // The frame's default space is the fill space after rg.
  test::Harness h;
  auto res = std::make_shared<const core::Dict>(test::dict({{"ColorSpace", core::Object(test::dict({{"DefaultGray",
      test::arr({test::nm("CalGray"), core::Object(test::dict({{"WhitePoint", test::arr({core::Object(0.9505),
      core::Object(1.0), core::Object(1.089)})}, {"Gamma", core::Object(2.2)}}))})}}))}}));
  Frame f = render::executor::Executor::fresh_frame(test::ops_of(""), {res}, render::executor::GState::initial({}),
                                                    {}, 0);
  h.steps(f, "0.5 g");
  EXPECT_TRUE(f.gstate.fill_space.get<render::ColorSpace::CalGray>());
}

TEST(ColourOperators, XObjectDrops) {
  struct Case {
    const char* name;
    std::string xobject;
    std::vector<std::string> warnings;
  };
  // A dictionary that is not a stream counts as missing even with /Subtype /Image, while a stream
  // with an unknown or absent /Subtype counts as unsupported. An image with an unknown filter is
  // reported as an image, and its filter is named.
  const Case cases[] = {
      {"a name the resources lack", "", {"1 XObject skipped: the resource is missing"}},
      {"a PostScript XObject", test::stream_body("/Type /XObject /Subtype /PS", "x"),
       {"1 XObject skipped: not supported yet"}},
      {"no /Subtype", test::stream_body("/Type /XObject", "x"), {"1 XObject skipped: not supported yet"}},
      {"not a stream", "<< /Subtype /Image >>", {"1 XObject skipped: the resource is missing"}},
      {"an image whose filter is unknown",
       test::image_body("/Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray /Filter /Magic", "x"),
       {"1 image skipped: unsupported filter /Magic"}},
  };
  for (const Case& c : cases) {
    // An empty body means the resources have no /XObject entry at all; otherwise /X points at
    // object 5, the first body in `more`.
    const std::string res = c.xobject.empty() ? "<< >>" : "<< /XObject << /X 5 0 R >> >>";
    std::vector<std::string> more;
    if (!c.xobject.empty()) more.push_back(c.xobject);
    auto r = draw("/X Do", res, more);
    // The whole list is compared, so an extra warning fails the case as well as a wrong one.
    EXPECT_EQ(r.report.warnings(), c.warnings) << c.name;
  }
}

TEST(ColourOperators, OptionalContentHidesMarkedSections) {
  // Group 5 is off, group 6 on.
  const std::string catalog = "/OCProperties << /OCGs [5 0 R 6 0 R] /D << /OFF [5 0 R] >> >>";
  // Object 7 is visible only if all its groups are on. Its one group is 5, which is off, so
  // content marked with /Md is hidden.
  const std::vector<std::string> groups = {"<< /Type /OCG /Name (off) >>", "<< /Type /OCG /Name (on) >>",
                                           "<< /Type /OCMD /OCGs [5 0 R] /P /AllOn >>"};
  const std::string res = "<< /Properties << /Off 5 0 R /On 6 0 R /Md 7 0 R >> >>";
  struct Case {
    const char* name;
    std::string content;
    uint32_t at_50_50;
    uint64_t hidden;
  };
  // The count is of hidden sections, not of dropped paints: "EMC closes the section" expects 1
  // although nothing is drawn inside. In the nested case the visible inner section adds nothing to
  // it.
  const Case cases[] = {
      {"an off group hides", "/OC /Off BDC 0 0 100 100 re f EMC", kWhite, 1},
      {"an on group paints", "/OC /On BDC 0 0 100 100 re f EMC", kBlack, 0},
      {"another tag paints", "/Span /Off BDC 0 0 100 100 re f EMC", kBlack, 0},
      {"an undefined name paints", "/OC /Nowhere BDC 0 0 100 100 re f EMC", kBlack, 0},
      {"a membership dictionary", "/OC /Md BDC 0 0 100 100 re f EMC", kWhite, 1},
      {"an inline membership dictionary of no group", "/OC << /Type /OCMD >> BDC 0 0 100 100 re f EMC", kBlack, 0},
      {"EMC closes the section", "/OC /Off BDC EMC 0 0 100 100 re f", kBlack, 1},
      {"nesting: an inner visible section stays hidden", "/OC /Off BDC /OC /On BDC 0 0 100 100 re f EMC EMC", kWhite, 1},
      {"a stray EMC is ignored", "EMC 0 0 100 100 re f", kBlack, 0},
      {"state changes inside still count",
       "/OC /Off BDC q 1 0 0 1 50 50 cm Q 0 0 1 rg 0 0 50 50 re W n EMC 0 0 100 100 re f", kWhite, 1},
  };
  for (const Case& c : cases) {
    auto r = draw(c.content, res, groups, catalog);
    // In the last case the clip set while hidden covers x and y from 0 to 50, so the fill after
    // EMC stops just short of this pixel and it stays white.
    EXPECT_EQ(px(r.canvas, 50, 50), c.at_50_50) << c.name;
    EXPECT_EQ(r.report.hidden, c.hidden) << c.name;
    EXPECT_TRUE(r.report.warnings().empty()) << c.name;
  }
  // The clip narrowed inside the hidden section holds after it; so does the colour.
  auto r = draw("/OC /Off BDC 0 0 1 rg 0 0 50 50 re W n EMC 0 0 100 100 re f", res, groups, catalog);
  // Canvas rows count down from the top while PDF y goes up, so pixel 25, 75 lies in the lower
  // left quarter, inside the clip, and 75, 25 lies outside it. Blue sits above green and red in
  // the packed value, below alpha.
  EXPECT_EQ(px(r.canvas, 25, 75), 0xFFFF0000u);
  EXPECT_EQ(px(r.canvas, 75, 25), kWhite);
  // Without optional-content properties the sections are painted and nothing is counted.
  auto plain = draw("/OC /Off BDC 0 0 100 100 re f EMC", res, groups);
  EXPECT_EQ(px(plain.canvas, 50, 50), kBlack);
  EXPECT_EQ(plain.report.hidden, 0u);
}

TEST(ColourOperators, HiddenXObjectsAndImages) {
  const std::string catalog = "/OCProperties << /OCGs [6 0 R] /D << /OFF [6 0 R] >> >>";
  // The image carries /OC itself, with no marked section around it. Its single sample is 0, black
  // in DeviceGray, so it would be plain to see if painted.
  const std::vector<std::string> more = {
      test::image_body("/Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray /OC 6 0 R", std::string(1, '\0')),
      "<< /Type /OCG /Name (off) >>"};
  // An image fills the unit square, so the matrix stretches it over the whole page.
  auto r = draw("q 100 0 0 100 0 0 cm /Im Do Q", "<< /XObject << /Im 5 0 R >> >>", more, catalog);
  EXPECT_TRUE(test::all_white(r.canvas));
  EXPECT_EQ(r.report.hidden, 1u);
  // Without the catalog's optional-content properties the same /OC entry has no effect, which also
  // proves that the image can be painted.
  auto shown = draw("q 100 0 0 100 0 0 cm /Im Do Q", "<< /XObject << /Im 5 0 R >> >>", more);
  EXPECT_EQ(px(shown.canvas, 50, 50), kBlack);
}

TEST(ExecutorNumbers, FiniteThirtyTwoBitFloatsOnly) {
  test::MemSource src;
  // Only object 7 exists in the source; 99 below is a reference that leads nowhere.
  src.put(7, core::Object(2.5));
  using render::executor::floats_from;
  using render::executor::num_f32;
  EXPECT_EQ(num_f32(src, core::Object(int64_t(3))), 3.0f);
  EXPECT_EQ(num_f32(src, test::ref(7)), 2.5f);
  // 1e300 is a finite double but far beyond the largest float, about 3.4e38, so it is refused
  // instead of becoming infinity.
  EXPECT_FALSE(num_f32(src, core::Object(1e300)));
  EXPECT_FALSE(num_f32(src, core::Object(std::nan(""))));
  EXPECT_FALSE(num_f32(src, test::nm("x")));
  EXPECT_FALSE(num_f32(src, test::ref(99)));
  const core::Object five = test::arr({core::Object(1), core::Object(2), core::Object(3), core::Object(4), core::Object(5)});
  // An array may be longer than the count asked for: the first four numbers are taken and the
  // fifth is ignored.
  EXPECT_EQ(floats_from(src, &five, 4), (std::vector<float>{1, 2, 3, 4}));
  const core::Object bad = test::arr({core::Object(1), core::Object(2), test::nm("x"), core::Object(4)});
  // One element that is not a number rejects the whole list; no shortened list comes back.
  EXPECT_FALSE(floats_from(src, &bad, 4));
  EXPECT_FALSE(floats_from(src, &five, 6));
  // A null pointer gives no list even when zero numbers are wanted, so an absent array differs
  // from an empty one.
  EXPECT_FALSE(floats_from(src, nullptr, 0));
  const core::Dict d = test::dict({{"A", test::ref(7)}});
  // The entry is a reference to object 7, which is followed to its 2.5.
  EXPECT_EQ(render::executor::dict_f32(src, d, "A"), 2.5f);
  EXPECT_FALSE(render::executor::dict_f32(src, d, "B"));
}
