// Open grids: tables ruled with horizontal rules only. Rules outside every
// ruled grid are joined and stacked by matching ends; a stack whose text
// fills it in two or more lines falling into columns becomes a grid, whose
// column lines come from the text gaps; a stack that fails is split at its
// widest gap and each half tried again.
#pragma once

#include <span>
#include <vector>

#include "output/tables/grids.h"

namespace quorvel::output {

// A horizontal rule: its y, left and right ends.
struct OpenRule {
  float position, start, end;
  bool operator==(const OpenRule&) const = default;
};

std::vector<RuledGrid> open_ruled_grids(std::span<const text::Ruling> rulings, std::span<const RuledGrid> ruled,
                                        std::span<const text::TextSpan> spans);
std::vector<OpenRule> joined_rules(std::vector<OpenRule> rules);

}  // namespace quorvel::output
