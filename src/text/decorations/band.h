// A filled axis-aligned box with its fill colour: what highlights are read from.
#pragma once

#include <cstdint>

#include "text/span.h"

namespace quorvel::text::decorations {

struct Band {
  float x0 = 0.0f, y0 = 0.0f, x1 = 0.0f, y1 = 0.0f;  // device space, x0 <= x1, y0 <= y1
  // Spans emitted on the page when the band was painted: spans from this
  // index on were drawn over it.
  uint64_t spans_before = 0;
  Rgb color{};
  bool operator==(const Band&) const = default;
};

}  // namespace quorvel::text::decorations
