// The sixteen blend modes of ISO 32000-1 (11.3.5) and the two ways a
// transparency group is put back onto its backdrop.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "render/raster/pixmap.h"

namespace quorvel::render::raster {

struct Mask;

// In the standard's order; 1 to 11 are separable, 12 to 15 not.
enum class BlendMode : std::uint8_t {
  Normal,
  Multiply,
  Screen,
  Overlay,
  Darken,
  Lighten,
  ColorDodge,
  ColorBurn,
  HardLight,
  SoftLight,
  Difference,
  Exclusion,
  Hue,
  Saturation,
  Color,
  Luminosity,
};

using Rgb = std::array<std::uint8_t, 3>;

// The /BM name, compared exactly; unknown names and Compatible are Normal.
BlendMode blend_mode_from_name(std::string_view name);

// B(backdrop, source) for one pixel. Callers then mix the result with the
// source by the backdrop alpha before compositing.
Rgb blend(BlendMode mode, Rgb backdrop, Rgb source);

// The blend result mixed with the source colour by the backdrop alpha byte
// (unchanged over an opaque backdrop), as floats 0..255.
std::array<float, 3> blended_source(BlendMode mode, const std::uint8_t* backdrop_rgba, Rgb source);

// Composites an isolated group canvas (same size as `backdrop`) with its
// constant alpha, optional coverage mask and optional bounds rectangle.
void composite_group(Pixmap& backdrop, const Pixmap& group, BlendMode mode, const Mask* mask,
                     const Mask* bounds, float alpha);

// Folds a group painted on a copy of the backdrop back into it: pixels the
// group changed move toward the group pixel by alpha × mask factor.
void mix_group(Pixmap& backdrop, const Pixmap& group, const Mask* mask, const Mask* bounds,
               float alpha);

}  // namespace quorvel::render::raster
