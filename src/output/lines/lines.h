// Line grouping: the spans of a region sorted into lines that share a
// baseline. The geometric grouping lets a span join any earlier line; the
// sequential one keeps the given reading order and only extends the line
// being built. Groups borrow their spans.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "output/model/unicode.h"
#include "text/span.h"

namespace quorvel::output {

using SpanRef = const text::TextSpan*;

struct Group {
  std::vector<SpanRef> spans;  // left to right by x
  float baseline = 0.0f;       // y of the span that opened the group
  float size = 0.0f;           // the largest member size
};

// Whether a span of baseline y and size h sits on the line of a group of
// baseline b and size g: baselines within half the larger size, or bands
// [c - 0.25k, c + 0.75k] overlapping by line_overlap times the smaller size.
bool fits_line(float b, float g, float y, float h, float line_overlap);

// Groups top to bottom.
std::vector<Group> line_groups(std::span<const SpanRef> spans, float line_overlap);
// Groups in the order they were opened.
std::vector<Group> sequential_groups(std::span<const SpanRef> spans, float line_overlap);
// Distinct baselines after rounding to whole units.
size_t baseline_count(std::span<const SpanRef> spans);

std::vector<SpanRef> span_refs(std::span<const text::TextSpan> spans);

}  // namespace quorvel::output
