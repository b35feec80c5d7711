// Blocks of 32 single-precision values (a block of pixels) computed with
// GCC vectors of the target's width: 4 lanes with SSE2, 8 with AVX2. Every
// operation is the IEEE operation of one lane with no contraction (the build
// has -ffp-contract=off), so each lane equals the scalar computation.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/cpu.h"
#include "core/simd.h"
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#else
#include <cmath>
#endif

// Vectors stay inside the always-inline helpers and the kernels built from
// them; none crosses a real call, so the argument-passing ABI note is moot.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace quorvel::render::simd {

inline constexpr size_t kLanes = 32;
using Floats = std::array<float, kLanes>;  // one value per lane

using core::simd::bits_as;
using core::simd::select;
using core::simd::splat;
using core::simd::V;

// Lanes o to o + W - 1 of a block.
template <class T, class A>
[[gnu::always_inline]] inline T load(const A& a, size_t o) {
  return core::simd::load<T>(a.data() + o);
}
template <class T, class A>
[[gnu::always_inline]] inline void store(A& a, size_t o, T v) {
  core::simd::store(a.data() + o, v);
}

// Bits 0 to n - 1 set, n up to 32.
inline constexpr uint32_t first_lanes(size_t n) { return n >= 32 ? ~uint32_t{0} : (uint32_t{1} << n) - 1; }

// Bit i set where lane i of a comparison result (all ones or all zeros in
// each lane) is true.
template <class I>
[[gnu::always_inline]] inline uint32_t bits(I m, size_t lanes) {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  // The sign bits by the SSE instruction, twice for an AVX2 vector.
  if constexpr (sizeof(I) == 16) {
    (void)lanes;
    return static_cast<uint32_t>(_mm_movemask_ps((__m128)m));
  } else if constexpr (sizeof(I) == 32) {
    (void)lanes;
    typedef int32_t I4 __attribute__((vector_size(16)));
    const I4 lo = __builtin_shufflevector(m, m, 0, 1, 2, 3), hi = __builtin_shufflevector(m, m, 4, 5, 6, 7);
    return static_cast<uint32_t>(_mm_movemask_ps((__m128)lo)) |
           static_cast<uint32_t>(_mm_movemask_ps((__m128)hi)) << 4;
  }
#endif
  uint32_t r = 0;
  for (size_t i = 0; i < lanes; ++i) r |= static_cast<uint32_t>(m[i] != 0) << i;
  return r;
}

// As a comparison result (all ones where the bit is set): lanes o to o + W - 1
// of a bit mask over the block.
template <class I>
[[gnu::always_inline]] inline I mask_of(uint32_t bits, size_t o) {
  static constexpr auto kBit = [] {
    std::array<int32_t, kLanes> t{};
    for (size_t i = 0; i < kLanes; ++i) t[i] = static_cast<int32_t>(uint32_t{1} << i);
    return t;
  }();
  I b;
  std::memcpy(&b, kBit.data() + o, sizeof b);
  return ((I{} + static_cast<int32_t>(bits)) & b) != 0;
}

template <class I, class F>
[[gnu::always_inline]] inline I finite(F x) {
  return (bits_as<I>(x) & 0x7F800000) != 0x7F800000;
}
template <class I, class F>
[[gnu::always_inline]] inline F abs(F x) {
  return bits_as<F>(bits_as<I>(x) & 0x7FFFFFFF);
}
// Functions::clamp_pair: below lo gives lo, then above hi gives hi; a NaN
// passes through.
template <class I, class F>
[[gnu::always_inline]] inline F clamp_pair(F x, float lo, float hi) {
  x = select<I>(x < lo, splat<F>(lo), x);
  return select<I>(x > hi, splat<F>(hi), x);
}
// a > b ? a : b and a < b ? a : b lane by lane, b where either is NaN: the
// forms the max and min instructions compute.
template <class F>
[[gnu::always_inline]] inline F max_of(F a, F b) {
  return a > b ? a : b;
}
template <class F>
[[gnu::always_inline]] inline F min_of(F a, F b) {
  return a < b ? a : b;
}
// icc::math::c01 of a finite value: clamped to 0..1.
template <class F>
[[gnu::always_inline]] inline F unit(F x) {
  return min_of(splat<F>(1.0f), max_of(F{}, x));
}
// icc::math::c01: finite values clamped to 0..1, anything else 0.
template <class I, class F>
[[gnu::always_inline]] inline F c01(F x) {
  return select<I>(finite<I>(x), unit(x), F{});
}
// raster::round_byte(255 c) for c in 0..1: at most 255.5 before the
// truncation, so no clamp to 255 is needed.
template <class I, class F>
[[gnu::always_inline]] inline I to_byte(F c) {
  return __builtin_convertvector(255.0f * c + 0.5f, I);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// The correctly rounded square root of each lane, with the SSE instruction
// every x86-64 has (twice for an AVX2 vector).
template <class F>
[[gnu::always_inline]] inline F sqrt(F x) {
  typedef float F4 __attribute__((vector_size(16)));
  if constexpr (sizeof(F) == 16) {
    return (F)_mm_sqrt_ps((__m128)x);
  } else {
    static_assert(sizeof(F) == 32);
    F4 lo = __builtin_shufflevector(x, x, 0, 1, 2, 3), hi = __builtin_shufflevector(x, x, 4, 5, 6, 7);
    lo = (F4)_mm_sqrt_ps((__m128)lo);
    hi = (F4)_mm_sqrt_ps((__m128)hi);
    return __builtin_shufflevector(lo, hi, 0, 1, 2, 3, 4, 5, 6, 7);
  }
}

// Whether kernels take their AVX2 form: at the chosen level.
inline bool use_avx2() { return core::chosen_isa() >= core::Isa::Avx2; }
// Defines name(params) running name##_w<8> built for AVX2 where it is used,
// name##_w<4> (SSE2) elsewhere.
#define QUORVEL_SIMD_KERNEL(ret, name, params, args)                                        \
  [[gnu::target(QUORVEL_TARGET_AVX2)]] ret name##_avx2 params { return name##_w<8> args; }  \
  ret name##_sse params { return name##_w<4> args; }                                      \
  ret name params { return ::quorvel::render::simd::use_avx2() ? name##_avx2 args : name##_sse args; }
#else
template <class F>
[[gnu::always_inline]] inline F sqrt(F x) {
  for (size_t i = 0; i < sizeof(F) / sizeof(float); ++i) x[i] = std::sqrt(x[i]);
  return x;
}
inline bool use_avx2() { return false; }
#define QUORVEL_SIMD_KERNEL(ret, name, params, args) \
  ret name params { return name##_w<4> args; }
#endif

}  // namespace quorvel::render::simd

#pragma GCC diagnostic pop
