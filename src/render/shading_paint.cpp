// Painting of loaded shadings: types 1 to 3 per device pixel, meshes as
// Gouraud triangles, patches tessellated first (ISO 32000-1, 8.7.4.5).
#include <algorithm>
#include <bit>
#include <cmath>

#include "core/numeric.h"
#include "render/shading.h"

namespace quorvel::render {

using raster::BlendMode;
using raster::Rgb;

namespace {

constexpr size_t kPatchBudget = 262144;
constexpr uint32_t kMaxPatchSteps = 64;

uint8_t to_byte(float v) { return raster::round_byte(255.0f * icc::math::c01(v)); }

Rgb to_rgb8(const icc::math::Vec3& c) { return {to_byte(c[0]), to_byte(c[1]), to_byte(c[2])}; }

// Colours travel packed in one register (red in the low byte): a 3-byte
// array returned by value goes through memory and stalls on the reload.
constexpr uint32_t kNoColour = 0xFFFFFFFFu;
uint32_t pack(uint8_t r, uint8_t g, uint8_t b) { return r | (uint32_t{g} << 8) | (uint32_t{b} << 16); }
uint32_t pack(const icc::math::Vec3& c) { return pack(to_byte(c[0]), to_byte(c[1]), to_byte(c[2])); }
Rgb unpack(uint32_t c) {
  return {static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c >> 16)};
}

float clamped_alpha(float alpha) { return std::isfinite(alpha) ? std::clamp(alpha, 0.0f, 1.0f) : 1.0f; }

struct Region {
  uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

Region region_of(const Pixmap& canvas, const raster::Mask* mask) {
  Region r{0, 0, canvas.width, canvas.height};
  if (mask) {
    r.x0 = std::min(mask->x, canvas.width);
    r.y0 = std::min(mask->y, canvas.height);
    r.x1 = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{mask->x} + mask->width, canvas.width));
    r.y1 = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{mask->y} + mask->height, canvas.height));
  }
  return r;
}

[[gnu::always_inline]] inline void shade_fast(Pixmap& canvas, uint32_t x, uint32_t y, uint32_t c, bool normal,
                                              BlendMode blend, float alpha) {
  if (normal && alpha >= 1.0f) {
    // What shade_pixel does for an opaque normal source, without its checks:
    // callers stay inside the canvas.
    uint8_t* px = canvas.pixel(x, y);
    px[0] = static_cast<uint8_t>(c), px[1] = static_cast<uint8_t>(c >> 8), px[2] = static_cast<uint8_t>(c >> 16);
    px[3] = 255;
    return;
  }
  shade_pixel(canvas, x, y, unpack(c), normal, blend, alpha);
}

// Device to shading space; none when the map cannot be inverted.
struct Inverse {
  double a, b, c, d, e, f;
  void apply(double px, double py, float& x, float& y) const {
    x = static_cast<float>(a * px + c * py + e);
    y = static_cast<float>(b * px + d * py + f);
  }
};

std::optional<Inverse> invert(const core::Matrix& m) {
  float det = m.a * m.d - m.b * m.c;
  if (!std::isfinite(det) || det == 0.0f) return std::nullopt;
  double id = 1.0 / static_cast<double>(det);
  Inverse r;
  r.a = m.d * id;
  r.b = -m.b * id;
  r.c = -m.c * id;
  r.d = m.a * id;
  r.e = (static_cast<double>(m.c) * m.f - static_cast<double>(m.d) * m.e) * id;
  r.f = (static_cast<double>(m.b) * m.e - static_cast<double>(m.a) * m.f) * id;
  return r;
}

// Visits every pixel of the region with nonzero coverage; `colour_at` gives
// the packed colour at the shading-space point, or kNoColour to leave it
// unpainted.
template <class ColourAt>
void per_pixel(Pixmap& canvas, const raster::Mask* mask, const Inverse& inv, BlendMode blend, float alpha,
               ColourAt&& colour_at) {
  Region r = region_of(canvas, mask);
  bool normal = blend == BlendMode::Normal;
  for (uint32_t py = r.y0; py < r.y1; ++py) {
    for (uint32_t px = r.x0; px < r.x1; ++px) {
      uint8_t cov = mask ? mask->at(px, py) : 255;
      if (cov == 0) continue;
      float x, y;
      inv.apply(px + 0.5, py + 0.5, x, y);
      uint32_t c = colour_at(x, y);
      if (c != kNoColour) shade_fast(canvas, px, py, c, normal, blend, alpha * cov / 255.0f);
    }
  }
}

