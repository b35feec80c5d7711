// Running headers and footers: the first and last line of each page,
// normalised (digits masked, lower-cased, white space collapsed), found on
// enough pages at one height, or plain page numbers, move into paragraphs
// of their own with the page-header or page-footer role.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "output/model/ir.h"

namespace quorvel::output {

enum class Edge : uint8_t { First, Last };

// The line's normalised text and baseline, or none.
std::optional<std::pair<std::string, float>> edge_line(const std::vector<Block>& blocks, Edge edge);
std::vector<bool> header_footer_pages(const std::vector<std::optional<std::pair<std::string, float>>>& edges,
                                      uint64_t min_pages);
void split_edge(std::vector<Block>& blocks, Edge edge, Role role);
// "page ##", "## of ##", "- ## -".
bool page_number_key(std::string_view key);

}  // namespace quorvel::output
