#include "render/raster/canvas.h"
#include "core/cpu.h"
#include "render/raster/rgb8.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace quorvel::render::raster {

std::uint8_t Mask::at(std::uint32_t px, std::uint32_t py) const {
  if (px < x || py < y || px - x >= width || py - y >= height) return 0;
  return data[static_cast<std::size_t>(py - y) * width + (px - x)];
}

Mask Mask::intersected(const Mask& other) const {
  Mask r;
  r.canvas_width = canvas_width;
  r.canvas_height = canvas_height;
  const std::uint64_t x0 = std::max(x, other.x);
  const std::uint64_t y0 = std::max(y, other.y);
  const std::uint64_t x1 =
      std::min(std::uint64_t{x} + width, std::uint64_t{other.x} + other.width);
  const std::uint64_t y1 =
      std::min(std::uint64_t{y} + height, std::uint64_t{other.y} + other.height);
  if (x1 <= x0 || y1 <= y0) return r;
  r.x = static_cast<std::uint32_t>(x0);
  r.y = static_cast<std::uint32_t>(y0);
  r.width = static_cast<std::uint32_t>(x1 - x0);
  r.height = static_cast<std::uint32_t>(y1 - y0);
  r.full = full && other.full;
  r.data.resize(static_cast<std::size_t>(r.width) * r.height);
  const bool rows_ok = data.size() == std::size_t{width} * height &&
                       other.data.size() == std::size_t{other.width} * other.height;
  for (std::uint32_t row = 0; row < r.height; ++row) {
    std::uint8_t* out = r.data.data() + static_cast<std::size_t>(row) * r.width;
    if (!rows_ok) {
      for (std::uint32_t col = 0; col < r.width; ++col) {
        out[col] = std::min(at(r.x + col, r.y + row), other.at(r.x + col, r.y + row));
      }
      continue;
    }
    // Row by row: a fully covered side contributes nothing but its rectangle.
    const std::uint8_t* a = data.data() + std::size_t{r.y + row - y} * width + (r.x - x);
    const std::uint8_t* b = other.data.data() + std::size_t{r.y + row - other.y} * other.width + (r.x - other.x);
    if (full) {
      std::memcpy(out, b, r.width);
    } else if (other.full) {
      std::memcpy(out, a, r.width);
    } else {
      std::uint32_t col = 0;
#if defined(__SSE2__)
      for (; col + 16 <= r.width; col += 16) {
        const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + col));
        const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + col));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + col), _mm_min_epu8(va, vb));
      }
#endif
      for (; col < r.width; ++col) out[col] = std::min(a[col], b[col]);
    }
  }
  return r;
}

namespace {

// A paint colour as the per-pixel rule takes it: channels as floats, and
// the opaque pixel as one RGBA word.
struct PaintSource {
  float s[3];
  std::uint32_t opaque;
};

inline PaintSource paint_source(Colour colour) {
  PaintSource p{{float(colour[0]), float(colour[1]), float(colour[2])}, 0};
  const std::uint8_t bytes[4] = {colour[0], colour[1], colour[2], 255};
  std::memcpy(&p.opaque, bytes, 4);
  return p;
}

// The per-pixel rule for Normal: source S, effective alpha a > 0.
inline void composite_normal(std::uint8_t* px, const float s[3], std::uint32_t opaque, float a) {
  if (a >= 1.0f) {
    std::memcpy(px, &opaque, 4);
    return;
  }
  source_over(px, s, a);
}

inline void composite_pixel(std::uint8_t* px, Colour colour, const float s[3],
                            std::uint32_t opaque, float a, BlendMode blend) {
  if (blend == BlendMode::Normal) {
    composite_normal(px, s, opaque, a);
    return;
  }
  const auto b = blended_source(blend, px, {colour[0], colour[1], colour[2]});
  if (a >= 1.0f) {
    for (int c = 0; c < 3; ++c) px[c] = static_cast<std::uint8_t>(b[c]);
    px[3] = 255;
    return;
  }
  source_over(px, b.data(), a);
}

// The per-pixel rule for Normal with alpha 1: coverage is the alpha.
inline void opaque_pixel(std::uint8_t* px, float c, const float s[3], std::uint32_t opaque) {
  if (c >= 1.0f) {
    std::memcpy(px, &opaque, 4);
  } else if (c > 0.0f) {
    source_over(px, s, c);
  }
}

#if defined(__SSE2__)
// Below 2⁻⁹ a coverage moves no channel of an opaque pixel: the blended
// value stays within 255 × 2⁻⁹ + 10⁻⁴ < 0.5 of the backdrop byte and the
// alpha within 255 × 2⁻²³ of 255, so the rounding gives the same bytes back.
// Edges whose windings cancel leave such residues across whole holes.
constexpr float kFaint = 0.001953125f;

// Row constants of the vector rule.
struct OpaqueSource {
  __m128 s[3];
  __m128i opaque;
};

// The per-pixel rule for coverages c in [0, 1) over four opaque pixels
// `old` (one a lane). Over opaque pixels d is exactly 1, and so is ao: for
// c in [0, 1], c + fl(1 − c) rounds to 1 (fl(1 − c) is within 2⁻²⁵ of
// 1 − c). The division by ao and the product with d change nothing, and
// the alpha byte stays 255: the same bytes without them.
inline __m128i over_opaque4(__m128 c, __m128i old, const OpaqueSource& src) {
  const __m128i byte = _mm_set1_epi32(0xff);
  const __m128 top = _mm_set1_ps(255.0f), half = _mm_set1_ps(0.5f), zero = _mm_setzero_ps();
  const __m128 k = _mm_sub_ps(_mm_set1_ps(1.0f), c);
  auto to_byte = [&](__m128 v) {
    return _mm_cvttps_epi32(_mm_max_ps(_mm_min_ps(_mm_add_ps(v, half), top), zero));
  };
  __m128i res = _mm_set1_epi32(static_cast<int>(0xff000000u));
  for (int j = 0; j < 3; ++j) {
    const __m128 dj = _mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(old, 8 * j), byte));
    // Shift counts are immediates in SSE2, hence the unrolled channel shifts.
    __m128i v = to_byte(_mm_add_ps(_mm_mul_ps(c, src.s[j]), _mm_mul_ps(k, dj)));
    if (j == 1) v = _mm_slli_epi32(v, 8);
    if (j == 2) v = _mm_slli_epi32(v, 16);
    res = _mm_or_si128(res, v);
  }
  return res;
}

