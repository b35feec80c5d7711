// Numeric helpers: casts that never invoke undefined behaviour and checked
// arithmetic for sizes read from files.
#pragma once

#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <type_traits>
#include <utility>

namespace quorvel::core {

// Float to integer the way a saturating conversion does it: NaN gives 0,
// out-of-range values clamp to the target's bounds, the rest truncate.
template <std::integral To, std::floating_point From>
constexpr To saturating_cast(From v) noexcept {
  if (std::isnan(v)) return 0;
  constexpr From lo = static_cast<From>(std::numeric_limits<To>::min());
  constexpr From hi = static_cast<From>(std::numeric_limits<To>::max());
  if (v <= lo) return std::numeric_limits<To>::min();
  if (v >= hi) return std::numeric_limits<To>::max();
  return static_cast<To>(v);
}

// Double to float as IEEE rounding does it: a finite value beyond float's
// range becomes an infinity instead of undefined behaviour.
constexpr float narrow_f32(double v) noexcept {
  constexpr double hi = std::numeric_limits<float>::max();
  if (v > hi) return std::numeric_limits<float>::infinity();
  if (v < -hi) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(v);
}

// Integer to integer, clamping to the target's range.
template <std::integral To, std::integral From>
constexpr To saturating_cast(From v) noexcept {
  if (std::in_range<To>(v)) return static_cast<To>(v);
  if constexpr (std::is_signed_v<From>) {
    if (v < 0) return std::numeric_limits<To>::min();
  }
  return std::numeric_limits<To>::max();
}

// Integer conversion that fails instead of changing the value.
template <std::integral To, std::integral From>
constexpr std::optional<To> checked_cast(From v) noexcept {
  if (std::in_range<To>(v)) return static_cast<To>(v);
  return std::nullopt;
}

template <std::integral T>
constexpr std::optional<T> checked_add(T a, T b) noexcept {
  T r;
  if (__builtin_add_overflow(a, b, &r)) return std::nullopt;
  return r;
}

template <std::integral T>
constexpr std::optional<T> checked_sub(T a, T b) noexcept {
  T r;
  if (__builtin_sub_overflow(a, b, &r)) return std::nullopt;
  return r;
}

template <std::integral T>
constexpr std::optional<T> checked_mul(T a, T b) noexcept {
  T r;
  if (__builtin_mul_overflow(a, b, &r)) return std::nullopt;
  return r;
}

template <std::integral T>
constexpr T saturating_add(T a, T b) noexcept {
  T r;
  if (!__builtin_add_overflow(a, b, &r)) return r;
  if constexpr (std::is_signed_v<T>) {
    return b < 0 ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
  }
  return std::numeric_limits<T>::max();
}

template <std::integral T>
constexpr T saturating_sub(T a, T b) noexcept {
  T r;
  if (!__builtin_sub_overflow(a, b, &r)) return r;
  if constexpr (std::is_signed_v<T>) {
    return b > 0 ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
  }
  return 0;
}

template <std::integral T>
constexpr T saturating_mul(T a, T b) noexcept {
  T r;
  if (!__builtin_mul_overflow(a, b, &r)) return r;
  if constexpr (std::is_signed_v<T>) {
    return ((a < 0) != (b < 0)) ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
  }
  return std::numeric_limits<T>::max();
}

}  // namespace quorvel::core
