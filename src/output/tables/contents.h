// Questions the table builders ask of finished rows: whether they are a
// table of contents (entries ending in ordered page numbers), and whether a
// later row repeats the head row, where a second table begins.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "output/model/ir.h"

namespace quorvel::output {

bool contents_list(std::span<const Row> rows);
// (found, the index of the row examined last).
std::pair<bool, size_t> repeated_head(std::span<const Row> rows);
// One entry per column the row covers: a filled cell's words joined by
// single spaces, none for other cells and for the columns a span covers.
std::vector<std::optional<std::string>> column_texts(const Row& row);
// A cell's inline texts concatenated; empty without a line.
std::string cell_text(const Cell& c);
// Per row, the text of its first cell with non-blank text; rows without
// one give nothing.
std::vector<std::string> first_cell_texts(std::span<const Row> rows);
// A cell with a line holding a non-white character.
bool filled(const Cell& c);

}  // namespace quorvel::output
