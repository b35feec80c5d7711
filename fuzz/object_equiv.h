// Object equality as a written and re-read object shows it: integral reals
// come back as integers and non-finite ones as 0.
#pragma once

#include <cmath>

#include "core/object.h"

namespace quorvel::fuzz {

inline bool same(const core::Object& a, const core::Object& b) {
  using core::Kind;
  if (a.kind() == Kind::Real) {
    double v = *a.as_real();
    if (!std::isfinite(v) || v == 0.0) return b == core::Object(0) || b == core::Object(0.0);
    if (b.kind() == Kind::Int) return static_cast<double>(*b.as_int()) == v;
    return b.kind() == Kind::Real && *b.as_real() == v;
  }
  if (a.kind() != b.kind()) return false;
  if (a.kind() == Kind::Array) {
    const auto& x = *a.as_array();
    const auto& y = *b.as_array();
    if (x.size() != y.size()) return false;
    for (size_t i = 0; i < x.size(); ++i) {
      if (!same(x[i], y[i])) return false;
    }
    return true;
  }
  if (a.kind() == Kind::Dict) {
    const auto& x = *a.as_dict();
    const auto& y = *b.as_dict();
    if (x.size() != y.size()) return false;
    for (const auto& e : x) {
      const core::Object* v = y.get(e.key.str());
      if (!v || !same(e.value, *v)) return false;
    }
    return true;
  }
  return a == b;
}

}  // namespace quorvel::fuzz