uint32_t eval_colour(const Shading& s, const Functions& fn, std::span<const float> inputs) {
  std::array<float, Functions::kMaxOutputs> out;  // only the k written values are read
  size_t k = fn.eval(inputs, out);
  return pack(s.color_space.to_rgb(std::span<const float>(out.data(), std::min(k, out.size()))));
}

// s clamped to 0..1 by the extend flags; none outside an unextended end.
std::optional<float> extended(const Shading::Gradient& g, float s) {
  if (!std::isfinite(s)) return std::nullopt;
  if (s < 0.0f) {
    if (!g.extend_start) return std::nullopt;
    s = 0.0f;
  } else if (s > 1.0f) {
    if (!g.extend_end) return std::nullopt;
    s = 1.0f;
  }
  return s;
}

std::optional<float> radial_parameter(const Shading::Gradient& g, const Shading::Radial& rd, float x, float y) {
  float dx = rd.x1 - rd.x0, dy = rd.y1 - rd.y0, dr = rd.r1 - rd.r0;
  float qx = x - rd.x0, qy = y - rd.y0;
  float A = dx * dx + dy * dy - dr * dr;
  float B = -2.0f * (qx * dx + qy * dy + rd.r0 * dr);
  float C = qx * qx + qy * qy - rd.r0 * rd.r0;
  float lo = g.extend_start ? -INFINITY : 0.0f;
  float hi = g.extend_end ? INFINITY : 1.0f;
  auto usable = [&](float s) { return std::isfinite(s) && s >= lo && s <= hi && rd.r0 + dr * s >= 0.0f; };
  if (std::fabs(A) > 0.000001f) {
    float disc = B * B - 4.0f * A * C;
    if (!(disc >= 0.0f)) return std::nullopt;
    float sq = std::sqrt(disc);
    float s1 = (sq - B) / (2.0f * A), s2 = (-B - sq) / (2.0f * A);
    bool u1 = usable(s1), u2 = usable(s2);
    if (u1 && u2) return s2 > s1 ? s2 : s1;
    if (u1) return s1;
    if (u2) return s2;
    return std::nullopt;
  }
  if (!(std::fabs(B) > 0.000001f)) return std::nullopt;
  float s = -C / B;
  if (!usable(s)) return std::nullopt;
  return s;
}

void paint_gradient(const Shading& s, const Shading::Gradient& g, Pixmap& canvas, const raster::Mask* mask,
                    const Inverse& inv, BlendMode blend, float alpha) {
  // The colour is a function of t alone, so runs of pixels with the same t
  // (every row of a vertical gradient, the extended ends) evaluate it once.
  uint32_t last_t = 0;  // bit pattern, so -0 and 0 stay apart
  bool have_last = false;
  uint32_t last = 0;
  auto colour_of = [&](float sv) -> uint32_t {
    auto e = extended(g, sv);
    if (!e) return kNoColour;
    float t = g.t0 + (g.t1 - g.t0) * *e;
    const uint32_t bits = std::bit_cast<uint32_t>(t);
    if (!have_last || bits != last_t) {
      last = eval_colour(s, g.functions, std::span<const float>(&t, 1));
      last_t = bits;
      have_last = true;
    }
    return last;
  };
  if (const auto* ax = std::get_if<Shading::Axial>(&g.shape)) {
    float dx = ax->x1 - ax->x0, dy = ax->y1 - ax->y0;
    float dd = dx * dx + dy * dy;
    if (!std::isfinite(dd) || dd == 0.0f) return;
    per_pixel(canvas, mask, inv, blend, alpha, [&](float x, float y) {
      return colour_of(((x - ax->x0) * dx + (y - ax->y0) * dy) / dd);
    });
    return;
  }
  const auto& rd = std::get<Shading::Radial>(g.shape);
  per_pixel(canvas, mask, inv, blend, alpha, [&](float x, float y) -> uint32_t {
    auto sv = radial_parameter(g, rd, x, y);
    if (!sv) return kNoColour;
    return colour_of(*sv);
  });
}

