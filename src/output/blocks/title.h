// A title in body-size type at the top of a page without headings: a
// short, capitalised line standing alone above the text becomes a heading
// one level below the size-based ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "output/model/ir.h"

namespace quorvel::output {

void promote_page_title(std::vector<Block>& blocks, size_t heading_sizes, uint64_t max_chars, float body,
                        float min_gap);

}  // namespace quorvel::output
