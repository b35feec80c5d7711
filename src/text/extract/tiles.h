// Filled boxes that tile a region with narrow white gaps between them (cell
// backgrounds of a table drawn without strokes): the gaps read as the
// table's rules.
#pragma once

#include <vector>

#include "text/decorations/band.h"
#include "text/ruling.h"

namespace quorvel::text::extract {

// Appends the rulings of every set of bands that meet as the cells of a
// grid: each cell's edges, moved half way across the gap to its neighbour.
void push_tile_rulings(const std::vector<decorations::Band>& bands, std::vector<Ruling>& rulings);

}  // namespace quorvel::text::extract
