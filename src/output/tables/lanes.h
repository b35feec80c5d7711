// Lane blocks: a stretch of lines that no ruled grid covers is searched for
// unruled tables by the white lanes that run down through its lines; the
// lines around a table are searched again, and what holds no table becomes
// headings, lists and paragraphs.
#pragma once

#include <span>
#include <vector>

#include "output/lines/lines.h"
#include "output/model/ir.h"
#include "output/model/sizes.h"
#include "output/tables/unruled.h"
#include "text/reading_order.h"

namespace quorvel::output {

void push_stretch(std::span<const Group> groups, const SizeStats& stats, text::ReadingOrder order,
                  const LayoutOptions& options, std::vector<Block>& out);
void push_lane_blocks(std::span<const Group> groups, const SizeStats& stats, const LayoutOptions& options,
                      std::vector<Block>& out);

// A two-column candidate of keys and values whose keys look like list
// markers or labels ending in ":", or whose columns are both wide, is not
// a table.
bool pair_table(const TableBand& band);

}  // namespace quorvel::output