Vertex to_device(const core::Matrix& m, const Vertex& v) {
  core::Point p = m.apply({v.x, v.y});
  return {p.x, p.y, v.r, v.g, v.b};
}

std::array<float, 4> bernstein(float t) {
  float u = 1.0f - t;
  return {u * u * u, 3.0f * t * u * u, 3.0f * t * t * u, t * t * t};
}

void paint_patches(const Shading::Patches& ps, Pixmap& canvas, const raster::Mask* mask, const core::Matrix& m,
                   BlendMode blend, float alpha) {
  size_t budget = std::max<size_t>(kPatchBudget / std::max<size_t>(2 * ps.patches.size(), 1), 1);
  uint32_t max_steps = std::max<uint32_t>(static_cast<uint32_t>(std::sqrt(static_cast<double>(budget))), 1);
  bool normal = blend == BlendMode::Normal;
  std::vector<Vertex> prev, row;
  for (const Patch& patch : ps.patches) {
    core::Point dev[4][4];
    float minx = INFINITY, maxx = -INFINITY, miny = INFINITY, maxy = -INFINITY;
    bool finite = true;
    for (int a = 0; a < 4; ++a)
      for (int b = 0; b < 4; ++b) {
        core::Point p = m.apply({patch.p[a][b][0], patch.p[a][b][1]});
        dev[a][b] = p;
        finite = finite && std::isfinite(p.x) && std::isfinite(p.y);
        minx = std::min(minx, p.x), maxx = std::max(maxx, p.x);
        miny = std::min(miny, p.y), maxy = std::max(maxy, p.y);
      }
    float extent = std::max(maxx - minx, maxy - miny);
    if (!finite || !std::isfinite(extent)) continue;
    uint32_t n = std::max<uint32_t>(core::saturating_cast<uint32_t>(std::ceil(extent / 3.0f)), 1);
    n = std::min({n, max_steps, kMaxPatchSteps});
    for (uint32_t i = 0; i <= n; ++i) {
      float u = static_cast<float>(i) / static_cast<float>(n);
      auto bu = bernstein(u);
      row.clear();
      for (uint32_t k = 0; k <= n; ++k) {
        float v = static_cast<float>(k) / static_cast<float>(n);
        auto bv = bernstein(v);
        float x = 0.0f, y = 0.0f;
        for (int a = 0; a < 4; ++a)
          for (int b = 0; b < 4; ++b) {
            float w = bu[b] * bv[a];
            x += dev[a][b].x * w;
            y += dev[a][b].y * w;
          }
        float w0 = (1.0f - u) * (1.0f - v), w1 = u * (1.0f - v), w2 = u * v, w3 = (1.0f - u) * v;
        const auto& c = patch.c;
        row.push_back({x, y, w0 * c[0][0] + w1 * c[1][0] + w2 * c[2][0] + w3 * c[3][0],
                       w0 * c[0][1] + w1 * c[1][1] + w2 * c[2][1] + w3 * c[3][1],
                       w0 * c[0][2] + w1 * c[1][2] + w2 * c[2][2] + w3 * c[3][2]});
      }
      if (i > 0) {
        for (uint32_t k = 1; k <= n; ++k) {
          fill_triangle(canvas, mask, normal, blend, {prev[k - 1], prev[k], row[k - 1]}, alpha);
          fill_triangle(canvas, mask, normal, blend, {prev[k], row[k - 1], row[k]}, alpha);
        }
      }
      std::swap(prev, row);
    }
  }
}

// Whether a centre exactly on edge a -> b (interior on its positive side)
// belongs to this triangle: top and left edges do, bottom and right ones not.
bool top_left(const Vertex& a, const Vertex& b) {
  float dx = b.x - a.x, dy = b.y - a.y;
  return dy < 0.0f || (dy == 0.0f && dx > 0.0f);
}

// The edge function of a -> b, computed with the endpoints in one fixed
// order so that the two triangles sharing an edge get exactly opposite
// values: (x1 - x0)(cy - y0) - (y1 - y0)(cx - x0) in doubles, the first
// product once per row.
struct Edge {
  double x0, y0, dx, dy, slope = 0.0;
  bool negate;

