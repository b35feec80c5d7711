// PDF geometry in 32-bit floats, user space, y up.
#pragma once

#include <optional>
#include <string>

#include "core/format.h"

namespace quorvel::core {

struct Point {
  float x = 0.0f;
  float y = 0.0f;
  bool operator==(const Point&) const = default;
};

// (x, y) -> (a·x + c·y + e, b·x + d·y + f)
struct Matrix {
  float a = 1.0f, b = 0.0f, c = 0.0f, d = 1.0f, e = 0.0f, f = 0.0f;

  static constexpr Matrix identity() { return {}; }
  // self × m: applies self first, then m. Each product is rounded to 32 bits
  // on its own and the sums run in the written order, so results are exact.
  Matrix concat(const Matrix& m) const;
  Point apply(Point p) const;
  bool operator==(const Matrix&) const = default;
};

struct Rect {
  float x0 = 0.0f, y0 = 0.0f, x1 = 0.0f, y1 = 0.0f;
  bool operator==(const Rect&) const = default;
};

void write_debug(DebugWriter& w, const Matrix& m);
void write_debug(DebugWriter& w, const Rect& r);
void write_debug(DebugWriter& w, const std::optional<Rect>& r);

}  // namespace quorvel::core
