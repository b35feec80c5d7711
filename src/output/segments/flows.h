// Content-order flows: the drawing order of an upright group cut into runs
// that read on without a jump upward; flows drawn out of order within a
// column put back in order; the flows over each ruled grid gathered into
// one segment for it; the rest split into columns.
#pragma once

#include <span>
#include <vector>

#include "output/model/ir.h"
#include "output/segments/gutters.h"
#include "output/tables/grids.h"

namespace quorvel::output {

std::vector<Segment> segments_with_grids(std::span<const text::TextSpan> spans, std::span<const RuledGrid> grids,
                                         const LayoutOptions& options);

}  // namespace quorvel::output
