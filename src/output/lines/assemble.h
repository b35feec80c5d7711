// Line assembly: the spans of one line group become the line's style runs.
// Combining marks drawn as separate text objects move onto their base
// characters, word spaces the page left as gaps are inserted, spans of one
// style merge into one run, and lines with right-to-left letters are put
// into reading order.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "output/lines/lines.h"
#include "output/model/ir.h"

namespace quorvel::output {

struct Assembled {
  std::vector<Inline> inlines;
  float baseline = 0.0f;
  float x0 = 0.0f;
  float x1 = 0.0f;
  float size = 0.0f;
  float dominant_size = 0.0f;  // the size most of the line's text is set in

  Line line() const& { return {inlines, baseline, x0, x1, size}; }
  Line line() && { return {std::move(inlines), baseline, x0, x1, size}; }
};

// Not empty, and every character a mark.
bool marks_only(std::string_view text);

// One line ordered left to right; baseline and size are the group's.
Assembled assemble_line(std::span<const SpanRef> spans, float baseline, float size);
Assembled assembled(const Group& g);
std::vector<Assembled> assembled(const std::vector<Group>& groups);

// The lines of a reading-ordered run of spans (a tagged element).
std::vector<Line> tagged_lines(std::span<const SpanRef> spans, float line_overlap);

}  // namespace quorvel::output
