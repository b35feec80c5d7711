// What every table builder shares: column lists, a line cut into cells
// along them (or refused when its text does not sit in the columns the way
// cells do), and the white lanes that run down through a set of lines.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "output/lines/lines.h"
#include "output/model/ir.h"

namespace quorvel::output {

struct Range {
  float start = 0.0f, end = 0.0f;
  bool operator==(const Range&) const = default;
};
using Columns = std::vector<Range>;  // (left, right), left to right, not overlapping
using Ink = std::vector<Range>;      // sorted, no two touching
using Gaps = std::vector<Range>;     // (left, right) between ink ranges

// The span's box without the white space at either end of its text, the
// advance shared evenly among its characters.
Range inked_extent(const text::TextSpan& s);

std::optional<Row> table_row(const Group& g, const Columns& columns);
// The number of cells holding text in table_row's row, without building it.
std::optional<size_t> table_row_cells(const Group& g, const Columns& columns);
// One column more than there are gaps, from the spans' leftmost to rightmost.
Columns cell_columns(std::span<const SpanRef> spans, const Gaps& gaps);
void add_ink(Ink& ink, float a, float b);
// The gaps at least min_width wide.
Gaps ink_gaps(const Ink& ink, float min_width);
// The gaps of at least min_width that run through all the lines.
Gaps lanes_of(std::span<const Group> groups, float min_width);
// The least width a lane needs among these lines: 0.7 of the median size, at most 6.
float gutter_min(std::span<const Group> groups);
// A header line cut leniently: each run of its words (no gap wider than a
// word space inside) takes the columns its ink overlaps, so a header
// centred over several columns spans them even where it starts or ends in
// a lane. None when a run lies outside the columns, two runs share a
// column, or no run spans two columns or more.
std::optional<Row> spanning_row(const Group& g, const Columns& columns);
// A cell spanning columns over a row below that fills two or more of them
// heads those sub-columns; a centred head is narrower than they are, so it
// widens by one empty column on each side at a time while the row below
// fills both.
void widen_spanning_heads(std::vector<Row>& rows);
// Only the first cell holds text.
bool label_row(const Row& row);
float row_y(const Row& row);
size_t populated_columns(std::span<const Row> rows, size_t columns);

// A span's horizontal extent, min(x, end_x) to max(x, end_x), NaN ignored.
Range span_extent(const text::TextSpan& s);

}  // namespace quorvel::output
