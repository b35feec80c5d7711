#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "render/raster/coverage.h"
#include "render/raster/stroke.h"

namespace quorvel::render::stroke {
namespace {

using path::Subpath;
using raster::BlendMode;
using raster::RasterScratch;

Subpath open(std::vector<Point> pts) { return Subpath{std::move(pts), false}; }

StrokeStyle style(float width, LineCap cap = LineCap::Butt, LineJoin join = LineJoin::Miter,
                  float limit = 10.0f) {
  return StrokeStyle{width, limit, cap, join};
}

// Stroke, fill nonzero onto a transparent canvas, return the alpha plane.
std::vector<std::uint8_t> painted(std::uint32_t w, std::uint32_t h, std::vector<Subpath> in,
                                  StrokeStyle st, Matrix m = {}, std::vector<float> dash = {},
                                  float phase = 0) {
  auto out = stroke_path(in, st, m, dash, phase);
  Pixmap p(w, h, 0);
  RasterScratch scratch;
  raster::fill_path(p, scratch, out, false, {0, 0, 0, 255}, nullptr, BlendMode::Normal, 1.0f);
  std::vector<std::uint8_t> a(std::size_t{w} * h);
  for (std::size_t i = 0; i < a.size(); ++i) a[i] = p.data[4 * i + 3];
  return a;
}

double area(const std::vector<std::uint8_t>& a) {
  double t = 0;
  for (auto v : a) t += v / 255.0;
  return t;
}

TEST(StrokeTest, ButtLineFillsItsRectangle) {
  auto a = painted(30, 20, {open({{10, 10}, {20, 10}})}, style(4));
  for (int y = 0; y < 20; ++y) {
    for (int x = 0; x < 30; ++x) {
      const bool in = x >= 10 && x < 20 && y >= 8 && y < 12;
      EXPECT_EQ(a[y * 30 + x], in ? 255 : 0) << x << "," << y;
    }
  }
}

TEST(StrokeTest, CapsExtendTheLine) {
  auto sq = painted(30, 20, {open({{10, 10}, {20, 10}})}, style(4, LineCap::Square));
  EXPECT_NEAR(area(sq), 14 * 4, 0.01);
  EXPECT_EQ(sq[9 * 30 + 8], 255);
  EXPECT_EQ(sq[9 * 30 + 7], 0);
  auto out = stroke_path(std::vector{open({{10, 10}, {20, 10}})}, style(4, LineCap::Round), {}, {}, 0);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[1].points.size(), 12u);
  EXPECT_FLOAT_EQ(std::hypot(out[1].points[3].x - 10, out[1].points[3].y - 10), 2.0f);
}

TEST(StrokeTest, MinimumPen) {
  for (float w : {0.0f, -3.0f, std::numeric_limits<float>::quiet_NaN(),
                  std::numeric_limits<float>::infinity()}) {
    auto a = painted(30, 20, {open({{10, 10.5f}, {20, 10.5f}})}, style(w));
    EXPECT_NEAR(area(a), 10 * 0.75, 0.02) << w;
  }
}

TEST(StrokeTest, MiterLimit) {
  const std::vector<Subpath> corner{open({{5, 15}, {15, 15}, {15, 5}})};
  auto mitred = painted(30, 30, corner, style(4, LineCap::Butt, LineJoin::Miter, 10));
  auto bevelled = painted(30, 30, corner, style(4, LineCap::Butt, LineJoin::Miter, 1.4f));
  // The outer corner square (15..17, 15..17) is whole when mitred, half when bevelled.
  EXPECT_EQ(mitred[16 * 30 + 16], 255);
  EXPECT_NEAR(area(mitred) - area(bevelled), 2.0, 0.02);
}

TEST(StrokeTest, DegenerateSubpaths) {
  const std::vector<Subpath> dot{Subpath{{{5, 5}}, false}};
  EXPECT_EQ(stroke_path(dot, style(2, LineCap::Round), {}, {}, 0).size(), 1u);
  EXPECT_TRUE(stroke_path(dot, style(2, LineCap::Butt), {}, {}, 0).empty());
  EXPECT_TRUE(stroke_path(dot, style(2, LineCap::Square), {}, {}, 0).empty());
  const std::vector<Subpath> tiny{open({{5, 5}, {5.005f, 5}, {5.009f, 5.001f}})};
  EXPECT_EQ(stroke_path(tiny, style(2, LineCap::Round), {}, {}, 0).size(), 1u);
}

TEST(StrokeTest, DashDotsAndPhase) {
  const std::vector<Subpath> seg{open({{0, 0}, {20, 0}})};
  auto dots = stroke_path(seg, style(2, LineCap::Round), {}, std::vector<float>{0, 4}, 0);
  ASSERT_EQ(dots.size(), 5u);
  for (int i = 0; i < 5; ++i) EXPECT_FLOAT_EQ(dots[i].points[0].x, 4.0f * i + 1.0f);
  auto squares = stroke_path(seg, style(2, LineCap::Square), {}, std::vector<float>{0, 4}, 0);
  ASSERT_EQ(squares.size(), 5u);
  EXPECT_EQ(squares[2].points.size(), 4u);
  EXPECT_FLOAT_EQ(squares[2].points[0].x, 7.0f);
  EXPECT_FLOAT_EQ(squares[2].points[1].x, 9.0f);
  // [3, 2] phase 4: the first dash starts at 1.
  auto ph = stroke_path(seg, style(2), {}, std::vector<float>{3, 2}, 4);
  ASSERT_FALSE(ph.empty());
  float min_x = 1e9f;
  for (auto p : ph[0].points) min_x = std::min(min_x, p.x);
  EXPECT_FLOAT_EQ(min_x, 1.0f);
  // A negative phase counts back from the pattern's start: [3, 2] at -1 or
  // -6 is [3, 2] at 4, and [12, 28] at -14 starts 14 units into its gap.
  const std::vector<Subpath> long_seg{open({{0, 0}, {60, 0}})};
  struct PhaseCase {
    std::vector<float> dash;
    float phase;
    std::vector<float> starts;  // where each dash begins
  };
  for (const PhaseCase& c : std::vector<PhaseCase>{{{3, 2}, 4, {1, 6, 11}},
                                                   {{3, 2}, -1, {1, 6, 11}},
                                                   {{3, 2}, -6, {1, 6, 11}},
                                                   {{12, 28}, -14, {14, 54}},
                                                   {{12, 28}, -40, {0, 40}}}) {
    const auto dashes = stroke_path(long_seg, style(2), {}, c.dash, c.phase);
    std::vector<float> starts;
    for (const Subpath& d : dashes) {
      if (d.points.size() != 4) continue;  // butt-capped dashes are one quadrilateral each
      float x = 1e9f;
      for (auto p : d.points) x = std::min(x, p.x);
      starts.push_back(x);
    }
    starts.resize(std::min(starts.size(), c.starts.size()));
    EXPECT_EQ(starts, c.starts) << c.dash[0] << " " << c.phase;
  }
  // Unusable patterns stroke solid.
  for (std::vector<float> bad : {std::vector<float>{2, -1}, std::vector<float>{0, 0},
                                 std::vector<float>{std::numeric_limits<float>::infinity()}}) {
    EXPECT_EQ(stroke_path(seg, style(2), {}, bad, 0).size(), 1u);
  }
}

TEST(StrokeTest, DashBoundariesAreCapped) {
  // A tiny dash on a huge line stops changing after 65536 boundaries.
  const std::vector<Subpath> seg{open({{0, 0}, {1e9f, 0}})};
  auto out = stroke_path(seg, style(1), {}, std::vector<float>{1e-3f, 1e-3f}, 0);
  EXPECT_LE(out.size(), kMaxDashBoundaries / 2 + 2);
  // An enormous pattern is walked once, not per unit of phase.
  std::vector<float> many(1 << 20, 1e-6f);
  auto one = stroke_path(std::vector{open({{0, 0}, {10, 0}})}, style(1), {}, many, 1e30f);
  EXPECT_LE(one.size(), kMaxDashBoundaries / 2 + 2);
}

TEST(StrokeTest, DashBoundariesAreCappedPerStroke) {
  // Subpaths each at the per-subpath cap stop at the stroke's total: 20
  // subpaths would give 20 x 32768 dashes.
  const std::vector<Subpath> lines(20, open({{0, 0}, {1e9f, 0}}));
  auto out = stroke_path(lines, style(1), {}, std::vector<float>{1, 1}, 0);
  EXPECT_LE(out.size(), kMaxStrokeDashBoundaries / 2 + lines.size());
  EXPECT_GE(out.size(), kMaxStrokeDashBoundaries / 2);
  // Below the total every subpath keeps all its dashes.
  const std::vector<Subpath> short_lines(100, open({{0, 0}, {100, 0}}));
  EXPECT_EQ(stroke_path(short_lines, style(1), {}, std::vector<float>{1, 1}, 0).size(), 100u * 50u);
}

TEST(StrokeTest, RenderDashBudgetIsSharedByStrokes) {
  // 100 boundaries left: the first stroke crosses 99 (50 dashes), the
  // second the last one (one dash, then a gap to its end), the third none
  // and is one solid run.
  std::uint64_t budget = 100;
  const std::vector<Subpath> line{open({{0, 0}, {100, 0}})};
  const std::vector<float> dash{1, 1};
  auto right_end = [](const std::vector<Subpath>& out) {
    float x = -1;
    for (const Subpath& sp : out) {
      for (Point p : sp.points) x = std::max(x, p.x);
    }
    return x;
  };
  EXPECT_EQ(stroke_path(line, style(1), {}, dash, 0, &budget).size(), 50u);
  EXPECT_EQ(budget, 1u);
  const auto second = stroke_path(line, style(1), {}, dash, 0, &budget);
  EXPECT_EQ(second.size(), 1u);
  EXPECT_FLOAT_EQ(right_end(second), 1.0f);
  EXPECT_EQ(budget, 0u);
  const auto third = stroke_path(line, style(1), {}, dash, 0, &budget);
  EXPECT_EQ(third.size(), 1u);
  EXPECT_FLOAT_EQ(right_end(third), 100.0f);
  // Solid strokes spend nothing.
  budget = 5;
  EXPECT_EQ(stroke_path(line, style(1), {}, {}, 0, &budget).size(), 1u);
  EXPECT_EQ(budget, 5u);
}

TEST(StrokeTest, ClosedSquareHasMitersNoCaps) {
  const std::vector<Subpath> sq{Subpath{{{5, 5}, {15, 5}, {15, 15}, {5, 15}}, true}};
  auto solid = painted(20, 20, sq, style(2, LineCap::Round));
  EXPECT_EQ(solid[4 * 20 + 4], 255);  // mitred outer corner
  EXPECT_NEAR(area(solid), 12 * 12 - 8 * 8, 0.01);
  auto dashed = painted(20, 20, sq, style(2, LineCap::Round), {}, {100, 1});
  EXPECT_EQ(dashed, solid);
}

TEST(StrokeTest, AnisotropicAndMirroredPens) {
  Matrix sx{2, 0, 0, 1, 0, 0};
  const std::vector<Subpath> dot{Subpath{{{10, 10}}, false}};
  auto d = stroke_path(dot, style(4, LineCap::Round), sx, {}, 0);
  ASSERT_EQ(d.size(), 1u);
  EXPECT_FLOAT_EQ(d[0].points[0].x, 14.0f);
  EXPECT_FLOAT_EQ(d[0].points[3].y, 8.0f);
  // Horizontal line (device) under x×2: width 4; vertical: width 8.
  auto h = painted(40, 40, {open({{10, 20}, {30, 20}})}, style(4), sx);
  auto v = painted(40, 40, {open({{20, 10}, {20, 30}})}, style(4), sx);
  EXPECT_NEAR(area(h), 20 * 4, 0.01);
  EXPECT_NEAR(area(v), 20 * 8, 0.01);
  // Mirrored: a zigzag with overlapping pieces still fills without holes.
  Matrix mirror{1, 0, 0, -1, 0, 40};
  const std::vector<Subpath> zig{open({{5, 5}, {20, 30}, {35, 5}, {20, 20}})};
  // The same device path under a mirroring pen paints what the plain pen
  // paints, to a level: no hole where its pieces overlap.
  for (LineJoin j : {LineJoin::Miter, LineJoin::Round, LineJoin::Bevel}) {
    auto plain = painted(40, 40, zig, style(3, LineCap::Round, j));
    auto flipped = painted(40, 40, zig, style(3, LineCap::Round, j), mirror);
    EXPECT_NEAR(area(plain), area(flipped), 0.05);
    int worst = 0;
    for (std::size_t i = 0; i < plain.size(); ++i) worst = std::max(worst, std::abs(plain[i] - flipped[i]));
    EXPECT_LE(worst, 1) << "join " << static_cast<int>(j);
  }
}

TEST(StrokeTest, HostileInputsGiveFiniteBoundedStrokes) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const Subpath finite{{{1, 1}, {1, 1e-3f}, {2, 2}}, true};
  const std::vector<Subpath> bad{open({{nan, 0}, {1, inf}, {3e38f, -3e38f}, {-3e38f, 3e38f}}), finite};
  const std::vector<Subpath> line{open({{4, 8}, {12, 8}})};
  for (Matrix m : {Matrix{}, Matrix{0, 0, 0, 0, 0, 0}, Matrix{nan, 1, 1, nan, 0, 0},
                   Matrix{1e30f, 0, 0, 1e-30f, 0, 0}}) {
    for (LineJoin j : {LineJoin::Miter, LineJoin::Round, LineJoin::Bevel}) {
      for (LineCap cap : {LineCap::Butt, LineCap::Square, LineCap::Round}) {
        // The non-finite subpath adds no coverage (a round cap may put a
        // disc at a point that is not a number; the fill drops it): only the
        // finite subpath paints, with a non-finite dash or phase as without.
        const auto want = painted(16, 16, {finite}, style(3, cap, j), m);
        EXPECT_EQ(painted(16, 16, bad, style(3, cap, j), m, {1, nan}, nan), want) << int(j) << " " << int(cap);
        EXPECT_EQ(painted(16, 16, bad, style(3, cap, j), m, {}, inf), want) << int(j) << " " << int(cap);
        EXPECT_EQ(painted(16, 16, bad, style(nan, cap, j), m), painted(16, 16, {finite}, style(0, cap, j), m));
      }
    }
  }
  // A degenerate transform strokes as the identity does; a non-finite width
  // as width 0 (the 0.375-pixel minimum either side); a dash pattern with a
  // non-finite entry is solid; a non-finite phase counts as 0.
  const auto plain = painted(16, 16, line, style(3));
  EXPECT_EQ(painted(16, 16, line, style(3), Matrix{0, 0, 0, 0, 0, 0}), plain);
  EXPECT_EQ(painted(16, 16, line, style(3), Matrix{nan, 1, 1, nan, 0, 0}), plain);
  EXPECT_EQ(painted(16, 16, line, style(nan)), painted(16, 16, line, style(0)));
  EXPECT_EQ(painted(16, 16, line, style(inf)), painted(16, 16, line, style(0)));
  EXPECT_NEAR(area(painted(16, 16, line, style(0))), 8 * 0.75, 0.05);  // alpha in 255ths
  EXPECT_EQ(painted(16, 16, line, style(3), {}, {1, nan}), plain);
  EXPECT_EQ(painted(16, 16, line, style(3), {}, {2, 1}, nan), painted(16, 16, line, style(3), {}, {2, 1}, 0));
  EXPECT_EQ(painted(16, 16, line, style(3), {}, {2, 1}, inf), painted(16, 16, line, style(3), {}, {2, 1}, 0));
}

}  // namespace
}  // namespace quorvel::render::stroke
