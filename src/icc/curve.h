// ICC tone curves: "curv" tables and gammas and "para" parametric curves
// (ICC.1, 10.5 and 10.16), all normalised to four shapes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <variant>
#include <vector>

#include "core/bytes.h"
#include "icc/math.h"

namespace quorvel::icc::curve {

struct Identity {};
struct Gamma {
  float g = 1.0f;
};
struct Table {
  std::vector<uint16_t> values;  // at least 2
};
// y = (max(a x + b, 0))^g + e for x >= d, else c x + f.
struct Parametric {
  float g, a, b, c, d, e, f;
};

struct Curve {
  std::variant<Identity, Gamma, Table, Parametric> v;

  // The curve and the bytes its element occupies.
  static IccResult<std::pair<Curve, size_t>> parse(core::ByteSpan bytes);
  float eval(float x) const;
};

}  // namespace quorvel::icc::curve