  Edge(const Vertex& a, const Vertex& b) {
    negate = a.y > b.y || (a.y == b.y && a.x > b.x);
    const Vertex& p0 = negate ? b : a;
    const Vertex& p1 = negate ? a : b;
    x0 = p0.x, y0 = p0.y;
    dx = static_cast<double>(p1.x) - p0.x;
    dy = static_cast<double>(p1.y) - p0.y;
    if (dy != 0.0) slope = dx / dy;
  }
  double row(double cy) const { return dx * (cy - y0); }
  double at(double row_term, double cx) const {
    double e = row_term - dy * (cx - x0);
    return negate ? -e : e;
  }
  // Narrows [lo, hi) to the pixels of the row whose centres may lie on the
  // positive side: the root of the edge function along the row, widened by
  // a margin; the exact test still decides each pixel.
  void clip(double cy, uint32_t& lo, uint32_t& hi) const {
    if (lo >= hi || dy == 0.0 || !std::isfinite(dy)) return;
    double root = x0 + slope * (cy - y0);
    if (!std::isfinite(root)) return;
    root = std::clamp(root, static_cast<double>(lo) - 4.0, static_cast<double>(hi) + 4.0);
    // dy > 0 in the fixed order: the function falls with cx, unless negated.
    if (negate) {
      lo = std::max(lo, core::saturating_cast<uint32_t>(std::floor(root - 0.5) - 1.0));
    } else {
      hi = std::min(hi, core::saturating_cast<uint32_t>(std::ceil(root - 0.5) + 2.0));
    }
  }
};

}  // namespace

void shade_pixel(Pixmap& canvas, uint32_t x, uint32_t y, Rgb colour, bool normal, BlendMode blend, float alpha) {
  if (!(alpha > 0.0f) || x >= canvas.width || y >= canvas.height) return;
  uint8_t* px = canvas.pixel(x, y);
  float s[3] = {static_cast<float>(colour[0]), static_cast<float>(colour[1]), static_cast<float>(colour[2])};
  if (!normal) {
    Rgb b = raster::blend(blend, {px[0], px[1], px[2]}, colour);
    if (px[3] < 255) {
      float ad = raster::UNIT[px[3]];
      for (int c = 0; c < 3; ++c) s[c] = raster::round_byte(ad * b[c] + (1.0f - ad) * s[c]);
    } else {
      for (int c = 0; c < 3; ++c) s[c] = b[c];
    }
  }
  if (alpha >= 1.0f) {
    for (int c = 0; c < 3; ++c) px[c] = static_cast<uint8_t>(s[c]);
    px[3] = 255;
    return;
  }
  raster::source_over(px, s, alpha);
}

