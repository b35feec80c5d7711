#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "core/immediate.h"
#include "core/parser.h"
#include "core/stream_data.h"
#include "executor_test_util.h"
#include "render_fixture.h"

using namespace quorvel;
using render::executor::Frame;
using render::executor::GState;
using quorvel::test::kBlack;
using quorvel::test::kRed;
using quorvel::test::kWhite;
using quorvel::test::px;

namespace {

const std::string kBox = "/MediaBox [0 0 100 100]";

render::RenderResult draw(const std::string& content, const std::string& resources,
                          const std::vector<std::string>& more = {}) {
  return quorvel::test::render_pdf(quorvel::test::doc_pdf(content, kBox + " /Resources " + resources, more, ""));
}

std::array<int, 4> rgba(const render::Pixmap& p, uint32_t x, uint32_t y) {
  const uint8_t* q = p.pixel(x, y);
  return {q[0], q[1], q[2], q[3]};
}

std::string form(const std::string& content, const std::string& extra = "/BBox [0 0 100 100]") {
  return quorvel::test::stream_body("/Type /XObject /Subtype /Form " + extra, content);
}

}  // namespace

TEST(ExtGState, PlainEntries) {
  struct Case {
    const char* name;
    std::string gs;
    std::function<void(const GState&)> check;
  };
  const Case cases[] = {
      {"/LW 0 is accepted", "/LW 0", [](const GState& g) { EXPECT_EQ(g.line_width, 0.0f); }},
      {"/LW -1 is ignored", "/LW -1", [](const GState& g) { EXPECT_EQ(g.line_width, 1.0f); }},
      {"/ML 0.5 is ignored", "/ML 0.5", [](const GState& g) { EXPECT_EQ(g.miter_limit, 10.0f); }},
      {"/LC 1.9 truncates to round", "/LC 1.9 /LJ 2", [](const GState& g) {
         EXPECT_EQ(g.line_cap, 1);
         EXPECT_EQ(g.line_join, 2);
       }},
      {"/LC 3 and /LJ -1 give butt and miter", "/LC 3 /LJ -1", [](const GState& g) {
         EXPECT_EQ(g.line_cap, 0);
         EXPECT_EQ(g.line_join, 0);
       }},
      {"alphas clamp", "/ca 1.5 /CA -0.2", [](const GState& g) {
         EXPECT_EQ(g.fill_alpha, 1.0f);
         EXPECT_EQ(g.stroke_alpha, 0.0f);
       }},
      {"only an array's first element counts", "/BM [/Foo /Multiply]",
       [](const GState& g) { EXPECT_EQ(g.blend_mode, render::raster::BlendMode::Normal); }},
      {"an array of modes", "/BM [/Multiply /Screen]",
       [](const GState& g) { EXPECT_EQ(g.blend_mode, render::raster::BlendMode::Multiply); }},
      {"/Compatible is Normal", "/BM /Compatible",
       [](const GState& g) { EXPECT_EQ(g.blend_mode, render::raster::BlendMode::Normal); }},
      {"a number leaves the mode", "/BM 3",
       [](const GState& g) { EXPECT_EQ(g.blend_mode, render::raster::BlendMode::Screen); }},
      {"a dash", "/D [[3 2] 1]", [](const GState& g) {
         EXPECT_EQ(g.dash, (std::vector<float>{3, 2}));
         EXPECT_EQ(g.dash_phase, 1.0f);
       }},
      {"a dash with a name is ignored", "/D [[3 /x] 1]", [](const GState& g) { EXPECT_TRUE(g.dash.empty()); }},
      {"a dash without a phase is ignored", "/D [[3 2]]", [](const GState& g) { EXPECT_TRUE(g.dash.empty()); }},
  };
  for (const Case& c : cases) {
    quorvel::test::Harness h;
    const std::string text = "<< /ExtGState << /S << /BM /Screen >> /G << " + c.gs + " >> >> >>";
    core::Parser parser(core::as_bytes(text));
    auto parsed = parser.parse_object(core::NoResolve::instance());
    ASSERT_TRUE(parsed && parsed->as_dict());
    auto res = std::make_shared<const core::Dict>(*parsed->as_dict());
    Frame f = render::executor::Executor::fresh_frame(quorvel::test::ops_of(""), {res}, GState::initial({}), {}, 0);
    h.steps(f, "/S gs /G gs /Missing gs");
    SCOPED_TRACE(c.name);
    c.check(f.gstate);
  }
}

