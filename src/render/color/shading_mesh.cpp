// Mesh shadings painted as Gouraud triangles, patches tessellated first
// (ISO 32000-1, 8.7.4.5.5 to 8.7.4.5.8).
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

#include "core/cpu.h"
#include "core/numeric.h"
#include "render/color/shading.h"
#include "render/color/shading_paint.h"
#include "render/raster/rgb8.h"

// An eight-lane triangle kernel for processors with AVX2, chosen at run time.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define QUORVEL_SHADING_AVX2 1
#endif

namespace quorvel::render {

using raster::BlendMode;
using namespace shading_detail;

namespace {

constexpr size_t kPatchBudget = 262144;
constexpr uint32_t kMaxPatchSteps = 64;

Vertex to_device(const core::Matrix& m, const Vertex& v) {
  core::Point p = m.apply({v.x, v.y});
  return {p.x, p.y, v.r, v.g, v.b};
}

std::array<float, 4> bernstein(float t) {
  float u = 1.0f - t;
  return {u * u * u, 3.0f * t * u * u, 3.0f * t * t * u, t * t * t};
}

// Whether a centre exactly on edge a -> b (interior on its positive side)
// belongs to this triangle: top and left edges do, bottom and right ones not.
bool top_left(const Vertex& a, const Vertex& b) {
  float dx = b.x - a.x, dy = b.y - a.y;
  return dy < 0.0f || (dy == 0.0f && dx > 0.0f);
}

// The edge function of a -> b, (x1 - x0)(cy - y0) - (y1 - y0)(cx - x0),
// as (x1 - x0)(cy - y0) + (y1 - y0) x0 once per row, less (y1 - y0) cx per
// pixel, in doubles. The endpoints are taken in one fixed order, and the
// sign of a reversed edge applied to both terms (which rounds the same,
// negated), so the two triangles sharing an edge get exactly opposite
// values. The row term is never -0, so neither is a difference.
struct Edge {
  double x0, y0, dx, dy, slope = 0.0;
  double sdy;  // dy with the edge's sign
  bool negate;

  Edge(const Vertex& a, const Vertex& b) {
    negate = a.y > b.y || (a.y == b.y && a.x > b.x);
    const Vertex& p0 = negate ? b : a;
    const Vertex& p1 = negate ? a : b;
    x0 = p0.x, y0 = p0.y;
    dx = static_cast<double>(p1.x) - p0.x;
    dy = static_cast<double>(p1.y) - p0.y;
    if (dy != 0.0) slope = dx / dy;
    sdy = negate ? -dy : dy;
  }
  double row(double cy) const {
    double r = dx * (cy - y0) + dy * x0;
    return (negate ? -r : r) + 0.0;
  }
  double at(double row_term, double cx) const { return row_term - sdy * cx; }
};

// Where along a row an edge's function changes sign: x0 + slope (cy - y0),
// moved by `shift` (-0.5 to get pixel indices, and a margin outwards).
struct RowRoot {
  double x0, y0, slope, shift;
  double at(double cy) const { return x0 + slope * (cy - y0) + shift; }
};

// The edge bounding rows on one side: `upper` above `split`, `lower` from
// there on. Of two edges on one side, the one away from the row is never
// the tighter, so taking either is safe and the right one is exact.
struct RowSide {
  RowRoot upper, lower;
  double split;
  const RowRoot& at(double cy) const { return cy < split ? upper : lower; }
};

// A triangle set up for its rows: positive orientation, each edge opposite
// its vertex, the pixel box inside the region.
struct TriangleRows {
  Vertex v0, v1, v2;
  Edge ed0, ed1, ed2;
  bool tl0, tl1, tl2;
  uint32_t x0, x1, y0, y1;
  RowSide left, right;
  // 1 / the doubled area when the weights may be e0 and e1 times it (see
  // steady_inverse), else 0 and they are e0 and e1 over the sum of all three.
  double inv_area = 0.0;