// Four neighbouring pixels under the per-pixel rule at once. The lanes do
// the same single-precision operations in the same order as source_over
// (UNIT[i] is i / 255 rounded once, as the vector division gives it), and
// the clamp before truncation matches round_byte on the finite values that
// arise, so the bytes are identical.
inline void opaque_pixels4(std::uint8_t* px, __m128 c, const OpaqueSource& src) {
  const __m128 one = _mm_set1_ps(1.0f), zero = _mm_setzero_ps();
  __m128i live = _mm_castps_si128(_mm_cmpgt_ps(c, zero));
  if (_mm_movemask_epi8(live) == 0) return;
  const __m128i full = _mm_castps_si128(_mm_cmpge_ps(c, one));
  const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(px));
  const __m128i alpha = _mm_srli_epi32(old, 24);
  const __m128i under_opaque = _mm_cmpeq_epi32(alpha, _mm_set1_epi32(255));
  const __m128i faint = _mm_castps_si128(_mm_cmplt_ps(c, _mm_set1_ps(kFaint)));
  live = _mm_andnot_si128(_mm_and_si128(faint, under_opaque), live);
  const __m128i part = _mm_andnot_si128(full, live);
  __m128i out = _mm_or_si128(_mm_and_si128(full, src.opaque), _mm_andnot_si128(full, old));
  if (_mm_movemask_epi8(part) != 0 && _mm_movemask_epi8(under_opaque) == 0xffff) {
    out = _mm_or_si128(_mm_and_si128(part, over_opaque4(c, old, src)), _mm_andnot_si128(part, out));
  } else if (_mm_movemask_epi8(part) != 0) {
    const __m128i byte = _mm_set1_epi32(0xff);
    const __m128 top = _mm_set1_ps(255.0f), half = _mm_set1_ps(0.5f);
    const __m128 d = _mm_div_ps(_mm_cvtepi32_ps(alpha), top);
    const __m128 k = _mm_sub_ps(one, c);
    const __m128 ao = _mm_add_ps(c, _mm_mul_ps(k, d));
    auto to_byte = [&](__m128 v) {
      return _mm_cvttps_epi32(_mm_max_ps(_mm_min_ps(_mm_add_ps(v, half), top), zero));
    };
    __m128i res = _mm_slli_epi32(to_byte(_mm_mul_ps(top, ao)), 24);
    for (int j = 0; j < 3; ++j) {
      const __m128 dj = _mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(old, 8 * j), byte));
      const __m128 num = _mm_add_ps(_mm_mul_ps(c, src.s[j]), _mm_mul_ps(k, _mm_mul_ps(d, dj)));
      // Shift counts are immediates in SSE2, hence the unrolled channel shifts.
      __m128i v = to_byte(_mm_div_ps(num, ao));
      if (j == 1) v = _mm_slli_epi32(v, 8);
      if (j == 2) v = _mm_slli_epi32(v, 16);
      res = _mm_or_si128(res, v);
    }
    out = _mm_or_si128(_mm_and_si128(part, res), _mm_andnot_si128(part, out));
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(px), out);
}