void fill_triangle(Pixmap& canvas, const raster::Mask* mask, bool normal, BlendMode blend,
                   const std::array<Vertex, 3>& triangle, float alpha) {
  Vertex v0 = triangle[0], v1 = triangle[1], v2 = triangle[2];
  float area = (v1.x - v0.x) * (v2.y - v0.y) - (v2.x - v0.x) * (v1.y - v0.y);
  if (!std::isfinite(area) || area == 0.0f) return;
  // Positive orientation, so the interior is where every edge function is positive.
  if (area < 0.0f) std::swap(v1, v2);
  float minx = std::min({v0.x, v1.x, v2.x}), maxx = std::max({v0.x, v1.x, v2.x});
  float miny = std::min({v0.y, v1.y, v2.y}), maxy = std::max({v0.y, v1.y, v2.y});
  Region r = region_of(canvas, mask);
  uint32_t x0 = std::max(r.x0, core::saturating_cast<uint32_t>(std::floor(minx)));
  uint32_t x1 = std::min(r.x1, core::saturating_cast<uint32_t>(std::ceil(maxx)));
  uint32_t y0 = std::max(r.y0, core::saturating_cast<uint32_t>(std::floor(miny)));
  uint32_t y1 = std::min(r.y1, core::saturating_cast<uint32_t>(std::ceil(maxy)));
  bool tl0 = top_left(v1, v2), tl1 = top_left(v2, v0), tl2 = top_left(v0, v1);
  const Edge ed0(v1, v2), ed1(v2, v0), ed2(v0, v1);
  for (uint32_t py = y0; py < y1; ++py) {
    double cy = py + 0.5;
    uint32_t lo = x0, hi = x1;
    ed0.clip(cy, lo, hi);
    ed1.clip(cy, lo, hi);
    ed2.clip(cy, lo, hi);
    const double r0 = ed0.row(cy), r1 = ed1.row(cy), r2 = ed2.row(cy);
    for (uint32_t px = lo; px < hi; ++px) {
      uint8_t cov = mask ? mask->at(px, py) : 255;
      if (cov == 0) continue;
      double cx = px + 0.5;
      double e0 = ed0.at(r0, cx), e1 = ed1.at(r1, cx), e2 = ed2.at(r2, cx);
      if (e0 < 0.0 || e1 < 0.0 || e2 < 0.0) continue;
      if ((e0 == 0.0 && !tl0) || (e1 == 0.0 && !tl1) || (e2 == 0.0 && !tl2)) continue;
      double sum = e0 + e1 + e2;
      if (!(sum > 0.0)) continue;
      float w0 = static_cast<float>(e0 / sum), w1 = static_cast<float>(e1 / sum);
      float w2 = 1.0f - w0 - w1;
      uint32_t c = pack(to_byte(w0 * v0.r + w1 * v1.r + w2 * v2.r), to_byte(w0 * v0.g + w1 * v1.g + w2 * v2.g),
                        to_byte(w0 * v0.b + w1 * v1.b + w2 * v2.b));
      shade_fast(canvas, px, py, c, normal, blend, cov * alpha / 255.0f);
    }
  }
}

void Shading::paint(Pixmap& canvas, const raster::Mask* mask, const core::Matrix& transform, BlendMode blend,
                    float alpha) const {
  if (color_space.get<ColorSpace::SeparationNone>()) return;
  alpha = clamped_alpha(alpha);
  if (alpha <= 0.0f || canvas.empty()) return;
  if (const auto* fb = std::get_if<FunctionBased>(&kind)) {
    core::Matrix m{fb->matrix[0], fb->matrix[1], fb->matrix[2], fb->matrix[3], fb->matrix[4], fb->matrix[5]};
    auto inv = invert(m.concat(transform));
    if (!inv) return;
    per_pixel(canvas, mask, *inv, blend, alpha, [&](float x, float y) -> uint32_t {
      if (!(x >= fb->domain[0] && x <= fb->domain[1] && y >= fb->domain[2] && y <= fb->domain[3]))
        return kNoColour;
      float in[2] = {x, y};
      return eval_colour(*this, fb->functions, in);
    });
  } else if (const auto* g = std::get_if<Gradient>(&kind)) {
    auto inv = invert(transform);
    if (!inv) return;
    paint_gradient(*this, *g, canvas, mask, *inv, blend, alpha);
  } else if (const auto* t = std::get_if<Triangles>(&kind)) {
    bool normal = blend == BlendMode::Normal;
    for (const auto& tri : t->triangles)
      fill_triangle(canvas, mask, normal, blend,
                    {to_device(transform, tri[0]), to_device(transform, tri[1]), to_device(transform, tri[2])},
                    alpha);
  } else {
    paint_patches(std::get<Patches>(kind), canvas, mask, transform, blend, alpha);
  }
}

void Shading::paint_background(Pixmap& canvas, const raster::Mask& mask, BlendMode blend, float alpha) const {
  if (!background || color_space.get<ColorSpace::SeparationNone>()) return;
  alpha = clamped_alpha(alpha);
  if (alpha <= 0.0f) return;
  Rgb c = to_rgb8(*background);
  Region r = region_of(canvas, &mask);
  bool normal = blend == BlendMode::Normal;
  for (uint32_t py = r.y0; py < r.y1; ++py)
    for (uint32_t px = r.x0; px < r.x1; ++px)
      if (uint8_t cov = mask.at(px, py)) shade_pixel(canvas, px, py, c, normal, blend, alpha * cov / 255.0f);
}

}  // namespace quorvel::render
