// Running a LaneKernel (ps_calc.h) on a block of lanes, and the operators
// on one number that the single machine and the kernels share.
#pragma once

#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/numeric.h"
#include "render/function/ps_calc.h"
#include "render/function/simd.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace quorvel::render::calc {

// The machine's operators on one number each, shared by the single machine
// and the kernels so that both compute the very same values.
namespace scalar {
inline int32_t trunc32(float x) { return core::saturating_cast<int32_t>(x); }
inline float from32(int32_t v) { return static_cast<float>(v); }
inline float sin_deg(float d) { return std::sin(d * 0.017453292f); }
inline float cos_deg(float d) { return std::cos(d * 0.017453292f); }
inline float atan_deg(float num, float den) {
  float r = std::atan2(num, den) * 57.29578f;
  if (r < 0.0f) r += 360.0f;
  return r;
}
inline float round_half_up(float x) { return std::floor(x + 0.5f); }
// Truncated operands, b nonzero.
inline int32_t idiv(int32_t a, int32_t b) {
  // INT32_MIN / -1 overflows: the quotient keeps its bit pattern.
  return b == -1 ? static_cast<int32_t>(0u - static_cast<uint32_t>(a)) : a / b;
}
inline int32_t mod(int32_t a, int32_t b) { return b == -1 ? 0 : a % b; }
inline int32_t bitshift(int32_t a, int32_t s) {
  const auto u = static_cast<uint32_t>(a);
  uint32_t r = 0;
  if (s >= 0 && s <= 31) {
    r = u << s;
  } else if (s >= -31 && s <= -1) {
    r = u >> -s;
  }
  return static_cast<int32_t>(r);
}
}  // namespace scalar

using Slots = std::array<simd::Floats, LaneKernel::kMaxSlots>;

// The constants in their slots, once before the first run.
inline void load_constants(const LaneKernel& k, Slots& r) {
  for (size_t i = 0; i < k.constants.size(); ++i) r[k.inputs + i].fill(k.constants[i]);
}

// Lanes o to o + W - 1 of the steps, the inputs already in their slots.
// Returns the lanes that failed (all ones there).
template <size_t W>
[[gnu::always_inline]] inline typename simd::V<W>::I run_lanes_w(const LaneKernel& k, Slots& r, size_t o) {
  using F = typename simd::V<W>::F;
  using I = typename simd::V<W>::I;
  I fail = I{};
  for (const LaneKernel::Step& s : k.steps) {
    const F a = simd::load<F>(r[s.a], o), b = simd::load<F>(r[s.b], o);
    F x;
    // Operators with no vector form go one lane at a time.
    auto each = [&](auto f) {
      for (size_t i = 0; i < W; ++i) x[i] = f(a[i], b[i]);
    };
    // Integer operators on truncated operands, failing on a non-finite one.
    auto ints = [&](auto f) {
      fail |= ~(simd::finite<I>(a) & simd::finite<I>(b));
      for (size_t i = 0; i < W; ++i) x[i] = scalar::from32(f(scalar::trunc32(a[i]), scalar::trunc32(b[i])));
    };
    switch (s.op) {
      case Abs: x = simd::abs<I>(a); break;
      case Neg: x = simd::bits_as<F>(simd::bits_as<I>(a) ^ static_cast<int32_t>(0x80000000u)); break;
      case Add: x = a + b; break;
      case Sub: x = a - b; break;
      case Mul: x = a * b; break;
      case Div:
        fail |= b == 0.0f;
        x = a / b;
        break;
      case Exp: each([](float p, float q) { return std::pow(p, q); }); break;
      case Sqrt:
        fail |= ~(a >= 0.0f);
        x = simd::sqrt(simd::select<I>(a >= 0.0f, a, F{}));
        break;
      case Ln:
      case Log:
        fail |= ~(a > 0.0f);
        if (s.op == Ln) {
          each([](float p, float) { return std::log(p); });
        } else {
          each([](float p, float) { return std::log10(p); });
        }
        break;
      case Sin: each([](float p, float) { return scalar::sin_deg(p); }); break;
      case Cos: each([](float p, float) { return scalar::cos_deg(p); }); break;
      case Atan: each([](float p, float q) { return scalar::atan_deg(p, q); }); break;
      case Ceiling: each([](float p, float) { return std::ceil(p); }); break;
      case Floor: each([](float p, float) { return std::floor(p); }); break;
      case Truncate: each([](float p, float) { return std::trunc(p); }); break;
      case Round: each([](float p, float) { return scalar::round_half_up(p); }); break;
      case Cvi:
        fail |= ~simd::finite<I>(a);
        each([](float p, float) { return scalar::from32(scalar::trunc32(p)); });
        break;
      case Idiv:
      case Mod:
        fail |= ~(simd::finite<I>(a) & simd::finite<I>(b));
        for (size_t i = 0; i < W; ++i) {
          const int32_t p = scalar::trunc32(a[i]), q = scalar::trunc32(b[i]);
          fail[i] |= q == 0 ? -1 : 0;
          x[i] = q == 0 ? 0.0f : scalar::from32(s.op == Idiv ? scalar::idiv(p, q) : scalar::mod(p, q));
        }
        break;
      case And: ints([](int32_t p, int32_t q) { return p & q; }); break;
      case Or: ints([](int32_t p, int32_t q) { return p | q; }); break;
      case Xor: ints([](int32_t p, int32_t q) { return p ^ q; }); break;
      case Not: ints([](int32_t p, int32_t) { return ~p; }); break;
      case Bitshift: ints([](int32_t p, int32_t q) { return scalar::bitshift(p, q); }); break;
      default: x = a; break;  // cvr
    }
    simd::store(r[s.dst], o, x);
  }
  return fail;
}

// A calculator output pair's clamp, max then min, each ignoring a NaN operand:
// x is never NaN here, and a reversed pair gives hi.
// The bounds are floats or vectors already splat.
template <class F, class B>
[[gnu::always_inline]] inline F range_clamp(F x, B lo, B hi) {
  return simd::min_of(simd::max_of(x, F{} + lo), F{} + hi);
}

// All kLanes lanes, the inputs in their slots; bit i set where lane i failed.
uint32_t run_lanes(const LaneKernel& k, Slots& r);

}  // namespace quorvel::render::calc

#pragma GCC diagnostic pop
