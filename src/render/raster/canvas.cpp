#include "render/raster/canvas.h"

#include <algorithm>
#include <cstring>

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
  for (std::uint32_t row = 0; row < r.height; ++row) {
    std::uint8_t* out = r.data.data() + static_cast<std::size_t>(row) * r.width;
    for (std::uint32_t col = 0; col < r.width; ++col) {
      out[col] = std::min(at(r.x + col, r.y + row), other.at(r.x + col, r.y + row));
    }
  }
  return r;
}

namespace {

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

// opaque_pixel on four neighbours at once. The vector lanes do the same
// single-precision operations in the same order as source_over, and the
// clamp before truncation matches round_byte, so the bytes are identical.
inline void opaque_pixels4(std::uint8_t* px, const float* cov, const float s[3],
                           std::uint32_t opaque) {
#if defined(__SSE2__)
  const __m128 c = _mm_loadu_ps(cov);
  const int full = _mm_movemask_ps(_mm_cmpge_ps(c, _mm_set1_ps(1.0f)));
  const int some = _mm_movemask_ps(_mm_cmpgt_ps(c, _mm_setzero_ps()));
  if ((some & ~full) == 0) {
    for (int k = 0; k < 4; ++k) {
      if (full >> k & 1) std::memcpy(px + 4 * k, &opaque, 4);
    }
    return;
  }
  alignas(16) float d[4], ch[3][4];
  for (int k = 0; k < 4; ++k) {
    d[k] = UNIT[px[4 * k + 3]];
    for (int j = 0; j < 3; ++j) ch[j][k] = static_cast<float>(px[4 * k + j]);
  }
  const __m128 vd = _mm_load_ps(d);
  const __m128 k1 = _mm_sub_ps(_mm_set1_ps(1.0f), c);
  const __m128 ao = _mm_add_ps(c, _mm_mul_ps(k1, vd));
  const __m128 half = _mm_set1_ps(0.5f), top = _mm_set1_ps(255.0f), zero = _mm_setzero_ps();
  auto to_bytes = [&](__m128 v) {
    v = _mm_max_ps(_mm_min_ps(_mm_add_ps(v, half), top), zero);
    alignas(16) std::int32_t out[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(out), _mm_cvttps_epi32(v));
    return std::array<std::int32_t, 4>{out[0], out[1], out[2], out[3]};
  };
  std::array<std::int32_t, 4> res[4];
  for (int j = 0; j < 3; ++j) {
    const __m128 num = _mm_add_ps(_mm_mul_ps(c, _mm_set1_ps(s[j])),
                                  _mm_mul_ps(k1, _mm_mul_ps(vd, _mm_load_ps(ch[j]))));
    res[j] = to_bytes(_mm_div_ps(num, ao));
  }
  res[3] = to_bytes(_mm_mul_ps(top, ao));
  for (int k = 0; k < 4; ++k) {
    if (full >> k & 1) {
      std::memcpy(px + 4 * k, &opaque, 4);
    } else if (some >> k & 1) {
      for (int j = 0; j < 4; ++j) px[4 * k + j] = static_cast<std::uint8_t>(res[j][k]);
    }
  }
#else
  for (int k = 0; k < 4; ++k) opaque_pixel(px + 4 * k, cov[k], s, opaque);
#endif
}

// Normal, no mask coverage, alpha ≥ 1: blocks of sixteen full-coverage
// columns become whole-pixel stores and blocks with no coverage are skipped
// (the per-pixel rule leaves them unchanged); the rest takes the rule.
void paint_opaque_row(std::uint8_t* row, const float* cov, std::uint32_t x0, std::uint32_t x1,
                      const float s[3], std::uint32_t opaque) {
  std::uint32_t x = x0;
  while (x + 16 <= x1) {
    int full = 0, none = 0;
    for (int k = 0; k < 16; ++k) {
      full += cov[x + k] >= 1.0f;
      none += !(cov[x + k] > 0.0f);
    }
    if (full == 16) {
      std::uint8_t* p = row + 4 * std::size_t{x};
      for (int k = 0; k < 16; ++k) std::memcpy(p + 4 * k, &opaque, 4);
    } else if (none != 16) {
      for (int k = 0; k < 16; k += 4) opaque_pixels4(row + 4 * std::size_t{x + k}, cov + x + k, s, opaque);
    }
    x += 16;
  }
  for (; x < x1; ++x) {
    opaque_pixel(row + 4 * std::size_t{x}, cov[x], s, opaque);
  }
}

}  // namespace

void paint_row(Pixmap& canvas, std::uint32_t y, std::span<const float> coverage, std::uint32_t x0,
               std::uint32_t x1, const Mask* mask, Colour colour, float alpha, BlendMode blend) {
  if (canvas.empty() || y >= canvas.height) return;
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

  const float s[3] = {float(colour[0]), float(colour[1]), float(colour[2])};
  std::uint32_t opaque;
  const std::uint8_t bytes[4] = {colour[0], colour[1], colour[2], 255};
  std::memcpy(&opaque, bytes, 4);
  std::uint8_t* row = canvas.pixel(0, y);
  const float* cov = coverage.data();

  if (blend == BlendMode::Normal && !mrow && alpha >= 1.0f) {
    paint_opaque_row(row, cov, x0, x1, s, opaque);
    return;
  }
  const float al = std::min(alpha, 1.0f);
  for (std::uint32_t x = x0; x < x1; ++x) {
    float a = clamp01(cov[x]) * al;
    if (mrow) {
      const std::uint8_t m = mrow[x - mask->x];
      if (m == 0) continue;
      a *= UNIT[m];
    }
    if (a <= 0.0f) continue;
    composite_pixel(row + 4 * std::size_t{x}, colour, s, opaque, a, blend);
  }
}

}  // namespace quorvel::render::raster