  // Row py narrowed to [lo, hi) with the edges' row terms; false when empty.
  // The narrowing only skips centres clearly outside; the exact test still
  // decides each pixel.
  [[gnu::always_inline]] bool row(uint32_t py, uint32_t& lo, uint32_t& hi, double r[3]) const {
    const double cy = py + 0.5;
    const double from = std::max(static_cast<double>(x0), std::ceil(left.at(cy).at(cy)));
    const double to = std::min(static_cast<double>(x1), std::floor(right.at(cy).at(cy)) + 1.0);
    if (!(from < to)) return false;
    // Both within [x0, x1] now.
    lo = static_cast<uint32_t>(from), hi = static_cast<uint32_t>(to);
    r[0] = ed0.row(cy), r[1] = ed1.row(cy), r[2] = ed2.row(cy);
    return true;
  }
};

// The row roots of the edges. An edge with dy > 0 in its fixed order
// falls with cx, so it bounds the row on the right, unless negated. The
// margin is far more than the rounding of either the root or the edge
// function at these magnitudes.
[[gnu::always_inline]] inline void set_row_roots(TriangleRows& t) {
  constexpr double kFar = 1e300;
  const RowRoot none_left{-kFar, 0.0, 0.0, 0.0}, none_right{kFar, 0.0, 0.0, 0.0};
  RowRoot left[2] = {none_left, none_left}, right[2] = {none_right, none_right};
  int nl = 0, nr = 0;
  const double ylo = t.y0, yhi = t.y1, xfar = static_cast<double>(t.x1);
  for (const Edge* e : {&t.ed0, &t.ed1, &t.ed2}) {
    if (e->dy == 0.0) continue;
    const double reach = std::max(std::fabs(ylo - e->y0), std::fabs(yhi - e->y0)) + 1.0;
    const double margin = 0x1p-20 + 0x1p-40 * (std::fabs(e->x0) + std::fabs(e->slope) * reach + xfar);
    if (e->negate) {
      if (nl < 2) left[nl++] = {e->x0, e->y0, e->slope, -0.5 - margin};
    } else {
      if (nr < 2) right[nr++] = {e->x0, e->y0, e->slope, -0.5 + margin};
    }
  }
  // One edge bounds every row; of two, the one starting higher bounds the
  // rows above the other's start.
  auto side = [](const RowRoot& a, const RowRoot& b, int n) {
    if (n < 2) return RowSide{a, a, 0.0};
    return a.y0 <= b.y0 ? RowSide{a, b, b.y0} : RowSide{b, a, a.y0};
  };
  t.left = side(left[0], left[1], nl);
  t.right = side(right[0], right[1], nr);
}

// Where a centre is inside, the sum of its edge functions is the doubled
// area up to the rounding of a few products no larger than
// (W + 1)(H + 1) + 2 (H + 1)(X + 1), W and H the extents of the vertices
// and X their largest |x|. When that rounding is a tiny part of the area,
// e0 / area and e1 / area lie in 0..1 up to float rounding just as the
// quotients by the sum do, so the weights may be e0 and e1 times a
// reciprocal taken once: no division per pixel, and no sum. Slivers and
// far-off triangles keep the quotients by the sum (returns 0).
[[gnu::always_inline]] inline double steady_inverse(const Vertex& v0, const Vertex& v1, const Vertex& v2, float minx,
                                                    float maxx, float miny, float maxy) {
  const double area = (static_cast<double>(v1.x) - v0.x) * (static_cast<double>(v2.y) - v0.y) -
                      (static_cast<double>(v2.x) - v0.x) * (static_cast<double>(v1.y) - v0.y);
  const double w = static_cast<double>(maxx) - minx + 1.0, h = static_cast<double>(maxy) - miny + 1.0;
  const double x = std::max(std::fabs(static_cast<double>(minx)), std::fabs(static_cast<double>(maxx))) + 1.0;
  const double bound = w * h + 2.0 * h * x;
  const bool steady = area >= 0x1p-100 && area <= 0x1p100 && area >= 0x1p-20 * bound;
  return steady ? 1.0 / area : 0.0;
}

[[gnu::always_inline]] inline std::optional<TriangleRows> triangle_rows(const Region& r,
                                                                      const std::array<Vertex, 3>& triangle) {
  Vertex v0 = triangle[0], v1 = triangle[1], v2 = triangle[2];
  float area = (v1.x - v0.x) * (v2.y - v0.y) - (v2.x - v0.x) * (v1.y - v0.y);
  if (!std::isfinite(area) || area == 0.0f) return std::nullopt;
  // Positive orientation, so the interior is where every edge function is positive.
  if (area < 0.0f) std::swap(v1, v2);
  float minx = std::min({v0.x, v1.x, v2.x}), maxx = std::max({v0.x, v1.x, v2.x});
  float miny = std::min({v0.y, v1.y, v2.y}), maxy = std::max({v0.y, v1.y, v2.y});
  uint32_t x0 = std::max(r.x0, core::saturating_cast<uint32_t>(std::floor(minx)));
  uint32_t x1 = std::min(r.x1, core::saturating_cast<uint32_t>(std::ceil(maxx)));
  uint32_t y0 = std::max(r.y0, core::saturating_cast<uint32_t>(std::floor(miny)));
  uint32_t y1 = std::min(r.y1, core::saturating_cast<uint32_t>(std::ceil(maxy)));
  if (x0 >= x1 || y0 >= y1) return std::nullopt;
  TriangleRows t{v0, v1, v2, Edge(v1, v2), Edge(v2, v0), Edge(v0, v1), top_left(v1, v2), top_left(v2, v0),
                 top_left(v0, v1), x0, x1, y0, y1, {}, {}};
  set_row_roots(t);
  t.inv_area = steady_inverse(v0, v1, v2, minx, maxx, miny, maxy);
  return t;
}

// Inside the region a full mask covers 255 everywhere, as no mask does.
const raster::Mask* full_or(const raster::Mask* mask) { return mask && mask->full ? nullptr : mask; }

void fill_rows_one(const TriangleRows& t, Pixmap& canvas, const raster::Mask* mask, bool normal, BlendMode blend,
                   float alpha) {
  const Vertex &v0 = t.v0, &v1 = t.v1, &v2 = t.v2;
  for (uint32_t py = t.y0; py < t.y1; ++py) {
    uint32_t lo, hi;
    double r[3];
    if (!t.row(py, lo, hi, r)) continue;
    for (uint32_t px = lo; px < hi; ++px) {
      uint8_t cov = mask ? mask->at(px, py) : 255;
      if (cov == 0) continue;
      double cx = px + 0.5;
      double e0 = t.ed0.at(r[0], cx), e1 = t.ed1.at(r[1], cx), e2 = t.ed2.at(r[2], cx);
      if (e0 < 0.0 || e1 < 0.0 || e2 < 0.0) continue;
      if ((e0 == 0.0 && !t.tl0) || (e1 == 0.0 && !t.tl1) || (e2 == 0.0 && !t.tl2)) continue;
      float w0, w1;
      if (t.inv_area != 0.0) {
        w0 = static_cast<float>(e0 * t.inv_area), w1 = static_cast<float>(e1 * t.inv_area);
      } else {
        double sum = e0 + e1 + e2;
        if (!(sum > 0.0)) continue;
        w0 = static_cast<float>(e0 / sum), w1 = static_cast<float>(e1 / sum);
      }
      float w2 = 1.0f - w0 - w1;
      uint32_t c = pack(to_byte(w0 * v0.r + w1 * v1.r + w2 * v2.r), to_byte(w0 * v0.g + w1 * v1.g + w2 * v2.g),
                        to_byte(w0 * v0.b + w1 * v1.b + w2 * v2.b));
      shade_fast(canvas, px, py, c, normal, blend, cov * alpha / 255.0f);
    }
  }
}

#if defined(QUORVEL_SHADING_AVX2)
// One edge's per-pixel term broadcast. A centre passes the edge when
// e >= 0 on a top or left edge and e > 0 on the others. With -0 made +0
// (a flush to zero can still give one), the bits of e as a signed integer
// order as e does for both signs, so one integer comparison against -1 or
// 0 does both, unaffected by any flush-to-zero mode. (No NaN arises: a
// triangle with a finite area has finite vertices.)
struct WideEdge {
  __m256d sdy;
  __m256i above;
  [[gnu::target(QUORVEL_TARGET_AVX2)]] explicit WideEdge(const Edge& e, bool top_left)
      : sdy(_mm256_set1_pd(e.sdy)), above(_mm256_set1_epi64x(top_left ? -1 : 0)) {}
  // Edge::at on four centres, same operations in the same order.
  [[gnu::target(QUORVEL_TARGET_AVX2)]] __m256d at(__m256d row, __m256d cx) const {
    return _mm256_sub_pd(row, _mm256_mul_pd(sdy, cx));
  }
  [[gnu::target(QUORVEL_TARGET_AVX2)]] __m256d passes(__m256d e) const {
    const __m256i bits = _mm256_castpd_si256(_mm256_add_pd(e, _mm256_setzero_pd()));
    return _mm256_castsi256_pd(_mm256_cmpgt_epi64(bits, above));
  }
};

// The pixel test and the two weights of four centres; lanes failing the
// test hold whatever the arithmetic gives.
struct WideWeights {
  __m128 w0, w1;
  unsigned inside;
};

template <bool kSteady>
[[gnu::target(QUORVEL_TARGET_AVX2)]] inline WideWeights weights4(const WideEdge (&ed)[3], const __m256d (&row)[3], __m256d cx,
                                                                 __m256d inv_area) {
  const __m256d e0 = ed[0].at(row[0], cx), e1 = ed[1].at(row[1], cx), e2 = ed[2].at(row[2], cx);
  const __m256d edges = _mm256_and_pd(_mm256_and_pd(ed[0].passes(e0), ed[1].passes(e1)), ed[2].passes(e2));
  if constexpr (kSteady) {
    return {_mm256_cvtpd_ps(_mm256_mul_pd(e0, inv_area)), _mm256_cvtpd_ps(_mm256_mul_pd(e1, inv_area)),
            static_cast<unsigned>(_mm256_movemask_pd(edges))};
  }
  const __m256d sum = _mm256_add_pd(_mm256_add_pd(e0, e1), e2);
  const __m256d ok = _mm256_and_pd(edges, _mm256_cmp_pd(sum, _mm256_setzero_pd(), _CMP_GT_OQ));
  return {_mm256_cvtpd_ps(_mm256_div_pd(e0, sum)), _mm256_cvtpd_ps(_mm256_div_pd(e1, sum)),
          static_cast<unsigned>(_mm256_movemask_pd(ok))};
}

// What a triangle's vertex colours allow to_bytes8 to leave out. Inside a
// triangle w0 and w1 lie in 0..1 and w2 no lower than about -2^-23 (the
// edge functions are finite and at least 0, their sum positive), so a
// channel of colours in 0..1 strays from 0..1 by well under 10^-6: times
// 255 plus 0.5 it still truncates to the byte of the clamped value.
enum class Colours { InUnit, Finite, Any };

// The instance of a wide row kernel for a triangle's colours and weights.
template <template <Colours, bool> class Kernel, class... Args>
[[gnu::always_inline]] inline void fill_rows_as(const TriangleRows& t, Args&&... args) {
  bool in_unit = true, finite = true;
  for (float c : {t.v0.r, t.v0.g, t.v0.b, t.v1.r, t.v1.g, t.v1.b, t.v2.r, t.v2.g, t.v2.b}) {
    in_unit = in_unit && c >= 0.0f && c <= 1.0f;
    finite = finite && std::isfinite(c);
  }
  const bool steady = t.inv_area != 0.0;
  if (in_unit) {
    steady ? Kernel<Colours::InUnit, true>::run(t, args...) : Kernel<Colours::InUnit, false>::run(t, args...);
  } else if (finite) {
    steady ? Kernel<Colours::Finite, true>::run(t, args...) : Kernel<Colours::Finite, false>::run(t, args...);
  } else {
    steady ? Kernel<Colours::Any, true>::run(t, args...) : Kernel<Colours::Any, false>::run(t, args...);
  }
}

// to_byte on eight lanes: c01, times 255, plus 0.5, truncated (at most
// 255.5 before truncation, so no clamp is needed).
template <Colours kColours>
[[gnu::target(QUORVEL_TARGET_AVX2)]] inline __m256i to_bytes8(__m256 v) {
  __m256 c = v;
  if constexpr (kColours != Colours::InUnit) {
    c = _mm256_min_ps(_mm256_max_ps(v, _mm256_setzero_ps()), _mm256_set1_ps(1.0f));
  }
  if constexpr (kColours == Colours::Any) {
    const __m256 abs = _mm256_andnot_ps(_mm256_set1_ps(-0.0f), v);
    c = _mm256_and_ps(c, _mm256_cmp_ps(abs, _mm256_set1_ps(INFINITY), _CMP_LT_OQ));
  }
  return _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(255.0f), c), _mm256_set1_ps(0.5f)));
}

