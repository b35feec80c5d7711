// An axis-aligned line the page paints: a stroked straight segment, or a
// filled rectangle thin enough to read as a line. Device space, y up.
#pragma once

namespace quorvel::text {

// x0 <= x1 and y0 <= y1; a horizontal ruling has y0 == y1, a vertical one
// x0 == x1. thickness is the stroke's device line width, 0 for a filled
// rectangle.
struct Ruling {
  float x0 = 0.0f, y0 = 0.0f, x1 = 0.0f, y1 = 0.0f;
  float thickness = 0.0f;
  bool operator==(const Ruling&) const = default;
};

}  // namespace quorvel::text
