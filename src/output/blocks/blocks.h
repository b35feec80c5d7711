// Headings, lists and body paragraphs from a column of assembled lines in
// reading order.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "output/lines/assemble.h"
#include "output/model/ir.h"
#include "output/model/sizes.h"

namespace quorvel::output {

// The heading level of a line: by its dominant size among the heading
// sizes, or one below them for a short all-bold body-size line; captions
// ("Figure 3", "Table 2") are never headings.
std::optional<uint8_t> heading_level(const Assembled& line, const SizeStats& stats, uint64_t max_chars);

void push_blocks(std::vector<Assembled> lines, const SizeStats& stats, const LayoutOptions& options,
                 std::vector<Block>& out);

// Splits the lines into body paragraphs where the baseline step exceeds
// paragraph_gap pitches; the buffer is left empty.
void push_paragraphs(std::vector<Line>& buffer, const LayoutOptions& options, std::vector<Block>& out);

}  // namespace quorvel::output
