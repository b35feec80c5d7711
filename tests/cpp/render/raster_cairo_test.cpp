// Fills against Cairo's image surface (pycairo), shape by shape. Our coverage
// is the exact area of each pixel; Cairo samples a grid of sub-scanlines in
// every antialiasing mode of its image backend, so the two agree exactly
// inside and outside a shape and differ along its edges by Cairo's sampling
// error. The bounds below are what Cairo 1.16 measures; the same outlines,
// already flattened, go to both.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "encoder_test_util.h"
#include "raster_test_util.h"
#include "render/font/truetype.h"
#include "render/raster/path.h"
#include "render/raster/coverage.h"

namespace quorvel::render::raster {
namespace {

using path::Point;
using path::Subpath;

struct Shape {
  std::string name;
  std::uint32_t w, h;
  std::vector<Subpath> path;
  int max_diff;      // largest |ours − Cairo| alpha difference allowed
  double mean_diff;  // mean over the canvas
};

using test::circle;
using test::poly;

// A glyph outline at `px` pixels an em, baseline at y = px, quadratic
// pieces raised to cubics.
std::vector<Subpath> glyph(const truetype::TrueType& tt, char32_t ch, float px) {
  const auto gid = tt.gid_for_unicode(ch);
  Segs segs;
  if (gid) tt.glyph_outline(*gid, segs);
  const float s = px / tt.units_per_em;
  path::PathBuilder b(core::Matrix{s, 0, 0, -s, 1.37f, px + 0.21f});
  SegPoint cur{};
  for (const Seg& g : segs) {
    switch (g.kind) {
      case Seg::Move: b.move_to(g.p[0].x, g.p[0].y); break;
      case Seg::Line: b.line_to(g.p[0].x, g.p[0].y); break;
      case Seg::Quad: {
        const SegPoint c = g.p[0], e = g.p[1];
        b.curve_to(cur.x + 2.0f / 3 * (c.x - cur.x), cur.y + 2.0f / 3 * (c.y - cur.y),
                   e.x + 2.0f / 3 * (c.x - e.x), e.y + 2.0f / 3 * (c.y - e.y), e.x, e.y);
        break;
      }
      case Seg::Cubic: b.curve_to(g.p[0].x, g.p[0].y, g.p[1].x, g.p[1].y, g.p[2].x, g.p[2].y); break;
      case Seg::Close: b.close(); break;
    }
    if (g.point_count() > 0) cur = g.p[g.point_count() - 1];
  }
  return std::move(b).finish();
}

// Fills every shape of `file` (lines "w h subpaths", then one line of
// coordinates a subpath) on a transparent surface and writes the alpha bytes.
constexpr const char* kCairoFill = R"(import sys, cairo
src, dst = open(sys.argv[1]), open(sys.argv[2], "wb")
for head in src:
    w, h, n = map(int, head.split())
    surf = cairo.ImageSurface(cairo.FORMAT_ARGB32, w, h)
    ctx = cairo.Context(surf)
    ctx.set_antialias(cairo.ANTIALIAS_BEST)
    ctx.set_fill_rule(cairo.FILL_RULE_WINDING)
    ctx.set_source_rgb(0, 0, 0)
    for _ in range(n):
        v = list(map(float, src.readline().split()))
        ctx.move_to(v[0], v[1])
        for i in range(2, len(v), 2):
            ctx.line_to(v[i], v[i + 1])
        ctx.close_path()
    ctx.fill()
    surf.flush()
    data, stride = surf.get_data(), surf.get_stride()
    dst.write(bytes(data[y * stride + 4 * x + 3] for y in range(h) for x in range(w)))
)";

TEST(RasterCairoTest, FillsAgreeWithCairoWithinItsSamplingError) {
  const std::string python = QUORVEL_VENV_PYTHON;
  if (!test::have_tool(python + " -c 'import cairo'")) {
    GTEST_SKIP() << "pycairo is not installed in " << python << " (deps/requirements-dev.txt; make setup)";
  }
  std::vector<Shape> shapes = {
      {"rectangle", 24, 20, {poly({{3.3f, 2.7f}, {17.6f, 2.7f}, {17.6f, 14.2f}, {3.3f, 14.2f}})}, 1, 0.06},
      {"thin rectangle", 24, 8, {poly({{2.2f, 3.1f}, {21.7f, 3.1f}, {21.7f, 3.4f}, {2.2f, 3.4f}})}, 1, 0.11},
      {"triangle", 40, 40, {poly({{2.1f, 3.7f}, {30.4f, 8.2f}, {12.9f, 28.5f}})}, 13, 0.18},
      {"thin triangle", 60, 20, {poly({{1.3f, 2.2f}, {57.8f, 9.1f}, {1.9f, 4.6f}})}, 15, 0.46},
      {"steep triangle", 30, 60, {poly({{10.2f, 0.7f}, {12.9f, 58.1f}, {18.4f, 30.3f}})}, 2, 0.05},
      {"circle r 3.3", 12, 12, circle(5.6f, 6.3f, 3.3f), 5, 0.1},
      {"circle r 10.7", 30, 30, circle(14.1f, 15.35f, 10.7f), 6, 0.07},
      {"circle r 40.2", 100, 100, circle(50.3f, 49.8f, 40.2f), 15, 0.04},
  };
  const char* font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  std::optional<truetype::TrueType> tt;
  if (std::filesystem::exists(font)) {
    std::ifstream in(font, std::ios::binary);
    tt = truetype::TrueType::parse(std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {}));
  }
  if (tt) {
    for (char32_t ch : {U'a', U'g', U'&', U'@', U'S', U'W'}) {
      const std::string c(1, static_cast<char>(ch));
      shapes.push_back({"glyph " + c + " 12 px", 14, 16, glyph(*tt, ch, 12.0f), 5, 0.16});
      shapes.push_back({"glyph " + c + " 48 px", 52, 60, glyph(*tt, ch, 48.0f), 8, 0.07});
    }
  } else {
    std::printf("DejaVuSans (fonts-dejavu-core) is not installed: glyph shapes left out\n");
  }

