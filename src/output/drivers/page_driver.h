// One page: text drawn twice removed, font sizes measured, the spans split
// by rotation and each group laid out upright, and a page title promoted.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "output/model/ir.h"
#include "output/model/sizes.h"
#include "text/reading_order.h"
#include "text/ruling.h"
#include "text/span.h"

namespace quorvel::output {

PageLayout page_layout_opts(std::span<const text::TextSpan> spans, std::span<const text::Ruling> rulings,
                            text::ReadingOrder order, const LayoutOptions& options);
// One flag per span: the same text, size and rotation drawn again at
// nearly the same place, less than half its advance away.
std::vector<bool> redrawn(std::span<const text::TextSpan> spans, float tolerance);
// The spans not drawn twice, as copies; none when nothing is dropped.
std::optional<std::vector<text::TextSpan>> without_redraws(std::span<const text::TextSpan> spans, float tolerance);
PageLayout page_layout_with_stats(std::span<const text::TextSpan> spans, std::span<const text::Ruling> rulings,
                                  const SizeStats& stats, text::ReadingOrder order, const LayoutOptions& options);

}  // namespace quorvel::output
