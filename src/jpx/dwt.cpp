#include "jpx/dwt.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>
#include <type_traits>

namespace quorvel::jpx::dwt {

namespace {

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

// The same steps over exactly kGroup lanes in GCC vectors of W lanes: each lane is the scalar
// IEEE computation (no contraction: -ffp-contract=off), so results are bit-identical.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
constexpr size_t kGroup = 16;  // lanes synthesised together

template <size_t W>
[[gnu::always_inline]] inline void lift97_group_body(float* x, size_t len, unsigned p0) {
  typedef float F __attribute__((vector_size(4 * W)));
  // Vectors only in locals: none is passed or returned, so no call ABI is involved.
  F c, a, b;
  for (size_t k = 0; k < len; ++k) {
    const float f = ((p0 + k) & 1u) ? kInvK : kK;
    float* row = x + k * kGroup;
    for (size_t o = 0; o < kGroup; o += W) {
      std::memcpy(&c, row + o, sizeof c);
      c *= f;
      std::memcpy(row + o, &c, sizeof c);
    }
  }
  const size_t even = (p0 & 1u) ? 1 : 2, odd = (p0 & 1u) ? 2 : 1;
  for (const auto& [first, coef] : {std::pair{even, kDelta}, {odd, kGamma}, {even, kBeta}, {odd, kAlpha}}) {
    for (size_t k = first; k + 1 < len; k += 2) {
      float* row = x + k * kGroup;
      for (size_t o = 0; o < kGroup; o += W) {
        std::memcpy(&c, row + o, sizeof c);
        std::memcpy(&a, row + o - kGroup, sizeof a);
        std::memcpy(&b, row + o + kGroup, sizeof b);
        c -= coef * (a + b);
        std::memcpy(row + o, &c, sizeof c);
      }
    }
  }
}

#if defined(__x86_64__) && defined(__GNUC__)
[[gnu::target("avx2")]] void lift97_group_avx2(float* x, size_t len, unsigned p0) { lift97_group_body<8>(x, len, p0); }
#endif
void lift97_group_base(float* x, size_t len, unsigned p0) { lift97_group_body<4>(x, len, p0); }

void lift97_group(float* x, size_t len, unsigned p0) {
#if defined(__x86_64__) && defined(__GNUC__)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) return lift97_group_avx2(x, len, p0);
#endif
  lift97_group_base(x, len, p0);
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
  if constexpr (std::is_floating_point_v<Lane>) {
    if (g == kGroup) lift97_group(x, len, p0);
    else lift97_lanes(x, len, g, p0);
  } else {
    lift53_lanes(x, len, g, p0);
  }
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

// Row kernels of the vertical synthesis, each element-wise across a whole row: the scalar IEEE
// operations of the lane filters above, W lanes to a GCC vector.
template <size_t W>
[[gnu::always_inline]] inline void lift_row_body(float* c, const float* a, const float* b, size_t n, float coef) {
  typedef float F __attribute__((vector_size(4 * W)));
  F vc, va, vb;
  size_t j = 0;
  for (; j + W <= n; j += W) {
    std::memcpy(&vc, c + j, sizeof vc);
    std::memcpy(&va, a + j, sizeof va);
    std::memcpy(&vb, b + j, sizeof vb);
    vc -= coef * (va + vb);
    std::memcpy(c + j, &vc, sizeof vc);
  }
  for (; j < n; ++j) c[j] -= coef * (a[j] + b[j]);
}
template <size_t W>
[[gnu::always_inline]] inline void scale_row_body(float* c, size_t n, float f) {
  typedef float F __attribute__((vector_size(4 * W)));
  F vc;
  size_t j = 0;
  for (; j + W <= n; j += W) {
    std::memcpy(&vc, c + j, sizeof vc);
    vc *= f;
    std::memcpy(c + j, &vc, sizeof vc);
  }
  for (; j < n; ++j) c[j] *= f;
}

#if defined(__x86_64__) && defined(__GNUC__)
[[gnu::target("avx2")]] void lift_row_avx2(float* c, const float* a, const float* b, size_t n, float coef) {
  lift_row_body<8>(c, a, b, n, coef);
}
[[gnu::target("avx2")]] void scale_row_avx2(float* c, size_t n, float f) { scale_row_body<8>(c, n, f); }
#endif
void lift_row_base(float* c, const float* a, const float* b, size_t n, float coef) { lift_row_body<4>(c, a, b, n, coef); }
void scale_row_base(float* c, size_t n, float f) { scale_row_body<4>(c, n, f); }

bool have_avx2() {
#if defined(__x86_64__) && defined(__GNUC__)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2;
#else
  return false;
#endif
}

void lift_row(float* c, const float* a, const float* b, size_t n, float coef) {
#if defined(__x86_64__) && defined(__GNUC__)
  if (have_avx2()) return lift_row_avx2(c, a, b, n, coef);
#endif
  lift_row_base(c, a, b, n, coef);
}
void scale_row(float* c, size_t n, float f) {
#if defined(__x86_64__) && defined(__GNUC__)
  if (have_avx2()) return scale_row_avx2(c, n, f);
#endif
  scale_row_base(c, n, f);
}
#pragma GCC diagnostic pop

// Lifting step `i` (1-based, in the order of the lane filters) on row c between rows a and b.
void lift_row_step(size_t i, float* c, const float* a, const float* b, size_t n) {
  static constexpr float kCoef[4] = {kDelta, kGamma, kBeta, kAlpha};
  lift_row(c, a, b, n, kCoef[i - 1]);
}
void lift_row_step(size_t i, int64_t* c, const int64_t* a, const int64_t* b, size_t n) {
  if (i == 1)
    for (size_t j = 0; j < n; ++j) c[j] -= (a[j] + b[j] + 2) >> 2;
  else
    for (size_t j = 0; j < n; ++j) c[j] += (a[j] + b[j]) >> 1;
}

// The working rows of the vertical synthesis, reused across levels.
template <class Lane>
struct RowScratch {
  std::vector<Lane> ring;  // the last eight rows of the extended column, by row index mod 8
  std::vector<Lane> ext;   // the extension rows, copied before any row is written back
};

// One-dimensional synthesis of every grid column of a level at once, row by row. The lane filter
// runs step after step over the whole extended column; here row r arrives (and is scaled), then
// step i runs on row r - i, so every row sees exactly the operands it would there (a step reads
// only rows of the other parity, last changed by the step before), and row r - steps is final.
// Rows are read and written once, contiguously, and a step is one element-wise pass over a row.
template <class Cell, class Lane>
void synthesize_columns(Cell* origin, size_t nx, size_t ny, size_t step, size_t row_step, uint64_t i0,
                        RowScratch<Lane>& sc) {
  constexpr bool kFloat = std::is_floating_point_v<Lane>;
  constexpr size_t e = kFloat ? 4 : 2, steps = kFloat ? 4 : 2;
  auto canvas_row = [&](size_t m) { return origin + m * row_step; };
  if (ny == 1) {
    if (i0 & 1u) {
      Cell* row = canvas_row(0);
      for (size_t j = 0; j < nx; ++j) {
        if constexpr (kFloat) row[j * step] *= 0.5f;
        else row[j * step] = row[j * step] >> 1;  // floor division
      }
    }
    return;
  }
  const size_t len = ny + 2 * e;
  const unsigned p0 = static_cast<unsigned>((i0 + e) & 1u);
  sc.ring.resize(8 * nx);
  sc.ext.resize(2 * e * nx);
  auto load = [&](Lane* dst, const Cell* src) {
    if (step == 1) std::copy(src, src + nx, dst);
    else
      for (size_t j = 0; j < nx; ++j) dst[j] = src[j * step];
  };
  for (size_t k = 0; k < e; ++k) {
    load(sc.ext.data() + k * nx, canvas_row(reflect(k, e, ny)));
    load(sc.ext.data() + (e + k) * nx, canvas_row(reflect(e + ny + k, e, ny)));
  }
  auto slot = [&](size_t k) { return sc.ring.data() + (k & 7u) * nx; };
  for (size_t r = 0; r < len + steps; ++r) {
    if (r < len) {
      Lane* d = slot(r);
      if (r >= e && r < e + ny) load(d, canvas_row(r - e));
      else {
        const Lane* x = sc.ext.data() + (r < e ? r : r - ny) * nx;
        std::copy(x, x + nx, d);
      }
      if constexpr (kFloat) scale_row(d, nx, ((p0 + r) & 1u) ? kInvK : kK);
    }
    // Odd steps change rows of even absolute parity, even steps the others; the first and last
    // rows of the extended column are never lifted.
    for (size_t i = 1; i <= steps && i <= r; ++i) {
      const size_t k = r - i;
      if (k < 1 || k + 1 >= len || (((p0 + k) & 1u) == 0) != (i % 2 == 1)) continue;
      lift_row_step(i, slot(k), slot(k - 1), slot(k + 1), nx);
    }
    if (r >= steps && r - steps >= e && r - steps < e + ny) {
      const Lane* s = slot(r - steps);
      Cell* row = canvas_row(r - steps - e);
      if constexpr (std::is_same_v<Cell, Lane>) {
        if (step == 1) {
          std::copy(s, s + nx, row);
          continue;
        }
      }
      for (size_t j = 0; j < nx; ++j) {
        if constexpr (std::is_same_v<Cell, int32_t>)
          row[j * step] = static_cast<Cell>(
              std::clamp<Lane>(s[j], std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
        else
          row[j * step] = s[j];
      }
    }
  }
}

template <class Cell, class Lane>
void transform(std::vector<Cell>& cells, const geometry::Rect& r, uint8_t levels) {
  const uint64_t w = r.width();
  std::vector<Lane> buf;
  RowScratch<Lane> rows;
  for (unsigned t = levels; t >= 1; --t) {
    const uint64_t s = uint64_t{1} << (t - 1);
    const uint64_t gx0 = ceil_div(r.x0, s), gx1 = ceil_div(r.x1, s);
    const uint64_t gy0 = ceil_div(r.y0, s), gy1 = ceil_div(r.y1, s);
    const size_t nx = static_cast<size_t>(gx1 - gx0), ny = static_cast<size_t>(gy1 - gy0);
    if (nx == 0 || ny == 0) continue;
    // The first sample of this level sits at canvas offset (gx0 s - x0, gy0 s - y0), the rest s apart.
    Cell* origin = cells.data() + static_cast<size_t>((gx0 * s - r.x0) + (gy0 * s - r.y0) * w);
    const size_t step = static_cast<size_t>(s), row_step = static_cast<size_t>(s * w);
    // Rows synthesised kGroup at a time, as lanes.
    for (size_t y = 0; y < ny; y += kGroup) {
      Cell* row = origin + y * row_step;
      const size_t g = std::min(kGroup, ny - y);
      synthesize<Cell, Lane>(nx, g, gx0, buf, [&](size_t m, size_t j) -> Cell& { return row[j * row_step + m * step]; });
    }
    synthesize_columns<Cell, Lane>(origin, nx, ny, step, row_step, gy0, rows);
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

JpxResult<void> inverse(TileComponentCanvas& canvas) {
  const geometry::Rect& r = canvas.rect;
  const uint64_t w = r.width(), h = r.height();
  if (canvas.cell_count() != w * h)
    return malformed(cat("tile-component canvas holds ", canvas.cell_count(), " samples for a ", w, "x", h, " extent"));
  if (canvas.levels == 0 || w == 0 || h == 0) return {};
  if (canvas.irreversible) transform<float, float>(canvas.floats, r, canvas.levels);
  else transform<int32_t, int64_t>(canvas.ints, r, canvas.levels);
  return {};
}

}  // namespace quorvel::jpx::dwt
