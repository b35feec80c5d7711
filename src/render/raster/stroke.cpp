/*
 * Turns outlines into overlapping polygons: a quad per segment, wedges or discs at corners, and
 * caps at open ends. stroke_path builds a Pen from the style and transform, thins each subpath's
 * points, cuts them into runs if there is a usable dash pattern, and passes the runs to
 * stroke_run, which emits the pieces. The pieces are not merged, so they must share one winding:
 * under the nonzero rule, overlapping pieces wound opposite ways would cancel and leave a hole.
 */
#include "render/raster/stroke.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

namespace quorvel::render::stroke {

namespace {

using path::Subpath;

struct Vec {
  float x = 0.0f, y = 0.0f;
};

Point operator+(Point p, Vec v) { return {p.x + v.x, p.y + v.y}; }
Point operator-(Point p, Vec v) { return {p.x - v.x, p.y - v.y}; }
Vec diff(Point a, Point b) { return {a.x - b.x, a.y - b.y}; }
Vec scale(Vec v, float k) { return {v.x * k, v.y * k}; }
float length(Vec v) { return std::hypot(v.x, v.y); }
bool usable(float len) { return std::isfinite(len) && len > 1e-6f; }

struct Linear {
  float a = 1.0f, b = 0.0f, c = 0.0f, d = 1.0f;
  Vec apply(Vec v) const { return {a * v.x + c * v.y, b * v.x + d * v.y}; }
};

struct Pen {
  bool isotropic = true;
  float radius = 0.0f;
  Linear linear;
  Linear inverse;
  float half_width = 0.0f;
  // -1 when the transform mirrors, else 1. Perpendiculars made directly in device space are
  // multiplied by it, so they fall on the same side as those mapped through `linear`.
  float orientation = 1.0f;
  LineCap cap = LineCap::Butt;
  LineJoin join = LineJoin::Miter;
  float miter_limit = 10.0f;
};

Pen make_pen(const StrokeStyle& style, const Matrix& m) {
  Pen pen;
  pen.cap = style.cap;
  pen.join = style.join;
  pen.miter_limit = style.miter_limit;
  pen.half_width = std::isfinite(style.line_width) ? std::fmax(style.line_width, 0.0f) / 2.0f : 0.0f;
  Linear l{m.a, m.b, m.c, m.d};
  const float det = l.a * l.d - l.b * l.c;
  // Without a usable inverse the identity stands in, so the width is then read as device pixels.
  if (!std::isnormal(det)) {
    l = Linear{};
    pen.inverse = Linear{};
  } else {
    pen.inverse = {l.d / det, -l.b / det, -l.c / det, l.a / det};
  }
  pen.linear = l;
  const float n1 = l.a * l.a + l.b * l.b;
  const float n2 = l.c * l.c + l.d * l.d;
  // The columns are the images of the user axes; if they are equally long and at right angles,
  // within this tolerance, one radius serves every direction. A uniform scale of 2 gives n1 = n2 =
  // 4, so a width of 3 has radius 1.5 * 2 = 3.
  const float bound = 0.001f * std::fmax(n1, n2);
  pen.isotropic = std::fabs(l.a * l.c + l.b * l.d) <= bound && std::fabs(n1 - n2) <= bound;
  pen.radius = pen.half_width * std::sqrt(n1);
  pen.orientation = l.a * l.d < l.b * l.c ? -1.0f : 1.0f;
  return pen;
}

// The vector from the centre line to one edge of the stroke. When the pen is not isotropic the
// perpendicular is taken in user space and then mapped, so it may be slanted in device space.
std::optional<Vec> offset(const Pen& pen, Point p0, Point p1) {
  const Vec d = diff(p1, p0);
  const float len = length(d);
  if (!usable(len)) return std::nullopt;
  Vec o;
  if (pen.isotropic) {
    o = scale(Vec{-d.y / len, d.x / len}, pen.radius * pen.orientation);
  } else {
    const Vec u = pen.inverse.apply(d);
    const float ul = length(u);
    if (ul == 0.0f || !std::isfinite(ul)) {
      o = {0.0f, 0.0f};
    } else {
      o = pen.linear.apply(scale(Vec{-u.y / ul, u.x / ul}, pen.half_width));
    }
  }
  // Only the part of `o` perpendicular to the segment widens the stroke. If it is short, the whole
  // vector is lengthened and keeps its slant: 0.1 is multiplied by 3.75 to reach 0.375. A zero
  // width has nothing to lengthen and takes a plain perpendicular.
  const float p = std::fabs((d.x * o.y - d.y * o.x) / len);
  if (p == 0.0f || !std::isfinite(p)) {
    o = scale(Vec{-d.y / len, d.x / len}, pen.orientation * kMinPen);
  } else if (p < kMinPen) {
    o = scale(o, kMinPen / p);
  }
  return o;
}

Subpath polygon(std::initializer_list<Point> pts) { return Subpath{std::vector<Point>(pts), true}; }

// Approximates the pen's circle, mapped to device space, by 12 points 30 degrees apart. The angle
// runs backwards so that the winding matches quad's.
void disc(const Pen& pen, Point c, std::vector<Subpath>& out) {
  Subpath s{{}, true};
  s.points.reserve(12);
  for (int i = 0; i < 12; ++i) {
    const float theta = static_cast<float>(i) * -6.2831855f / 12.0f;
    const float cs = std::cos(theta), sn = std::sin(theta);
    Vec v = pen.linear.apply({pen.half_width * cs, pen.half_width * sn});
    const float len = length(v);
    if (len == 0.0f || !std::isfinite(len)) {
      v = {kMinPen * cs, pen.orientation * kMinPen * sn};
    } else if (len < kMinPen) {
      v = scale(v, kMinPen / len);
    }
    s.points.push_back(c + v);
  }
  out.push_back(std::move(s));
}

// The sign of the shoelace sum gives the winding. quad's corner order makes orientation * area
// negative (a unit segment along x with offset (0, r) sums to -4r), so a positive product is
// reversed.
void wound(const Pen& pen, Subpath& s) {
  const auto& p = s.points;
  float area = 0.0f;
  for (std::size_t i = 0; i < p.size(); ++i) {
    const Point q = p[i + 1 < p.size() ? i + 1 : 0];
    area += p[i].x * q.y - p[i].y * q.x;
  }
  if (pen.orientation * area > 0.0f && p.size() > 1) std::reverse(s.points.begin(), s.points.end());
}

// The square cap's extension along the outward direction t.
std::optional<Vec> extension(const Pen& pen, Vec t) {
  const float tl = length(t);
  if (!usable(tl)) return std::nullopt;
  if (pen.isotropic) return scale(t, pen.radius / tl);
  const Vec w = pen.inverse.apply(t);
  const float wl = length(w);
  if (!usable(wl)) return std::nullopt;
  return pen.linear.apply(scale(w, pen.half_width / wl));
}

void quad(const Pen& pen, Point a, Point b, std::vector<Subpath>& out) {
  const auto o = offset(pen, a, b);
  if (!o) return;
  out.push_back(polygon({a + *o, b + *o, b - *o, a - *o}));
}

void cap(const Pen& pen, Point e, Vec t, std::vector<Subpath>& out) {
  switch (pen.cap) {
    case LineCap::Butt: return;
    case LineCap::Round: disc(pen, e, out); return;
    case LineCap::Square: {
      const auto x = extension(pen, t);
      if (x) quad(pen, e, e + *x, out);
      return;
    }
  }
}

// Compares squares of the miter length to line width ratio and the limit. With r = 1 + the cosine
// of the turn, the squared ratio is 2 / r: a right angle gives 2, which fits a limit of 1.5 (2.25)
// but not 1.4 (1.96). Near reversals, where r is almost 0, are refused before the division.
bool miter_fits(const Pen& pen, Vec d1, Vec d2) {
  const Vec u1 = pen.inverse.apply(d1), u2 = pen.inverse.apply(d2);
  const float l1 = length(u1), l2 = length(u2);
  if (!usable(l1) || !usable(l2)) return false;
  const float r = 1.0f + ((u1.x / l1) * (u2.x / l2) + (u1.y / l1) * (u2.y / l2));
  return r > 1e-6f && 2.0f / r <= pen.miter_limit * pen.miter_limit;
}

void join(const Pen& pen, Point p0, Point p1, Point p2, std::vector<Subpath>& out) {
  if (pen.join == LineJoin::Round) {
    disc(pen, p1, out);
    return;
  }
  Vec d1 = diff(p1, p0), d2 = diff(p2, p1);
  const float l1 = length(d1), l2 = length(d2);
  if (!usable(l1) || !usable(l2)) return;
  d1 = scale(d1, 1.0f / l1);
  d2 = scale(d2, 1.0f / l2);
  const float b = d1.x * d2.y - d1.y * d2.x;
  // b is the sine of the turn. Near zero the line runs straight on or doubles back: no wedge is
  // made, and the miter below does not divide by b.
  if (!(std::fabs(b) > 1e-6f)) return;
  auto o1 = offset(pen, p0, p1), o2 = offset(pen, p1, p2);
  if (!o1 || !o2) return;
  // The gap opens on the outside of the turn, where an offset's cross product with its direction
  // has the opposite sign to b.
  if (b * (d1.x * o1->y - d1.y * o1->x) > 0.0f) *o1 = scale(*o1, -1.0f);
  if (b * (d2.x * o2->y - d2.y * o2->x) > 0.0f) *o2 = scale(*o2, -1.0f);
  const Point a1 = p1 + *o1, a2 = p1 + *o2;
  Subpath s;
  if (pen.join == LineJoin::Miter && miter_fits(pen, d1, d2)) {
    // Distance along d1 from a1 to where the outer edges meet. For d1 = (1, 0), d2 = (0, 1) and
    // radius r, a1 is p1 + (0, -r), a2 is p1 + (r, 0), t is r and the tip is p1 + (r, -r).
    const float t = (d2.y * (a2.x - a1.x) - d2.x * (a2.y - a1.y)) / b;
    s = polygon({p1, a1, a1 + scale(d1, t), a2});
  } else {
    s = polygon({p1, a1, a2});
  }
  wound(pen, s);
  out.push_back(std::move(s));
}

bool near(Point a, Point b) { return std::hypot(a.x - b.x, a.y - b.y) <= 0.01f; }

// Compares with the last point kept, not the last seen, so tiny steps still add up to a new point.
// `out` is cleared first and must not be the vector that `in` views.
void drop_near(std::span<const Point> in, std::vector<Point>& out) {
  out.clear();
  for (Point p : in) {
    if (out.empty() || !near(out.back(), p)) out.push_back(p);
  }
}

void stroke_run(const Pen& pen, const Run& run, bool closed, std::vector<Point>& pts,
                std::vector<Subpath>& out) {
  drop_near(run.points, pts);
  if (pts.empty()) return;
  // A zero in the dash pattern yields such a run. The square cap needs the stored direction, as
  // one point has none.
  if (pts.size() == 1) {
    const Point e = pts[0];
    if (pen.cap == LineCap::Round) {
      disc(pen, e, out);
    } else if (pen.cap == LineCap::Square) {
      if (const auto x = extension(pen, {run.direction.x, run.direction.y})) {
        quad(pen, e - *x, e + *x, out);
      }
    }
    return;
  }
  const std::size_t n = pts.size();
  for (std::size_t i = 0; i + 1 < n; ++i) quad(pen, pts[i], pts[i + 1], out);
  for (std::size_t i = 0; i + 2 < n; ++i) join(pen, pts[i], pts[i + 1], pts[i + 2], out);
  if (closed) {
    // A closed run repeats its first point at the end, so for A, B, C, A the join at A comes from
    // pts[n - 2], which is C.
    join(pen, pts[n - 2], pts[0], pts[1], out);
  } else {
    cap(pen, pts[0], diff(pts[0], pts[1]), out);
    cap(pen, pts[n - 1], diff(pts[n - 1], pts[n - 2]), out);
  }
}

struct Dash {
  std::span<const float> pattern;
  float sum = 0.0f;
};

std::optional<Dash> usable_dash(std::span<const float> dashes) {
  if (dashes.empty()) return std::nullopt;
  float sum = 0.0f;
  for (float v : dashes) {
    if (!std::isfinite(v) || v < 0.0f) return std::nullopt;
    sum += v;
  }
  if (!(sum > 0.0f)) return std::nullopt;
  return Dash{dashes, sum};
}

// Splits one subpath's points into dash runs. Returns whether the first
// dash covered the whole outline (no boundary crossed from an "on" start).
bool dash_runs(const Pen& pen, const Dash& dash, float phase, std::span<const Point> pts,
               std::vector<Run>& runs, std::uint32_t& stroke_budget) {
  const std::span<const float> pat = dash.pattern;
  const std::size_t n = pat.size();
  // A negative phase starts that far before the pattern's beginning, which
  // is the same place as its remainder counted forward from it.
  float offset = std::isfinite(phase) ? std::fmod(phase, dash.sum) : 0.0f;
  if (offset < 0.0f) offset += dash.sum;
  // Adding the sum to a tiny negative remainder can round to the sum itself, which is the same
  // place as 0.
  if (!(offset < dash.sum)) offset = 0.0f;
  std::size_t index = 0;
  float remaining = pat[0];
  // One pass through the pattern suffices in exact arithmetic; the cap keeps
  // rounding from walking it for ever.
  for (std::size_t steps = 0; offset > 0.0f && steps < 2 * n; ++steps) {
    if (offset < pat[index]) {
      remaining = pat[index] - offset;
      break;
    }
    offset -= pat[index];
    index = (index + 1) % n;
    remaining = pat[index];
  }
  bool on = index % 2 == 0;
  const bool started_on = on;
  const Vec first_dir = diff(pts[1], pts[0]);
  Run current;
  if (on) current = Run{{pts[0]}, {first_dir.x, first_dir.y}};
  std::uint32_t boundaries = 0;
  for (std::size_t i = 0; i + 1 < pts.size(); ++i) {
    const Point p = pts[i], q = pts[i + 1];
    const Vec d = diff(q, p);
    // Dash lengths are in user space, so the segment is measured there. A linear map keeps ratios
    // along a line, so pos / len also places the boundary in device space.
    const float len = length(pen.inverse.apply(d));
    float pos = 0.0f;
    // A boundary exactly on the segment's end is left to the next segment, so no empty dash starts
    // at the end of the path. Once a budget runs out, the rest of the outline is solid if a dash
    // was on and blank if not.
    while (remaining < len - pos && boundaries < kMaxDashBoundaries && stroke_budget > 0) {
      pos += remaining;
      const Point b = p + scale(d, pos / len);
      ++boundaries;
      --stroke_budget;
      if (on) {
        current.points.push_back(b);
        runs.push_back(std::move(current));
        current = Run{};
      } else {
        current = Run{{b}, {d.x, d.y}};
      }
      on = !on;
      index = (index + 1) % n;
      remaining = pat[index];
    }
    remaining -= len - pos;
    if (on) current.points.push_back(q);
  }
  if (on && current.points.size() >= 2) runs.push_back(std::move(current));
  return started_on && boundaries == 0 && runs.size() == 1;
}

}  // namespace

std::vector<Subpath> stroke_path(std::span<const Subpath> subpaths, const StrokeStyle& style,
                                 Matrix transform, std::span<const float> dashes, float phase,
                                 std::uint64_t* render_dash_budget) {
  const Pen pen = make_pen(style, transform);
  const std::optional<Dash> dash = usable_dash(dashes);
  std::vector<Subpath> out;
  std::vector<Point> pts, scratch;
  std::vector<Run> runs;
  const std::uint32_t start_budget = static_cast<std::uint32_t>(
      render_dash_budget ? std::min<std::uint64_t>(kMaxStrokeDashBoundaries, *render_dash_budget)
                         : kMaxStrokeDashBoundaries);
  std::uint32_t dash_budget = start_budget;
  for (const Subpath& sp : subpaths) {
    drop_near(sp.points, pts);
    // A repeated closing point is dropped here and an exact copy of the first is appended below,
    // so that the seam does not become a tiny segment.
    if (sp.closed && pts.size() > 1 && near(pts.back(), pts.front())) pts.pop_back();
    if (pts.empty()) continue;
    if (pts.size() == 1) {
      if (pen.cap == LineCap::Round) disc(pen, pts[0], out);
      continue;
    }
    if (sp.closed) pts.push_back(pts[0]);
    // dash_runs counts the runs to recognise an uncut outline, so the list must be empty. The
    // phase also starts again for each subpath.
    runs.clear();
    bool closed = false;
    if (!dash) {
      const Vec d = diff(pts[1], pts[0]);
      runs.push_back(Run{pts, {d.x, d.y}});
      closed = sp.closed;
    } else {
      closed = dash_runs(pen, *dash, phase, pts, runs, dash_budget) && sp.closed;
    }
    for (const Run& run : runs) stroke_run(pen, run, closed, scratch, out);
  }
  // start_budget is at most the caller's budget, so this cannot wrap: from 100, crossing 30
  // boundaries leaves 70.
  if (render_dash_budget) *render_dash_budget -= start_budget - dash_budget;
  return out;
}

}  // namespace quorvel::render::stroke
