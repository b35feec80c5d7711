/*
 * Turns user-space drawing calls into device-space polylines, mapping points through the matrix
 * and splitting curves into chords. Points gather in points_ until a move, a close or finish()
 * hands them to subpaths_. start_ and current_ stay in user space, so drawing can resume from
 * them.
 */
#include "render/raster/path.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace quorvel::render::path {

namespace {

Point mid(Point p, Point q) { return {(p.x + q.x) * 0.5f, (p.y + q.y) * 0.5f}; }

bool is_flat(Point p0, Point p1, Point p2, Point p3) {
  const float dx = p3.x - p0.x;
  const float dy = p3.y - p0.y;
  const float l2 = dy * dy + dx * dx;
  if (l2 <= 1e-12f) {
    return std::hypot(p1.x - p0.x, p1.y - p0.y) <= 0.1f &&
           std::hypot(p2.x - p0.x, p2.y - p0.y) <= 0.1f;
  }
  // Each cross product is the distance from the chord's line times the chord length, so comparing
  // squares needs no root. With a chord 10 long and a point 1 off it, 100 exceeds about 1 and the
  // curve is split.
  const float c1 = dy * (p1.x - p0.x) - (p1.y - p0.y) * dx;
  const float c2 = dy * (p2.x - p0.x) - (p2.y - p0.y) * dx;
  // 0.1 px squared, as the single-precision product gives it.
  constexpr float kTol2 = 0.010000001f;
  return c1 * c1 <= l2 * kTol2 && c2 * c2 <= l2 * kTol2;
}

}  // namespace

void flatten_cubic(int depth, std::vector<Point>& out, Point p0, Point p1, Point p2, Point p3) {
  // The first half recurses and the second stays in the loop, so points come out in curve order
  // and depth bounds the recursion at 10.
  while (depth < 10) {
    if (is_flat(p0, p1, p2, p3)) break;
    ++depth;
    const Point p01 = mid(p0, p1), p12 = mid(p1, p2), p23 = mid(p2, p3);
    const Point p012 = mid(p01, p12), p123 = mid(p12, p23);
    const Point m = mid(p012, p123);
    flatten_cubic(depth, out, p0, p01, p012, m);
    p0 = m;
    p1 = p123;
    p2 = p23;
  }
  out.push_back(p3);
}

void PathBuilder::push(Point p) {
  if (!points_.empty() && points_.back() == p) return;
  points_.push_back(p);
}

void PathBuilder::end_subpath() {
  // A lone move is dropped, but a zero-length line after it keeps the single point: push() skipped
  // the repeat, has_segment_ records it.
  if (points_.size() >= 2 || (points_.size() == 1 && has_segment_)) {
    subpaths_.push_back(Subpath{std::move(points_), false});
  }
  points_.clear();
}

void PathBuilder::ensure_started() {
  // After close() no points remain and current_ is the old start, so a following segment begins
  // there.
  if (!points_.empty()) return;
  start_ = current_;
  points_.push_back(matrix_.apply(current_));
}

void PathBuilder::move_to(float x, float y) {
  end_subpath();
  has_segment_ = false;
  start_ = current_ = {x, y};
  points_.push_back(matrix_.apply(current_));
}

void PathBuilder::line_to(float x, float y) {
  ensure_started();
  has_segment_ = true;
  current_ = {x, y};
  push(matrix_.apply(current_));
}

void PathBuilder::curve_to(float x1, float y1, float x2, float y2, float x3, float y3) {
  ensure_started();
  has_segment_ = true;
  std::vector<Point> out = std::move(scratch_);
  out.clear();
  // Depth 10 appends the end point alone.
  constexpr std::uint64_t kMostPoints = 1024;
  const int depth = curve_budget_ && *curve_budget_ < kMostPoints ? 10 : 0;
  flatten_cubic(depth, out, matrix_.apply(current_), matrix_.apply({x1, y1}), matrix_.apply({x2, y2}),
                matrix_.apply({x3, y3}));
  // With nothing left a chord still yields one point, so the min keeps the unsigned budget from
  // wrapping.
  if (curve_budget_) *curve_budget_ -= std::min<std::uint64_t>(*curve_budget_, out.size());
  for (Point p : out) push(p);
  scratch_ = std::move(out);
  current_ = {x3, y3};
}

void PathBuilder::rect(float x, float y, float width, float height) {
  move_to(x, y);
  line_to(x + width, y);
  line_to(x + width, y + height);
  line_to(x, y + height);
  close();
}

void PathBuilder::close() {
  if (!points_.empty()) {
    subpaths_.push_back(Subpath{std::move(points_), true});
    points_.clear();
  }
  has_segment_ = false;
  current_ = start_;
}

std::vector<Subpath> PathBuilder::finish() && {
  end_subpath();
  return std::move(subpaths_);
}

}  // namespace quorvel::render::path
