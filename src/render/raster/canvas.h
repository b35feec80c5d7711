// Coverage masks, the byte-to-factor table and the row compositor through
// which every flat-colour fill reaches the canvas.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "render/raster/path.h"
#include "render/raster/pixmap.h"
#include "render/raster/blend.h"

namespace quorvel::render::raster {

struct RasterScratch;

// Entry i is i / 255 in single precision; the one way an 8-bit alpha or
// coverage value becomes a factor.
inline constexpr std::array<float, 256> UNIT = [] {
  std::array<float, 256> t{};
  for (int i = 0; i < 256; ++i) t[i] = static_cast<float>(i) / 255.0f;
  return t;
}();

// 8-bit coverage over a rectangle of a canvas; 0 outside it. Immutable once
// built; shared as std::shared_ptr<const Mask>.
struct Mask {
  std::vector<std::uint8_t> data;
  std::uint32_t canvas_width = 0;
  std::uint32_t canvas_height = 0;
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool full = false;  // every byte is 255: the rectangle alone clips

  bool empty() const { return width == 0 || height == 0; }
  // Coverage byte at canvas pixel (px, py), 0 outside the rectangle.
  std::uint8_t at(std::uint32_t px, std::uint32_t py) const;

  static Mask from_path(std::uint32_t width, std::uint32_t height, RasterScratch& scratch,
                        std::span<const path::Subpath> subpaths, bool even_odd);
  Mask intersected(const Mask& other) const;
};

// Mask::from_path with every row rasterised, none copied from the row
// above: exposed so that the two can be checked against each other.
Mask mask_every_row(std::uint32_t width, std::uint32_t height, RasterScratch& scratch,
                    std::span<const path::Subpath> subpaths, bool even_odd);

// R, G, B, A, 8 bits each.
using Colour = std::array<std::uint8_t, 4>;

// Composites `colour` over columns [x0, x1) of row y, each weighted by its
// clamped coverage (indexed by absolute column), the mask and `alpha`.
// Straight-alpha source-over in single precision; the colour's A is ignored.
void paint_row(Pixmap& canvas, std::uint32_t y, std::span<const float> coverage, std::uint32_t x0,
               std::uint32_t x1, const Mask* mask, Colour colour, float alpha, BlendMode blend);

// The instructions paint_row composites Normal rows with: one pixel at a
// time, four (SSE2) or eight (AVX2). Every choice gives the same bytes.
enum class RowLanes : std::uint8_t { One, Four, Eight };

// The widest the build and the processor allow; paint_row uses it.
RowLanes widest_row_lanes();

// paint_row's case of Normal, no mask coverage and alpha >= 1 on one row of
// `row` (RGB, 3 bytes a pixel, every pixel opaque; or RGBA), columns
// [x0, x1) within [0, limit), where limit <= the row's pixels and the size
// of `coverage`. Lanes above the processor's are narrowed. Exposed so that
// each choice can be checked against the others.
void paint_opaque_row(RowLanes lanes, std::uint8_t* row, bool rgb, const float* coverage,
                      std::uint32_t limit, std::uint32_t x0, std::uint32_t x1, Colour colour);

// paint_row's case of Normal with mask bytes or alpha below 1 on one row,
// as paint_opaque_row; `mask_row` (or null) holds the mask bytes of
// columns from `mask_x` on and covers [x0, x1). One lane is the per-pixel
// rule as written, the others work out the effective alphas first.
void paint_translucent_row(RowLanes lanes, std::uint8_t* row, bool rgb, const float* coverage, std::uint32_t limit,
                           std::uint32_t x0, std::uint32_t x1, const std::uint8_t* mask_row, std::uint32_t mask_x,
                           Colour colour, float alpha);

// paint_row over the rows of one fill: what stays the same from row to row
// (canvas form, mask, colour, alpha, mode) is looked at once. Each call
// paints exactly what paint_row paints with the same arguments.
class RowPainter {
 public:
  RowPainter(Pixmap& canvas, const Mask* mask, Colour colour, float alpha, BlendMode blend);

  void operator()(std::uint32_t y, std::span<const float> coverage, std::uint32_t x0, std::uint32_t x1) {
    if (!opaque_) {
      paint_row(canvas_, y, coverage, x0, x1, mask_, colour_, alpha_, blend_);
      return;
    }
    if (!canvas_.holds_row(y)) return;
    const auto limit = static_cast<std::uint32_t>(std::min<std::size_t>(canvas_.width, coverage.size()));
    x1 = std::min(x1, limit);
    if (x1 <= x0) return;
    std::uint8_t* row = canvas_.rgb ? canvas_.rgb_row(y) : canvas_.pixel(0, y);
    opaque_(row, coverage.data(), limit, x0, x1, colour_);
  }

  // One row of the opaque rule: the row, its coverage, the columns it may
  // touch [0, limit) and paints [x0, x1), the colour.
  using OpaqueRow = void (*)(std::uint8_t*, const float*, std::uint32_t, std::uint32_t, std::uint32_t, Colour);

 private:
  Pixmap& canvas_;
  const Mask* mask_;
  Colour colour_;
  float alpha_;
  BlendMode blend_;
  // Set for Normal without a mask at alpha >= 1 on a canvas with pixels.
  OpaqueRow opaque_ = nullptr;
};

// Coverage or alpha in 0..1; NaN counts as 0.
inline float clamp01(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }

// A 0..255 float value rounded half up to a byte: min(255, trunc(v + 0.5)).
inline std::uint8_t round_byte(float v) {
  const float r = v + 0.5f;
  return r >= 255.0f ? 255 : (r > 0.0f ? static_cast<std::uint8_t>(r) : 0);
}

// Straight-alpha source-over of (s, a) onto one RGBA pixel; 0 < a.
inline void source_over(std::uint8_t* px, const float s[3], float a) {
  const float d = UNIT[px[3]];
  const float ao = a + (1.0f - a) * d;
  const float k = 1.0f - a;
  for (int c = 0; c < 3; ++c) px[c] = round_byte((a * s[c] + k * (d * px[c])) / ao);
  px[3] = round_byte(255.0f * ao);
}

// source_over onto an opaque pixel, whose alpha stays 255: there d is 1
// and so is ao (a + fl(1 − a) rounds to 1 for a in [0, 1]), so the same
// bytes come without the product and the division. Only px's colour is
// written, so it serves RGB pixels too.
inline void source_over_opaque(std::uint8_t* px, const float s[3], float a) {
  const float k = 1.0f - a;
  for (int c = 0; c < 3; ++c) px[c] = round_byte(a * s[c] + k * px[c]);
}

}  // namespace quorvel::render::raster