// One channel of eight pixels: w0 c0 + w1 c1 + w2 c2 in that order, as bytes.
template <Colours kColours>
[[gnu::target(QUORVEL_TARGET_AVX2)]] inline __m256i channel8(__m256 w0, __m256 w1, __m256 w2, const float (&c)[3]) {
  const __m256 a = _mm256_mul_ps(w0, _mm256_set1_ps(c[0])), b = _mm256_mul_ps(w1, _mm256_set1_ps(c[1]));
  return to_bytes8<kColours>(_mm256_add_ps(_mm256_add_ps(a, b), _mm256_mul_ps(w2, _mm256_set1_ps(c[2]))));
}

// The colours of the lanes set in `lanes` (R in the low byte) to their
// pixels of an RGB row from `line` on.
inline void store_rgb_lanes(uint8_t* line, const uint32_t* colours, unsigned lanes) {
  for (; lanes != 0; lanes &= lanes - 1) {
    const unsigned j = static_cast<unsigned>(std::countr_zero(lanes));
    uint8_t* q = line + 3 * size_t{j};
    q[0] = static_cast<uint8_t>(colours[j]), q[1] = static_cast<uint8_t>(colours[j] >> 8);
    q[2] = static_cast<uint8_t>(colours[j] >> 16);
  }
}