// opaque_pixels4 over four pixels of an RGB canvas, every one opaque: the
// branch of that rule for opaque backdrops, on pixels 3 bytes apart.
inline void rgb_pixels4(std::uint8_t* px, __m128 c, const OpaqueSource& src) {
  const __m128 one = _mm_set1_ps(1.0f), zero = _mm_setzero_ps();
  const __m128i live = _mm_andnot_si128(_mm_castps_si128(_mm_cmplt_ps(c, _mm_set1_ps(kFaint))),
                                        _mm_castps_si128(_mm_cmpgt_ps(c, zero)));
  if (_mm_movemask_epi8(live) == 0) return;
  const __m128i full = _mm_castps_si128(_mm_cmpge_ps(c, one));
  // The twelve bytes as two loads, spread to one pixel a lane.
  std::uint64_t lo;
  std::uint32_t hi;
  std::memcpy(&lo, px, 8);
  std::memcpy(&hi, px + 8, 4);
  const __m128i old = _mm_setr_epi32(static_cast<int>(lo & 0xffffff), static_cast<int>((lo >> 24) & 0xffffff),
                                     static_cast<int>(((lo >> 48) | std::uint64_t{hi} << 16) & 0xffffff),
                                     static_cast<int>(hi >> 8));
  const __m128i part = _mm_andnot_si128(full, live);
  __m128i out = _mm_or_si128(_mm_and_si128(full, src.opaque), _mm_andnot_si128(full, old));
  if (_mm_movemask_epi8(part) != 0) {
    out = _mm_or_si128(_mm_and_si128(part, over_opaque4(c, old, src)), _mm_andnot_si128(part, out));
  }
  alignas(16) std::uint32_t v[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(v), out);
  const std::uint64_t v2 = v[2] & 0xffffff;
  lo = (v[0] & 0xffffff) | std::uint64_t{v[1] & 0xffffff} << 24 | v2 << 48;
  hi = static_cast<std::uint32_t>(v2 >> 16) | v[3] << 8;
  std::memcpy(px, &lo, 8);
  std::memcpy(px + 8, &hi, 4);
}
#endif

// One opaque pixel of an RGB canvas through a rule written for RGBA pixels.
template <class Rule>
inline void on_rgb_pixel(std::uint8_t* p, Rule&& rule) {
  std::uint8_t px[4] = {p[0], p[1], p[2], 255};
  rule(px);
  p[0] = px[0];
  p[1] = px[1];
  p[2] = px[2];
}

// opaque_pixel over an opaque pixel of an RGB canvas.
inline void opaque_rgb_pixel(std::uint8_t* px, float c, const float s[3], std::uint32_t opaque) {
  if (c >= 1.0f) {
    std::memcpy(px, &opaque, 3);
  } else if (c > 0.0f) {
    source_over_opaque(px, s, c);
  }
}

// How paint_opaque_row reaches the pixels of a canvas: RGBA, or the RGB
// form, 3 bytes a pixel with every alpha 255.
struct RgbaPixels {
  static constexpr std::size_t kBytes = 4;
  static void one(std::uint8_t* px, float c, const float s[3], std::uint32_t opaque) {
    opaque_pixel(px, c, s, opaque);
  }
#if defined(__SSE2__)
  const OpaqueSource& src;
  void four(std::uint8_t* px, __m128 c) { opaque_pixels4(px, c, src); }
  void sixteen_opaque(std::uint8_t* px) {
    for (int k = 0; k < 4; ++k) _mm_storeu_si128(reinterpret_cast<__m128i*>(px + 16 * k), src.opaque);
  }
#endif
};

struct RgbPixels {
  static constexpr std::size_t kBytes = 3;
  static void one(std::uint8_t* px, float c, const float s[3], std::uint32_t opaque) {
    opaque_rgb_pixel(px, c, s, opaque);
  }
#if defined(__SSE2__)
  const OpaqueSource& src;
  // Sixteen pixels of the colour are 48 bytes: three stores, made when
  // first needed.
  __m128i run[3] = {};
  bool have_run = false;
  void four(std::uint8_t* px, __m128 c) { rgb_pixels4(px, c, src); }
  void sixteen_opaque(std::uint8_t* px) {
    if (!have_run) {
      std::uint8_t pattern[48];
      const auto opaque = static_cast<std::uint32_t>(_mm_cvtsi128_si32(src.opaque));
      for (int i = 0; i < 48; i += 3) std::memcpy(pattern + i, &opaque, 3);
      for (int k = 0; k < 3; ++k) run[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pattern + 16 * k));
      have_run = true;
    }
    for (int k = 0; k < 3; ++k) _mm_storeu_si128(reinterpret_cast<__m128i*>(px + 16 * k), run[k]);
  }
