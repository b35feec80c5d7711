// Column gutters: the lines of a span set projected onto the x axis; a
// strip that almost no line crosses, well inside the set, is the gutter
// between two columns. The text is cut into bands at the lines that cross
// it, each band read left column, right column, then the crossing line.
#pragma once

#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "output/lines/lines.h"

namespace quorvel::output {

// A piece of an orientation group laid out as one unit. It borrows its
// spans; without lines its consumer groups the spans itself.
struct Segment {
  std::vector<SpanRef> spans;
  std::optional<std::vector<Group>> lines;
};

// At least one segment.
std::vector<Segment> gutter_split(std::vector<SpanRef> spans, float line_overlap);
// The band segments and the gutter position, or none.
std::optional<std::pair<std::vector<Segment>, float>> split_at_gutter(std::span<const Group> lines, float left,
                                                                     float width);
void push_band(std::span<const Group> left, std::span<const Group> right, float top, float bottom,
               std::vector<Segment>& out);

}  // namespace quorvel::output
