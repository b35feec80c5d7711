// Device-space path building: user-space construction calls mapped through
// the transform as they arrive, cubic curves flattened at once.
#pragma once

#include <cstdint>
#include <vector>

#include "core/geom.h"

namespace quorvel::render::path {

using core::Matrix;
using core::Point;

// A device-space polyline. Consecutive points are never exactly equal; a
// single point is kept for stroking (a dot).
struct Subpath {
  std::vector<Point> points;
  bool closed = false;
};

// Appends the flattened cubic P0..P3 to `out`, without P0. Each control point
// ends within 0.1 device pixel of its chord, or depth 10 (1024 segments) is hit.
void flatten_cubic(int depth, std::vector<Point>& out, Point p0, Point p1, Point p2, Point p3);

// Curve points one render may flatten in full. A curve can give 1024
// points, so a few kilobytes of compressed content could otherwise ask for
// gigabytes; past the budget a curve is drawn as its chord.
inline constexpr std::uint64_t kCurvePointBudget = std::uint64_t{1} << 24;

class PathBuilder {
 public:
  // `curve_budget`, when given, is the render's remaining curve points,
  // shared by its paths.
  explicit PathBuilder(const Matrix& matrix, std::uint64_t* curve_budget = nullptr)
      : matrix_(matrix), curve_budget_(curve_budget) {}

  void move_to(float x, float y);
  void line_to(float x, float y);
  void curve_to(float x1, float y1, float x2, float y2, float x3, float y3);
  void rect(float x, float y, float width, float height);
  void close();
  std::vector<Subpath> finish() &&;
  // The current point in user space: where the v operator's curve starts.
  Point current() const { return current_; }

 private:
  void end_subpath();
  void ensure_started();
  void push(Point p);

  std::vector<Subpath> subpaths_;
  std::vector<Point> points_;
  std::vector<Point> scratch_;
  Matrix matrix_;
  std::uint64_t* curve_budget_ = nullptr;
  Point start_;
  Point current_;
  bool has_segment_ = false;
};

}  // namespace quorvel::render::path