TEST(ExtGState, SoftMasks) {
  // A luminosity mask group painting a white square on the lower-left quarter.
  const std::string white_square = form("1 g 0 0 50 50 re f");
  struct Case {
    const char* name;
    std::string smask;
    std::vector<std::string> more;  // objects 6..
    int inside, outside;             // the red fill's alpha byte where the mask is white, and elsewhere
    std::vector<std::string> warnings;
  };
  const Case cases[] = {
      {"luminosity on the default black backdrop", "<< /S /Luminosity /G 6 0 R >>", {white_square}, 255, 0, {}},
      {"alpha of a group that paints nothing", "<< /S /Alpha /G 6 0 R >>", {form("")}, 0, 0, {}},
      {"a transfer table mapping everything to 255",
       "<< /S /Alpha /G 6 0 R /TR << /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [1] /N 1 >> >>", {form("")}, 255, 255,
       {}},
      // /BC in the group's DeviceRGB: red, whose luminosity is 77 x 255 >> 8.
      {"/BC through the group's colour space", "<< /S /Luminosity /G 6 0 R /BC [1 0 0] >>",
       {form("1 g 0 0 50 50 re f", "/BBox [0 0 100 100] /Group << /S /Transparency /CS /DeviceRGB >>")}, 255, 76, {}},
      // The 0.5 of /BC [0.5 0 0] is red in a DeviceRGB group, not grey: (128, 0, 0), luminosity 38.
      {"/BC [0.5 0 0] in a DeviceRGB group", "<< /S /Luminosity /G 6 0 R /BC [0.5 0 0] >>",
       {form("1 g 0 0 50 50 re f", "/BBox [0 0 100 100] /Group << /S /Transparency /CS /DeviceRGB >>")}, 255, 38, {}},
      {"/BC as grey without a /CS", "<< /S /Luminosity /G 6 0 R /BC [0.5 0 0] >>", {white_square}, 255, 128, {}},
      {"no /G keeps the previous mask", "<< /S /Luminosity >>", {}, 255, 255,
       {"1 mask skipped: the resource is missing"}},
      {"an unknown subtype", "<< /S /Colour /G 6 0 R >>", {white_square}, 255, 255,
       {"1 mask skipped: the data could not be interpreted"}},
      {"a transfer function that does not load still masks",
       "<< /S /Luminosity /G 6 0 R /TR << /FunctionType 9 >> >>", {white_square}, 255, 0,
       {"1 mask skipped: not supported yet"}},
      {"neither a dictionary nor /None", "(text)", {}, 255, 255, {"1 mask skipped: the resource is missing"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> more = {"<< /Type /ExtGState /SMask " + c.smask + " >>"};
    more.insert(more.end(), c.more.begin(), c.more.end());
    // Over a transparent-friendly check: paint red on white and read how much red came through.
    auto r = draw("/M gs 1 0 0 rg 0 0 100 100 re f", "<< /ExtGState << /M 5 0 R >> >>", more);
    auto red_share = [&](uint32_t x, uint32_t y) { return 255 - rgba(r.canvas, x, y)[1]; };
    EXPECT_NEAR(red_share(25, 75), c.inside, 1) << c.name;
    EXPECT_NEAR(red_share(75, 25), c.outside, 1) << c.name;
    EXPECT_EQ(r.report.warnings(), c.warnings) << c.name;
  }
  // /SMask /None removes a soft mask; inside a hidden section it does not.
  const std::vector<std::string> more = {"<< /SMask << /S /Alpha /G 7 0 R >> >>", "<< /SMask /None >>", form("")};
  auto none = draw("/M gs /N gs 0 0 100 100 re f", "<< /ExtGState << /M 5 0 R /N 6 0 R >> >>", more);
  EXPECT_EQ(px(none.canvas, 50, 50), kBlack);
  auto kept = quorvel::test::render_pdf(quorvel::test::doc_pdf(
      "/M gs /OC /Off BDC /N gs EMC 0 0 100 100 re f",
      kBox + " /Resources << /ExtGState << /M 5 0 R /N 6 0 R >> /Properties << /Off 8 0 R >> >>",
      {more[0], more[1], more[2], "<< /Type /OCG /Name (off) >>"},
      "/OCProperties << /OCGs [8 0 R] /D << /OFF [8 0 R] >> >>"));
  EXPECT_EQ(px(kept.canvas, 50, 50), kWhite);
}

TEST(Forms, NestingAndPlacement) {
  // Objects 5..21 are forms each drawing the next; 21 draws a square.
  std::vector<std::string> chain;
  for (int i = 0; i < 17; ++i) {
    chain.push_back(form(i < 16 ? "/F Do" : "0 0 10 10 re f",
                         "/BBox [0 0 100 100] /Resources << /XObject << /F " + std::to_string(6 + i) + " 0 R >> >>"));
  }
  auto deep = draw("/F Do", "<< /XObject << /F 5 0 R >> >>", chain);
  EXPECT_EQ(deep.report.warnings(), std::vector<std::string>{"1 form XObject skipped: a nesting limit stopped the render here"});
  EXPECT_EQ(px(deep.canvas, 5, 95), kWhite);
  // Sixteen levels are all drawn: start one form further down the chain.
  auto sixteen = draw("/F Do", "<< /XObject << /F 6 0 R >> >>", chain);
  EXPECT_TRUE(sixteen.report.warnings().empty());
  EXPECT_EQ(px(sixteen.canvas, 5, 95), kBlack);
  struct Case {
    const char* name;
    std::string form;
    std::vector<std::pair<std::pair<uint32_t, uint32_t>, uint32_t>> pixels;
  };
  const Case cases[] = {
      {"/Matrix places the form", form("0 0 10 10 re f", "/BBox [0 0 100 100] /Matrix [2 0 0 2 20 20]"),
       {{{25, 75}, kBlack}, {{5, 95}, kWhite}}},
      {"a /Matrix of five numbers is the identity", form("0 0 10 10 re f", "/BBox [0 0 100 100] /Matrix [2 0 0 2 50]"),
       {{{5, 95}, kBlack}}},
      {"a reversed /BBox clips like a normal one", form("0 0 100 100 re f", "/BBox [25 25 0 0]"),
       {{{10, 90}, kBlack}, {{40, 60}, kWhite}}},
      {"a /BBox of three numbers does not clip", form("0 0 100 100 re f", "/BBox [0 0 25]"), {{{40, 60}, kBlack}}},
      {"a form without /Resources uses its caller's", form("/C cs 1 sc 0 0 100 100 re f"), {{{25, 75}, kRed}}},
      {"a form's own resources come first",
       form("/C cs 1 sc 0 0 100 100 re f",
            "/BBox [0 0 100 100] /Resources << /ColorSpace << /C [/Separation /C /DeviceRGB "
            "<< /FunctionType 2 /Domain [0 1] /C0 [1 1 1] /C1 [0 1 0] /N 1 >>] >> >>"),
       {{{25, 75}, 0xFF00FF00}}},
      {"Q without a q of its own changes nothing", form("Q Q 0 0 100 100 re f"), {{{25, 75}, kBlack}, {{75, 25}, kWhite}}},
  };
  const std::string res =
      "<< /XObject << /F 5 0 R >> /ColorSpace << /C [/Separation /C /DeviceRGB << /FunctionType 2 /Domain [0 1] "
      "/C0 [1 1 1] /C1 [1 0 0] /N 1 >>] >> >>";
  for (const Case& c : cases) {
    // The page saves a clipped state first: a Q in the form must not restore it.
    auto r = draw("q 0 0 50 50 re W n /F Do Q", res, {c.form});
    for (const auto& [at, want] : c.pixels) {
      EXPECT_EQ(px(r.canvas, at.first, at.second), want) << c.name << " at " << at.first << "," << at.second;
    }
    EXPECT_TRUE(r.report.warnings().empty()) << c.name;
  }
}

TEST(Forms, TransparencyGroups) {
  // Two overlapping squares at /ca 0.5: inside a group they do not show through each other.
  const std::string squares = "0 0 1 rg 10 10 50 50 re f 40 40 50 50 re f";
  auto plain = draw("/H gs /F Do", "<< /XObject << /F 5 0 R >> /ExtGState << /H << /ca 0.5 >> >> >>", {form(squares)});
  auto grouped = draw("/H gs /F Do", "<< /XObject << /F 5 0 R >> /ExtGState << /H << /ca 0.5 >> >> >>",
                      {form(squares, "/BBox [0 0 100 100] /Group << /S /Transparency >>")});
  // The overlap (device 50, 50): twice half blue without a group, half blue with one.
  EXPECT_EQ(rgba(plain.canvas, 50, 50), (std::array<int, 4>{64, 64, 255, 255}));
  EXPECT_EQ(rgba(grouped.canvas, 50, 50), (std::array<int, 4>{128, 128, 255, 255}));
  EXPECT_EQ(rgba(grouped.canvas, 20, 80), (std::array<int, 4>{128, 128, 255, 255}));
  // A knockout group is drawn as a normal one, one entry per Do.
  auto knockout = draw("/F Do /F Do", "<< /XObject << /F 5 0 R >> >>",
                       {form(squares, "/BBox [0 0 100 100] /Group << /S /Transparency /K true >>")});
  EXPECT_EQ(knockout.report.warnings(), std::vector<std::string>{"2 knockout groups skipped: not supported yet"});
  EXPECT_EQ(px(knockout.canvas, 50, 50), 0xFFFF0000u);
  // A non-isolated group that paints nothing leaves the backdrop exactly as it was.
  auto empty = draw("0.3 0.6 0.9 rg 0 0 100 100 re f /F Do", "<< /XObject << /F 5 0 R >> >>",
                    {form("", "/BBox [20 20 80 80] /Group << /S /Transparency >>")});
  auto backdrop = draw("0.3 0.6 0.9 rg 0 0 100 100 re f", "<< >>");
  EXPECT_EQ(empty.canvas.data, backdrop.canvas.data);
  // Multiply makes the group isolated: white content over black gives black... and over white, white.
  auto multiply = draw("0 g 0 0 50 100 re f /Mu gs /F Do", "<< /XObject << /F 5 0 R >> /ExtGState << /Mu << /BM /Multiply >> >> >>",
                       {form("0 0 1 rg 0 0 100 100 re f", "/BBox [0 0 100 100] /Group << /S /Transparency >>")});
  EXPECT_EQ(px(multiply.canvas, 25, 50), kBlack);
  EXPECT_EQ(px(multiply.canvas, 75, 50), 0xFFFF0000u);
}

TEST(Transparency, BudgetsBoundWork) {
  // A form that draws itself three times is refused on its own chain; twelve
  // forms, each drawing the next three times, would open (3^12 - 1) / 2 =
  // 265,720 frames, which the frame budget stops.
  std::string chain_resources = "<< /XObject << /F 5 0 R >> >>";
  std::vector<std::string> chain;
  for (int i = 0; i < 12; ++i) {
    const std::string next = i == 11 ? "" : " /N Do /N Do /N Do";
    chain.push_back(form("0 0 1 1 re f" + next,
                         "/BBox [0 0 100 100] /Resources << /XObject << /N " + std::to_string(6 + i) + " 0 R >> >>"));
  }
  for (const auto& [name, forms, frames] :
       {std::tuple{"itself", std::vector<std::string>{form("0 0 1 1 re f /F Do /F Do /F Do",
                                                           "/BBox [0 0 100 100] /Resources << /XObject << /F 5 0 R >> >>")},
                   std::uint64_t{1}},
        std::tuple{"a chain", chain, render::executor::kMaxFrames}}) {
    auto r = draw("/F Do", chain_resources, forms);
    EXPECT_EQ(r.work.frames, frames) << name;
    ASSERT_EQ(r.report.skipped.size(), 1u) << name;
    EXPECT_EQ(r.report.skipped[0].reason, render::SkipReason::nesting_limit()) << name;
    EXPECT_EQ(px(r.canvas, 0, 99), kBlack) << name;
  }
  // Page-sized cells with steps of 1/200 of the page: more copies than the
  // limit, nothing drawn, no mask made; with steps of 1/20, the copies fit
  // but their masks would cover the page four hundred times over.
  const std::uint64_t page_pixels = 600 * 600;
  const std::uint64_t mask_budget = std::max(render::executor::kMinCellMaskPixels,
                                             render::executor::kCellMaskCanvases * page_pixels);
  for (const auto& [step, painted] : {std::pair{"3", false}, std::pair{"30", true}}) {
    auto r = quorvel::test::render_pdf(quorvel::test::doc_pdf(
        "/Pattern cs /P scn 0 0 600 600 re f", "/MediaBox [0 0 600 600] /Resources << /Pattern << /P 5 0 R >> >>",
        {quorvel::test::stream_body(std::string("/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 600 600] /XStep ") + step +
                               " /YStep " + step,
                           "0 0 1 rg 0 0 600 600 re f")},
        ""));
    if (painted) {
      // The mask that crossed the budget is the last one made.
      EXPECT_GT(r.work.cell_mask_pixels, mask_budget);
      EXPECT_LE(r.work.cell_mask_pixels, mask_budget + page_pixels);
    } else {
      EXPECT_EQ(r.work.cell_mask_pixels, 0u);
      EXPECT_EQ(r.work.frames, 0u);
    }
    EXPECT_EQ(r.report.warnings(), std::vector<std::string>{"1 pattern skipped: a nesting limit stopped the render here"});
    EXPECT_EQ(px(r.canvas, 300, 598), painted ? 0xFFFF0000u : kWhite) << step;  // the first rows of cells paint
  }
}

TEST(Transparency, GroupCanvasesPastTheMemoryLimitAreDropped) {
  // Sixteen nested groups, each 12000 pixels square, on a 16384-pixel canvas.
  std::vector<std::string> chain;
  for (int i = 0; i < 16; ++i) {
    chain.push_back(form(i < 15 ? "0.5 g 0 0 100 100 re f /F Do" : "0 g 0 0 100 100 re f",
                         "/BBox [0 0 12000 12000] /Group << /S /Transparency /I true >> /Resources << /XObject << /F " +
                             std::to_string(6 + i) + " 0 R >> >>"));
  }
  auto r = quorvel::test::render_pdf(quorvel::test::doc_pdf("/F Do", "/MediaBox [0 0 16384 16384] /Resources << /XObject << /F 5 0 R >> >>",
                                          chain, ""));
  ASSERT_EQ(r.canvas.width, 16384u);
  EXPECT_EQ(r.report.warnings(),
            std::vector<std::string>{"1 form XObject skipped: the transparency canvases of this render reached their memory limit"});
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("peak resident set: %ld MiB\n", usage.ru_maxrss / 1024);
  EXPECT_LT(usage.ru_maxrss, 2L * 1024 * 1024);  // kilobytes: under 2 GiB
}

TEST(Transparency, GroupCanvasesBoundedToTheClipPaintTheSame) {
  // Each page renders once with every group canvas page-sized and once with
  // canvases bounded to the rows of the group's clip: the pixels and the
  // report must not differ.
  const std::string backdrop = "0.2 0.6 0.9 rg 0 0 100 100 re f 1 0.5 0 rg 0 40 100 20 re f ";
  const std::string squares = "0 0 1 rg 10 10 50 50 re f 1 0 0 rg 40 40 50 50 re f";
  const std::string group = "/Group << /S /Transparency >>";
  const std::string isolated = "/Group << /S /Transparency /I true >>";
  const std::string gs = "/ExtGState << /H << /ca 0.5 /CA 0.5 >> /Mu << /BM /Multiply >> /Sc << /BM /Screen >> "
                         "/Di << /BM /Difference /ca 0.7 >> /M << /SMask << /S /Luminosity /G 7 0 R /BC [0.3] >> >> "
                         "/A << /SMask << /S /Alpha /G 7 0 R >> >> >>";
  const std::string res = "<< /XObject << /F 5 0 R >> " + gs + " >>";
  const std::string inner_res = "/Resources << /XObject << /G 6 0 R >> " + gs + " >>";
  // Object 7: a soft-mask group holding a nested group (object 8).
  const std::string mask_group = form("0.8 g 20 20 60 30 re f /N Do",
                                      "/BBox [0 0 100 100] " + group + " /Resources << /XObject << /N 8 0 R >> >>");
  const std::string mask_inner = form("1 g 30 60 40 20 re f", "/BBox [25 55 80 90] " + isolated);
  const std::string shading = "/Shading << /Sh << /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 100 0] "
                              "/Function << /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >> >> >>";
  struct Case {
    const char* name;
    std::string content;
    std::string form5, form6;
    bool marks = true;  // the group leaves a mark on the backdrop
  };
  const Case cases[] = {
      {"isolated group at half opacity", backdrop + "/H gs /F Do", form(squares, "/BBox [5 5 70 70] " + isolated), ""},
      {"non-isolated group blending with the backdrop", backdrop + "/F Do",
       form("/Mu gs " + squares, "/BBox [0 30 100 70] " + group), ""},
      {"group composited with Screen", backdrop + "/Sc gs /F Do", form(squares, "/BBox [20 25 90 65] " + group), ""},
      {"knockout group", backdrop + "/F Do", form("/H gs " + squares, "/BBox [0 10 100 60] /Group << /S /Transparency /K true >>"), ""},
      {"nested groups, the inner one under Difference", backdrop + "/H gs /F Do",
       form("0 1 0 rg 0 20 100 60 re f /Di gs /G Do", "/BBox [0 20 100 80] " + group + " " + inner_res),
       form("/Mu gs " + squares, "/BBox [10 30 90 50] " + group)},
      {"nested isolated groups clipped further inside", backdrop + "q 0 45 100 10 re W n /F Do Q",
       form("/H gs /G Do 0 0 1 rg 0 0 100 100 re f", "/BBox [0 0 100 100] " + isolated + " " + inner_res),
       form(squares, "/BBox [0 0 100 100] " + isolated)},
      {"luminosity soft mask inside a group", backdrop + "/F Do",
       form("/M gs 1 0 0 rg 0 0 100 100 re f", "/BBox [10 15 90 85] " + group + " " + inner_res), ""},
      {"alpha soft mask around a group", backdrop + "/A gs /F Do", form(squares, "/BBox [0 5 100 75] " + group), ""},
      {"rotated group running off the page", backdrop + "0.7 0.7 -0.7 0.7 50 -20 cm /F Do",
       form("/Mu gs " + squares + " /Sc gs 0 1 0 rg -50 -50 300 30 re f", "/BBox [-50 -50 150 60] " + group), ""},
      {"shading, a stroke and an image inside a group", backdrop + "/H gs /F Do",
       form("q 0 0 100 100 re W n /Sh sh Q 0 g 4 w 10 50 m 90 52 l S "
            "q 60 0 0 20 20 38 cm BI /W 2 /H 2 /CS /RGB /BPC 8 /F /AHx ID ff0000 00ff00 0000ff ffffff> EI Q", "/BBox [0 35 100 65] " + isolated +
                                                                         " /Resources << " + shading + " >>"),
       ""},
      {"group clipped away entirely", backdrop + "q 0 0 1 1 re W n /F Do Q", form(squares, "/BBox [50 50 60 60] " + group), "",
       false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> more = {c.form5, c.form6.empty() ? form("") : c.form6, mask_group, mask_inner};
    render::executor::full_group_canvases = true;
    auto full = draw(c.content, res, more);
    render::executor::full_group_canvases = false;
    auto bounded = draw(c.content, res, more);
    ASSERT_EQ(full.canvas.width, bounded.canvas.width) << c.name;
    EXPECT_TRUE(full.canvas.data == bounded.canvas.data) << c.name;
    EXPECT_EQ(full.report.warnings(), bounded.report.warnings()) << c.name;
    // The fixture is not trivial: the group left a mark on the white page.
    EXPECT_EQ(bounded.canvas.data != draw(backdrop, res, more).canvas.data, c.marks) << c.name;
  }
}

TEST(Transparency, BoundedGroupCanvasesAreChargedTheirOwnRows) {
  // On a 12000-pixel-square page a page-sized group canvas (576 MB) is past
  // the limit on live canvas bytes; one holding the group's 100 rows is not.
  const std::string page = "/MediaBox [0 0 12000 12000] /Resources << /XObject << /F 5 0 R >> >>";
  const std::vector<std::string> more = {
      form("0 0 1 rg 0 0 12000 100 re f", "/BBox [0 0 12000 100] /Group << /S /Transparency /I true >>")};
  render::executor::full_group_canvases = true;
  auto full = quorvel::test::render_pdf(quorvel::test::doc_pdf("/F Do", page, more, ""));
  render::executor::full_group_canvases = false;
  auto bounded = quorvel::test::render_pdf(quorvel::test::doc_pdf("/F Do", page, more, ""));
  EXPECT_EQ(full.report.warnings(),
            std::vector<std::string>{"1 form XObject skipped: the transparency canvases of this render reached their memory limit"});
  EXPECT_EQ(px(full.canvas, 6000, 11950), kWhite);
  EXPECT_TRUE(bounded.report.warnings().empty());
  EXPECT_EQ(px(bounded.canvas, 6000, 11950), 0xFFFF0000u);
}

namespace {

std::string tiling(const std::string& entries, const std::string& content) {
  return quorvel::test::stream_body("/PatternType 1 /TilingType 1 " + entries, content);
}

// A blue 10 x 10 cell with a red 5 x 5 square in its lower-left corner.
const std::string kCell = "0 0 1 rg 0 0 10 10 re f 1 0 0 rg 0 0 5 5 re f";

render::RenderResult fill_with(const std::vector<std::string>& patterns, const std::string& content,
                               const std::string& extra_resources = "") {
  std::string res = "<< /Pattern << ";
  for (size_t i = 0; i < patterns.size(); ++i) res += "/P" + std::to_string(i) + " " + std::to_string(5 + i) + " 0 R ";
  res += ">> " + extra_resources + " >>";
  return draw(content, res, patterns);
}

}  // namespace

TEST(Patterns, TilingGeometry) {
  struct Case {
    const char* name;
    std::string pattern;
    std::vector<std::pair<std::pair<uint32_t, uint32_t>, uint32_t>> pixels;  // device x, y
    std::vector<std::string> warnings;
  };
  const Case cases[] = {
      {"cells repeat at their steps", tiling("/PaintType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10", kCell),
       {{{2, 97}, kRed}, {{12, 97}, kRed}, {{7, 97}, 0xFFFF0000}, {{12, 87}, kRed}}, {}},
      {"no /XStep steps by the box", tiling("/PaintType 1 /BBox [0 0 10 10] /YStep 10", kCell),
       {{{12, 97}, kRed}}, {}},
      {"/XStep 0 steps by the box", tiling("/PaintType 1 /BBox [0 0 10 10] /XStep 0 /YStep 10", kCell),
       {{{12, 97}, kRed}}, {}},
      {"/XStep -20 steps by 20", tiling("/PaintType 1 /BBox [0 0 10 10] /XStep -20 /YStep 10", kCell),
       {{{2, 97}, kRed}, {{12, 97}, kWhite}, {{22, 97}, kRed}}, {}},
      {"a reversed /BBox", tiling("/PaintType 1 /BBox [10 10 0 0] /XStep 10 /YStep 10", kCell),
       {{{2, 97}, kRed}, {{7, 97}, 0xFFFF0000}}, {}},
      {"a /BBox without width paints grey", tiling("/PaintType 1 /BBox [0 0 0 10] /XStep 10 /YStep 10", kCell),
       {{{50, 50}, 0xFF808080}}, {"1 pattern skipped: the data could not be interpreted"}},
      {"no /BBox", tiling("/PaintType 1 /XStep 10 /YStep 10", kCell), {{{50, 50}, 0xFF808080}},
       {"1 pattern skipped: the resource is missing"}},
      {"/PatternType 3", quorvel::test::stream_body("/PatternType 3 /BBox [0 0 10 10]", kCell), {{{50, 50}, 0xFF808080}},
       {"1 pattern skipped: the data could not be interpreted"}},
      {"/Matrix moves the cells", tiling("/PaintType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10 /Matrix [1 0 0 1 5 0]", kCell),
       {{{2, 97}, 0xFFFF0000}, {{7, 97}, kRed}}, {}},
      {"an uncoloured pattern takes the painting colour",
       tiling("/PaintType 2 /BBox [0 0 10 10] /XStep 10 /YStep 10", "1 0 0 rg 0 0 5 5 re f"),
       {{{2, 97}, 0xFF00FF00}, {{7, 97}, kWhite}}, {}},
      // Its strokes too, not the painter's stroke colour (black here).
      {"an uncoloured pattern's strokes take the painting colour",
       tiling("/PaintType 2 /BBox [0 0 10 10] /XStep 10 /YStep 10", "1 0 0 RG 2 w 0 5 m 10 5 l S"),
       {{{5, 95}, 0xFF00FF00}, {{5, 91}, kWhite}}, {}},
  };
  for (const Case& c : cases) {
    const bool uncoloured = std::string(c.name).rfind("an uncoloured", 0) == 0;
    auto r = fill_with({c.pattern}, uncoloured ? "/U cs 0 1 0 /P0 scn 0 0 100 100 re f"
                                               : "/Pattern cs /P0 scn 0 0 100 100 re f",
                       "/ColorSpace << /U [/Pattern /DeviceRGB] >>");
    for (const auto& [at, want] : c.pixels) {
      EXPECT_EQ(px(r.canvas, at.first, at.second), want) << c.name << " at " << at.first << "," << at.second;
    }
    EXPECT_EQ(r.report.warnings(), c.warnings) << c.name;
  }
}

TEST(Patterns, ResolutionAndNesting) {
  // A missing pattern paints mid grey with one report entry.
  auto missing = fill_with({}, "/Pattern cs /Nope scn 0 0 100 100 re f");
  EXPECT_EQ(px(missing.canvas, 50, 50), 0xFF808080u);
  EXPECT_EQ(missing.report.warnings(), std::vector<std::string>{"1 pattern skipped: the resource is missing"});
  // A cell may use resources only its painter defines.
  auto chained = fill_with({tiling("/PaintType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10", "/Red cs 1 sc 0 0 10 10 re f")},
                           "/Pattern cs /P0 scn 0 0 100 100 re f",
                           "/ColorSpace << /Red [/Separation /R /DeviceRGB << /FunctionType 2 /Domain [0 1] /C0 [1 1 1] "
                           "/C1 [1 0 0] /N 1 >>] >>");
  EXPECT_EQ(px(chained.canvas, 50, 50), kRed);
  // Three patterns nested in each other's cells.
  const std::string inner = tiling("/PaintType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10", "1 0 0 rg 0 0 10 10 re f");
  const std::string middle = tiling("/PaintType 1 /BBox [0 0 20 20] /XStep 20 /YStep 20 /Resources << /Pattern << /I 7 0 R >> >>",
                                    "/Pattern cs /I scn 0 0 20 20 re f");
  const std::string outer = tiling("/PaintType 1 /BBox [0 0 40 40] /XStep 40 /YStep 40 /Resources << /Pattern << /M 6 0 R >> >>",
                                   "/Pattern cs /M scn 0 0 40 40 re f");
  auto nested = fill_with({outer, middle, inner}, "/Pattern cs /P0 scn 0 0 100 100 re f");
  EXPECT_EQ(px(nested.canvas, 50, 50), kRed);
  EXPECT_TRUE(nested.report.warnings().empty());
  // A pattern whose cells paint itself stops at the nesting limit with one entry.
  auto self = fill_with({tiling("/PaintType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10 /Resources << /Pattern << /S 5 0 R >> >>",
                                "/Pattern cs /S scn 0 0 10 10 re f")},
                        "q 0 0 10 10 re W n /Pattern cs /P0 scn 0 0 100 100 re f Q");
  EXPECT_EQ(self.report.warnings(), std::vector<std::string>{"1 pattern skipped: a nesting limit stopped the render here"});
  // Far more copies than the limit: one entry, nothing painted, no cell opened.
  auto dense = fill_with({tiling("/PaintType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10 /Matrix [0.0001 0 0 0.0001 0 0]", kCell)},
                         "/Pattern cs /P0 scn 0 0 100 100 re f");
  EXPECT_EQ(dense.work.frames, 0u);
  EXPECT_EQ(dense.work.cell_mask_pixels, 0u);
  EXPECT_EQ(dense.report.warnings(), std::vector<std::string>{"1 pattern skipped: a nesting limit stopped the render here"});
  EXPECT_TRUE(quorvel::test::all_white(dense.canvas));
  // A reference to a missing object is passed over for a later definition.
  auto later = quorvel::test::render_pdf(quorvel::test::doc_pdf(
      "/F Do", kBox + " /Resources << /XObject << /F 5 0 R >> /Pattern << /Q 6 0 R >> >>",
      {form("/Pattern cs /Q scn 0 0 100 100 re f", "/BBox [0 0 100 100] /Resources << /Pattern << /Q 99 0 R >> >>"),
       tiling("/PaintType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10", "1 0 0 rg 0 0 10 10 re f")},
      ""));
  EXPECT_EQ(px(later.canvas, 50, 50), kRed);
}

TEST(Patterns, ShadingsAndSh) {
  // An axial shading from red to blue over the left half, not extended, with
  // a green /Background; the second one also has a /BBox.
  const std::string axial = "/ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 50 0] /Function << /FunctionType 2 "
                            "/Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >> /Background [0 1 0]";
  const std::string res = "<< /Pattern << /S 5 0 R >> /Shading << /Sh 7 0 R >> /ExtGState << /H << /CA 0.5 >> >> >>";
  const std::vector<std::string> more = {"<< /PatternType 2 /Shading 6 0 R >>", "<< " + axial + " >>",
                                         "<< " + axial + " /BBox [0 0 25 100] >>"};
  {
    // Filled: the background over the whole area, the shading over it.
    auto r = draw("/Pattern cs /S scn 0 0 100 100 re f", res, more);
    EXPECT_EQ(px(r.canvas, 75, 50), 0xFF00FF00u);
    EXPECT_LT(rgba(r.canvas, 5, 50)[2], 30);  // nearly red
    EXPECT_GT(rgba(r.canvas, 5, 50)[0], 220);
  }
  {
    // sh paints no background, only inside the clip and the /BBox.
    auto r = draw("q 0 0 40 100 re W n /Sh sh Q", res, more);
    EXPECT_EQ(px(r.canvas, 30, 50), kWhite);  // past the /BBox
    EXPECT_EQ(px(r.canvas, 75, 50), kWhite);
    EXPECT_GT(rgba(r.canvas, 5, 50)[0], 220);
  }
  {
    // A shaded stroke takes /CA: half opacity over white.
    auto r = draw("/H gs /Pattern CS /S SCN 20 w 0 50 m 30 50 l S", res, more);
    // The background, then the shading (204, 0, 51 there), each at half over white;
    // with the fill alpha the stroke would be opaque (204 red).
    const auto c = rgba(r.canvas, 10, 50);
    EXPECT_NEAR(c[0], 166, 2);
    EXPECT_NEAR(c[1], 128, 2);
  }
  auto missing = draw("/Nope sh", res, more);
  EXPECT_EQ(missing.report.warnings(), std::vector<std::string>{"1 shading skipped: the resource is missing"});
  auto singular = draw("0 0 0 0 0 0 cm /Sh sh", res, more);
  EXPECT_EQ(singular.report.warnings(), std::vector<std::string>{"1 shading skipped: the data could not be interpreted"});
}
