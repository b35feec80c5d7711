// What drawing decides for one image before it samples it, for the decoders
// that reduce an image while decoding it: where it lands, and whether and how
// far it is pre-reduced.
#pragma once

#include <cstdint>
#include <optional>

#include "render/image/image.h"

namespace quorvel::render::image_detail {

enum class Sampling { Nearest, Bilinear, Box };

struct Geometry {
  float e, f;
  float iu_x, iu_y;  // u = iu_x (x − e) + iu_y (y − f)
  float iv_y, iv_x;  // v = iv_y (y − f) + iv_x (x − e)
  std::uint32_t x0, x1, y0, y1;
};

// How an image of w × h pixels is sampled: pre-reduced by (fx, fy) when
// either is above 1, then by `sampling` with half-widths (hx, hy).
struct Choice {
  std::uint32_t fx = 1, fy = 1;
  Sampling sampling = Sampling::Nearest;
  float hx = 0.0f, hy = 0.0f;
};

Choice choose(std::uint32_t w, std::uint32_t h, const Geometry& g, float rx, float ry, bool interpolate);

// Where an image of w × h pixels lands: the canvas box and the inverse
// transform, the constant alpha and the scale ratios; none when nothing
// is painted.
struct Setup {
  Geometry g;
  float k;
  float rx, ry;
};
std::optional<Setup> setup_for(const Pixmap& canvas, std::uint32_t w, std::uint32_t h, const ImagePaint& paint_args);

// How an image of w × h pixels is drawn when the drawing pre-reduces it; none when it is
// drawn some other way, or when unmatting needs it whole.
struct Reduction {
  Setup setup;
  Choice choice;
};
std::optional<Reduction> reduction_for(const Pixmap& canvas, std::uint32_t w, std::uint32_t h,
                                       const ImagePaint& paint_args, bool interpolate);

// The pre-reduced image painted as sample_and_paint paints it.
void paint_reduced(Pixmap& canvas, const Rgba& small, const Reduction& r, const ImagePaint& paint_args);

}  // namespace quorvel::render::image_detail