// The rows of fill_rows_one eight pixels at a time: each lane does the
// scalar pixel's arithmetic (the build does not contract to FMA), a row's
// last four or fewer pixels take one half, and opaque Normal pixels are
// stored straight into the row.
template <Colours kColours, bool kSteady>
[[gnu::target(QUORVEL_TARGET_AVX2)]] void fill_rows_eight(const TriangleRows& t, Pixmap& canvas, const raster::Mask* mask,
                                                          bool normal, BlendMode blend, float alpha) {
  const WideEdge ed[3] = {WideEdge(t.ed0, t.tl0), WideEdge(t.ed1, t.tl1), WideEdge(t.ed2, t.tl2)};
  const float red[3] = {t.v0.r, t.v1.r, t.v2.r}, green[3] = {t.v0.g, t.v1.g, t.v2.g};
  const float blue[3] = {t.v0.b, t.v1.b, t.v2.b};
  const __m256d low = _mm256_setr_pd(0.5, 1.5, 2.5, 3.5), high = _mm256_setr_pd(4.5, 5.5, 6.5, 7.5);
  const __m256i lane_bit = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
  const __m256d inv_area = _mm256_set1_pd(t.inv_area);
  // Opaque Normal pixels are written straight: all of them without a mask,
  // those of full coverage with one.
  const bool opaque = normal && alpha >= 1.0f;
  // The RGB form is painted as it is: an opaque page needs no alpha.
  const bool rgb_form = canvas.rgb != nullptr;
  for (uint32_t py = t.y0; py < t.y1; ++py) {
    uint32_t lo, hi;
    double r[3];
    if (!t.row(py, lo, hi, r)) continue;
    const __m256d row[3] = {_mm256_set1_pd(r[0]), _mm256_set1_pd(r[1]), _mm256_set1_pd(r[2])};
    uint8_t* line = rgb_form ? canvas.rgb_row(py) : canvas.pixel(0, py);
    // The region lies inside the mask's rectangle, so the row's pixels do.
    const uint8_t* cover = mask ? mask->data.data() + static_cast<size_t>(py - mask->y) * mask->width : nullptr;
    for (uint64_t px = lo; px < hi; px += 8) {
      const uint64_t left = hi - px;
      const __m256d base = _mm256_set1_pd(static_cast<double>(px));
      const WideWeights a = weights4<kSteady>(ed, row, _mm256_add_pd(base, low), inv_area);
      const WideWeights b =
          left > 4 ? weights4<kSteady>(ed, row, _mm256_add_pd(base, high), inv_area) : WideWeights{a.w0, a.w1, 0};
      const unsigned live = left >= 8 ? 0xFFu : (1u << left) - 1u;
      const unsigned inside = (a.inside | b.inside << 4) & live;
      if (inside == 0) continue;
      alignas(8) uint8_t cov[8] = {255, 255, 255, 255, 255, 255, 255, 255};
      unsigned full = 0xFFu;
      if (cover) {
        std::memcpy(cov, cover + (px - mask->x), std::min<uint64_t>(left, 8));
        const __m128i c = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cov));
        full = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(c, _mm_set1_epi8(-1)))) & 0xFFu;
      }
      const __m256 w0 = _mm256_set_m128(b.w0, a.w0), w1 = _mm256_set_m128(b.w1, a.w1);
      const __m256 w2 = _mm256_sub_ps(_mm256_sub_ps(_mm256_set1_ps(1.0f), w0), w1);
      const __m256i r8 = channel8<kColours>(w0, w1, w2, red), g8 = channel8<kColours>(w0, w1, w2, green);
      const __m256i b8 = channel8<kColours>(w0, w1, w2, blue);
      const __m256i rgb = _mm256_or_si256(_mm256_or_si256(r8, _mm256_slli_epi32(g8, 8)), _mm256_slli_epi32(b8, 16));
      const unsigned written = opaque ? inside & full : 0u;
      alignas(32) uint32_t colours[8];
      if (written && rgb_form) {
        if (written == 0xFFu) {
          raster::store_rgb8(line + 3 * px, rgb);
        } else {
          _mm256_store_si256(reinterpret_cast<__m256i*>(colours), rgb);
          store_rgb_lanes(line + 3 * px, colours, written);
        }
      } else if (written) {
        const __m256i with_alpha = _mm256_or_si256(rgb, _mm256_set1_epi32(static_cast<int>(0xFF000000u)));
        const __m256i bits = _mm256_set1_epi32(static_cast<int>(written));
        const __m256i keep = _mm256_cmpeq_epi32(_mm256_and_si256(bits, lane_bit), lane_bit);
        _mm256_maskstore_epi32(reinterpret_cast<int*>(line + 4 * px), keep, with_alpha);
      }
      if (written == inside) continue;
      _mm256_store_si256(reinterpret_cast<__m256i*>(colours), rgb);
      for (unsigned bits = inside & ~written; bits != 0; bits &= bits - 1) {
        const unsigned j = static_cast<unsigned>(std::countr_zero(bits));
        if (cov[j] != 0)
          shade_fast(canvas, static_cast<uint32_t>(px + j), py, colours[j], normal, blend, cov[j] * alpha / 255.0f);
      }
    }
  }
}