#endif
};

// Normal, no mask coverage, alpha ≥ 1: blocks of sixteen full-coverage
// columns become whole-pixel stores and blocks with no coverage are skipped
// (the per-pixel rule leaves them unchanged); the rest takes the rule, four
// pixels at a time with `vector`, else one at a time.
template <class Pixels>
void paint_opaque_row(std::uint8_t* row, const float* cov, std::uint32_t x0, std::uint32_t x1,
                      const float s[3], std::uint32_t opaque, bool vector) {
  constexpr std::size_t n = Pixels::kBytes;
  std::uint32_t x = x0;
#if defined(__SSE2__)
  if (vector) {
    const OpaqueSource src{{_mm_set1_ps(s[0]), _mm_set1_ps(s[1]), _mm_set1_ps(s[2])},
                           _mm_set1_epi32(static_cast<int>(opaque))};
    Pixels pixels{src};
    const __m128 one = _mm_set1_ps(1.0f), zero = _mm_setzero_ps();
    for (; x + 16 <= x1; x += 16) {
      const __m128 c[4] = {_mm_loadu_ps(cov + x), _mm_loadu_ps(cov + x + 4),
                           _mm_loadu_ps(cov + x + 8), _mm_loadu_ps(cov + x + 12)};
      int full = 0, some = 0;
      for (int k = 0; k < 4; ++k) {
        full |= _mm_movemask_ps(_mm_cmpge_ps(c[k], one)) << 4 * k;
        some |= _mm_movemask_ps(_mm_cmpgt_ps(c[k], zero)) << 4 * k;
      }
      std::uint8_t* p = row + n * x;
      if (full == 0xffff) {
        pixels.sixteen_opaque(p);
      } else if (some != 0) {
        for (int k = 0; k < 4; ++k) pixels.four(p + 4 * n * k, c[k]);
      }
    }
    for (; x + 4 <= x1; x += 4) pixels.four(row + n * x, _mm_loadu_ps(cov + x));
  }
#else
  (void)vector;
#endif
  for (; x < x1; ++x) Pixels::one(row + n * x, cov[x], s, opaque);
}

using OpaqueRowFn = RowPainter::OpaqueRow;

template <class Pixels, bool Vector>
void opaque_row_narrow(std::uint8_t* row, const float* cov, std::uint32_t, std::uint32_t x0, std::uint32_t x1,
                       Colour colour) {
  const PaintSource src = paint_source(colour);
  paint_opaque_row<Pixels>(row, cov, x0, x1, src.s, src.opaque, Vector);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QUORVEL_ROW_AVX2 1

// Eight pixels a step. Each lane does the single-precision operations of
// the per-pixel rule for opaque backdrops in its order (no fused
// multiply-add: the products and sums round as they do there). A row's
// last step is moved back to end at the row's last column, or at the
// canvas edge, and its lanes outside the columns get coverage 0, which
// writes their bytes back unchanged: short rows take one step.
struct Source8 {
  __m256 s[3];
  __m256i opaque;
};

// round_byte of c·S + (1 − c)·D for c in (0, 1), without its clamps: the
// sum is at least 0 and at most 255 × (c + fl(1 − c)) ≤ 255 × (1 + 2⁻²⁵)
// before three roundings, under 255.0001, so v + 0.5 truncates to 0..255
// as the clamped form does. Lanes of other coverage are not used.
[[gnu::target(QUORVEL_TARGET_AVX2)]] inline __m256i channel_bytes(__m256 v) {
  return _mm256_cvttps_epi32(_mm256_add_ps(v, _mm256_set1_ps(0.5f)));
}

// c·S + (1 − c)·D for the three channels of eight opaque pixels `old` (one
// a lane, R in the low byte), the alpha byte 255.
[[gnu::target(QUORVEL_TARGET_AVX2)]] inline __m256i over_opaque8(__m256 c, __m256i old, const Source8& src) {
  const __m256i byte = _mm256_set1_epi32(0xff);
  const __m256 k = _mm256_sub_ps(_mm256_set1_ps(1.0f), c);
  const __m256 d0 = _mm256_cvtepi32_ps(_mm256_and_si256(old, byte));
  const __m256 d1 = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(old, 8), byte));
  const __m256 d2 = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(old, 16), byte));
  const __m256i r = channel_bytes(_mm256_add_ps(_mm256_mul_ps(c, src.s[0]), _mm256_mul_ps(k, d0)));
  const __m256i g = channel_bytes(_mm256_add_ps(_mm256_mul_ps(c, src.s[1]), _mm256_mul_ps(k, d1)));
  const __m256i b = channel_bytes(_mm256_add_ps(_mm256_mul_ps(c, src.s[2]), _mm256_mul_ps(k, d2)));
  return _mm256_or_si256(_mm256_or_si256(r, _mm256_slli_epi32(g, 8)),
                         _mm256_or_si256(_mm256_slli_epi32(b, 16), _mm256_set1_epi32(static_cast<int>(0xff000000u))));
}

