// Ruled grids: the rulings of a page joined into rule lines, touching
// vertical and horizontal lines connected, and each connected set turned
// into the column and row lines of a table skeleton. Grids drawn directly
// on top of one another with the same columns merge.
#pragma once

#include <span>
#include <vector>

#include "output/model/ir.h"
#include "output/tables/table_row.h"
#include "text/ruling.h"
#include "text/span.h"

namespace quorvel::output {

struct GridLine {
  Range extent;          // along the line
  float position = 0.0f;  // across it: x of a vertical line, y of a horizontal one
  bool operator==(const GridLine&) const = default;
};

struct RuledGrid {
  std::vector<float> column_lines;  // ascending, at least two
  std::vector<float> row_lines;     // ascending: bottom first, top last
  std::vector<Range> row_extents;   // per row line, the ends of the rule drawn along it
  bool closed = false;              // all four outer edges ruled
  bool open = false;                // made from horizontal rules and text alone

  Box bbox() const { return {column_lines.front(), row_lines.front(), column_lines.back(), row_lines.back()}; }
  float top() const { return row_lines.back(); }
  float bottom() const { return row_lines.front(); }
  RuledGrid clone() const { return *this; }
  bool operator==(const RuledGrid&) const = default;
};

// A rule piece of one direction: position across, start and end along.
struct Piece {
  float position, start, end;
};

// How close two rules may stand and still be one line: 6, or 0.6 of the
// text size found between rules drawn closer together than that.
float rule_tolerance(std::span<const text::Ruling> rulings, std::span<const text::TextSpan> spans);
std::vector<RuledGrid> ruled_grids(std::span<const text::Ruling> rulings, float tolerance);
std::vector<GridLine> grid_lines(std::vector<Piece> pieces, float tolerance);
std::vector<GridLine> merged_cluster(std::vector<Piece> cluster);
std::vector<float> distinct_positions(std::span<const GridLine* const> lines, float tolerance);
// Whether the lines at that position rule the whole range.
bool covers(std::span<const GridLine* const> lines, float position, float from, float to);
std::vector<RuledGrid> merge_stacked_grids(std::span<const RuledGrid> grids, std::span<const text::TextSpan> spans,
                                           float tolerance);

// Top edge highest first, stable.
void sort_grid_order(std::vector<RuledGrid>& grids);

}  // namespace quorvel::output