// GCC 12 takes the deliberately undefined sources inside its AVX-512
// intrinsics for uninitialised variables.
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// WideEdge with eight doubles, the test giving a lane mask.
struct Edge8 {
  __m512d sdy;
  __m512i above;
  [[gnu::target(QUORVEL_TARGET_AVX512)]] explicit Edge8(const Edge& e, bool top_left)
      : sdy(_mm512_set1_pd(e.sdy)), above(_mm512_set1_epi64(top_left ? -1 : 0)) {}
  [[gnu::target(QUORVEL_TARGET_AVX512)]] __m512d at(__m512d row, __m512d cx) const {
    return _mm512_sub_pd(row, _mm512_mul_pd(sdy, cx));
  }
  [[gnu::target(QUORVEL_TARGET_AVX512)]] __mmask8 passes(__mmask8 k, __m512d e) const {
    return _mm512_mask_cmpgt_epi64_mask(k, _mm512_castpd_si512(_mm512_add_pd(e, _mm512_setzero_pd())), above);
  }
};

struct Weights8 {
  __m256 w0, w1;
  __mmask8 inside;
};

// weights4 on eight centres.
template <bool kSteady>
[[gnu::target(QUORVEL_TARGET_AVX512)]] inline Weights8 weights8(const Edge8 (&ed)[3], const __m512d (&row)[3], __m512d cx,
                                                                __m512d inv_area) {
  const __m512d e0 = ed[0].at(row[0], cx), e1 = ed[1].at(row[1], cx), e2 = ed[2].at(row[2], cx);
  const __mmask8 edges = ed[2].passes(ed[1].passes(ed[0].passes(0xFF, e0), e1), e2);
  if constexpr (kSteady) {
    return {_mm512_cvtpd_ps(_mm512_mul_pd(e0, inv_area)), _mm512_cvtpd_ps(_mm512_mul_pd(e1, inv_area)), edges};
  }
  const __m512d sum = _mm512_add_pd(_mm512_add_pd(e0, e1), e2);
  const __mmask8 ok = _mm512_mask_cmp_pd_mask(edges, sum, _mm512_setzero_pd(), _CMP_GT_OQ);
  return {_mm512_cvtpd_ps(_mm512_div_pd(e0, sum)), _mm512_cvtpd_ps(_mm512_div_pd(e1, sum)), ok};
}

