// The box of a set of lines: (smallest x0, smallest baseline, largest x1,
// largest baseline + largest size). Builders differ only in where the size
// maximum starts (negative infinity, or 0 so the size term is never negative).
#pragma once

#include "output/model/floats.h"
#include "output/model/ir.h"

namespace quorvel::output {

struct BoxBuilder {
  float x0 = kInf, y0 = kInf, x1 = -kInf, top = -kInf, size;

  explicit BoxBuilder(float size_seed = -kInf) : size(size_seed) {}
  template <class L>
  void add(const L& l) {
    x0 = nan_min(x0, l.x0);
    y0 = nan_min(y0, l.baseline);
    x1 = nan_max(x1, l.x1);
    top = nan_max(top, l.baseline);
    size = nan_max(size, l.size);
  }
  Box box() const { return {x0, y0, x1, top + size}; }
};

template <class Lines>
Box lines_box(const Lines& lines, float size_seed = -kInf) {
  BoxBuilder b(size_seed);
  for (const auto& l : lines) b.add(l);
  return b.box();
}

// The box of a table's rows: every cell that holds a line.
inline Box rows_box(const std::vector<Row>& rows) {
  BoxBuilder b;
  for (const auto& row : rows) {
    for (const auto& c : row) {
      if (c.line) b.add(*c.line);
    }
  }
  return b.box();
}

// The smallest box holding both; a NaN edge gives way to the other box's.
inline Box box_union(const Box& a, const Box& b) {
  return {nan_min(a.x0, b.x0), nan_min(a.y0, b.y0), nan_max(a.x1, b.x1), nan_max(a.y1, b.y1)};
}

}  // namespace quorvel::output
