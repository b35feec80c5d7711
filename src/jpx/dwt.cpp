#include "jpx/dwt.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>
#include <type_traits>

#include "core/cpu.h"
#include "core/simd.h"

namespace quorvel::jpx::dwt {

namespace {

namespace simd = core::simd;

uint64_t ceil_div(uint64_t a, uint64_t s) { return (a + s - 1) / s; }

// The lifting steps over `g` lanes side by side: x[k * g + j] is sample k of lane j, and p0 the
// parity of the absolute position of k = 0. Each step reads only the other parity, so the
// order of its updates does not matter.
template <class T>
void lift53_lanes(T* x, size_t len, size_t g, unsigned p0) {
  const size_t even = (p0 & 1u) ? 1 : 2, odd = (p0 & 1u) ? 2 : 1;
  for (size_t k = even; k + 1 < len; k += 2) {
    T* c = x + k * g;
    const T *a = c - g, *b = c + g;
    for (size_t j = 0; j < g; ++j) c[j] -= (a[j] + b[j] + 2) >> 2;
  }
  for (size_t k = odd; k + 1 < len; k += 2) {
    T* c = x + k * g;
    const T *a = c - g, *b = c + g;
    for (size_t j = 0; j < g; ++j) c[j] += (a[j] + b[j]) >> 1;
  }
}

constexpr float kK = 1.2301741f, kInvK = 0.8128931f;
constexpr float kDelta = 0.44350687f, kGamma = 0.8829111f, kBeta = -0.05298012f, kAlpha = -1.5861343f;

void lift97_lanes(float* x, size_t len, size_t g, unsigned p0) {
  for (size_t k = 0; k < len; ++k) {
    const float f = ((p0 + k) & 1u) ? kInvK : kK;
    float* c = x + k * g;
    for (size_t j = 0; j < g; ++j) c[j] *= f;
  }
  const size_t even = (p0 & 1u) ? 1 : 2, odd = (p0 & 1u) ? 2 : 1;
  auto step = [&](size_t first, float coef) {
    for (size_t k = first; k + 1 < len; k += 2) {
      float* c = x + k * g;
      const float *a = c - g, *b = c + g;
      for (size_t j = 0; j < g; ++j) c[j] -= coef * (a[j] + b[j]);
    }
  };
  step(even, kDelta);
  step(odd, kGamma);
  step(even, kBeta);
  step(odd, kAlpha);
}

// Source index of extended sample k of an n-sample lane extended by e (T.800 F-4).
size_t reflect(size_t k, size_t e, size_t n) {
  const int64_t period = 2 * (static_cast<int64_t>(n) - 1);
  const int64_t i = static_cast<int64_t>(k) - static_cast<int64_t>(e);
  const int64_t m = ((i % period) + period) % period;
  return static_cast<size_t>(std::min(m, period - m));
}

template <class Lane>
void lift_lanes(Lane* x, size_t len, size_t g, unsigned p0) {
  if constexpr (std::is_floating_point_v<Lane>) lift97_lanes(x, len, g, p0);
  else lift53_lanes(x, len, g, p0);
}

// One-dimensional synthesis of `g` lanes at once; `at(m, j)` is sample m of lane j in the canvas.
template <class Cell, class Lane, class At>
void synthesize(size_t n, size_t g, uint64_t i0, std::vector<Lane>& buf, At at) {
  constexpr size_t e = std::is_floating_point_v<Lane> ? 4 : 2;
  if (n == 1) {
    if (i0 & 1u) {
      for (size_t j = 0; j < g; ++j) {
        Cell& c = at(0, j);
        if constexpr (std::is_floating_point_v<Cell>) c *= 0.5f;
        else c = c >> 1;  // floor division
      }
    }
    return;
  }
  const size_t len = n + 2 * e;
  buf.resize(len * g);
  for (size_t k = 0; k < len; ++k) {
    const size_t m = k >= e && k < e + n ? k - e : reflect(k, e, n);
    Lane* row = buf.data() + k * g;
    for (size_t j = 0; j < g; ++j) row[j] = at(m, j);
  }
  lift_lanes(buf.data(), len, g, static_cast<unsigned>((i0 + e) & 1u));
  for (size_t m = 0; m < n; ++m) {
    const Lane* row = buf.data() + (m + e) * g;
    for (size_t j = 0; j < g; ++j) {
      if constexpr (std::is_same_v<Cell, int32_t>)
        at(m, j) = static_cast<Cell>(
            std::clamp<Lane>(row[j], std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
      else
        at(m, j) = row[j];
    }
  }
}

// Row kernels, each element-wise across a whole row: the scalar IEEE operations of the lane
// filters above, W lanes to a GCC vector (no contraction: -ffp-contract=off, so bit-identical).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
template <size_t W>
[[gnu::always_inline]] inline void lift_row_body(float* c, const float* a, const float* b, size_t n, float coef) {
  using F = typename simd::V<W>::F;
  F vc, va, vb;
  size_t j = 0;
  for (; j + W <= n; j += W) {
    vc = simd::load<F>(c + j);
    va = simd::load<F>(a + j);
    vb = simd::load<F>(b + j);
    vc -= coef * (va + vb);
    simd::store(c + j, vc);
  }
  for (; j < n; ++j) c[j] -= coef * (a[j] + b[j]);
}
// The four 9-7 steps that fall due together down the columns as row r arrives (scaled by f):
// the first on row r - 1 between r - 2 and r, each next one row further up, reading the row the
// step before has just changed. Element by element the same operations in the same order as
// four lift_row passes, so the same bits; each row is loaded and stored once.
template <size_t W>
[[gnu::always_inline]] inline void lift4_rows_body(float* const (&rows)[6], size_t n, float f) {
  using F = typename simd::V<W>::F;
  float *r0 = rows[0], *r1 = rows[1], *r2 = rows[2], *r3 = rows[3], *r4 = rows[4];
  const float* r5 = rows[5];
  F v0, v1, v2, v3, v4, v5;
  size_t j = 0;
  for (; j + W <= n; j += W) {
    v0 = simd::load<F>(r0 + j);
    v1 = simd::load<F>(r1 + j);
    v2 = simd::load<F>(r2 + j);
    v3 = simd::load<F>(r3 + j);
    v4 = simd::load<F>(r4 + j);
    v5 = simd::load<F>(r5 + j);
    v0 *= f;
    v1 -= kDelta * (v2 + v0);
    v2 -= kGamma * (v3 + v1);
    v3 -= kBeta * (v4 + v2);
    v4 -= kAlpha * (v5 + v3);
    simd::store(r0 + j, v0);
    simd::store(r1 + j, v1);
    simd::store(r2 + j, v2);
    simd::store(r3 + j, v3);
    simd::store(r4 + j, v4);
  }
  for (; j < n; ++j) {
    r0[j] *= f;
    r1[j] -= kDelta * (r2[j] + r0[j]);
    r2[j] -= kGamma * (r3[j] + r1[j]);
    r3[j] -= kBeta * (r4[j] + r2[j]);
    r4[j] -= kAlpha * (r5[j] + r3[j]);
  }
}
// c[j] = s[j] * f; s may be c.
template <size_t W>
[[gnu::always_inline]] inline void scale_row_body(const float* s, float* c, size_t n, float f) {
  using F = typename simd::V<W>::F;
  F vc;
  size_t j = 0;
  for (; j + W <= n; j += W) {
    vc = simd::load<F>(s + j);
    vc *= f;
    simd::store(c + j, vc);
  }
  for (; j < n; ++j) c[j] = s[j] * f;
}

// A contiguous row apart into its even samples and its odd ones; float samples are scaled, the
// evens by fa and the odds by fb.
template <class T, size_t W, size_t... I>
[[gnu::always_inline]] inline void split_row_body(const T* src, size_t n, T* a, T* b, T fa, T fb,
                                                  std::index_sequence<I...>) {
  using V = simd::Vec<T, W>;
  constexpr bool kScale = std::is_floating_point_v<T>;
  V v0, v1, ev, od;
  size_t j = 0;
  for (; 2 * (j + W) <= n; j += W) {
    v0 = simd::load<V>(src + 2 * j);
    v1 = simd::load<V>(src + 2 * j + W);
    ev = __builtin_shufflevector(v0, v1, (2 * I)...);
    od = __builtin_shufflevector(v0, v1, (2 * I + 1)...);
    if constexpr (kScale) {
      ev *= fa;
      od *= fb;
    }
    simd::store(a + j, ev);
    simd::store(b + j, od);
  }
  for (; 2 * j < n; ++j) {
    a[j] = kScale ? src[2 * j] * fa : src[2 * j];
    if (2 * j + 1 < n) b[j] = kScale ? src[2 * j + 1] * fb : src[2 * j + 1];
  }
}
// The even samples of a contiguous row of n: dst[j] = src[2j], times f when Scale.
template <class T, size_t W, bool Scale, size_t... I>
[[gnu::always_inline]] inline void evens_row_body(const T* src, size_t n, T* dst, T f, std::index_sequence<I...>) {
  using V = simd::Vec<T, W>;
  V v0, v1, ev;
  size_t j = 0;
  for (; 2 * (j + W) <= n; j += W) {
    v0 = simd::load<V>(src + 2 * j);
    v1 = simd::load<V>(src + 2 * j + W);
    ev = __builtin_shufflevector(v0, v1, (2 * I)...);
    if constexpr (Scale) ev *= f;
    simd::store(dst + j, ev);
  }
  for (; 2 * j < n; ++j) dst[j] = Scale ? src[2 * j] * f : src[2 * j];
}
// The inverse of the split, unscaled: dst[2j] = a[j], dst[2j + 1] = b[j].
template <class T, size_t W, size_t... I>
[[gnu::always_inline]] inline void merge_row_body(const T* a, const T* b, size_t n, T* dst,
                                                  std::index_sequence<I...>) {
  using V = simd::Vec<T, W>;
  V va, vb, lo, hi;
  size_t j = 0;
  for (; 2 * (j + W) <= n; j += W) {
    va = simd::load<V>(a + j);
    vb = simd::load<V>(b + j);
    lo = __builtin_shufflevector(va, vb, (I / 2 + (I % 2) * W)...);
    hi = __builtin_shufflevector(va, vb, ((I + W) / 2 + (I % 2) * W)...);
    simd::store(dst + 2 * j, lo);
    simd::store(dst + 2 * j + W, hi);
  }
  for (; 2 * j < n; ++j) {
    dst[2 * j] = a[j];
    if (2 * j + 1 < n) dst[2 * j + 1] = b[j];
  }
}
// The 5-3 lifting steps over whole rows of 32-bit lanes, which the caller has shown cannot
// overflow: the first (T.800 F-5) takes floor((a + b + 2) / 4) off c, the second (F-6) adds
// floor((a + b) / 2). Signed >> is the floor division here, as on the 64-bit lanes.
template <size_t W>
[[gnu::always_inline]] inline void lift53_row_body(int32_t* c, const int32_t* a, const int32_t* b, size_t n,
                                                   bool first) {
  using V = typename simd::V<W>::I;
  V vc, va, vb;
  size_t j = 0;
  if (first) {
    for (; j + W <= n; j += W) {
      vc = simd::load<V>(c + j);
      va = simd::load<V>(a + j);
      vb = simd::load<V>(b + j);
      vc -= (va + vb + 2) >> 2;
      simd::store(c + j, vc);
    }
    for (; j < n; ++j) c[j] -= (a[j] + b[j] + 2) >> 2;
  } else {
    for (; j + W <= n; j += W) {
      vc = simd::load<V>(c + j);
      va = simd::load<V>(a + j);
      vb = simd::load<V>(b + j);
      vc += (va + vb) >> 1;
      simd::store(c + j, vc);
    }
    for (; j < n; ++j) c[j] += (a[j] + b[j]) >> 1;
  }
}

// The row kernels of one width, each a whole-row pass: W lanes to a vector.
template <size_t W>
struct RowsOf {
  template <class T>
  static void split(const T* src, size_t n, T* a, T* b, T fa, T fb) {
    split_row_body<T, W>(src, n, a, b, fa, fb, std::make_index_sequence<W>{});
  }
  template <class T>
  static void evens(const T* src, size_t n, T* dst) {
    evens_row_body<T, W, false>(src, n, dst, T{1}, std::make_index_sequence<W>{});
  }
  template <class T>
  static void merge(const T* a, const T* b, size_t n, T* dst) {
    merge_row_body<T, W>(a, b, n, dst, std::make_index_sequence<W>{});
  }
  static void scaled_evens(const float* src, size_t n, float* dst, float f) {
    evens_row_body<float, W, true>(src, n, dst, f, std::make_index_sequence<W>{});
  }
  static void lift(float* c, const float* a, const float* b, size_t n, float coef) {
    lift_row_body<W>(c, a, b, n, coef);
  }
  static void scale(const float* s, float* c, size_t n, float f) { scale_row_body<W>(s, c, n, f); }
  static void lift4(float* const (&rows)[6], size_t n, float f) { lift4_rows_body<W>(rows, n, f); }
  static void lift53(int32_t* c, const int32_t* a, const int32_t* b, size_t n, bool first) {
    lift53_row_body<W>(c, a, b, n, first);
  }
};

// The sample types the row kernels serve.
template <class T>
struct SampleRows {
  void (*split)(const T*, size_t, T*, T*, T, T);
  void (*evens)(const T*, size_t, T*);
  void (*merge)(const T*, const T*, size_t, T*);
};
struct RowKernels {
  SampleRows<float> f;
  SampleRows<int32_t> i;
  void (*scaled_evens)(const float*, size_t, float*, float);
  void (*lift)(float*, const float*, const float*, size_t, float);
  void (*scale)(const float*, float*, size_t, float);
  void (*lift4)(float* const (&)[6], size_t, float);
  void (*lift53)(int32_t*, const int32_t*, const int32_t*, size_t, bool);
};

template <class R>
constexpr RowKernels row_kernels_of() {
  return {{R::template split<float>, R::template evens<float>, R::template merge<float>},
          {R::template split<int32_t>, R::template evens<int32_t>, R::template merge<int32_t>},
          R::scaled_evens,
          R::lift,
          R::scale,
          R::lift4,
          R::lift53};
}

// Four lanes for the baseline, whatever the processor (GCC lowers the vectors it cannot hold).
constexpr RowKernels kBaseRows = row_kernels_of<RowsOf<4>>();

#if defined(__x86_64__) && defined(__GNUC__)
// The same bodies at eight lanes, built for AVX2.
struct RowsAvx2 {
  template <class T>
  [[gnu::target(QUORVEL_TARGET_AVX2)]] static void split(const T* src, size_t n, T* a, T* b, T fa, T fb) {
    split_row_body<T, 8>(src, n, a, b, fa, fb, std::make_index_sequence<8>{});
  }
  template <class T>
  [[gnu::target(QUORVEL_TARGET_AVX2)]] static void evens(const T* src, size_t n, T* dst) {
    evens_row_body<T, 8, false>(src, n, dst, T{1}, std::make_index_sequence<8>{});
  }
  template <class T>
  [[gnu::target(QUORVEL_TARGET_AVX2)]] static void merge(const T* a, const T* b, size_t n, T* dst) {
    merge_row_body<T, 8>(a, b, n, dst, std::make_index_sequence<8>{});
  }
  [[gnu::target(QUORVEL_TARGET_AVX2)]] static void scaled_evens(const float* src, size_t n, float* dst, float f) {
    evens_row_body<float, 8, true>(src, n, dst, f, std::make_index_sequence<8>{});
  }
  [[gnu::target(QUORVEL_TARGET_AVX2)]] static void lift(float* c, const float* a, const float* b, size_t n,
                                                        float coef) {
    lift_row_body<8>(c, a, b, n, coef);
  }
  [[gnu::target(QUORVEL_TARGET_AVX2)]] static void scale(const float* s, float* c, size_t n, float f) {
    scale_row_body<8>(s, c, n, f);
  }
  [[gnu::target(QUORVEL_TARGET_AVX2)]] static void lift4(float* const (&rows)[6], size_t n, float f) {
    lift4_rows_body<8>(rows, n, f);
  }
  [[gnu::target(QUORVEL_TARGET_AVX2)]] static void lift53(int32_t* c, const int32_t* a, const int32_t* b, size_t n,
                                                          bool first) {
    lift53_row_body<8>(c, a, b, n, first);
  }
};
constexpr RowKernels kAvx2Rows = row_kernels_of<RowsAvx2>();
#endif

const RowKernels& row_kernels() {
#if defined(__x86_64__) && defined(__GNUC__)
  if (core::chosen_isa() >= core::Isa::Avx2) return kAvx2Rows;
#endif
  return kBaseRows;
}

template <class T>
const SampleRows<T>& sample_rows(const RowKernels& k) {
  if constexpr (std::is_same_v<T, float>) return k.f;
  else return k.i;
}

void scaled_evens_row(const float* src, size_t n, float* dst, float f) { row_kernels().scaled_evens(src, n, dst, f); }
void lift_row(float* c, const float* a, const float* b, size_t n, float coef) { row_kernels().lift(c, a, b, n, coef); }
void scale_row(const float* s, float* c, size_t n, float f) { row_kernels().scale(s, c, n, f); }
void lift4_rows(float* const (&rows)[6], size_t n, float f) { row_kernels().lift4(rows, n, f); }
void lift53_row(int32_t* c, const int32_t* a, const int32_t* b, size_t n, bool first) {
  row_kernels().lift53(c, a, b, n, first);
}
template <class T>
void split_row(const T* src, size_t n, T* a, T* b, T fa = 1, T fb = 1) {
  sample_rows<T>(row_kernels()).split(src, n, a, b, fa, fb);
}
template <class T>
void evens_row(const T* src, size_t n, T* dst) {
  sample_rows<T>(row_kernels()).evens(src, n, dst);
}
template <class T>
void merge_row(const T* a, const T* b, size_t n, T* dst) {
  sample_rows<T>(row_kernels()).merge(a, b, n, dst);
}
#pragma GCC diagnostic pop

// Lifting step `i` (1-based, in the order of the lane filters) on row c between rows a and b.
void lift_row_step(size_t i, float* c, const float* a, const float* b, size_t n) {
  static constexpr float kCoef[4] = {kDelta, kGamma, kBeta, kAlpha};
  lift_row(c, a, b, n, kCoef[i - 1]);
}
void lift_row_step(size_t i, int32_t* c, const int32_t* a, const int32_t* b, size_t n) { lift53_row(c, a, b, n, i == 1); }
void lift_row_step(size_t i, int64_t* c, const int64_t* a, const int64_t* b, size_t n) {
  if (i == 1)
    for (size_t j = 0; j < n; ++j) c[j] -= (a[j] + b[j] + 2) >> 2;
  else
    for (size_t j = 0; j < n; ++j) c[j] += (a[j] + b[j]) >> 1;
}

template <class Cell, class Lane>
Lane clamp_cell(Lane v) {
  if constexpr (std::is_same_v<Cell, int32_t>)
    return std::clamp<Lane>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
  else
    return v;
}

// The working rows of a level, reused across levels.
template <class Lane>
struct RowScratch {
  std::vector<Lane> ring;    // the last eight rows of the extended column, by row index mod 8
  std::vector<Lane> ext;     // the extension rows, copied before any row is written back
  std::vector<Lane> a, b;    // one extended row apart: a[i] is extended sample 2i, b[i] sample 2i + 1
};

// One-dimensional synthesis of one row of n samples from `src`, the first at absolute position
// i0, into the contiguous `out`, as the lane filter computes it. When `low` is given, the samples
// at even absolute positions are read from it instead (the coarser levels' results). The
// extended row is kept apart by the parity of its index, so each lifting step, which changes one
// parity from the other, is one element-wise pass over contiguous samples. Integer results are
// clamped to the canvas's range, as writing them to the canvas would.
template <class Cell, class Lane>
void synthesize_row(const Cell* src, const Cell* low, size_t n, uint64_t i0, Lane* out, RowScratch<Lane>& sc) {
  constexpr bool kFloat = std::is_floating_point_v<Lane>;
  constexpr size_t e = kFloat ? 4 : 2, steps = kFloat ? 4 : 2, h = e / 2;
  static_assert(e % 2 == 0, "interior sample m sits in the half of m's parity");
  if (n == 1) {
    const Cell v = low && !(i0 & 1u) ? low[0] : src[0];
    if constexpr (kFloat) out[0] = (i0 & 1u) ? v * 0.5f : v;
    else out[0] = (i0 & 1u) ? Lane{v >> 1} : Lane{v};  // floor division
    return;
  }
  const size_t len = n + 2 * e;
  const unsigned p0 = static_cast<unsigned>((i0 + e) & 1u);
  sc.a.resize((len + 1) / 2);
  sc.b.resize(len / 2);
  Lane *a = sc.a.data(), *b = sc.b.data();
  // Extended sample k is interior sample k - e; e is even, so sample m lands at a or b[h + m / 2],
  // and the samples at even absolute positions are all in a when i0 is even, else all in b.
  Lane* even = (i0 & 1u) ? b + h : a + h;
  const size_t evens = (i0 & 1u) ? n / 2 : (n + 1) / 2;
  if constexpr (kFloat) {
    if (low) {
      // The samples at odd absolute positions, with their scale, are all that `src` gives: at
      // odd m when i0 is even, in b, else at even m, in a.
      if (i0 & 1u) scaled_evens_row(src, n, a + h, kInvK);
      else scaled_evens_row(src + 1, n - 1, b + h, kInvK);
      scale_row(low, even, evens, kK);  // with the scale of the even positions
    } else {
      split_row(src, n, a + h, b + h, p0 ? kInvK : kK, p0 ? kK : kInvK);
    }
  } else if constexpr (std::is_same_v<Lane, Cell>) {
    split_row(src, n, a + h, b + h);
    if (low) std::copy(low, low + evens, even);
  } else {
    for (size_t m = 0; m < n; m += 2) a[h + m / 2] = src[m];
    for (size_t m = 1; m < n; m += 2) b[h + m / 2] = src[m];
    if (low) std::copy(low, low + evens, even);
  }
  // The symmetric extension keeps parity (it mirrors about samples and its period is even), so
  // each extension sample copies an interior sample of its own half, already scaled.
  auto half = [&](size_t k) -> Lane& { return (k & 1u) ? b[k / 2] : a[k / 2]; };
  for (size_t k = 0; k < e; ++k) {
    half(k) = half(e + reflect(k, e, n));
    half(e + n + k) = half(e + reflect(e + n + k, e, n));
  }
  // The first and last extended samples are never lifted: a[1..] and b[0..] up to len - 2.
  for (size_t i = 1; i <= steps; ++i) {
    const bool even_abs = i % 2 == 1;
    if (even_abs == (p0 == 0)) lift_row_step(i, a + 1, b, b + 1, (len - 2) / 2);
    else lift_row_step(i, b, a, a + 1, (len - 1) / 2);
  }
  if constexpr (std::is_same_v<Lane, Cell>) {
    merge_row(a + h, b + h, n, out);
  } else {
    for (size_t m = 0; m < n; ++m) out[m] = clamp_cell<Cell>(half(e + m));
  }
}

// One level of the decomposition as a contiguous canvas: its rectangle in the level's own grid
// and its samples, row-major. The canvas itself is level 0; level t + 1 holds the samples of
// level t at even positions in both directions, which are all that the coarser levels touch.
template <class Cell>
struct Level {
  geometry::Rect rect;
  Cell* cells = nullptr;
};

// Two-dimensional synthesis of one level over all its columns at once, row by row, its even
// rows' even samples read from `low` (the coarser levels' results) when there is one. The lane
// filter runs step after step over the whole extended column; here row r arrives (synthesised
// along the row, and scaled), then step i runs on row r - i, so every row sees exactly the
// operands it would there (a step reads only rows of the other parity, last changed by the step
// before), and row r - steps is final. Rows are read and written once.
// With a sink, the final rows go to it instead of the canvas, and each canvas row is zeroed once
// it has been read for the last time.
template <class Cell, class Lane>
void synthesize_level(const Level<Cell>& level, const Level<Cell>* low, RowScratch<Lane>& sc,
                      RowSink* sink = nullptr, bool clear = false) {
  constexpr bool kFloat = std::is_floating_point_v<Lane>;
  constexpr size_t e = kFloat ? 4 : 2, steps = kFloat ? 4 : 2;
  const uint64_t x0 = level.rect.x0, y0 = level.rect.y0;
  const size_t nx = level.rect.width(), ny = level.rect.height();
  auto canvas_row = [&](size_t m) { return level.cells + m * nx; };
  // Row m synthesised along the row into d.
  auto arrive = [&](size_t m, Lane* d) {
    const Cell* from_low = nullptr;
    if (low && !((y0 + m) & 1u)) from_low = low->cells + ((y0 + m) / 2 - low->rect.y0) * low->rect.width();
    synthesize_row(canvas_row(m), from_low, nx, x0, d, sc);
  };
  auto store = [&](size_t m, const Lane* s) {
    Cell* row = canvas_row(m);
    if constexpr (std::is_same_v<Cell, float>) {
      if (sink) return sink->row(m, s, nx);
    }
    if constexpr (std::is_same_v<Cell, Lane>) std::copy(s, s + nx, row);
    else
      for (size_t j = 0; j < nx; ++j) row[j] = static_cast<Cell>(clamp_cell<Cell>(s[j]));
  };
  // Rows of the extension are read again later: a row's own arrival is its last read.
  auto arrived = [&](size_t m) {
    if (sink && clear) std::fill_n(canvas_row(m), nx, Cell{});
  };
  sc.ring.resize(8 * nx);
  if (ny == 1) {
    Lane* d = sc.ring.data();
    arrive(0, d);
    if (y0 & 1u) {
      for (size_t j = 0; j < nx; ++j) {
        if constexpr (kFloat) d[j] *= 0.5f;
        else d[j] = d[j] >> 1;  // floor division
      }
    }
    arrived(0);
    store(0, d);
    return;
  }
  const size_t len = ny + 2 * e;
  const unsigned p0 = static_cast<unsigned>((y0 + e) & 1u);
  sc.ext.resize(2 * e * nx);
  for (size_t k = 0; k < e; ++k) {
    arrive(reflect(k, e, ny), sc.ext.data() + k * nx);
    arrive(reflect(e + ny + k, e, ny), sc.ext.data() + (e + k) * nx);
  }
  auto slot = [&](size_t k) { return sc.ring.data() + (k & 7u) * nx; };
  for (size_t r = 0; r < len + steps; ++r) {
    bool fused = false;  // this row's steps already run with its scale
    if (r < len) {
      Lane* d = slot(r);
      if (r >= e && r < e + ny) {
        arrive(r - e, d);
        arrived(r - e);
      } else {
        const Lane* x = sc.ext.data() + (r < e ? r : r - ny) * nx;
        std::copy(x, x + nx, d);
      }
      if constexpr (kFloat) {
        const float f = ((p0 + r) & 1u) ? kInvK : kK;
        // Rows r - 1 up to r - 4 all due and inside the lifted span: one pass does the scale and
        // the four steps.
        fused = r >= 5 && ((p0 + r - 1) & 1u) == 0;
        if (fused) {
          float* const rows[6] = {d, slot(r - 1), slot(r - 2), slot(r - 3), slot(r - 4), slot(r - 5)};
          lift4_rows(rows, nx, f);
        } else {
          scale_row(d, d, nx, f);
        }
      }
    }
    // Odd steps change rows of even absolute parity, even steps the others; the first and last
    // rows of the extended column are never lifted.
    for (size_t i = 1; i <= steps && i <= r && !fused; ++i) {
      const size_t k = r - i;
      if (k < 1 || k + 1 >= len || (((p0 + k) & 1u) == 0) != (i % 2 == 1)) continue;
      lift_row_step(i, slot(k), slot(k - 1), slot(k + 1), nx);
    }
    if (r >= steps && r - steps >= e && r - steps < e + ny) store(r - steps - e, slot(r - steps));
  }
}

// Whether a 5-3 level can run on 32-bit lanes with the results of 64-bit ones: with every input
// at most M = 2^28 in magnitude, a row's steps give at most 2.5 M + 1 and a column's then at most
// 6.25 M + 4, their sums at most 7.5 M + 5, all inside the 32-bit range, so nothing wraps and
// the clamps on writing back never bite. The inputs are the level's canvas and the coarser
// level's results that replace its even samples.
bool fits_narrow_lanes(const Level<int32_t>& level, const Level<int32_t>* low) {
  // v ^ (v >> 31) is |v| - 1 for a negative v: the values OR'd stay below 2^28 exactly when
  // every v lies in [-2^28, 2^28).
  auto bits = [](const Level<int32_t>& l) {
    typedef int32_t V __attribute__((vector_size(32)));
    const int32_t* c = l.cells;
    const size_t n = size_t{l.rect.width()} * l.rect.height();
    V acc{}, v;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      std::memcpy(&v, c + i, sizeof v);
      acc |= v ^ (v >> 31);
    }
    int32_t any = 0;
    for (size_t k = 0; k < 8; ++k) any |= acc[k];
    for (; i < n; ++i) any |= c[i] ^ (c[i] >> 31);
    return static_cast<uint32_t>(any);
  };
  return ((bits(level) | (low ? bits(*low) : 0u)) >> 28) == 0;
}

// Level t of the decomposition runs over the samples at multiples of 2^(t-1); gathered level by
// level into contiguous canvases of a quarter the size each, every level runs over whole rows,
// and level t reads level t + 1's results from its canvas instead of their being written back.
// The coarser levels lie one after another in `storage`, which only grows: every cell of theirs
// is written before it is read, so what an earlier canvas left there does not matter.
template <class Cell, class Lane>
void transform(CanvasVector<Cell>& cells, const geometry::Rect& r, uint8_t levels, CanvasVector<Cell>& storage,
               RowSink* sink = nullptr, bool clear = false) {
  std::vector<Level<Cell>> pyramid{{r, cells.data()}};
  std::vector<size_t> starts;
  size_t total = 0;
  while (pyramid.size() < levels) {
    const geometry::Rect& f = pyramid.back().rect;
    const geometry::Rect c{static_cast<uint32_t>(ceil_div(f.x0, 2)), static_cast<uint32_t>(ceil_div(f.y0, 2)),
                           static_cast<uint32_t>(ceil_div(f.x1, 2)), static_cast<uint32_t>(ceil_div(f.y1, 2))};
    // An empty grid stays empty at every coarser level: those have nothing to synthesise.
    if (c.width() == 0 || c.height() == 0) break;
    pyramid.push_back({c, nullptr});
    starts.push_back(total);
    total += size_t{c.width()} * c.height();
  }
  if (storage.size() < total) storage = CanvasVector<Cell>(total);
  for (size_t t = 1; t < pyramid.size(); ++t) {
    const Level<Cell>& fine = pyramid[t - 1];
    Level<Cell>& coarse = pyramid[t];
    coarse.cells = storage.data() + starts[t - 1];
    const geometry::Rect &f = fine.rect, &c = coarse.rect;
    const size_t ox = 2 * c.x0 - f.x0, oy = 2 * c.y0 - f.y0, fw = f.width();
    for (size_t y = 0; y < c.height(); ++y)
      evens_row(fine.cells + (oy + 2 * y) * fw + ox, fw - ox, coarse.cells + y * c.width());
  }
  RowScratch<Lane> rows;
  [[maybe_unused]] RowScratch<Cell> narrow;
  for (size_t t = pyramid.size(); t-- > 0;) {
    const Level<Cell>* low = t + 1 < pyramid.size() ? &pyramid[t + 1] : nullptr;
    if constexpr (!std::is_same_v<Cell, Lane>) {
      if (fits_narrow_lanes(pyramid[t], low)) {
        synthesize_level<Cell, Cell>(pyramid[t], low, narrow);
        continue;
      }
    }
    synthesize_level(pyramid[t], low, rows, t == 0 ? sink : nullptr, clear);
  }
}

}  // namespace

void sr_lane(std::span<int64_t> lane, uint64_t i0, uint64_t i1, std::vector<int64_t>& scratch) {
  if (i1 <= i0) return;
  synthesize<int64_t, int64_t>(static_cast<size_t>(i1 - i0), 1, i0, scratch,
                               [&](size_t m, size_t) -> int64_t& { return lane[m]; });
}

void sr_lane(std::span<float> lane, uint64_t i0, uint64_t i1, std::vector<float>& scratch) {
  if (i1 <= i0) return;
  synthesize<float, float>(static_cast<size_t>(i1 - i0), 1, i0, scratch, [&](size_t m, size_t) -> float& { return lane[m]; });
}

namespace {

JpxResult<void> run_inverse(TileComponentCanvas& canvas, Scratch& scratch, RowSink* sink, bool clear) {
  const geometry::Rect& r = canvas.rect;
  const uint64_t w = r.width(), h = r.height();
  if (canvas.cell_count() != w * h)
    return malformed(cat("tile-component canvas holds ", canvas.cell_count(), " samples for a ", w, "x", h, " extent"));
  if (!canvas.irreversible) sink = nullptr;
  if (w == 0 || h == 0) return {};
  if (canvas.levels == 0) {
    if (sink) {
      for (size_t y = 0; y < h; ++y) {
        float* row = canvas.floats.data() + y * w;
        sink->row(y, row, w);
        if (clear) std::fill_n(row, w, 0.0f);
      }
    }
    return {};
  }
  if (canvas.irreversible) transform<float, float>(canvas.floats, r, canvas.levels, scratch.floats, sink, clear);
  else transform<int32_t, int64_t>(canvas.ints, r, canvas.levels, scratch.ints);
  return {};
}

}  // namespace

JpxResult<void> inverse(TileComponentCanvas& canvas, Scratch& scratch) {
  return run_inverse(canvas, scratch, nullptr, false);
}

JpxResult<void> inverse(TileComponentCanvas& canvas, Scratch& scratch, RowSink& sink, bool clear) {
  return run_inverse(canvas, scratch, &sink, clear);
}

JpxResult<void> inverse(TileComponentCanvas& canvas) {
  Scratch scratch;
  return inverse(canvas, scratch);
}

}  // namespace quorvel::jpx::dwt