// to_bytes8 on sixteen lanes.
template <Colours kColours>
[[gnu::target(QUORVEL_TARGET_AVX512)]] inline __m512i to_bytes16(__m512 v) {
  __m512 c = v;
  if constexpr (kColours != Colours::InUnit) {
    c = _mm512_min_ps(_mm512_max_ps(v, _mm512_setzero_ps()), _mm512_set1_ps(1.0f));
  }
  if constexpr (kColours == Colours::Any) {
    c = _mm512_maskz_mov_ps(_mm512_cmp_ps_mask(_mm512_abs_ps(v), _mm512_set1_ps(INFINITY), _CMP_LT_OQ), c);
  }
  return _mm512_cvttps_epi32(_mm512_add_ps(_mm512_mul_ps(_mm512_set1_ps(255.0f), c), _mm512_set1_ps(0.5f)));
}

template <Colours kColours>
[[gnu::target(QUORVEL_TARGET_AVX512)]] inline __m512i channel16(__m512 w0, __m512 w1, __m512 w2, const float (&c)[3]) {
  const __m512 a = _mm512_mul_ps(w0, _mm512_set1_ps(c[0])), b = _mm512_mul_ps(w1, _mm512_set1_ps(c[1]));
  return to_bytes16<kColours>(_mm512_add_ps(_mm512_add_ps(a, b), _mm512_mul_ps(w2, _mm512_set1_ps(c[2]))));
}

