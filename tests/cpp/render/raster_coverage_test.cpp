#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <tuple>

#include "raster_test_util.h"
#include "render/raster/path.h"
#include "render/raster/coverage.h"

namespace quorvel::render::raster {
namespace {

using path::Point;
using path::Subpath;

using test::circle;
using test::poly;
using test::rect;

// Coverage of every pixel of a w × h canvas, from a fill of alpha 1 onto a
// transparent canvas (alpha byte = coverage × 255 rounded).
std::vector<float> coverage_of(std::uint32_t w, std::uint32_t h, const std::vector<Subpath>& s,
                               bool even_odd = false) {
  Pixmap p(w, h, 0);
  RasterScratch scratch;
  fill_path(p, scratch, s, even_odd, {0, 0, 0, 255}, nullptr, BlendMode::Normal, 1.0f);
  std::vector<float> c(std::size_t{w} * h);
  for (std::size_t i = 0; i < c.size(); ++i) c[i] = p.data[4 * i + 3] / 255.0f;
  return c;
}

double total(const std::vector<float>& c) {
  double t = 0;
  for (float v : c) t += v;
  return t;
}

TEST(RasterTest, IntegerRectangleIsExact) {
  auto c = coverage_of(20, 20, {rect(5, 5, 15, 15)});
  for (int y = 0; y < 20; ++y) {
    for (int x = 0; x < 20; ++x) {
      const bool in = x >= 5 && x < 15 && y >= 5 && y < 15;
      EXPECT_EQ(c[y * 20 + x], in ? 1.0f : 0.0f) << x << "," << y;
    }
  }
}

TEST(RasterTest, HalfPixelRectangleBorders) {
  RasterScratch scratch;
  std::vector<Subpath> s{rect(5.5f, 5.5f, 15.5f, 15.5f)};
  Mask m = Mask::from_path(20, 20, scratch, s, false);
  ASSERT_EQ(m.x, 5u);
  ASSERT_EQ(m.width, 11u);
  EXPECT_EQ(m.at(5, 5), 64);    // corner: 0.25
  EXPECT_EQ(m.at(10, 5), 128);  // edge: 0.5
  EXPECT_EQ(m.at(5, 10), 128);
  EXPECT_EQ(m.at(10, 10), 255);
  EXPECT_EQ(m.at(15, 15), 64);
  EXPECT_FALSE(m.full);
}

TEST(RasterTest, AreasAgreeWithAnalyticValues) {
  struct Shape {
    const char* name;
    std::vector<Subpath> path;
    double area;
  };
  const Shape shapes[] = {
      {"rect", {rect(3.3f, 2.7f, 41.9f, 17.2f)}, (41.9 - 3.3) * (17.2 - 2.7)},
      {"triangle", {poly({{2.5f, 3.25f}, {40.75f, 10.5f}, {12.0f, 44.125f}})}, 0},
      {"circle", circle(25.3f, 24.6f, 17.0f), std::numbers::pi * 17.0 * 17.0},
      {"open triangle", {Subpath{{{2.5f, 3.25f}, {40.75f, 10.5f}, {12.0f, 44.125f}}, false}}, 0},
  };
  for (const Shape& s : shapes) {
    double area = s.area;
    if (area == 0) {
      const auto& p = s.path[0].points;
      area = std::fabs((p[1].x - p[0].x) * (p[2].y - p[0].y) - (p[2].x - p[0].x) * (p[1].y - p[0].y)) / 2;
    }
    // Each pixel rounds to 1/255; the circle's polygon is within 0.1 px.
    const double tol = s.path[0].points.size() > 8 ? 0.1 * 2 * std::numbers::pi * 17 + 2 : 2.0;
    EXPECT_NEAR(total(coverage_of(50, 50, s.path)), area, tol) << s.name;
  }
}

// Area of a simple polygon inside the pixel [x, x + 1] × [y, y + 1], in
// double precision: Sutherland–Hodgman against the four sides, then the
// shoelace formula (exact for concave polygons against a convex window).
double pixel_area(const std::vector<Point>& poly, int x, int y) {
  std::vector<std::array<double, 2>> pts;
  for (const Point& p : poly) pts.push_back({p.x, p.y});
  const double bound[4] = {double(x), double(x + 1), double(y), double(y + 1)};
  for (int side = 0; side < 4 && !pts.empty(); ++side) {
    const int axis = side / 2;
    const bool low = side % 2 == 0;
    auto inside = [&](const std::array<double, 2>& p) { return low ? p[axis] >= bound[side] : p[axis] <= bound[side]; };
    std::vector<std::array<double, 2>> out;
    for (std::size_t i = 0; i < pts.size(); ++i) {
      const auto& p = pts[(i + pts.size() - 1) % pts.size()];
      const auto& q = pts[i];
      auto cross = [&] {
        const double t = (bound[side] - p[axis]) / (q[axis] - p[axis]);
        std::array<double, 2> r = p;
        r[axis] = bound[side];
        r[1 - axis] = p[1 - axis] + t * (q[1 - axis] - p[1 - axis]);
        return r;
      };
      if (inside(q)) {
        if (!inside(p)) out.push_back(cross());
        out.push_back(q);
      } else if (inside(p)) {
        out.push_back(cross());
      }
    }
    pts = std::move(out);
  }
  double a = 0;
  for (std::size_t i = 0; i < pts.size(); ++i) {
    const auto& p = pts[(i + pts.size() - 1) % pts.size()];
    a += p[0] * pts[i][1] - pts[i][0] * p[1];
  }
  return std::fabs(a) / 2;
}

TEST(RasterTest, PixelCoverageIsExactArea) {
  std::vector<Point> gon;
  for (int k = 0; k < 64; ++k) {
    const double t = 2 * std::numbers::pi * k / 64;
    gon.push_back({float(20.3 + 15.7 * std::cos(t)), float(19.6 + 15.7 * std::sin(t))});
  }
  const std::vector<Point> shapes[] = {
      rect(3.3f, 2.7f, 31.9f, 17.2f).points,
      rect(2.2f, 3.1f, 37.7f, 3.4f).points,
      {{2.1f, 3.7f}, {30.4f, 8.2f}, {12.9f, 28.5f}},
      {{1.3f, 2.2f}, {37.8f, 9.1f}, {1.9f, 4.6f}},
      {{10.2f, 0.7f}, {12.9f, 38.1f}, {18.4f, 30.3f}},
      gon,
      // Concave: an arrow with a notch.
      {{2.5f, 10.25f}, {25.75f, 10.5f}, {25.5f, 3.3f}, {38.6f, 20.1f}, {25.2f, 36.9f}, {25.4f, 29.7f},
       {2.7f, 29.9f}, {11.3f, 20.2f}},
  };
  RasterScratch scratch;
  for (std::size_t i = 0; i < std::size(shapes); ++i) {
    const std::vector<Subpath> path{poly(shapes[i])};
    const Mask m = Mask::from_path(40, 40, scratch, path, false);
    int worst = 0;
    for (int y = 0; y < 40; ++y) {
      for (int x = 0; x < 40; ++x) {
        const int want = int(std::lround(255 * pixel_area(shapes[i], x, y)));
        worst = std::max(worst, std::abs(int(m.at(x, y)) - want));
      }
    }
    EXPECT_LE(worst, 1) << "shape " << i;
  }
}

TEST(RasterTest, WindingRules) {
  // Two overlapping squares in the same direction, then in opposite ones.
  std::vector<Subpath> same{rect(0, 0, 6, 6), rect(3, 3, 9, 9)};
  Subpath back = rect(3, 3, 9, 9);
  std::reverse(back.points.begin(), back.points.end());
  std::vector<Subpath> opposite{rect(0, 0, 6, 6), back};
  const std::size_t overlap = 4 * 10 + 4, single = 1 * 10 + 1;
  auto nz = coverage_of(10, 10, same, false), eo = coverage_of(10, 10, same, true);
  EXPECT_EQ(nz[overlap], 1.0f);
  EXPECT_EQ(eo[overlap], 0.0f);
  EXPECT_EQ(eo[single], 1.0f);
  EXPECT_EQ(coverage_of(10, 10, opposite, false)[overlap], 0.0f);
  EXPECT_EQ(coverage_of(10, 10, opposite, true)[overlap], 0.0f);
}

TEST(RasterTest, CanvasEdges) {
  // Past the right edge: covered up to the last column.
  auto c = coverage_of(100, 2, {rect(10, 0, 500, 2)});
  EXPECT_EQ(c[99], 1.0f);
  EXPECT_EQ(c[9], 0.0f);
  // Entirely left: nothing; straddling the left edge: from column 0.
  EXPECT_EQ(total(coverage_of(100, 2, {rect(-50, 0, -10, 2)})), 0.0);
  auto l = coverage_of(100, 2, {rect(-50, 0, 3.5f, 2)});
  EXPECT_EQ(l[0], 1.0f);
  EXPECT_EQ(l[2], 1.0f);
  EXPECT_NEAR(l[3], 0.5f, 0.003f);
  EXPECT_EQ(l[4], 0.0f);
}

TEST(RasterTest, DegenerateAndHostileGeometry) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float big = 3.0e38f;
  const std::vector<std::vector<Subpath>> cases = {
      {Subpath{{{1, 1}}, true}},
      {poly({{0, 1}, {5, 1}, {9, 1}})},
      {poly({{nan, 0}, {5, nan}, {inf, 5}})},
      {poly({{-big, 0}, {big, 0.5f}, {big, 3}, {-big, 3.5f}})},
      {poly({{0, -big}, {5, big}, {10, -big}})},
      {poly({{1, 1}, {1e-30f, 1.0000001f}, {big, 1.0000002f}})},
  };
  for (const auto& s : cases) {
    auto c = coverage_of(16, 16, s);
    for (float v : c) {
      EXPECT_GE(v, 0.0f);
      EXPECT_LE(v, 1.0f);
    }
    RasterScratch scratch;
    Mask m = Mask::from_path(16, 16, scratch, s, true);
    EXPECT_EQ(m.data.size(), std::size_t{m.width} * m.height);
  }
  EXPECT_EQ(total(coverage_of(16, 16, cases[0])), 0.0);
  EXPECT_EQ(total(coverage_of(16, 16, cases[1])), 0.0);
  EXPECT_EQ(total(coverage_of(16, 16, cases[2])), 0.0);
}

TEST(MaskTest, OffCanvasAndIntersection) {
  RasterScratch scratch;
  std::vector<Subpath> off{rect(30, 30, 40, 40)};
  Mask empty = Mask::from_path(20, 20, scratch, off, false);
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(empty.canvas_width, 20u);
  Pixmap p(20, 20);
  std::vector<float> cov(20, 1.0f);
  paint_row(p, 0, cov, 0, 20, &empty, {0, 0, 0, 255}, 1.0f, BlendMode::Normal);
  for (auto b : p.data) EXPECT_EQ(b, 255);

  std::vector<Subpath> a{rect(2, 2, 12, 12)}, b{rect(6, 4, 18, 9)};
  Mask ma = Mask::from_path(20, 20, scratch, a, false);
  Mask mb = Mask::from_path(20, 20, scratch, b, false);
  EXPECT_TRUE(ma.full);
  Mask both = ma.intersected(mb);
  EXPECT_TRUE(both.full);
  EXPECT_EQ(both.x, 6u);
  EXPECT_EQ(both.y, 4u);
  EXPECT_EQ(both.width, 6u);
  EXPECT_EQ(both.height, 5u);
  Mask none = ma.intersected(empty);
  EXPECT_TRUE(none.empty());
  EXPECT_FALSE(none.full);
  EXPECT_EQ(none.canvas_width, 20u);

  std::vector<Subpath> c{rect(2.5f, 2, 12, 12)};
  Mask mc = Mask::from_path(20, 20, scratch, c, false);
  Mask partial = mc.intersected(ma);
  EXPECT_FALSE(partial.full);
  EXPECT_EQ(partial.at(2, 5), 128);
  EXPECT_EQ(partial.at(3, 5), 255);
}

TEST(RasterTest, TileReplayAtOffset) {
  RasterScratch scratch;
  std::vector<Subpath> sq{rect(0, 0, 10, 10)};
  const EdgeSet set = edge_set(scratch, sq);
  auto tile = capture_tile(scratch, set, 0.5f, 0.0f);
  ASSERT_TRUE(tile.has_value());
  Pixmap p(20, 20, 0);
  fill_tile(p, scratch, *tile, 0, 3, {0, 0, 0, 255}, nullptr, BlendMode::Normal, 1.0f);
  auto alpha = [&](int x, int y) { return p.pixel(x, y)[3]; };
  EXPECT_EQ(alpha(0, 3), 128);
  EXPECT_EQ(alpha(10, 3), 128);
  EXPECT_EQ(alpha(5, 3), 255);
  EXPECT_EQ(alpha(5, 12), 255);
  EXPECT_EQ(alpha(5, 2), 0);
  EXPECT_EQ(alpha(5, 13), 0);
  EXPECT_EQ(alpha(11, 5), 0);
  // Replay equals a direct fill of the moved shape.
  Pixmap q(20, 20, 0);
  std::vector<Subpath> moved{rect(0.5f, 3, 10.5f, 13)};
  fill_path(q, scratch, moved, false, {0, 0, 0, 255}, nullptr, BlendMode::Normal, 1.0f);
  EXPECT_EQ(p.data, q.data);
  // Far off the canvas: nothing, no crash.
  Pixmap r(20, 20, 0);
  constexpr auto lo = std::numeric_limits<std::int64_t>::min(), hi = std::numeric_limits<std::int64_t>::max();
  for (const auto& [x, y] : {std::pair{hi, std::int64_t{0}}, {lo, std::int64_t{0}}, {std::int64_t{0}, hi},
                             {std::int64_t{0}, lo}, {hi, hi}, {lo, lo}}) {
    fill_tile(r, scratch, *tile, x, y, {0, 0, 0, 255}, nullptr, BlendMode::Normal, 1.0f);
  }
  for (auto b : r.data) EXPECT_EQ(b, 0);
}

TEST(RasterTest, ResolverClearsCells) {
  RasterScratch scratch;
  std::vector<Subpath> s{poly({{0.3f, 0.2f}, {150.7f, 0.9f}, {80, 3.6f}})};
  Pixmap p(200, 4);
  fill_path(p, scratch, s, true, {0, 0, 0, 255}, nullptr, BlendMode::Normal, 1.0f);
  for (float c : scratch.cells) EXPECT_EQ(c, 0.0f);
}

// The resolver one cell at a time, as the rule is written: the optimised
// resolver must give the same bits, the same span and cleared cells.
ColumnSpan resolve_one_by_one(std::vector<float>& cells, std::vector<float>& coverage,
                              std::uint32_t w, CellRange range, bool even_odd) {
  auto f = [&](float s) {
    float v = std::fabs(s);
    if (even_odd) {
      const float t = std::fma(-2.0f, std::trunc(v / 2.0f), v);
      v = t <= 1.0f ? t : 2.0f - t;
    }
    return v >= 0.99951171875f ? 1.0f : v;
  };
  const std::uint32_t m = std::min(w, range.last);
  for (std::uint32_t i = m; i < range.last; ++i) cells[i] = 0.0f;
  if (range.first >= m) return {};
  float s = 0.0f;
  std::uint32_t start = range.first, end = range.first;
  bool entered = false;
  for (std::uint32_t blk = range.first; blk < m; blk += 64) {
    const std::uint32_t be = std::min(blk + 64, m);
    bool any = false;
    for (std::uint32_t i = blk; i < be; ++i) any |= cells[i] != 0.0f;
    if (!any) {
      for (std::uint32_t i = blk; i < be; ++i) coverage[i] = f(s);
      if (f(s) >= 0.0019607844f) {
        end = be;
        entered = true;
      } else if (!entered) {
        start = be;
      }
      continue;
    }
    for (std::uint32_t i = blk; i < be; ++i) {
      s += cells[i];
      cells[i] = 0.0f;
      coverage[i] = f(s);
    }
    end = be;
    entered = true;
  }
  if (f(s) >= 0.0019607844f) {
    for (std::uint32_t i = m; i < w; ++i) coverage[i] = f(s);
    end = w;
  }
  if (start >= end) return {};
  return {start, end};
}

// Signed-area accumulation one cell at a time, as the rule is written.
void accumulate_one_by_one(std::vector<float>& cells, std::uint32_t w, float a, float b, float h) {
  if (a > b) std::swap(a, b);
  const float fw = float(w);
  if (b <= 0.0f) {
    cells[0] += h;
    return;
  }
  if (a >= fw) return;
  if (a < 0.0f) {
    const float p = h * (-a / (b - a));
    cells[0] += p;
    h -= p;
    a = 0.0f;
  }
  if (b > fw) {
    h = h * ((fw - a) / (b - a));
    b = fw;
  }
  const auto i0 = std::uint32_t(a), i1 = std::uint32_t(b);
  if (i0 == i1) {
    const float m = (a + b) / 2.0f - float(i0);
    cells[i0] += h * (1.0f - m);
    cells[i0 + 1] += h * m;
    return;
  }
  for (std::uint32_t i = i0; i <= i1; ++i) {
    const float l = std::max(a, float(i)), r = std::min(b, float(i) + 1.0f);
    if (!(r > l)) continue;
    const float p = h * (r - l) / (b - a);
    const float m = (l + r) / 2.0f - float(i);
    cells[i] += p * (1.0f - m);
    cells[i + 1] += p * m;
  }
}

TEST(RasterTest, AccumulateMatchesCellByCellRule) {
  std::uint32_t seed = 4242;
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  auto unit = [&] { return float(next() >> 8) / 16777216.0f; };
  // Narrow and wide rows, and one past the width where columns stop being
  // exact in single precision.
  for (std::uint32_t w : {7u, 64u, 333u, 1500u, (1u << 22) + 40}) {
    std::vector<float> got(w + 2, 0.0f), want(w + 2, 0.0f);
    const float fw = float(w);
    const int pieces = w > 100000 ? 40 : 4000;
    for (int piece = 0; piece < pieces; ++piece) {
      float a, b;
      switch (piece % 5) {
        case 0:  // integer ends, lengths of a few cells
          a = float(next() % (w + 4)) - 2.0f;
          b = a + float(next() % 9);
          break;
        case 1:  // long shallow pieces across much of the row
          a = unit() * fw * 1.2f - 0.1f * fw;
          b = unit() * fw * 1.2f - 0.1f * fw;
          break;
        case 2:  // near the last columns
          a = fw - unit() * 70.0f;
          b = a + unit() * 90.0f;
          break;
        default:  // short pieces
          a = unit() * fw;
          b = a + unit() * 3.0f;
      }
      const float h = piece % 7 == 0 ? 1e-41f : (unit() - 0.5f) * 2.0f;
      CellRange range{w + 2, 0};
      accumulate(got.data(), w, range, a, b, h);
      accumulate_one_by_one(want, w, a, b, h);
    }
    for (std::uint32_t i = 0; i < w + 2; ++i) {
      ASSERT_EQ(std::bit_cast<std::uint32_t>(got[i]), std::bit_cast<std::uint32_t>(want[i]))
          << "width " << w << " cell " << i;
    }
  }
}

TEST(RasterTest, ResolverMatchesCellByCellRule) {
  std::uint32_t seed = 99;
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  auto unit = [&] { return float(next() >> 8) / 16777216.0f; };
  for (int trial = 0; trial < 3000; ++trial) {
    const std::uint32_t w = 1 + next() % 300;
    std::vector<float> cells(w + 2, 0.0f);
    // Sparse rows (a few edge crossings), dense rows (shallow edges over
    // every cell), cancelling windings and negative zeros.
    const int density = trial % 4;
    CellRange range{w + 2, 0};
    const std::uint32_t lo = next() % (w + 2), hi = lo + next() % (w + 2 - lo) + 1;
    for (std::uint32_t i = lo; i < hi && i < w + 2; ++i) {
      const std::uint32_t r = next() % 16;
      if (density == 0 && r != 0) continue;
      if (density == 1 && r < 8) continue;
      cells[i] = r == 1 ? -0.0f : (unit() - 0.5f) * float(1 + density);
      range.first = std::min(range.first, i);
      range.last = std::max(range.last, std::min(w + 2, i + 2));
    }
    if (density == 3 && hi < w) {
      // A shape whose windings cancel: the sum returns to a tiny residue.
      cells[lo] += 1.0f;
      cells[hi] -= 1.0f + 1e-7f;
      range.first = std::min(range.first, lo);
      range.last = std::max(range.last, hi + 2);
    }
    for (bool even_odd : {false, true}) {
      std::vector<float> c1 = cells, c2 = cells;
      std::vector<float> cov1(w, 7.0f), cov2(w, 7.0f);
      const ColumnSpan got = resolve_row(c1.data(), cov1.data(), w, range, even_odd);
      const ColumnSpan want = resolve_one_by_one(c2, cov2, w, range, even_odd);
      ASSERT_EQ(got.start, want.start) << trial;
      ASSERT_EQ(got.end, want.end) << trial;
      for (std::uint32_t i = 0; i < w; ++i) {
        ASSERT_EQ(std::bit_cast<std::uint32_t>(cov1[i]), std::bit_cast<std::uint32_t>(cov2[i]))
            << trial << " column " << i;
      }
      for (float c : c1) ASSERT_EQ(c, 0.0f) << trial;
    }
  }
}

// The scanline loop over every edge for one row, accumulating each piece
// of the edges that meet it in edge order; the touched range.
CellRange accumulate_row_step_by_step(std::vector<float>& cells, std::uint32_t w, const std::vector<Edge>& edges,
                                      std::uint32_t row) {
  const float y = float(row), y_1 = y + 1.0f;
    CellRange range{w + 2, 0};
    for (const Edge& e : edges) {
      if (!(e.y_top < y_1) || e.y_bottom <= y) continue;
      const float top = std::max(e.y_top, y), bottom = std::min(e.y_bottom, y_1);
      if (bottom <= top) continue;
      accumulate(cells.data(), w, range, e.x_top + (top - e.y_top) * e.slope, e.x_top + (bottom - e.y_top) * e.slope,
                 (bottom - top) * float(e.winding));
    }
  return range;
}

// The clip mask by the scanline loop over every prepared edge, step by step.
Mask mask_step_by_step(std::uint32_t w, std::uint32_t h, const std::vector<Subpath>& shape) {
  RasterScratch scratch;
  prepare_edges(scratch, shape);
  const std::vector<Edge>& edges = scratch.edges;
  Mask m;
  m.canvas_width = w;
  m.canvas_height = h;
  if (edges.empty()) return m;
  float min_x = edges[0].x_top, max_x = min_x, min_top = edges[0].y_top, max_bottom = edges[0].y_bottom;
  for (const Edge& e : edges) {
    min_x = std::min({min_x, e.x_top, e.x_bottom});
    max_x = std::max({max_x, e.x_top, e.x_bottom});
    min_top = std::min(min_top, e.y_top);
    max_bottom = std::max(max_bottom, e.y_bottom);
  }
  const auto clamp = [](float v, std::uint32_t hi) {
    return std::uint32_t(std::clamp<double>(v, 0.0, double(hi)));
  };
  const std::uint32_t x0 = clamp(std::floor(min_x), w), x1 = clamp(std::ceil(max_x), w);
  const std::uint32_t y0 = clamp(std::floor(min_top), h), y1 = clamp(std::ceil(max_bottom), h);
  if (x1 <= x0 || y1 <= y0) return m;
  m.x = x0;
  m.y = y0;
  m.width = x1 - x0;
  m.height = y1 - y0;
  m.data.assign(std::size_t{m.width} * m.height, 0);
  std::vector<float> cells(w + 2, 0.0f), cov(w, 0.0f);
  for (std::uint32_t row = y0; row < y1; ++row) {
    const CellRange range = accumulate_row_step_by_step(cells, w, edges, row);
    const ColumnSpan span = resolve_row(cells.data(), cov.data(), w, range, false);
    for (std::uint32_t c = std::max(span.start, x0); c < std::min(span.end, x1); ++c) {
      m.data[std::size_t{row - y0} * m.width + (c - x0)] = round_byte(clamp01(cov[c]) * 255.0f);
    }
  }
  m.full = std::all_of(m.data.begin(), m.data.end(), [](std::uint8_t b) { return b == 255; });
  return m;
}

// A fill or a clip leaves out the edges that cannot reach the canvas (past
// its right side, above its first row, below its last), and paints exactly
// what every edge would have painted.
TEST(RasterTest, EdgesOffTheCanvasAreLeftOutWithTheSamePixels) {
  const float big = 3.0e38f;
  const float inf = std::numeric_limits<float>::infinity();
  std::vector<Subpath> wide_disc;  // a pen disc far wider than the canvas
  {
    std::vector<Point> pts;
    for (int i = 0; i < 12; ++i) {
      const double t = -2.0 * std::numbers::pi * i / 12;
      pts.push_back({float(20 + 1e6 * std::cos(t)), float(15 + 1e6 * std::sin(t))});
    }
    wide_disc.push_back(poly(pts));
  }
  struct Case {
    const char* name;
    std::vector<Subpath> shape;
    std::size_t kept;  // edges left for the canvas rows; SIZE_MAX: not checked
  };
  const std::size_t any = SIZE_MAX;
  const std::vector<Case> cases = {
      {"disc wider than the canvas", wide_disc, 2},
      {"right of the canvas", {rect(41, 2, 60, 20), rect(10, 2, 12, 20)}, 2},
      {"at the right side", {rect(40, 0, 60, 30), rect(39.5f, 3, 70, 9)}, 1},
      {"above and below", {rect(5, -20, 9, 0), rect(5, 30, 9, 50), rect(5, 10, 9, 12)}, 2},
      {"crossing every side", {rect(-10, -10, 50, 40)}, 1},
      {"steep from far right", {poly({{45, -5}, {1e30f, 10}, {45, 35}}), poly({{1e30f, 3}, {-1e30f, 4}, {39, 28}})}, any},
      {"overflowing slope", {poly({{100, 10}, {-big, 10.000001f}, {big, 20}}), poly({{big, 2}, {-big, 2.0000002f}, {50, 25}})},
       any},
      {"huge and nearly level", {poly({{-1e30f, 5}, {1e30f, 6}, {1e30f, 20}, {-1e30f, 21}})}, any},
      {"edges ending on row 0 and starting on the last row", {poly({{3, -4}, {30, 0}, {30, 30}, {3, 34}})}, any},
      {"non-finite points", {poly({{inf, 4}, {10, 8}, {20, 25}, {-big, 26}})}, any},
  };
  const Colour colour{200, 30, 90, 255};
  auto check = [&](const std::string& name, const std::vector<Subpath>& shape, std::size_t kept) {
    for (const std::uint32_t top : {0u, 10u}) {
      // A transparency group's band of rows 10 to 29 as well as the whole canvas.
      Pixmap filled(40, 30 - top, 0), want(40, 30 - top, 0);
      filled.top = want.top = top;
      RasterScratch scratch;
      fill_path(filled, scratch, shape, false, colour, nullptr, BlendMode::Normal, 1.0f);
      if (kept != any && top == 0) {
        EXPECT_EQ(scratch.edges.size(), kept) << name;
      }
      prepare_edges(scratch, shape);
      fill_prepared(want, scratch, false, colour, nullptr, BlendMode::Normal, 1.0f);
      EXPECT_EQ(filled.data, want.data) << name << " top " << top;
    }
    RasterScratch scratch;
    const Mask got = Mask::from_path(40, 30, scratch, shape, false);
    const Mask want = mask_step_by_step(40, 30, shape);
    EXPECT_EQ(std::tie(got.x, got.y, got.width, got.height, got.full), std::tie(want.x, want.y, want.width, want.height, want.full))
        << name;
    EXPECT_EQ(got.data, want.data) << name;
  };
  for (const Case& c : cases) check(c.name, c.shape, c.kept);
  // Polygons with corners spread around and far beyond the canvas.
  std::uint32_t seed = 77;
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  auto coordinate = [&](float span) {
    const float u = float(next() >> 8) / 16777216.0f;
    switch (next() % 4) {
      case 0: return u * 3 * span - span;
      case 1: return std::floor(u * 3 * span - span);
      case 2: return (u - 0.5f) * 1e7f;
      default: return (u - 0.5f) * 1e30f;
    }
  };
  for (int trial = 0; trial < 300; ++trial) {
    std::vector<Point> pts;
    for (int k = 0; k < 3 + int(next() % 6); ++k) pts.push_back({coordinate(40), coordinate(30)});
    check("random " + std::to_string(trial), {poly(pts)}, any);
  }
}

// A clip of vertical edges copies the rows that repeat the row above: the
// mask must be the one every row rasterised gives, bit for bit, whatever
// the rows' fractions, where the edges start and end (inside a row, on a
// row boundary, above or below the canvas), overlaps under either rule,
// and past the edge count of the copying (rasterised as before).
TEST(RasterTest, RectilinearClipMatchesEveryRowRasterised) {
  std::uint32_t seed = 4242;
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  auto coordinate = [&](float span) {
    const float u = float(next() >> 8) / 16777216.0f;
    switch (next() % 5) {
      case 0: return std::floor(u * span);            // on a boundary
      case 1: return std::floor(u * span) + 0.5f;
      case 2: return u * 1.4f * span - 0.2f * span;   // beyond either side
      case 3: return std::floor(u * span) + 1e-3f;    // just inside a row
      default: return u * span;
    }
  };
  const std::uint32_t w = 50, h = 160;
  for (int trial = 0; trial < 400; ++trial) {
    std::vector<Subpath> shape;
    const int rects = trial < 390 ? 1 + int(next() % 4) : 20 + int(next() % 20);
    for (int k = 0; k < rects; ++k) {
      shape.push_back(rect(coordinate(float(w)), coordinate(float(h)), coordinate(float(w)), coordinate(float(h))));
    }
    // An L of six corners too.
    if (trial % 7 == 0) {
      const float x0 = coordinate(float(w)), x1 = coordinate(float(w)), y0 = coordinate(float(h)),
                  y1 = coordinate(float(h)), y2 = coordinate(float(h));
      shape.push_back(poly({{x0, y0}, {x1, y0}, {x1, y1}, {(x0 + x1) / 2, y1}, {(x0 + x1) / 2, y2}, {x0, y2}}));
    }
    for (const bool even_odd : {false, true}) {
      RasterScratch a, b;
      const Mask got = Mask::from_path(w, h, a, shape, even_odd);
      const Mask want = mask_every_row(w, h, b, shape, even_odd);
      ASSERT_EQ(std::tie(got.x, got.y, got.width, got.height, got.full),
                std::tie(want.x, want.y, want.width, want.height, want.full))
          << trial << " " << even_odd;
      ASSERT_EQ(got.data, want.data) << trial << " " << even_odd;
      if (!even_odd) {
        ASSERT_EQ(got.data, mask_step_by_step(w, h, shape).data) << trial;
      }
    }
  }
  // A page-sized box on its rows' boundaries is full; off by a fraction it is not.
  RasterScratch scratch;
  const std::vector<Subpath> page{rect(0, 0, float(w), float(h))}, shifted{rect(0, 0.5f, float(w), float(h))};
  EXPECT_TRUE(Mask::from_path(w, h, scratch, page, false).full);
  EXPECT_FALSE(Mask::from_path(w, h, scratch, shifted, false).full);
}

// A fill of vertical edges paints its repeating rows with the coverage of
// the row above: the pixels must be those every row rasterised gives, bit
// for bit, over a backdrop that differs from row to row, for rectangles on
// and off row boundaries and beyond the canvas, overlaps under either
// rule, an L, past the edge count of the copying, translucent and blended
// paint, under a mask, on the RGB form and on a group's band of rows.
TEST(RasterTest, RectilinearFillMatchesEveryRowRasterised) {
  std::uint32_t seed = 9191;
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  auto coordinate = [&](float span) {
    const float u = float(next() >> 8) / 16777216.0f;
    switch (next() % 5) {
      case 0: return std::floor(u * span);
      case 1: return std::floor(u * span) + 0.5f;
      case 2: return u * 1.4f * span - 0.2f * span;
      case 3: return std::floor(u * span) + 1e-3f;
      default: return u * span;
    }
  };
  const std::uint32_t w = 50, h = 160;
  RasterScratch mask_scratch;
  const Mask disc = Mask::from_path(w, h, mask_scratch, circle(25, 80, 30), false);
  int painted = 0;
  for (int trial = 0; trial < 400; ++trial) {
    std::vector<Subpath> shape;
    const int rects = trial < 390 ? 1 + int(next() % 4) : 20 + int(next() % 20);
    for (int k = 0; k < rects; ++k) {
      shape.push_back(rect(coordinate(float(w)), coordinate(float(h)), coordinate(float(w)), coordinate(float(h))));
    }
    if (trial % 7 == 0) {
      const float x0 = coordinate(float(w)), x1 = coordinate(float(w)), y0 = coordinate(float(h)),
                  y1 = coordinate(float(h)), y2 = coordinate(float(h));
      shape.push_back(poly({{x0, y0}, {x1, y0}, {x1, y1}, {(x0 + x1) / 2, y1}, {(x0 + x1) / 2, y2}, {x0, y2}}));
    }
    const bool even_odd = trial % 2 == 1;
    const Colour colour{std::uint8_t(next()), std::uint8_t(next()), std::uint8_t(next()), 255};
    const float alpha = trial % 3 == 0 ? 0.6f : 1.0f;
    const BlendMode blend = trial % 5 == 0 ? BlendMode::Multiply : BlendMode::Normal;
    const Mask* mask = trial % 4 == 0 ? &disc : nullptr;
    const std::uint32_t top = trial % 6 == 0 ? 10 : 0;
    // The backdrop: random bytes, opaque on the RGB form.
    std::vector<std::uint8_t> backdrop(std::size_t{w} * (h - top) * 4);
    for (auto& b : backdrop) b = std::uint8_t(next() >> 24);
    const bool rgb = trial % 8 == 3;
    std::vector<std::uint8_t> rgb_got(std::size_t{w} * h * 3), rgb_want(rgb_got.size());
    auto canvas = [&](std::vector<std::uint8_t>& rgb_bytes) {
      if (rgb) {
        std::copy(backdrop.begin(), backdrop.begin() + rgb_bytes.size(), rgb_bytes.begin());
        Pixmap p = Pixmap::rgb_in(w, h, rgb_bytes.data(), {});
        p.unwritten.clear();
        return p;
      }
      Pixmap p(w, h - top, 0);
      p.top = top;
      p.data = backdrop;
      return p;
    };
    Pixmap got = canvas(rgb_got), want = canvas(rgb_want);
    RasterScratch a, b;
    fill_path(got, a, shape, even_odd, colour, mask, blend, alpha);
    fill_every_row(want, b, shape, even_odd, colour, mask, blend, alpha);
    ASSERT_EQ(got.data, want.data) << trial;
    ASSERT_EQ(rgb_got, rgb_want) << trial;
    if (rgb ? !std::equal(rgb_got.begin(), rgb_got.end(), backdrop.begin()) : got.data != backdrop) ++painted;
  }
  // The shapes mostly reach the canvas, so the comparisons are of paint.
  EXPECT_GT(painted, 300);
}

// Glyph-like shapes: a ring (two opposite circles), a thin slanted stroke,
// a comb of teeth, a triangle, and one too tall to count as short.
std::vector<std::pair<const char*, std::vector<Subpath>>> glyph_shapes() {
  std::vector<Subpath> ring = circle(6.3f, 7.1f, 5.2f);
  std::vector<Subpath> hole = circle(6.3f, 7.1f, 2.9f);
  std::reverse(hole[0].points.begin(), hole[0].points.end());
  ring.push_back(hole[0]);
  std::vector<Point> comb;
  for (int t = 0; t < 6; ++t) {
    comb.push_back({1.3f * t, 0.2f});
    comb.push_back({1.3f * t + 0.6f, 9.7f});
  }
  comb.push_back({8.0f, 11.0f});
  return {
      {"ring", ring},
      {"slanted stroke", {poly({{0.2f, 12.4f}, {9.1f, 0.3f}, {10.4f, 0.3f}, {1.5f, 12.4f}})}},
      {"comb", {poly(comb)}},
      {"triangle", {poly({{0.0f, 0.0f}, {7.5f, 3.25f}, {2.0f, 14.0f}})}},
      {"tall", {poly({{0.5f, 0.0f}, {3.5f, 0.7f}, {2.25f, 90.5f}})}},
  };
}

// Painting one row at a time the way every fill is defined: the pieces of
// the row's active edges in edge order through accumulate, then the
// resolver and paint_row.
void paint_step_by_step(Pixmap& canvas, const std::vector<Edge>& edges, Colour colour) {
  const std::uint32_t w = canvas.width;
  std::vector<float> cells(w + 2, 0.0f), cov(w, 0.0f);
  for (std::uint32_t row = canvas.top; row < canvas.bottom(); ++row) {
    const CellRange range = accumulate_row_step_by_step(cells, w, edges, row);
    const ColumnSpan span = resolve_row(cells.data(), cov.data(), w, range, false);
    if (span.end > span.start) paint_row(canvas, row, cov, span.start, span.end, nullptr, colour, 1.0f, BlendMode::Normal);
  }
}

// Filling takes a shortcut for pieces inside one cell; its canvas must
// equal painting the shape's edges row by row through the step functions
// themselves, and the shape's tile painted at the origin must paint the
// same within a level of float rounding. Small shapes (glyph-sized, many
// one-cell pieces) at fractional positions, some across the canvas's left
// and right edges and some with zero-width vertical edges on cell
// boundaries.
TEST(RasterTest, FillAndReplayMatchStepByStep) {
  std::uint32_t seed = 321;
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  auto unit = [&] { return float(next() >> 8) / 16777216.0f; };
  const std::uint32_t w = 40, h = 30;
  for (int trial = 0; trial < 400; ++trial) {
    const float cx = unit() * 50.0f - 5.0f, cy = unit() * 30.0f;
    std::vector<Point> pts;
    for (int k = 0; k < 3 + int(next() % 12); ++k) {
      const float x = trial % 3 == 0 ? std::floor(cx) + float(next() % 4) : cx + unit() * 6.0f - 3.0f;
      pts.push_back({x, cy + unit() * 8.0f - 4.0f});
    }
    const std::vector<Subpath> shape{poly(pts)};
    RasterScratch scratch;
    const EdgeSet set = edge_set(scratch, shape);
    const auto tile = capture_tile(scratch, set, 0.0f, 0.0f);
    ASSERT_TRUE(tile);
    const Colour colour{20, 40, 60, 255};
    Pixmap want(w, h);
    paint_step_by_step(want, set.edges, colour);
    Pixmap filled(w, h), replayed(w, h);
    fill_path(filled, scratch, shape, false, colour, nullptr, BlendMode::Normal, 1.0f);
    fill_tile(replayed, scratch, *tile, 0, 0, colour, nullptr, BlendMode::Normal, 1.0f);
    ASSERT_EQ(filled.data, want.data) << trial;
    for (std::size_t i = 0; i < want.data.size(); ++i) {
      ASSERT_LE(std::abs(int(replayed.data[i]) - int(want.data[i])), 1) << trial << " byte " << i;
    }
  }
}

// A glyph's edges built once and painted at many places, across both
// canvas sides and its top and bottom, must paint what the edges moved
// there paint row by row.
TEST(RasterTest, PlacedGlyphsMatchStepByStep) {
  std::uint32_t seed = 555;
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  auto unit = [&] { return float(next() >> 8) / 16777216.0f; };
  const std::uint32_t w = 37;
  const Colour colour{10, 90, 200, 255};
  // A canvas shorter than a short shape's rows, and one taller.
  for (const std::uint32_t h : {30u, 100u})
  for (const auto& [name, shape] : glyph_shapes()) {
    RasterScratch scratch;
    const EdgeSet set = edge_set(scratch, shape);
    for (int trial = 0; trial < 120; ++trial) {
      const float dx = unit() * 46.0f - 8.0f, dy = unit() * 40.0f - 10.0f;
      std::vector<Edge> moved;
      for (const Edge& e : set.edges) {
        moved.push_back({e.x_top + dx, e.y_top + dy, e.x_bottom + dx, e.y_bottom + dy, e.winding, e.slope});
      }
      Pixmap got(w, h), want(w, h);
      fill_moved(got, scratch, set, dx, dy, colour, nullptr, BlendMode::Normal, 1.0f);
      paint_step_by_step(want, moved, colour);
      ASSERT_EQ(got.data, want.data) << name << " at " << dx << ", " << dy;
    }
  }
}

// A glyph's coverage captured at a phase and copied to whole-pixel
// offsets, across every canvas side, paints what its edges moved to that
// offset plus the phase paint, within a level of float rounding.
TEST(RasterTest, CoverageTilesPaintAsTheMovedEdges) {
  std::uint32_t seed = 919;
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  auto unit = [&] { return float(next() >> 8) / 16777216.0f; };
  const std::uint32_t w = 37, h = 41;
  const Colour colour{10, 90, 200, 255};
  for (const auto& [name, shape] : glyph_shapes()) {
    RasterScratch scratch;
    const EdgeSet set = edge_set(scratch, shape);
    for (int trial = 0; trial < 120; ++trial) {
      const float px = unit(), py = unit();
      const auto x = std::int64_t(next() % 60) - 15, y = std::int64_t(next() % 60) - 15;
      const auto tile = capture_tile(scratch, set, px, py);
      ASSERT_TRUE(tile) << name;
      Pixmap got(w, h), want(w, h);
      fill_tile(got, scratch, *tile, x, y, colour, nullptr, BlendMode::Normal, 1.0f);
      fill_moved(want, scratch, set, float(x) + px, float(y) + py, colour, nullptr, BlendMode::Normal, 1.0f);
      for (std::size_t i = 0; i < got.data.size(); ++i) {
        ASSERT_LE(std::abs(int(got.data[i]) - int(want.data[i])), 1)
            << name << " at " << x << " + " << px << ", " << y << " + " << py << ", byte " << i;
      }
    }
  }
  // No edges give an empty tile, which paints nothing; a box past a side
  // or the area cap, or a shift that is not finite, none.
  RasterScratch scratch;
  const auto empty = capture_tile(scratch, EdgeSet{}, 0.25f, 0.5f);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->height, 0u);
  Pixmap blank(8, 8);
  const std::vector<std::uint8_t> before = blank.data;
  fill_tile(blank, scratch, *empty, 2, 2, colour, nullptr, BlendMode::Normal, 1.0f);
  EXPECT_EQ(blank.data, before);
  const struct {
    const char* what;
    std::vector<Subpath> shape;
    bool kept;
  } sizes[] = {
      {"tall spike", {poly({{0.0f, 0.0f}, {3.0f, 0.0f}, {1.0f, 9000.0f}})}, false},
      {"254 columns", {rect(0.0f, 0.0f, 252.0f, 2.0f)}, true},
      {"258 columns", {rect(0.0f, 0.0f, 256.0f, 2.0f)}, false},
      {"128 x 128", {rect(0.0f, 0.0f, 126.0f, 128.0f)}, true},
      {"130 x 128", {rect(0.0f, 0.0f, 128.0f, 128.0f)}, false},
  };
  for (const auto& c : sizes) {
    const EdgeSet set = edge_set(scratch, c.shape);
    EXPECT_EQ(capture_tile(scratch, set, 0.0f, 0.0f).has_value(), c.kept) << c.what;
  }
  const std::vector<Subpath> square_shape = {rect(0.0f, 0.0f, 4.0f, 4.0f)};
  const EdgeSet square = edge_set(scratch, square_shape);
  EXPECT_FALSE(capture_tile(scratch, square, std::numeric_limits<float>::quiet_NaN(), 0.0f));
  EXPECT_FALSE(capture_tile(scratch, square, 0.0f, std::numeric_limits<float>::infinity()));
}

}  // namespace
}  // namespace quorvel::render::raster
