// Shadings (ISO 32000-1, 8.7.4.5): a shading dictionary or stream loaded once
// into a ready-to-paint value. Mesh types 4 to 7 are decoded whole at load,
// their vertex colours already RGB, so painting reads no file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "core/error.h"
#include "core/geom.h"
#include "core/object.h"
#include "core/source.h"
#include "icc/math.h"
#include "render/color/color.h"
#include "render/function/function.h"
#include "render/raster/pixmap.h"
#include "render/raster/blend.h"
#include "render/raster/canvas.h"

namespace quorvel::render {

// How many pixels of a mesh triangle's row are computed at once: sixteen
// needs AVX-512, eight AVX2; a processor without them takes the widest it
// has. All paint the same pixels.
enum class Lanes : uint8_t { One, Eight, Sixteen };
Lanes widest_lanes();

struct Vertex {
  float x = 0.0f, y = 0.0f;
  float r = 0.0f, g = 0.0f, b = 0.0f;
};

struct Patch {
  // p[i][j] is the standard's p_ij; c0..c3 belong to p00, p03, p33, p30.
  std::array<std::array<std::array<float, 2>, 4>, 4> p{};
  std::array<icc::math::Vec3, 4> c{};
};

struct Shading {
  // Bounds the memory and painting work of one mesh.
  static constexpr size_t kMaxVertices = 65536;
  static constexpr size_t kMaxPatches = 65536;

  struct Axial {
    float x0, y0, x1, y1;
  };
  struct Radial {
    float x0, y0, r0, x1, y1, r1;
  };
  using GradientShape = std::variant<Axial, Radial>;
  struct Gradient {
    bool extend_start = false, extend_end = false;
    GradientShape shape;
    float t0 = 0.0f, t1 = 1.0f;
    Functions functions;
  };
  struct FunctionBased {
    float domain[4] = {0.0f, 1.0f, 0.0f, 1.0f};  // xmin xmax ymin ymax
    float matrix[6] = {1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f};
    Functions functions;
  };
  struct Triangles {
    std::vector<std::array<Vertex, 3>> triangles;
  };
  struct Patches {
    std::vector<Patch> patches;
  };
  using Kind = std::variant<Gradient, FunctionBased, Triangles, Patches>;

  std::optional<icc::math::Vec3> background;
  ColorSpace color_space;
  Kind kind;
  std::optional<std::array<float, 4>> bbox;

  static core::Result<Shading> load_with(core::ObjectSource& source, const core::Object& object,
                                         IccCache* cache = nullptr);

  // Paints over the canvas, or the nonzero coverage of mask; the bbox is the
  // caller's business. transform maps shading space to device pixels.
  void paint(Pixmap& canvas, const raster::Mask* mask, const core::Matrix& transform, raster::BlendMode blend,
             float alpha, Lanes lanes = widest_lanes()) const;
  // Fills the mask's coverage with /Background, when there is one.
  void paint_background(Pixmap& canvas, const raster::Mask& mask, raster::BlendMode blend, float alpha) const;
};

// One Gouraud triangle in device space. Pixel centres on an edge belong to
// one triangle only (top-left rule), so a mesh paints shared edges once.
void fill_triangle(Pixmap& canvas, const raster::Mask* mask, bool normal, raster::BlendMode blend,
                   const std::array<Vertex, 3>& triangle, float alpha, Lanes lanes = widest_lanes());
// Composites one RGB colour at (x, y) with alpha in 0..1.
void shade_pixel(Pixmap& canvas, uint32_t x, uint32_t y, raster::Rgb colour, bool normal, raster::BlendMode blend,
                 float alpha);

}  // namespace quorvel::render