// fill_rows_eight sixteen pixels at a time with AVX-512: eight doubles per
// operation and lane masks instead of bit juggling; a row's last eight or
// fewer pixels take one half of the weights.
template <Colours kColours, bool kSteady>
[[gnu::target(QUORVEL_TARGET_AVX512)]] void fill_rows_sixteen(const TriangleRows& t, Pixmap& canvas,
                                                             const raster::Mask* mask, bool normal, BlendMode blend,
                                                             float alpha) {
  const Edge8 ed[3] = {Edge8(t.ed0, t.tl0), Edge8(t.ed1, t.tl1), Edge8(t.ed2, t.tl2)};
  const float red[3] = {t.v0.r, t.v1.r, t.v2.r}, green[3] = {t.v0.g, t.v1.g, t.v2.g};
  const float blue[3] = {t.v0.b, t.v1.b, t.v2.b};
  const __m512d low = _mm512_setr_pd(0.5, 1.5, 2.5, 3.5, 4.5, 5.5, 6.5, 7.5);
  const __m512d high = _mm512_add_pd(low, _mm512_set1_pd(8.0));
  const __m512d inv_area = _mm512_set1_pd(t.inv_area);
  const bool opaque = normal && alpha >= 1.0f;
  const bool rgb_form = canvas.rgb != nullptr;
  for (uint32_t py = t.y0; py < t.y1; ++py) {
    uint32_t lo, hi;
    double r[3];
    if (!t.row(py, lo, hi, r)) continue;
    const __m512d row[3] = {_mm512_set1_pd(r[0]), _mm512_set1_pd(r[1]), _mm512_set1_pd(r[2])};
    uint8_t* line = rgb_form ? canvas.rgb_row(py) : canvas.pixel(0, py);
    const uint8_t* cover = mask ? mask->data.data() + static_cast<size_t>(py - mask->y) * mask->width : nullptr;
    for (uint64_t px = lo; px < hi; px += 16) {
      const uint64_t left = hi - px;
      const __m512d base = _mm512_set1_pd(static_cast<double>(px));
      const Weights8 a = weights8<kSteady>(ed, row, _mm512_add_pd(base, low), inv_area);
      const Weights8 b = left > 8 ? weights8<kSteady>(ed, row, _mm512_add_pd(base, high), inv_area)
                                  : Weights8{a.w0, a.w1, 0};
      const unsigned live = left >= 16 ? 0xFFFFu : (1u << left) - 1u;
      const unsigned inside = (a.inside | unsigned{b.inside} << 8) & live;
      if (inside == 0) continue;
      alignas(16) uint8_t cov[16];
      std::memset(cov, 255, sizeof cov);
      unsigned full = 0xFFFFu;
      if (cover) {
        std::memcpy(cov, cover + (px - mask->x), std::min<uint64_t>(left, 16));
        full = _mm_cmpeq_epi8_mask(_mm_load_si128(reinterpret_cast<const __m128i*>(cov)), _mm_set1_epi8(-1));
      }
      const __m512 w0 = _mm512_insertf32x8(_mm512_castps256_ps512(a.w0), b.w0, 1);
      const __m512 w1 = _mm512_insertf32x8(_mm512_castps256_ps512(a.w1), b.w1, 1);
      const __m512 w2 = _mm512_sub_ps(_mm512_sub_ps(_mm512_set1_ps(1.0f), w0), w1);
      const __m512i r8 = channel16<kColours>(w0, w1, w2, red), g8 = channel16<kColours>(w0, w1, w2, green);
      const __m512i b8 = channel16<kColours>(w0, w1, w2, blue);
      const __m512i rgb = _mm512_or_si512(_mm512_or_si512(r8, _mm512_slli_epi32(g8, 8)), _mm512_slli_epi32(b8, 16));
      const unsigned written = opaque ? inside & full : 0u;
      alignas(64) uint32_t colours[16];
      if (written && rgb_form) {
        if (written == 0xFFFFu) {
          raster::store_rgb8(line + 3 * px, _mm512_castsi512_si256(rgb));
          raster::store_rgb8(line + 3 * px + 24, _mm512_extracti64x4_epi64(rgb, 1));
        } else {
          _mm512_store_si512(colours, rgb);
          store_rgb_lanes(line + 3 * px, colours, written);
        }
      } else if (written) {
        _mm512_mask_storeu_epi32(line + 4 * px, static_cast<__mmask16>(written),
                                 _mm512_or_si512(rgb, _mm512_set1_epi32(static_cast<int>(0xFF000000u))));
      }
      if (written == inside) continue;
      _mm512_store_si512(colours, rgb);
      for (unsigned bits = inside & ~written; bits != 0; bits &= bits - 1) {
        const unsigned j = static_cast<unsigned>(std::countr_zero(bits));
        if (cov[j] != 0)
          shade_fast(canvas, static_cast<uint32_t>(px + j), py, colours[j], normal, blend, cov[j] * alpha / 255.0f);
      }
    }
  }
}

template <Colours kColours, bool kSteady>
struct RowsSixteen {
  [[gnu::target(QUORVEL_TARGET_AVX512)]] static void run(const TriangleRows& t, Pixmap& canvas, const raster::Mask* mask,
                                                         bool normal, BlendMode blend, float alpha) {
    fill_rows_sixteen<kColours, kSteady>(t, canvas, mask, normal, blend, alpha);
  }
};