  const std::string script = test::temp_path("cairo_fill.py"), in = test::temp_path("shapes.txt"),
                    out = test::temp_path("cairo.alpha");
  std::ofstream(script) << kCairoFill;
  {
    std::ofstream f(in);
    f.precision(9);
    for (const Shape& s : shapes) {
      f << s.w << ' ' << s.h << ' ' << s.path.size() << '\n';
      for (const Subpath& sp : s.path) {
        for (const Point& p : sp.points) f << p.x << ' ' << p.y << ' ';
        f << '\n';
      }
    }
  }
  ASSERT_EQ(std::system((python + " " + script + " " + in + " " + out).c_str()), 0);
  const auto theirs = test::read_file(out);
  std::remove(script.c_str());
  std::remove(in.c_str());
  std::remove(out.c_str());

  RasterScratch scratch;
  std::size_t offset = 0;
  std::printf("%-18s %9s %9s\n", "shape", "max diff", "mean diff");
  for (const Shape& s : shapes) {
    Pixmap ours(s.w, s.h, 0);
    fill_path(ours, scratch, s.path, false, {0, 0, 0, 255}, nullptr, BlendMode::Normal, 1.0f);
    const std::size_t n = std::size_t{s.w} * s.h;
    ASSERT_LE(offset + n, theirs.size()) << s.name;
    int worst = 0;
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const int d = std::abs(int(ours.data[4 * i + 3]) - int(theirs[offset + i]));
      worst = std::max(worst, d);
      sum += d;
    }
    offset += n;
    std::printf("%-18s %9d %9.3f\n", s.name.c_str(), worst, sum / double(n));
    EXPECT_LE(worst, s.max_diff) << s.name;
    EXPECT_LE(sum / double(n), s.mean_diff) << s.name;
  }
}

}  // namespace
}  // namespace quorvel::render::raster