// Coverage of columns [w, w + 8), 0 in lanes outside [lo, hi).
[[gnu::target(QUORVEL_TARGET_AVX2)]] inline __m256 window_coverage(const float* cov, std::uint32_t w, std::uint32_t lo,
                                                                   std::uint32_t hi) {
  const __m256i col = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(w)), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  const __m256i in = _mm256_andnot_si256(_mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(lo)), col),
                                         _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(hi)), col));
  return _mm256_and_ps(_mm256_loadu_ps(cov + w), _mm256_castsi256_ps(in));
}

// One step over the eight pixels at `px`: RGB (Rgb) or RGBA. An RGBA step
// with a translucent backdrop pixel takes the four-lane rule, which has
// the whole rule.
template <bool Rgb>
[[gnu::target(QUORVEL_TARGET_AVX2)]] inline void opaque_step8(std::uint8_t* px, __m256 c, const Source8& src) {
  const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);
  const __m256i live = _mm256_castps_si256(_mm256_cmp_ps(c, zero, _CMP_GT_OQ));
  if (_mm256_testz_si256(live, live)) return;
  const __m256i full = _mm256_castps_si256(_mm256_cmp_ps(c, one, _CMP_GE_OQ));
  if (_mm256_movemask_ps(_mm256_castsi256_ps(full)) == 0xff) {
    if constexpr (Rgb) {
      store_rgb8(px, src.opaque);
    } else {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(px), src.opaque);
    }
    return;
  }
  const __m256i old = Rgb ? load_rgb8(px) : _mm256_loadu_si256(reinterpret_cast<const __m256i*>(px));
  if constexpr (!Rgb) {
    const __m256i opaque_backdrop =
        _mm256_cmpeq_epi32(_mm256_srli_epi32(old, 24), _mm256_set1_epi32(0xff));
    if (_mm256_movemask_epi8(opaque_backdrop) != -1) {
      const OpaqueSource src4{{_mm256_castps256_ps128(src.s[0]), _mm256_castps256_ps128(src.s[1]),
                               _mm256_castps256_ps128(src.s[2])},
                              _mm256_castsi256_si128(src.opaque)};
      const __m128 lo = _mm256_castps256_ps128(c), hi = _mm256_extractf128_ps(c, 1);
      // The four-lane rule is SSE code: with the upper halves left set it
      // runs several times slower.
      _mm256_zeroupper();
      opaque_pixels4(px, lo, src4);
      opaque_pixels4(px + 16, hi, src4);
      return;
    }
  }
  __m256i out = _mm256_blendv_epi8(old, src.opaque, full);
  const __m256i part = _mm256_andnot_si256(full, live);
  if (!_mm256_testz_si256(part, part)) out = _mm256_blendv_epi8(out, over_opaque8(c, old, src), part);
  if constexpr (Rgb) {
    store_rgb8(px, out);
  } else {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(px), out);
  }
}

template <bool Rgb>
[[gnu::target(QUORVEL_TARGET_AVX2)]] void paint_opaque_row8(std::uint8_t* row, const float* cov, std::uint32_t limit,
                                                            std::uint32_t x0, std::uint32_t x1, Colour colour) {
  constexpr std::size_t n = Rgb ? 3 : 4;
  if (limit < 8) {
    opaque_row_narrow<std::conditional_t<Rgb, RgbPixels, RgbaPixels>, true>(row, cov, limit, x0, x1, colour);
    return;
  }
  const std::uint32_t opaque = paint_source(colour).opaque;
  const Source8 src{{_mm256_set1_ps(float(colour[0])), _mm256_set1_ps(float(colour[1])),
                     _mm256_set1_ps(float(colour[2]))},
                    _mm256_set1_epi32(static_cast<int>(opaque))};
  // Thirty-two columns of full coverage are the colour stored whole: for
  // RGB as three 32-byte stores of the colour's pattern, made when first
  // needed. opaque_step8 stores the same bytes there.
  __m256i run[4] = {};
  bool have_run = false;
  const __m256 one = _mm256_set1_ps(1.0f);
  std::uint32_t x = x0;
  while (x + 8 <= x1) {
    if (x + 32 <= x1) {
      const __m256 full = _mm256_and_ps(
          _mm256_and_ps(_mm256_cmp_ps(_mm256_loadu_ps(cov + x), one, _CMP_GE_OQ),
                        _mm256_cmp_ps(_mm256_loadu_ps(cov + x + 8), one, _CMP_GE_OQ)),
          _mm256_and_ps(_mm256_cmp_ps(_mm256_loadu_ps(cov + x + 16), one, _CMP_GE_OQ),
                        _mm256_cmp_ps(_mm256_loadu_ps(cov + x + 24), one, _CMP_GE_OQ)));
      if (_mm256_movemask_ps(full) == 0xff) {
        if (!have_run) {
          if constexpr (Rgb) {
            alignas(32) std::uint8_t pattern[96];
            for (int i = 0; i < 96; i += 3) std::memcpy(pattern + i, &opaque, 3);
            for (int k = 0; k < 3; ++k) run[k] = _mm256_load_si256(reinterpret_cast<const __m256i*>(pattern + 32 * k));
          } else {
            for (int k = 0; k < 4; ++k) run[k] = src.opaque;
          }
          have_run = true;
        }
        std::uint8_t* p = row + n * x;
        for (std::size_t k = 0; k < n; ++k) _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + 32 * k), run[k]);
        x += 32;
        continue;
      }
    }
    opaque_step8<Rgb>(row + n * x, _mm256_loadu_ps(cov + x), src);
    x += 8;
  }
  if (x < x1) {
    const std::uint32_t w = std::min(x, limit - 8);
    opaque_step8<Rgb>(row + n * w, window_coverage(cov, w, x, x1), src);
  }
}
#endif

}  // namespace

