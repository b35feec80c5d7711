// Appearances generated for annotations that carry none: lines, links,
// squares and circles, ink, polylines and polygons, and the text markups,
// written from the annotation's own entries as a page-space form XObject.
#pragma once

#include <optional>
#include <vector>

#include "core/object.h"
#include "core/source.h"

namespace quorvel::render::annot {

// None for a subtype that is not generated, for unusable geometry, and when
// a number to be written is not finite.
std::optional<core::Stream> synthesized(core::ObjectSource& source, const core::Dict& annot);

// /InkList as stroke lists; none when any element is not a list of numbers.
std::optional<std::vector<std::vector<float>>> ink_list(core::ObjectSource& source, const core::Dict& annot);

}  // namespace quorvel::render::annot
