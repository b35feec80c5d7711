// Tables without rules: a window of lines that share white lanes is cut
// into rows along the columns between the lanes, grown by neighbouring lines
// that fit the same columns, and its longest regular stretch of rows with
// several cells is the table.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "output/lines/lines.h"
#include "output/model/ir.h"
#include "output/tables/table_row.h"

namespace quorvel::output {

struct TableBand {
  std::vector<Row> rows;  // one per line group of [first, end)
  size_t first = 0;
  size_t end = 0;
  size_t start = 0;  // the window start asked for
};

// The table in the window [start, end) of the groups, or none.
std::optional<TableBand> grid(std::span<const Group> groups, size_t start, size_t end, const Gaps& gaps,
                              size_t min_gaps, float gutter);

}  // namespace quorvel::output
