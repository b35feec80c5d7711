// Lane vectors for kernels written once and compiled at each width the dispatch in cpu.h
// chooses between: GCC vectors of W lanes, read and written at any alignment. Each operation
// on them is the operation of one lane (the build has -ffp-contract=off), so every width
// gives the bits of the scalar form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// Vectors stay inside always-inline helpers and the kernels built from them; none crosses a
// real call, so the argument-passing ABI note is moot.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace quorvel::core::simd {

// W lanes of T as one vector.
template <class T, std::size_t W>
struct Lanes {
  typedef T type __attribute__((vector_size(sizeof(T) * W)));
};
template <class T, std::size_t W>
using Vec = typename Lanes<T, W>::type;

// The float, 32-bit integer and double vectors of W lanes.
template <std::size_t W>
struct V {
  typedef float F __attribute__((vector_size(4 * W)));
  typedef std::int32_t I __attribute__((vector_size(4 * W)));
  typedef double D __attribute__((vector_size(8 * W)));
};

// The lanes p[0] up to the vector's width.
template <class T, class E>
[[gnu::always_inline]] inline T load(const E* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <class E, class T>
[[gnu::always_inline]] inline void store(E* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

template <class To, class From>
[[gnu::always_inline]] inline To bits_as(From v) {
  static_assert(sizeof(To) == sizeof(From));
  To r;
  std::memcpy(&r, &v, sizeof r);
  return r;
}

// Lane i of a where m is set, of b elsewhere, done bitwise: a vector ?: on GCC vectors may be
// lowered lane by lane.
template <class I, class T>
[[gnu::always_inline]] inline T select(I m, T a, T b) {
  return bits_as<T>((m & bits_as<I>(a)) | (~m & bits_as<I>(b)));
}

template <class F>
[[gnu::always_inline]] inline F splat(float x) {
  return F{} + x;
}

}  // namespace quorvel::core::simd

#pragma GCC diagnostic pop