RowLanes widest_row_lanes() {
  [[maybe_unused]] const core::Isa isa = core::chosen_isa();
#if defined(QUORVEL_ROW_AVX2)
  if (isa >= core::Isa::Avx2) return RowLanes::Eight;
#endif
#if defined(__SSE2__)
  if (isa >= core::Isa::Sse2) return RowLanes::Four;
#endif
  return RowLanes::One;
}

namespace {

struct OpaqueRows {
  OpaqueRowFn rgb, rgba;
};

OpaqueRows opaque_rows(RowLanes lanes) {
  switch (std::min(lanes, widest_row_lanes())) {
#if defined(QUORVEL_ROW_AVX2)
    case RowLanes::Eight:
      return {paint_opaque_row8<true>, paint_opaque_row8<false>};
#endif
    case RowLanes::One:
      return {opaque_row_narrow<RgbPixels, false>, opaque_row_narrow<RgbaPixels, false>};
    default:
      return {opaque_row_narrow<RgbPixels, true>, opaque_row_narrow<RgbaPixels, true>};
  }
}

OpaqueRows widest_opaque_rows() { return opaque_rows(widest_row_lanes()); }

}  // namespace

void paint_opaque_row(RowLanes lanes, std::uint8_t* row, bool rgb, const float* coverage, std::uint32_t limit,
                      std::uint32_t x0, std::uint32_t x1, Colour colour) {
  x1 = std::min(x1, limit);
  if (x1 <= x0) return;
  const OpaqueRows rows = opaque_rows(lanes);
  (rgb ? rows.rgb : rows.rgba)(row, coverage, limit, x0, x1, colour);
}

RowPainter::RowPainter(Pixmap& canvas, const Mask* mask, Colour colour, float alpha, BlendMode blend)
    : canvas_(canvas), mask_(mask), colour_(colour), alpha_(alpha), blend_(blend) {
  if (!canvas.empty() && !mask && blend == BlendMode::Normal && alpha >= 1.0f) {
    const OpaqueRows rows = widest_opaque_rows();
    opaque_ = canvas.rgb ? rows.rgb : rows.rgba;
  }
}

