// One segment of an upright group becomes blocks: from its structure under
// structure-tree order, else as ruled tables where grids claim its lines,
// with the lines around them (or all of them) handed to the lane builder.
#pragma once

#include <span>
#include <vector>

#include "output/model/ir.h"
#include "output/model/sizes.h"
#include "output/segments/gutters.h"
#include "output/tables/grids.h"
#include "text/reading_order.h"

namespace quorvel::output {

void push_segment_blocks(Segment segment, std::span<const RuledGrid> all_grids, std::span<const RuledGrid> stacked_grids,
                         const SizeStats& stats, text::ReadingOrder order, const LayoutOptions& options, float tolerance,
                         std::vector<Block>& blocks);

}  // namespace quorvel::output
