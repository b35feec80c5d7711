// Ruled tables: which line groups a ruled or open grid holds, cut into rows
// against the grid's columns (widened, split at white lanes, or for an open
// grid rebuilt from the text), or nothing when the lines do not read as a
// table.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "output/lines/lines.h"
#include "output/tables/grids.h"
#include "output/tables/table_row.h"

namespace quorvel::output {

struct GridClaim {
  Columns columns;
  std::vector<Row> rows;  // top to bottom, at least two
  size_t start = 0;       // first claimed line group
  size_t end = 0;         // after the last one
  Box bbox;
};

struct ClaimedGrid {
  GridClaim claim;
  const RuledGrid* grid;
};

std::optional<GridClaim> grid_claim(std::span<const Group> groups, const RuledGrid& grid,
                                    std::span<const RuledGrid> all_grids, std::span<const RuledGrid> stacked_grids);
// Every grid's claim in grid order, those overlapping an earlier claim
// dropped, sorted by first line.
std::vector<ClaimedGrid> grid_claims(std::span<const Group> groups, std::span<const RuledGrid> all_grids,
                                     std::span<const RuledGrid> stacked_grids);
// Several physical rows as one row of the given number of columns.
Row logical_row(std::vector<Row> rows, size_t columns);

}  // namespace quorvel::output