namespace {

// The per-pixel rule over columns [x0, x1) one pixel at a time: each
// column's effective alpha (coverage × alpha × mask factor), then
// put(pixel, a) where it is above 0; RGB pixels go through the RGBA rule.
template <class Put>
void each_pixel(std::uint8_t* row, bool rgb, const float* cov, std::uint32_t x0, std::uint32_t x1,
                const std::uint8_t* mrow, std::uint32_t mask_x, float al, Put&& put) {
  for (std::uint32_t x = x0; x < x1; ++x) {
    float a = clamp01(cov[x]) * al;
    if (mrow) {
      const std::uint8_t m = mrow[x - mask_x];
      if (m == 0) continue;
      a *= UNIT[m];
    }
    if (a <= 0.0f) continue;
    if (rgb) {
      on_rgb_pixel(row + 3 * std::size_t{x}, [&](std::uint8_t* px) { put(px, a); });
    } else {
      put(row + 4 * std::size_t{x}, a);
    }
  }
}

// Normal with mask bytes or alpha below 1, one pixel at a time: the
// per-pixel rule as written.
void translucent_row_one(std::uint8_t* row, bool rgb, const float* cov, std::uint32_t x0, std::uint32_t x1,
                         const std::uint8_t* mrow, std::uint32_t mask_x, Colour colour, float al) {
  const PaintSource src = paint_source(colour);
  each_pixel(row, rgb, cov, x0, x1, mrow, mask_x, al,
             [&](std::uint8_t* px, float a) { composite_normal(px, src.s, src.opaque, a); });
}

// Effective alphas of `n` columns: clamp01(coverage) × alpha, times UNIT of
// the mask byte when there are mask bytes. Lane by lane the same two
// single-precision products in the same order; UNIT[m] is m / 255 rounded
// once, as the vector division gives it. Coverage NaN or not above 0 gives
// 0, as clamp01 does (the comparison is false for NaN).
#if defined(__SSE2__)
void effective_alphas4(const float* cov, const std::uint8_t* m, std::uint32_t n, float al, float* out) {
  const __m128 one = _mm_set1_ps(1.0f), zero = _mm_setzero_ps(), va = _mm_set1_ps(al), top = _mm_set1_ps(255.0f);
  std::uint32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m128 c = _mm_loadu_ps(cov + i);
    __m128 a = _mm_mul_ps(_mm_and_ps(_mm_min_ps(c, one), _mm_cmpgt_ps(c, zero)), va);
    if (m) {
      std::int32_t b;
      std::memcpy(&b, m + i, 4);
      const __m128i z = _mm_setzero_si128();
      const __m128i w = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(b), z), z);
      a = _mm_mul_ps(a, _mm_div_ps(_mm_cvtepi32_ps(w), top));
    }
    _mm_storeu_ps(out + i, a);
  }
  for (; i < n; ++i) out[i] = m ? clamp01(cov[i]) * al * UNIT[m[i]] : clamp01(cov[i]) * al;
}
#endif

#if defined(QUORVEL_ROW_AVX2)
[[gnu::target(QUORVEL_TARGET_AVX2)]] void effective_alphas8(const float* cov, const std::uint8_t* m, std::uint32_t n, float al,
                                                            float* out) {
  const __m256 one = _mm256_set1_ps(1.0f), zero = _mm256_setzero_ps(), va = _mm256_set1_ps(al),
               top = _mm256_set1_ps(255.0f);
  std::uint32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256 c = _mm256_loadu_ps(cov + i);
    __m256 a = _mm256_mul_ps(_mm256_and_ps(_mm256_min_ps(c, one), _mm256_cmp_ps(c, zero, _CMP_GT_OQ)), va);
    if (m) {
      const __m256i w = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(m + i)));
      a = _mm256_mul_ps(a, _mm256_div_ps(_mm256_cvtepi32_ps(w), top));
    }
    _mm256_storeu_ps(out + i, a);
  }
  for (; i < n; ++i) out[i] = m ? clamp01(cov[i]) * al * UNIT[m[i]] : clamp01(cov[i]) * al;
}
#endif

#if defined(__SSE2__)
// The first column of [x, x1) whose mask byte is 255 (full) or is not
// (!full), else x1; mrow holds the bytes of columns from mask_x on.
std::uint32_t mask_run_end(const std::uint8_t* mrow, std::uint32_t mask_x, std::uint32_t x, std::uint32_t x1,
                           bool full) {
  const std::uint8_t* m = mrow + (x - mask_x);
  const std::uint32_t n = x1 - x;
  const __m128i ones = _mm_set1_epi8(static_cast<char>(0xff));
  std::uint32_t i = 0;
  for (; i + 16 <= n; i += 16) {
    auto bits = static_cast<std::uint32_t>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(m + i)), ones)));
    if (!full) bits = ~bits & 0xffff;
    if (bits != 0) return x + i + static_cast<std::uint32_t>(std::countr_zero(bits));
  }
  for (; i < n; ++i) {
    if ((m[i] == 255) == full) return x + i;
  }
  return x1;
}
#endif

