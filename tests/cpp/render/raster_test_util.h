// Shapes shared by the rasteriser tests.
#pragma once

#include <vector>

#include "render/raster/path.h"

namespace quorvel::render::test {

inline path::Subpath poly(std::vector<path::Point> pts) { return path::Subpath{std::move(pts), true}; }

inline path::Subpath rect(float x0, float y0, float x1, float y1) {
  return poly({{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}});
}

// Four cubic quarter arcs, flattened by the path builder.
inline std::vector<path::Subpath> circle(float cx, float cy, float r) {
  path::PathBuilder b(core::Matrix{});
  const float k = 0.5522848f * r;
  b.move_to(cx + r, cy);
  b.curve_to(cx + r, cy + k, cx + k, cy + r, cx, cy + r);
  b.curve_to(cx - k, cy + r, cx - r, cy + k, cx - r, cy);
  b.curve_to(cx - r, cy - k, cx - k, cy - r, cx, cy - r);
  b.curve_to(cx + k, cy - r, cx + r, cy - k, cx + r, cy);
  b.close();
  return std::move(b).finish();
}

}  // namespace quorvel::render::test
