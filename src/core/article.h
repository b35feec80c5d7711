// Article threads (ISO 32000-1 12.4.3) and the rectangle reader shared with
// annotations.
#pragma once

#include <optional>

#include "core/geom.h"
#include "core/object.h"
#include "core/source.h"

namespace quorvel::core::article {

// Four finite numbers, members and array resolved, normalised so that
// x0 <= x1 and y0 <= y1. A member beyond float's range reads as infinite.
std::optional<Rect> rectangle(ObjectSource& src, const Object* value);

}  // namespace quorvel::core::article