// Normal with mask bytes or alpha below 1, several pixels at a time: the
// per-pixel rule with effective alpha a is the opaque rule with coverage
// a, so each stretch of the row has its alphas worked out first and then
// goes through the opaque painter of the same width.
void translucent_row(RowLanes lanes, std::uint8_t* row, bool rgb, const float* cov,
                     [[maybe_unused]] std::uint32_t limit, std::uint32_t x0, std::uint32_t x1,
                     const std::uint8_t* mrow, std::uint32_t mask_x, Colour colour, float al) {
  lanes = std::min(lanes, widest_row_lanes());
  if (lanes == RowLanes::One) {
    translucent_row_one(row, rgb, cov, x0, x1, mrow, mask_x, colour, al);
    return;
  }
#if defined(__SSE2__)
  constexpr std::uint32_t kStretch = 256;
  const OpaqueRows paint = opaque_rows(lanes);
  const OpaqueRowFn fn = rgb ? paint.rgb : paint.rgba;
  const std::size_t n = rgb ? 3 : 4;
  auto stretches = [&](std::uint32_t from, std::uint32_t to) {
    // Eight zero alphas past a stretch: the eight-pixel painter's last step
    // may read them, and leaves their pixels as they are.
    alignas(32) float a[kStretch + 8];
    for (std::uint32_t start = from; start < to; start += kStretch) {
      const std::uint32_t len = std::min(kStretch, to - start);
      const std::uint8_t* m = mrow ? mrow + (start - mask_x) : nullptr;
#if defined(QUORVEL_ROW_AVX2)
      if (lanes == RowLanes::Eight) {
        effective_alphas8(cov + start, m, len, al, a);
      } else
#endif
      {
        effective_alphas4(cov + start, m, len, al, a);
      }
      std::fill_n(a + len, 8, 0.0f);
      fn(row + n * start, a, std::min(limit - start, len + 8), 0, len, colour);
    }
  };
  if (!mrow || al < 1.0f) {
    stretches(x0, x1);
    return;
  }
  // At alpha 1 under a mask byte of 255 the effective alpha is the clamped
  // coverage times 1, twice, which the opaque rule takes as the coverage
  // itself: the inside of a clip, in runs long enough to pay for finding
  // them, goes to that rule straight.
  constexpr std::uint32_t kRun = 32;
  for (std::uint32_t x = x0; x < x1;) {
    std::uint32_t run = x1, run_end = x1;
    for (std::uint32_t p = x; p < x1;) {
      const std::uint32_t s = mask_run_end(mrow, mask_x, p, x1, true);
      if (s >= x1) break;
      const std::uint32_t e = mask_run_end(mrow, mask_x, s, x1, false);
      if (e - s >= kRun) {
        run = s;
        run_end = e;
        break;
      }
      p = e;
    }
    stretches(x, run);
    if (run_end > run) fn(row, cov, limit, run, run_end, colour);
    x = run_end;
  }
#endif
}

}  // namespace

void paint_translucent_row(RowLanes lanes, std::uint8_t* row, bool rgb, const float* coverage, std::uint32_t limit,
                           std::uint32_t x0, std::uint32_t x1, const std::uint8_t* mask_row, std::uint32_t mask_x,
                           Colour colour, float alpha) {
  x1 = std::min(x1, limit);
  if (x1 <= x0 || !(alpha > 0.0f)) return;
  translucent_row(lanes, row, rgb, coverage, limit, x0, x1, mask_row, mask_x, colour, std::min(alpha, 1.0f));
}

void paint_row(Pixmap& canvas, std::uint32_t y, std::span<const float> coverage, std::uint32_t x0,
               std::uint32_t x1, const Mask* mask, Colour colour, float alpha, BlendMode blend) {
  if (canvas.empty() || !canvas.holds_row(y)) return;
  x1 = std::min({x1, canvas.width, static_cast<std::uint32_t>(
                                       std::min<std::size_t>(coverage.size(), UINT32_MAX))});
  const std::uint8_t* mrow = nullptr;
  if (mask) {
    if (y < mask->y || y - mask->y >= mask->height) return;
    x0 = std::max(x0, mask->x);
    x1 = static_cast<std::uint32_t>(std::min<std::uint64_t>(x1, std::uint64_t{mask->x} + mask->width));
    if (!mask->full) mrow = mask->data.data() + std::size_t{y - mask->y} * mask->width;
  }
  if (x1 <= x0) return;
  if (!(alpha > 0.0f)) return;

  const float* cov = coverage.data();
  const bool rgb = canvas.rgb != nullptr;
  std::uint8_t* row = rgb ? canvas.rgb_row(y) : canvas.pixel(0, y);
  if (blend == BlendMode::Normal && !mrow && alpha >= 1.0f) {
    // x1 is within the limit already.
    const OpaqueRows rows = widest_opaque_rows();
    const auto limit = static_cast<std::uint32_t>(std::min<std::size_t>(canvas.width, coverage.size()));
    (rgb ? rows.rgb : rows.rgba)(row, cov, limit, x0, x1, colour);
    return;
  }

  const float al = std::min(alpha, 1.0f);
  if (blend == BlendMode::Normal) {
    const auto limit = static_cast<std::uint32_t>(std::min<std::size_t>(canvas.width, coverage.size()));
    translucent_row(widest_row_lanes(), row, rgb, cov, limit, x0, x1, mrow, mask ? mask->x : 0, colour, al);
    return;
  }
  const PaintSource src = paint_source(colour);
  each_pixel(row, rgb, cov, x0, x1, mrow, mask ? mask->x : 0, al,
             [&](std::uint8_t* px, float a) { composite_pixel(px, colour, src.s, src.opaque, a, blend); });
}

}  // namespace quorvel::render::raster
