// Stroking: device-space subpaths to the closed polygons whose nonzero
// union is the stroked area. The pen lives in user space (ISO 32000-1
// 8.4.3): width, dashes and the miter test are measured there and mapped
// through the transform.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/geom.h"
#include "render/raster/path.h"

namespace quorvel::render::stroke {

using core::Matrix;
using core::Point;

enum class LineCap : std::uint8_t { Butt, Round, Square };
enum class LineJoin : std::uint8_t { Miter, Round, Bevel };

struct StrokeStyle {
  float line_width = 1.0f;
  float miter_limit = 10.0f;
  LineCap cap = LineCap::Butt;
  LineJoin join = LineJoin::Miter;
};

// One piece to stroke: the whole subpath, or one dash.
struct Run {
  std::vector<Point> points;
  Point direction;  // device direction of the segment the run starts on
};

// No offset is shorter than this in device pixels, so no stroke is thinner
// than 0.75 pixels.
inline constexpr float kMinPen = 0.375f;
// Dash boundaries crossed per subpath before the dash state freezes.
inline constexpr std::uint32_t kMaxDashBoundaries = 65536;
// And per stroke, over all its subpaths: without it a path of many subpaths
// multiplies the per-subpath cap, and one stroke grows without bound.
inline constexpr std::uint32_t kMaxStrokeDashBoundaries = 1u << 20;
// And per render, over all its strokes, when the caller keeps a budget: one
// string of dashed stroked glyphs is one operation but many strokes.
inline constexpr std::uint64_t kRenderDashBoundaries = std::uint64_t{1} << 22;

// Every returned subpath is closed and wound the same way; fill them with
// the nonzero rule.
std::vector<path::Subpath> stroke_path(std::span<const path::Subpath> subpaths,
                                       const StrokeStyle& style, Matrix transform,
                                       std::span<const float> dashes, float phase,
                                       std::uint64_t* render_dash_budget = nullptr);

}  // namespace quorvel::render::stroke