[[gnu::target(QUORVEL_TARGET_AVX512)]] void fill_triangle_sixteen(Pixmap& canvas, const raster::Mask* mask, bool normal,
                                                                 BlendMode blend, const std::array<Vertex, 3>& triangle,
                                                                 float alpha) {
  auto t = triangle_rows(region_of(canvas, mask), triangle);
  if (t) fill_rows_as<RowsSixteen>(*t, canvas, full_or(mask), normal, blend, alpha);
}

#pragma GCC diagnostic pop

template <Colours kColours, bool kSteady>
struct RowsEight {
  [[gnu::target(QUORVEL_TARGET_AVX2)]] static void run(const TriangleRows& t, Pixmap& canvas, const raster::Mask* mask,
                                                       bool normal, BlendMode blend, float alpha) {
    fill_rows_eight<kColours, kSteady>(t, canvas, mask, normal, blend, alpha);
  }
};

// fill_triangle with the setup compiled for AVX2 as well (its roundings
// become single instructions).
[[gnu::target(QUORVEL_TARGET_AVX2)]] void fill_triangle_eight(Pixmap& canvas, const raster::Mask* mask, bool normal,
                                                              BlendMode blend, const std::array<Vertex, 3>& triangle,
                                                              float alpha) {
  auto t = triangle_rows(region_of(canvas, mask), triangle);
  if (t) fill_rows_as<RowsEight>(*t, canvas, full_or(mask), normal, blend, alpha);
}
#endif

}  // namespace

Lanes widest_lanes() {
#if defined(QUORVEL_SHADING_AVX2)
  const core::Isa isa = core::chosen_isa();
  return isa >= core::Isa::Avx512 ? Lanes::Sixteen : isa >= core::Isa::Avx2 ? Lanes::Eight : Lanes::One;
#else
  return Lanes::One;
#endif
}

void fill_triangle(Pixmap& canvas, const raster::Mask* mask, bool normal, BlendMode blend,
                   const std::array<Vertex, 3>& triangle, float alpha, Lanes lanes) {
#if defined(QUORVEL_SHADING_AVX2)
  lanes = std::min(lanes, widest_lanes());
  if (lanes == Lanes::Sixteen) return fill_triangle_sixteen(canvas, mask, normal, blend, triangle, alpha);
  if (lanes == Lanes::Eight) return fill_triangle_eight(canvas, mask, normal, blend, triangle, alpha);
#else
  (void)lanes;
#endif
  auto t = triangle_rows(region_of(canvas, mask), triangle);
  if (t) fill_rows_one(*t, canvas, full_or(mask), normal, blend, alpha);
}

namespace shading_detail {

void paint_triangles(const Shading::Triangles& ts, Pixmap& canvas, const raster::Mask* mask, const core::Matrix& m,
                     BlendMode blend, float alpha, Lanes lanes) {
  bool normal = blend == BlendMode::Normal;
  for (const auto& tri : ts.triangles)
    fill_triangle(canvas, mask, normal, blend, {to_device(m, tri[0]), to_device(m, tri[1]), to_device(m, tri[2])},
                  alpha, lanes);
}

void paint_patches(const Shading::Patches& ps, Pixmap& canvas, const raster::Mask* mask, const core::Matrix& m,
                   BlendMode blend, float alpha, Lanes lanes) {
  size_t budget = std::max<size_t>(kPatchBudget / std::max<size_t>(2 * ps.patches.size(), 1), 1);
  uint32_t max_steps = std::max<uint32_t>(static_cast<uint32_t>(std::sqrt(static_cast<double>(budget))), 1);
  bool normal = blend == BlendMode::Normal;
  std::vector<Vertex> prev, row;
  // The cubic Bernstein weights at t = k / n, for both u and v; computed
  // again only when a patch takes another step count.
  std::vector<std::array<float, 4>> weights;
  uint32_t weights_n = 0;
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
    if (n != weights_n) {
      weights.resize(n + 1);
      for (uint32_t k = 0; k <= n; ++k) weights[k] = bernstein(static_cast<float>(k) / static_cast<float>(n));
      weights_n = n;
    }
    for (uint32_t i = 0; i <= n; ++i) {
      float u = static_cast<float>(i) / static_cast<float>(n);
      const auto& bu = weights[i];
      row.clear();
      for (uint32_t k = 0; k <= n; ++k) {
        float v = static_cast<float>(k) / static_cast<float>(n);
        const auto& bv = weights[k];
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
          fill_triangle(canvas, mask, normal, blend, {prev[k - 1], prev[k], row[k - 1]}, alpha, lanes);
          fill_triangle(canvas, mask, normal, blend, {prev[k], row[k - 1], row[k]}, alpha, lanes);
        }
      }
      std::swap(prev, row);
    }
  }
}

}  // namespace shading_detail

}  // namespace quorvel::render
