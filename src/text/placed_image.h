// Where a page draws an image: its device box, native size and two flags.
#pragma once

#include <cstdint>

#include "core/geom.h"

namespace quorvel::text {

struct PlacedImage {
  core::Rect bbox;  // around the unit square under the CTM, y up, normalised
  uint64_t page = 0;
  uint32_t width = 0;   // native pixels; 0 when /Width is unusable
  uint32_t height = 0;
  bool stencil = false;  // /ImageMask true
  bool inline_image = false;  // BI ... ID ... EI rather than Do
  bool operator==(const PlacedImage&) const = default;
};

}  // namespace quorvel::text
