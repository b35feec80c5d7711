// Float conventions every layout stage shares: the half-point size key,
// minimum and maximum that pass over NaN, and stable sorts under the IEEE 754
// total order (so NaN keys sort deterministically instead of breaking the
// strict weak ordering std::sort needs).
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "core/numeric.h"

namespace quorvel::output {

inline constexpr float kInf = std::numeric_limits<float>::infinity();

// A font size in half points: trunc(s + s + 0.5), saturating; NaN gives 0.
inline int32_t half_point_key(float s) { return core::saturating_cast<int32_t>(s + s + 0.5f); }

// Minimum and maximum of two values; a NaN operand loses to the other.
inline float nan_min(float a, float b) { return std::fmin(a, b); }
inline float nan_max(float a, float b) { return std::fmax(a, b); }

// The float's place in the IEEE 754 total order as a signed integer:
// -NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN.
inline int32_t total_key(float v) {
  auto bits = std::bit_cast<int32_t>(v);
  return bits ^ static_cast<int32_t>(static_cast<uint32_t>(bits >> 31) >> 1);
}
inline bool total_less(float a, float b) { return total_key(a) < total_key(b); }

// Stable ascending sort of floats under the total order.
inline void sort_total(std::vector<float>& v) { std::stable_sort(v.begin(), v.end(), total_less); }

// Stable sort of items by a float key, ascending or descending, total order.
template <class T, class Key>
void sort_by_key(std::vector<T>& items, Key key) {
  std::stable_sort(items.begin(), items.end(),
                   [&](const T& a, const T& b) { return total_key(key(a)) < total_key(key(b)); });
}
template <class T, class Key>
void sort_by_key_desc(std::vector<T>& items, Key key) {
  std::stable_sort(items.begin(), items.end(),
                   [&](const T& a, const T& b) { return total_key(key(a)) > total_key(key(b)); });
}

// The element at index count / 2 after an ascending total-order sort
// (the upper median); the fallback when there are no values.
inline float upper_median(std::vector<float> v, float none = 0.0f) {
  if (v.empty()) return none;
  sort_total(v);
  return v[v.size() / 2];
}

}  // namespace quorvel::output
