// The path a content stream builds, kept in user space, and what painting
// it leaves for extraction: straight axis-aligned strokes and thin filled
// rectangles as rulings, larger filled boxes with a known colour as bands.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>

#include "text/extract/executor.h"

namespace quorvel::text::extract {
namespace {

// Thresholds in device units: alignment and closing tolerance, the shortest
// ruling (and the long side of a thin rectangle), the short side of a thin
// rectangle, and the largest stroked box that is a glyph-sized frame rather
// than a table border (unless it meets other boxes as the cells of a grid).
constexpr float kAlign = 0.5f;
constexpr float kMinRuling = 8.0f;
constexpr float kThin = 3.0f;
constexpr float kSmallBox = 24.0f;

bool finite_point(core::Point p) { return std::isfinite(p.x) && std::isfinite(p.y); }

bool closes(const std::vector<core::Point>& p) {
  return std::fabs(p[4].x - p[0].x) <= kAlign && std::fabs(p[4].y - p[0].y) <= kAlign;
}

void stroke_segment(core::Point a, core::Point b, float thickness, std::vector<Ruling>& out) {
  if (!finite_point(a) || !finite_point(b) || !std::isfinite(thickness)) return;
  const float dx = std::fabs(b.x - a.x), dy = std::fabs(b.y - a.y);
  if (dy <= kAlign && dx >= kMinRuling) {
    const float y = (a.y + b.y) * 0.5f;
    out.push_back({std::min(a.x, b.x), y, std::max(a.x, b.x), y, thickness});
  } else if (dy >= kMinRuling && dx <= kAlign) {
    const float x = (a.x + b.x) * 0.5f;
    out.push_back({x, std::min(a.y, b.y), x, std::max(a.y, b.y), thickness});
  }
}

}  // namespace

bool axis_aligned_edges(const core::Point (&p)[4]) {
  for (size_t i = 0; i < 4; ++i) {
    const core::Point a = p[i], b = p[(i + 1) % 4];
    if (!(std::fabs(b.x - a.x) <= kAlign) && !(std::fabs(b.y - a.y) <= kAlign)) return false;
  }
  return true;
}

void Frame::move_to(float x, float y) { subpaths.push_back(Subpath{{{x, y}}, false, false}); }

void Frame::segment_to(bool curved, float x, float y) {
  if (subpaths.empty()) return;
  Subpath& last = subpaths.back();
  if (last.closed) {
    subpaths.push_back(Subpath{{last.points.front(), {x, y}}, false, curved});
    return;
  }
  last.points.push_back({x, y});
  last.curved = last.curved || curved;
}

void Frame::rect_subpath(float x, float y, float w, float h) {
  subpaths.push_back(Subpath{{{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}}, true, false});
}

void Frame::close_subpath() {
  if (!subpaths.empty()) subpaths.back().closed = true;
}

void Executor::path_op(Frame& frame, const core::Op& op) {
  using K = core::OpKind;
  switch (op.kind) {
    case K::MoveTo: frame.move_to(op.nums<2>()[0], op.nums<2>()[1]); break;
    case K::LineTo: frame.segment_to(false, op.nums<2>()[0], op.nums<2>()[1]); break;
    case K::CurveTo: frame.segment_to(true, op.nums<6>()[4], op.nums<6>()[5]); break;
    case K::CurveToV:
    case K::CurveToY: frame.segment_to(true, op.nums<4>()[2], op.nums<4>()[3]); break;
    case K::ClosePath: frame.close_subpath(); break;
    case K::Rect: {
      const auto& r = op.nums<4>();
      frame.rect_subpath(r[0], r[1], r[2], r[3]);
      break;
    }
    case K::Stroke: commit_rulings(frame, true, false); break;
    case K::CloseStroke:
      frame.close_subpath();
      commit_rulings(frame, true, false);
      break;
    case K::Fill:
    case K::FillEvenOdd: commit_rulings(frame, false, true); break;
    case K::FillStroke:
    case K::FillStrokeEvenOdd: commit_rulings(frame, true, true); break;
    case K::CloseFillStroke:
    case K::CloseFillStrokeEvenOdd:
      frame.close_subpath();
      commit_rulings(frame, true, true);
      break;
    case K::EndPath: frame.subpaths.clear(); break;
    default: break;
  }
}

void Executor::commit_rulings(Frame& frame, bool stroke, bool fill) {
  std::vector<Subpath> path = std::move(frame.subpaths);
  frame.subpaths.clear();
  if (frame.hidden()) return;
  const core::Matrix& m = frame.gstate.ctm;
  const float det = m.a * m.d - m.b * m.c;
  const float abs_det = std::fabs(det);
  const float scale = std::isfinite(abs_det) && abs_det != 0.0f ? std::sqrt(abs_det) : 1.0f;
  const float thickness = frame.gstate.line_width * scale;

  std::vector<core::Point> p;
  for (const Subpath& sp : path) {
    if (sp.curved) continue;
    p.clear();
    for (const core::Point& q : sp.points) p.push_back(m.apply(q));
    const size_t n = p.size();
    if (stroke) {
      const bool box = (n == 4 && sp.closed) || (n == 5 && closes(p));
      bool held = false;
      if (box && std::all_of(p.begin(), p.end(), finite_point)) {
        auto [lx, hx] = std::minmax_element(p.begin(), p.end(), [](auto& a, auto& b) { return a.x < b.x; });
        auto [ly, hy] = std::minmax_element(p.begin(), p.end(), [](auto& a, auto& b) { return a.y < b.y; });
        const float w = hx->x - lx->x, h = hy->y - ly->y;
        // A glyph-sized box is held back until the page is done: whether it
        // is a cell or a mark. One turned, or too small for a ruling on any
        // side, gives none either way.
        if (w <= kSmallBox && h <= kSmallBox) {
          const core::Point q[4] = {p[0], p[1], p[2], p[3]};
          if ((w >= kMinRuling || h >= kMinRuling) && axis_aligned_edges(q)) {
            SmallBox b{{}, static_cast<uint8_t>(n), sp.closed, thickness, lx->x, ly->y, hx->x, hy->y};
            std::copy(p.begin(), p.end(), b.points.begin());
            small_boxes_.push_back(b);
          }
          held = true;
        }
      }
      if (!held) {
        for (size_t i = 0; i + 1 < n; ++i) stroke_segment(p[i], p[i + 1], thickness, rulings);
        if (sp.closed && n >= 3) stroke_segment(p[n - 1], p[0], thickness, rulings);
      }
    }
    if (fill && (n == 4 || (n == 5 && closes(p))) && std::all_of(p.begin(), p.begin() + 4, finite_point)) {
      const core::Point q[4] = {p[0], p[1], p[2], p[3]};
      float minx = q[0].x, maxx = q[0].x, miny = q[0].y, maxy = q[0].y;
      for (const core::Point& c : q) {
        minx = std::min(minx, c.x);
        maxx = std::max(maxx, c.x);
        miny = std::min(miny, c.y);
        maxy = std::max(maxy, c.y);
      }
      const float w = maxx - minx, h = maxy - miny;
      if (std::min(w, h) <= kThin && std::max(w, h) >= kMinRuling) {
        if (h <= w) {
          const float y = (miny + maxy) * 0.5f;
          rulings.push_back({minx, y, maxx, y, 0.0f});
        } else {
          const float x = (minx + maxx) * 0.5f;
          rulings.push_back({x, miny, x, maxy, 0.0f});
        }
      } else if (w > kThin && h > kThin && axis_aligned_edges(q) && frame.gstate.fill) {
        bands.push_back(decorations::Band{minx, miny, maxx, maxy, spans.size(), *frame.gstate.fill});
      }
    }
  }
}

void Executor::settle_small_boxes() {
  if (small_boxes_.empty()) return;
  // Corners on a quarter-unit lattice; a box is a cell when a corner of
  // another box in another role (its top left on a neighbour's bottom
  // left, ...) lies on the same or a next lattice point. A box drawn twice
  // meets its copy only in like roles.
  struct Corner {
    int64_t x, y;
    uint32_t box;
    uint8_t role;
  };
  auto q = [](float v) { return static_cast<int64_t>(std::llround(static_cast<double>(v) * 4.0)); };
  std::vector<Corner> corners;
  corners.reserve(small_boxes_.size() * 4);
  for (size_t i = 0; i < small_boxes_.size(); ++i) {
    const SmallBox& b = small_boxes_[i];
    const auto k = static_cast<uint32_t>(i);
    corners.push_back({q(b.x0), q(b.y0), k, 0});
    corners.push_back({q(b.x1), q(b.y0), k, 1});
    corners.push_back({q(b.x1), q(b.y1), k, 2});
    corners.push_back({q(b.x0), q(b.y1), k, 3});
  }
  auto key_less = [](const Corner& a, const Corner& b) { return a.x != b.x ? a.x < b.x : a.y < b.y; };
  // Sorted in place: which boxes are cells does not hang on the order the
  // corners are asked in.
  std::sort(corners.begin(), corners.end(), key_less);
  auto shares_corner = [&](const Corner& c) {
    // The three lattice points of a column lie together in the order.
    for (int64_t dx = -1; dx <= 1; ++dx) {
      const Corner probe{c.x + dx, c.y - 1, 0, 0};
      for (auto it = std::lower_bound(corners.begin(), corners.end(), probe, key_less);
           it != corners.end() && it->x == c.x + dx && it->y <= c.y + 1; ++it) {
        if (it->box != c.box && it->role != c.role) return true;
      }
    }
    return false;
  };
  std::vector<bool> cell(small_boxes_.size(), false);
  for (const Corner& c : corners) {
    if (!cell[c.box] && shares_corner(c)) cell[c.box] = true;
  }
  for (size_t i = 0; i < small_boxes_.size(); ++i) {
    if (!cell[i]) continue;
    const SmallBox& b = small_boxes_[i];
    const size_t n = b.count;
    for (size_t k = 0; k + 1 < n; ++k) stroke_segment(b.points[k], b.points[k + 1], b.thickness, rulings);
    if (b.closed && n >= 3) stroke_segment(b.points[n - 1], b.points[0], b.thickness, rulings);
  }
  small_boxes_.clear();
}

}  // namespace quorvel::text::extract
