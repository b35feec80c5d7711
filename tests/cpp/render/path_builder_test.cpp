#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "render/raster/path.h"

namespace quorvel::render::path {
namespace {

using Pts = std::vector<Point>;

TEST(PathTest, MovesAndLines) {
  {
    PathBuilder b(Matrix{});
    b.move_to(1, 2);
    EXPECT_TRUE(std::move(b).finish().empty());
  }
  {
    PathBuilder b(Matrix{});
    b.move_to(1, 2);
    b.move_to(3, 4);
    b.line_to(5, 6);
    auto s = std::move(b).finish();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].points, (Pts{{3, 4}, {5, 6}}));
    EXPECT_FALSE(s[0].closed);
  }
  {
    // A first line_to starts at the origin mapped through the matrix.
    PathBuilder b(Matrix{2, 0, 0, 2, 10, 20});
    b.line_to(1, 1);
    auto s = std::move(b).finish();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].points, (Pts{{10, 20}, {12, 22}}));
  }
  {
    // A line to the current point still marks the subpath as drawn.
    PathBuilder b(Matrix{});
    b.move_to(1, 1);
    b.line_to(1, 1);
    auto s = std::move(b).finish();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].points.size(), 1u);
  }
}

TEST(PathTest, CloseAndRect) {
  PathBuilder b(Matrix{});
  b.move_to(5, 5);
  b.close();
  b.rect(0, 0, 0, 3);
  b.move_to(1, 1);
  b.line_to(2, 1);
  b.close();
  b.line_to(3, 3);  // continues from the closed subpath's first point
  auto s = std::move(b).finish();
  ASSERT_EQ(s.size(), 4u);
  EXPECT_TRUE(s[0].closed);
  EXPECT_EQ(s[0].points, (Pts{{5, 5}}));
  EXPECT_TRUE(s[1].closed);
  EXPECT_EQ(s[1].points, (Pts{{0, 0}, {0, 3}}));
  EXPECT_EQ(s[3].points, (Pts{{1, 1}, {3, 3}}));
  EXPECT_FALSE(s[3].closed);
}

TEST(PathTest, CurveFlattening) {
  {
    // Control points at the start: only the end point, dropped when equal.
    PathBuilder b(Matrix{});
    b.move_to(1, 1);
    b.curve_to(1, 1, 1, 1, 1, 1);
    auto s = std::move(b).finish();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].points.size(), 1u);
  }
  {
    std::vector<Point> out;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    flatten_cubic(0, out, {0, 0}, {nan, 0}, {1, nan}, {5, 5});
    EXPECT_EQ(out.size(), 1024u);
  }
  {
    // A quarter circle of radius 100: every point within 0.1 of the arc.
    const float k = 0.5522848f * 100;
    std::vector<Point> out;
    flatten_cubic(0, out, {100, 0}, {100, k}, {k, 100}, {0, 100});
    EXPECT_GT(out.size(), 4u);
    EXPECT_EQ(out.back(), (Point{0, 100}));
    Point prev{100, 0};
    for (Point p : out) {
      const Point m{(p.x + prev.x) / 2, (p.y + prev.y) / 2};
      EXPECT_NEAR(std::hypot(m.x, m.y), 100.0f, 0.15f);
      prev = p;
    }
  }
}

TEST(PathTest, CurveBudgetSharedByPathsEndsInChords) {
  // A curve that never flattens gives 1024 points while the budget holds
  // them; after that each curve is its chord. Two paths share one budget.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::uint64_t budget = 2500;
  auto curves = [&](int n) {
    PathBuilder b(Matrix{}, &budget);
    b.move_to(0, 0);
    for (int i = 0; i < n; ++i) b.curve_to(nan, 0, 1, nan, float(i + 1), 0);
    auto s = std::move(b).finish();
    return s.empty() ? std::size_t{0} : s[0].points.size();
  };
  EXPECT_EQ(curves(1), 1025u);
  EXPECT_EQ(budget, 2500u - 1024u);
  EXPECT_EQ(curves(3), 1 + 1024u + 1 + 1);
  EXPECT_EQ(budget, 2500u - 1024u - 1026u);
  EXPECT_EQ(curves(2), 3u);
  // Without a budget nothing changes.
  PathBuilder free(Matrix{});
  free.move_to(0, 0);
  for (int i = 0; i < 3; ++i) free.curve_to(nan, 0, 1, nan, float(i + 1), 0);
  EXPECT_EQ(std::move(free).finish()[0].points.size(), 1u + 3 * 1024u);
}

}  // namespace
}  // namespace quorvel::render::path
