// One orientation group of a page, turned upright: grids found, the spans
// cut into segments in the reading order, each segment made into blocks,
// then runs of look-alike headings and the headings of a contents page
// demoted, and pagination artifacts made page-header and page-footer
// paragraphs.
#pragma once

#include <span>
#include <vector>

#include "output/model/ir.h"
#include "output/model/sizes.h"
#include "output/segments/gutters.h"
#include "text/reading_order.h"
#include "text/ruling.h"
#include "text/span.h"

namespace quorvel::output {

std::vector<Block> upright_page_layout(std::span<const text::TextSpan> spans, std::span<const text::Ruling> rulings,
                                       const SizeStats& stats, text::ReadingOrder order, const LayoutOptions& options);
std::vector<Segment> segments(std::span<const text::TextSpan> spans, text::ReadingOrder order,
                              const LayoutOptions& options);

}  // namespace quorvel::output
