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

}  // namespace quorvel::output
