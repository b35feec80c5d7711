#include "render/raster/coverage.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/cpu.h"
#include "core/numeric.h"

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace quorvel::render::raster {

namespace {

// Half of 1/255: the smallest coverage that can change an 8-bit alpha.
constexpr float kVisible = 0.0019607844f;
constexpr float kNearlyFull = 0.99951171875f;  // 1 − 2⁻¹¹
constexpr std::uint32_t kBlock = 64;
// Below 2²² a column index, its successor and their midpoint are exact floats.
constexpr std::uint32_t kExactColumns = 1u << 22;

// IEEE total order key for a float (finite here, but -0 sorts before +0).
std::int32_t order_key(float v) {
  const auto bits = std::bit_cast<std::int32_t>(v);
  return bits < 0 ? bits ^ 0x7fffffff : bits;
}

void ensure_size(std::vector<float>& v, std::size_t n) {
  if (v.size() < n) v.resize(n, 0.0f);
}

// Stable merge sort by y_top through a reusable buffer (std::stable_sort
// would allocate its own on every call).
void sort_edges(std::vector<Edge>& edges, std::vector<Edge>& buffer) {
  const std::size_t n = edges.size();
  // Short runs by insertion, then bottom-up merges.
  constexpr std::size_t kRun = 16;
  auto key = [](const Edge& e) { return order_key(e.y_top); };
  for (std::size_t lo = 0; lo < n; lo += kRun) {
    const std::size_t hi = std::min(n, lo + kRun);
    for (std::size_t i = lo + 1; i < hi; ++i) {
      const Edge e = edges[i];
      std::size_t j = i;
      while (j > lo && key(edges[j - 1]) > key(e)) {
        edges[j] = edges[j - 1];
        --j;
      }
      edges[j] = e;
    }
  }
  if (n <= kRun) return;
  buffer.resize(n);
  Edge* src = edges.data();
  Edge* dst = buffer.data();
  for (std::size_t width = kRun; width < n; width *= 2) {
    for (std::size_t lo = 0; lo < n; lo += 2 * width) {
      const std::size_t mid = std::min(n, lo + width), hi = std::min(n, lo + 2 * width);
      std::size_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi) dst[k++] = key(src[j]) < key(src[i]) ? src[j++] : src[i++];
      while (i < mid) dst[k++] = src[i++];
      while (j < hi) dst[k++] = src[j++];
    }
    std::swap(src, dst);
  }
  if (src != edges.data()) std::memcpy(edges.data(), src, n * sizeof(Edge));
}

float rule(float s, bool even_odd) {
  float f = std::fabs(s);
  if (even_odd) {
    const float t = std::fma(-2.0f, std::trunc(f / 2.0f), f);
    f = t <= 1.0f ? t : 2.0f - t;
  }
  return f >= kNearlyFull ? 1.0f : f;
}

// Walks the rows of the shape in `scratch.edges` from `row` for `count`
// rows, handing each row's pieces to `piece(x_a, x_b, h)` and then calling
// `row_done(row)`.
template <class Piece, class RowDone>
void scan_rows(RasterScratch& scratch, std::int64_t row, std::uint64_t count, Piece&& piece,
               RowDone&& row_done) {
  const std::vector<Edge>& edges = scratch.edges;
  // The active edges in edge order, kept in place: an edge joins once and
  // leaves once, so the list never holds more than every edge.
  std::vector<std::uint32_t>& active = scratch.active;
  if (active.size() < edges.size()) active.resize(edges.size());
  std::uint32_t* act = active.data();
  std::size_t live = 0;
  std::size_t next = 0;
  for (std::uint64_t i = 0; i < count; ++i, ++row) {
    const float y = static_cast<float>(row);
    const float y1 = y + 1.0f;
    while (next < edges.size() && edges[next].y_top < y1) act[live++] = static_cast<std::uint32_t>(next++);
    // Edges ending above the row leave; the rest give their pieces in order.
    std::size_t kept = 0;
    for (std::size_t j = 0; j < live; ++j) {
      const std::uint32_t k = act[j];
      const Edge& e = edges[k];
      if (e.y_bottom <= y) continue;
      act[kept++] = k;
      const float top = std::max(e.y_top, y);
      const float bottom = std::min(e.y_bottom, y1);
      if (bottom <= top) continue;
      const float xa = e.x_top + (top - e.y_top) * e.slope;
      const float xb = e.x_top + (bottom - e.y_top) * e.slope;
      piece(xa, xb, (bottom - top) * static_cast<float>(e.winding));
    }
    live = kept;
    row_done(row);
  }
}

struct RowRange {
  std::int64_t first = 0;
  std::uint64_t count = 0;
};

// Rows of the canvas a shape from min_top to max_bottom can touch.
RowRange canvas_rows(float min_top, float max_bottom, std::uint32_t height) {
  const auto y0 = std::max<std::int64_t>(core::saturating_cast<std::int64_t>(std::floor(min_top)), 0);
  const auto y1 = std::min<std::int64_t>(
      height, std::max<std::int64_t>(core::saturating_cast<std::int64_t>(std::ceil(max_bottom)), 0));
  if (y1 <= y0) return {};
  return {y0, static_cast<std::uint64_t>(y1 - y0)};
}

RowRange canvas_rows(const std::vector<Edge>& edges, std::uint32_t height) {
  float max_bottom = edges.front().y_bottom;
  for (const Edge& e : edges) max_bottom = std::max(max_bottom, e.y_bottom);
  return canvas_rows(edges.front().y_top, max_bottom, height);
}

// The end points of every edge a shape has, kept or not.
struct Extent {
  bool any = false;
  float min_x = 0.0f, max_x = 0.0f, min_top = 0.0f, max_bottom = 0.0f;
  void add(const Edge& e) {
    if (!any) *this = {true, e.x_top, e.x_top, e.y_top, e.y_bottom};
    const auto [lo, hi] = std::minmax(e.x_top, e.x_bottom);
    min_x = std::min(min_x, lo);
    max_x = std::max(max_x, hi);
    min_top = std::min(min_top, e.y_top);
    max_bottom = std::max(max_bottom, e.y_bottom);
  }
};

// Whether an edge can add to a row of a w × h canvas. The scanline loop
// works on rows 0 to h − 1 only, so an edge ending at or above row 0 or
// starting at or below row h is never met. Every piece of an edge starts at
// or right of column w, where accumulation adds nothing, when both of its
// ends do: a piece's x is x_top + (t − y_top) × slope for some t from y_top
// to y_bottom, and each rounded step of that sum is monotonic in t, so the
// pieces lie between its values at the two ends. (An infinite slope makes
// the far end −∞, which keeps the edge, or gives pieces at NaN or +∞, which
// add nothing.)
bool meets_canvas(const Edge& e, float w, std::uint32_t h) {
  if (e.y_bottom <= 0.0f) return false;
  // Rows past 2^24 are not exact floats; such a canvas keeps every edge below.
  if (h <= (1u << 24) && e.y_top >= static_cast<float>(h)) return false;
  const float x_end = e.x_top + (e.y_bottom - e.y_top) * e.slope;
  return std::min(e.x_top, x_end) < w;
}

float effective_alpha(Colour colour, float alpha) {
  const float a = std::isfinite(alpha) ? clamp01(alpha) : 1.0f;
  return (static_cast<float>(colour[3]) / 255.0f) * a;
}

}  // namespace

namespace {

// The edges of `subpaths` for which keep(edge) holds, sorted. Leaving edges
// out keeps the survivors' order, so every sum over them is taken as before.
template <class Keep>
void collect_edges(RasterScratch& scratch, std::span<const path::Subpath> subpaths, Keep&& keep) {
  std::vector<Edge>& edges = scratch.edges;
  edges.clear();
  for (const path::Subpath& sp : subpaths) {
    const std::size_t n = sp.points.size();
    if (n < 2) continue;
    for (std::size_t i = 0; i < n; ++i) {
      const path::Point p = sp.points[i];
      const path::Point q = sp.points[i + 1 < n ? i + 1 : 0];
      if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(q.x) ||
          !std::isfinite(q.y) || p.y == q.y) {
        continue;
      }
      Edge e;
      if (p.y < q.y) {
        e = {p.x, p.y, q.x, q.y, 1, 0.0f};
      } else {
        e = {q.x, q.y, p.x, p.y, -1, 0.0f};
      }
      e.slope = (e.x_bottom - e.x_top) / (e.y_bottom - e.y_top);
      if (keep(e)) edges.push_back(e);
    }
  }
  sort_edges(edges, scratch.sort_buffer);
}

// The edges that can paint on a w × h canvas; `extent` covers all of them.
void prepare_canvas_edges(RasterScratch& scratch, std::span<const path::Subpath> subpaths, std::uint32_t w,
                          std::uint32_t h, Extent& extent) {
  const float fw = static_cast<float>(w);
  collect_edges(scratch, subpaths, [&](const Edge& e) {
    extent.add(e);
    return meets_canvas(e, fw, h);
  });
}

}  // namespace

void prepare_edges(RasterScratch& scratch, std::span<const path::Subpath> subpaths) {
  collect_edges(scratch, subpaths, [](const Edge&) { return true; });
}

void accumulate(float* cells, std::uint32_t w, CellRange& range, float x_a, float x_b, float h) {
  float a = std::min(x_a, x_b);
  float b = std::max(x_a, x_b);
  const float fw = static_cast<float>(w);
  // Finite end points far apart can still give an infinite or NaN x; such a
  // piece is pinned just outside the canvas so its area stays bounded.
  if (!std::isfinite(a) || !std::isfinite(b) || !std::isfinite(b - a) || !std::isfinite(h)) {
    if (std::isnan(a) || std::isnan(b) || !std::isfinite(h)) return;
    a = std::clamp(a, -1.0f, fw + 1.0f);
    b = std::clamp(b, -1.0f, fw + 1.0f);
  }
  if (b <= 0.0f) {
    cells[0] += h;
    range.first = 0;
    range.last = std::max(range.last, 2u);
    return;
  }
  if (a >= fw) return;
  if (a < 0.0f) {
    const float p = h * (-a / (b - a));
    cells[0] += p;
    h -= p;
    range.first = 0;
    range.last = std::max(range.last, 2u);
    a = 0.0f;
  }
  if (b > fw) {
    h = h * ((fw - a) / (b - a));
    b = fw;
  }
  const auto i0 = static_cast<std::uint32_t>(a);
  const auto i1 = static_cast<std::uint32_t>(b);
  range.first = std::min(range.first, i0);
  range.last = std::max(range.last, std::min(w + 2, i1 + 2));
  if (i0 == i1) {
    const float m = (a + b) / 2.0f - static_cast<float>(i0);
    cells[i0] += h * (1.0f - m);
    cells[i0 + 1] += h * m;
    return;
  }
  const float inv = b - a;
  auto cell = [&](std::uint32_t i) {
    const float fi = static_cast<float>(i);
    const float l = std::max(a, fi);
    const float r = std::min(b, fi + 1.0f);
    if (!(r > l)) return;
    const float p = h * (r - l) / inv;
    const float m = (l + r) / 2.0f - fi;
    cells[i] += p * (1.0f - m);
    cells[i + 1] += p * m;
  };
  if (i1 - i0 < 2 || i1 >= kExactColumns) {
    for (std::uint32_t i = i0; i <= i1; ++i) cell(i);
    return;
  }
  // Strictly inside the piece a cell spans [i, i + 1] whole: r − l is 1 and
  // m is 0.5, so every such cell adds the same q to itself and to its right
  // neighbour. The additions stay in the per-cell order: cell j receives its
  // left neighbour's share, then its own.
  cell(i0);
  const float q = h * 1.0f / inv * (1.0f - 0.5f);
  cells[i0 + 1] += q;
  std::uint32_t j = i0 + 2;
#if defined(__SSE2__)
  const __m128 vq = _mm_set1_ps(q);
  for (; j + 4 <= i1; j += 4) {
    _mm_storeu_ps(cells + j, _mm_add_ps(_mm_add_ps(_mm_loadu_ps(cells + j), vq), vq));
  }
#endif
  for (; j < i1; ++j) cells[j] = cells[j] + q + q;
  cells[i1] += q;
  cell(i1);
}

namespace {

// accumulate for a piece that lies strictly right of the canvas's left
// edge and left of its right edge with a finite height: the same
// operations in the same order, without the clipping steps, for pieces
// within one cell or two.
[[gnu::always_inline]] inline void accumulate_inside(float* cells, std::uint32_t w, CellRange& range, float x_a,
                                                     float x_b, float h) {
  const float a = std::min(x_a, x_b);
  const float b = std::max(x_a, x_b);
  const auto i0 = static_cast<std::uint32_t>(a);
  const auto i1 = static_cast<std::uint32_t>(b);
  if (i1 == i0) {
    range.first = std::min(range.first, i0);
    range.last = std::max(range.last, i0 + 2);
    const float m = (a + b) / 2.0f - static_cast<float>(i0);
    cells[i0] += h * (1.0f - m);
    cells[i0 + 1] += h * m;
    return;
  }
  if (i1 == i0 + 1 && i1 < kExactColumns) {
    range.first = std::min(range.first, i0);
    range.last = std::max(range.last, i1 + 2);
    const float inv = b - a;
    const float fi = static_cast<float>(i1);
    if (fi > a) {
      const float p = h * (fi - a) / inv;
      const float m = (a + fi) / 2.0f - static_cast<float>(i0);
      cells[i0] += p * (1.0f - m);
      cells[i1] += p * m;
    }
    if (b > fi) {
      const float p = h * (b - fi) / inv;
      const float m = (fi + b) / 2.0f - fi;
      cells[i1] += p * (1.0f - m);
      cells[i1 + 1] += p * m;
    }
    return;
  }
  accumulate(cells, w, range, x_a, x_b, h);
}

// accumulate for the common pieces, those within one cell or two that lie
// inside the canvas columns.
[[gnu::always_inline]] inline void accumulate_piece(float* cells, std::uint32_t w, CellRange& range, float x_a,
                                                    float x_b, float h) {
  if (std::min(x_a, x_b) > 0.0f && std::max(x_a, x_b) < static_cast<float>(w) && std::isfinite(h)) {
    accumulate_inside(cells, w, range, x_a, x_b, h);
    return;
  }
  accumulate(cells, w, range, x_a, x_b, h);
}

// The fill rule over four sums at once, as rule() gives it for nonzero.
#if defined(__SSE2__)
inline __m128 nonzero_rule4(__m128 v) {
  const __m128 f = _mm_and_ps(v, _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff)));
  const __m128 high = _mm_cmpge_ps(f, _mm_set1_ps(kNearlyFull));
  return _mm_or_ps(_mm_and_ps(high, _mm_set1_ps(1.0f)), _mm_andnot_ps(high, f));
}
#endif

// Running sum over cells [i, e), clearing them and storing the fill rule
// of each column's sum in `coverage`. A zero cell leaves the sum as it was
// (up to the sign of a zero sum, which the rules' |s| removes), so runs of
// four zero cells are written without joining the chain of dependent
// additions. `any` is set when a cell of the range is not zero.
template <bool EvenOdd>
float running_sum(float* cells, float* coverage, std::uint32_t i, std::uint32_t e, float s, bool& any) {
#if defined(__SSE2__)
  const __m128 zero = _mm_setzero_ps();
  for (; i + 4 <= e; i += 4) {
    const __m128 v = _mm_loadu_ps(cells + i);
    if (_mm_movemask_ps(_mm_cmpneq_ps(v, zero)) == 0) {
      _mm_storeu_ps(coverage + i, _mm_set1_ps(rule(s, EvenOdd)));
      continue;
    }
    any = true;
    const float s0 = s += cells[i];
    const float s1 = s += cells[i + 1];
    const float s2 = s += cells[i + 2];
    const float s3 = s += cells[i + 3];
    _mm_storeu_ps(cells + i, zero);
    if constexpr (EvenOdd) {
      coverage[i] = rule(s0, true);
      coverage[i + 1] = rule(s1, true);
      coverage[i + 2] = rule(s2, true);
      coverage[i + 3] = rule(s3, true);
    } else {
      _mm_storeu_ps(coverage + i, nonzero_rule4(_mm_setr_ps(s0, s1, s2, s3)));
    }
  }
#endif
  for (; i < e; ++i) {
    any |= cells[i] != 0.0f;
    s += cells[i];
    coverage[i] = rule(s, EvenOdd);
    cells[i] = 0.0f;
  }
  return s;
}

// resolve for a row whose cells lie within one block: one pass takes the
// running sum (a zero cell leaves it as it was, up to the sign of a zero
// sum, which the rule's |s| removes), a second applies the rule.
template <bool EvenOdd>
[[gnu::always_inline]] inline ColumnSpan resolve_block(float* cells, float* coverage, std::uint32_t w,
                                                       std::uint32_t first, std::uint32_t m) {
  float s = 0.0f;
  bool any = false;
  std::uint32_t i = first;
#if defined(__SSE2__)
  const __m128 zero = _mm_setzero_ps();
  __m128 nonzero = zero;
  for (; i + 4 <= m; i += 4) {
    nonzero = _mm_or_ps(nonzero, _mm_cmpneq_ps(_mm_loadu_ps(cells + i), zero));
    coverage[i] = s += cells[i];
    coverage[i + 1] = s += cells[i + 1];
    coverage[i + 2] = s += cells[i + 2];
    coverage[i + 3] = s += cells[i + 3];
    _mm_storeu_ps(cells + i, zero);
  }
  // The cells past m are 0, so the last few are tested four at once where
  // the row has room.
  if (i < m && i + 4 <= w + 2) {
    nonzero = _mm_or_ps(nonzero, _mm_cmpneq_ps(_mm_loadu_ps(cells + i), zero));
    for (; i < m; ++i) {
      coverage[i] = s += cells[i];
      cells[i] = 0.0f;
    }
  }
  any = _mm_movemask_ps(nonzero) != 0;
#endif
  for (; i < m; ++i) {
    const float c = cells[i];
    any |= c != 0.0f;
    coverage[i] = s += c;
    cells[i] = 0.0f;
  }
  // A block without a nonzero cell keeps the coverage 0 it started with.
  if (!any) return {};
  i = first;
#if defined(__SSE2__)
  if constexpr (!EvenOdd) {
    for (; i + 4 <= m; i += 4) _mm_storeu_ps(coverage + i, nonzero_rule4(_mm_loadu_ps(coverage + i)));
    // The rule leaves a value it gave as it is, so the last four columns
    // may take it again.
    if (i < m && m - first >= 4) {
      _mm_storeu_ps(coverage + m - 4, nonzero_rule4(_mm_loadu_ps(coverage + m - 4)));
      i = m;
    }
  }
#endif
  for (; i < m; ++i) coverage[i] = rule(coverage[i], EvenOdd);
  const float tail = rule(s, EvenOdd);
  if (tail >= kVisible) [[unlikely]] {
    std::fill(coverage + m, coverage + w, tail);
    return {first, w};
  }
  return {first, m};
}

template <bool EvenOdd>
[[gnu::noinline]] ColumnSpan resolve_blocks(float* cells, float* coverage, std::uint32_t w, CellRange range,
                                            std::uint32_t m) {
  float s = 0.0f;
  std::uint32_t start = range.first, end = range.first;
  bool entered = false;
  for (std::uint32_t blk = range.first; blk < m; blk += kBlock) {
    const std::uint32_t be = std::min(blk + kBlock, m);
    // One pass sums the block and tells whether it held a nonzero cell; over
    // zero cells the sum keeps its magnitude, so an empty block's columns
    // get the coverage it started with, as the rule asks.
    bool any = false;
    const float before = s;
    s = running_sum<EvenOdd>(cells, coverage, blk, be, s, any);
    if (!any) {
      const float c = rule(before, EvenOdd);
      if (c >= kVisible) {
        end = be;
        entered = true;
      } else if (!entered) {
        start = be;
      }
      continue;
    }
    end = be;
    entered = true;
  }
  const float tail = rule(s, EvenOdd);
  if (tail >= kVisible) {
    std::fill(coverage + m, coverage + w, tail);
    end = w;
  }
  if (start >= end) return {};
  return {start, end};
}

template <bool EvenOdd>
[[gnu::always_inline]] inline ColumnSpan resolve(float* cells, float* coverage, std::uint32_t w, CellRange range) {
  const std::uint32_t m = std::min(w, range.last);
  for (std::uint32_t i = m; i < range.last; ++i) cells[i] = 0.0f;
  if (range.first >= m) return {};
  if (m - range.first <= kBlock) return resolve_block<EvenOdd>(cells, coverage, w, range.first, m);
  return resolve_blocks<EvenOdd>(cells, coverage, w, range, m);
}

[[gnu::always_inline]] inline ColumnSpan resolve_inline(float* cells, float* coverage, std::uint32_t w,
                                                        CellRange range, bool even_odd) {
  return even_odd ? resolve<true>(cells, coverage, w, range) : resolve<false>(cells, coverage, w, range);
}

}  // namespace

ColumnSpan resolve_row(float* cells, float* coverage, std::uint32_t w, CellRange range,
                       bool even_odd) {
  return resolve_inline(cells, coverage, w, range, even_odd);
}


namespace {

// Rasterises scratch.edges row by row, calling `emit(y, span)` for each
// canvas row with a non-empty span; coverage is in scratch.coverage.
template <class Emit>
void rasterise(RasterScratch& scratch, std::uint32_t w, RowRange rows, bool even_odd, Emit&& emit) {
  ensure_size(scratch.coverage, w);
  ensure_size(scratch.cells, std::size_t{w} + 2);
  float* cells = scratch.cells.data();
  CellRange range{w + 2, 0};
  scan_rows(
      scratch, rows.first, rows.count,
      [&](float xa, float xb, float h) { accumulate_piece(cells, w, range, xa, xb, h); },
      [&](std::int64_t y) {
        const ColumnSpan span = resolve_inline(cells, scratch.coverage.data(), w, range, even_odd);
        range = {w + 2, 0};
        if (span.end > span.start) emit(static_cast<std::uint32_t>(y), span);
      });
}

// Shapes of at most this many rows (glyphs, small marks) are accumulated
// edge by edge into a band of cell rows.
constexpr std::uint64_t kShortRows = 64;

// Edge k of a shape moved by (dx, dy), as place_edges would store it
// (but for x_bottom, which the scanline loop does not read).
struct MovedEdges {
  const Edge* edges;
  float dx, dy;
  Edge operator[](std::size_t k) const {
    const Edge& e = edges[k];
    return Edge{e.x_top + dx, e.y_top + dy, 0.0f, e.y_bottom + dy, e.winding, e.slope};
  }
};

struct PlacedEdges {
  const Edge* edges;
  const Edge& operator[](std::size_t k) const { return edges[k]; }
};

// The rows of [r0, r1) an edge meets, max(r0, floor(y_top)) to
// min(r1, ceil(y_bottom)), relative to r0; empty when first >= end. Both
// ends are clamped to the rows first, which are exact floats within 2^24
// of 0, so the floor and ceiling come from 32-bit conversions.
struct EdgeRows {
  std::int32_t first, end;
};
inline EdgeRows edge_rows(const Edge& e, std::int64_t r0, float fr0, float fr1) {
  if (!(e.y_top < fr1) || !(e.y_bottom > fr0)) return {0, 0};
  const float t = std::max(e.y_top, fr0), u = std::min(e.y_bottom, fr1);
  const auto ti = static_cast<std::int32_t>(t), ui = static_cast<std::int32_t>(u);
  const std::int32_t first = ti - (t < static_cast<float>(ti) ? 1 : 0);
  const std::int32_t end = ui + (u > static_cast<float>(ui) ? 1 : 0);
  const auto base = static_cast<std::int32_t>(r0);
  return {first - base, end - base};
}

// The scanline loop and accumulation of rows [rows.first, + rows.count)
// done edge by edge into one cell row a canvas row (scratch.band): an edge
// meets row y exactly when y_top < y + 1 and y_bottom > y, and each row
// gets its pieces in edge order, the order of the row by row loop. Below
// its first row an edge enters each row at the height where it left the
// row above, so that row's x_a is the x_b just computed. An edge whose two ends lie strictly inside the
// canvas columns gives only pieces there (each rounded step of x_top +
// (t − y_top) × slope is monotonic in t), which need none of
// accumulation's clipping.
template <class Edges>
void accumulate_band(RasterScratch& scratch, std::uint32_t w, RowRange rows, Edges edges, std::size_t n) {
  const std::size_t stride = std::size_t{w} + 2;
  float* band = scratch.band.data();
  CellRange* ranges = scratch.band_ranges.data();
  const float fw = static_cast<float>(w);
  const std::int64_t r0 = rows.first, r1 = rows.first + static_cast<std::int64_t>(rows.count);
  const float fr0 = static_cast<float>(r0), fr1 = static_cast<float>(r1);
  for (std::size_t k = 0; k < n; ++k) {
    const Edge e = edges[k];
    const auto [first, end] = edge_rows(e, r0, fr0, fr1);
    if (first >= end) continue;
    const float wind = static_cast<float>(e.winding);
    const float x_end = e.x_top + (e.y_bottom - e.y_top) * e.slope;
    const bool inside = std::min(e.x_top, x_end) > 0.0f && std::max(e.x_top, x_end) < fw;
    float y = static_cast<float>(r0 + first);
    float top = std::max(e.y_top, y);
    float xa = e.x_top + (top - e.y_top) * e.slope;
    float* cells = band + static_cast<std::size_t>(first) * stride;
    CellRange* range = ranges + first;
    for (std::int32_t row = first; row < end; ++row, cells += stride, ++range) {
      const float y1 = y + 1.0f;
      const float bottom = std::min(e.y_bottom, y1);
      if (bottom > top) {
        const float xb = e.x_top + (bottom - e.y_top) * e.slope;
        const float h = (bottom - top) * wind;
        if (inside) {
          accumulate_inside(cells, w, *range, xa, xb, h);
        } else {
          accumulate_piece(cells, w, *range, xa, xb, h);
        }
        xa = xb;
      } else {
        xa = e.x_top + (y1 - e.y_top) * e.slope;
      }
      y = y1;
      top = y;
    }
  }
}

// Rows of the band resolved and handed to emit(y, span) as rasterise does.
template <class Emit>
void resolve_band(RasterScratch& scratch, std::uint32_t w, RowRange rows, bool even_odd, Emit&& emit) {
  const std::size_t stride = std::size_t{w} + 2;
  for (std::uint64_t r = 0; r < rows.count; ++r) {
    CellRange& range = scratch.band_ranges[r];
    const ColumnSpan span = resolve_inline(scratch.band.data() + r * stride, scratch.coverage.data(), w, range, even_odd);
    range = {w + 2, 0};
    if (span.end > span.start) emit(static_cast<std::uint32_t>(rows.first + static_cast<std::int64_t>(r)), span);
  }
}

// The band made ready for a short shape of `rows` on a w-wide canvas;
// false when it would exceed kBandCells.
constexpr std::size_t kBandCells = std::size_t{1} << 20;
bool band_ready(RasterScratch& scratch, std::uint32_t w, RowRange rows) {
  const std::size_t stride = std::size_t{w} + 2;
  if (stride * rows.count > kBandCells) return false;
  ensure_size(scratch.coverage, w);
  ensure_size(scratch.band, stride * rows.count);
  if (scratch.band_ranges.size() < rows.count) scratch.band_ranges.resize(rows.count);
  for (std::uint64_t r = 0; r < rows.count; ++r) scratch.band_ranges[r] = {w + 2, 0};
  return true;
}

// Whether a shape of `rows` has its pieces gathered. Rows within 2^24 of
// 0 are exact floats, as is each row's y + 1.
bool short_rows(RowRange rows) {
  constexpr std::int64_t kExactRows = std::int64_t{1} << 24;
  return rows.count <= kShortRows && rows.first >= -kExactRows &&
         rows.first + static_cast<std::int64_t>(rows.count) <= kExactRows;
}

// The same on a w-wide canvas, whose columns must be exact floats too.
bool short_shape(std::uint32_t w, RowRange rows) { return w < kExactColumns && short_rows(rows); }

}  // namespace

namespace {

// Up to this many edges a shape of vertical edges alone is rasterised a
// stretch of rows at a time (each stretch walks every edge once).
constexpr std::size_t kRectilinearEdges = 64;

// Whether no edge starts or ends on rows y - 1 and y or inside them: with
// vertical edges alone, both rows then meet the same edges, each with the
// same piece (x from x_top, height 1) in the same order, so row y's
// coverage is that of the row above, bit for bit.
bool repeats_row_above(const std::vector<Edge>& edges, std::int64_t y) {
  const float top = static_cast<float>(y - 1), bottom = static_cast<float>(y + 1);
  for (const Edge& e : edges) {
    if (e.y_top >= top && e.y_top < bottom) return false;
    if (e.y_bottom >= top && e.y_bottom < bottom) return false;
  }
  return true;
}

// A shape of vertical edges only (a page-sized box, a table cell, a clip
// of a form's box): rows [y, r) are rasterised through emit, then
// repeat(y, r, c) takes rows [r, c), whose coverage is that of row r - 1,
// still in scratch.coverage; so the cost follows the edges, not the pixels.
// False, with nothing done, for any other shape.
template <class Emit, class Repeat>
bool rasterise_rectilinear(RasterScratch& scratch, std::uint32_t w, RowRange rows, bool even_odd, Emit&& emit,
                           Repeat&& repeat) {
  const std::vector<Edge>& edges = scratch.edges;
  // Rows past 2^24 are not exact floats.
  if (edges.empty() || edges.size() > kRectilinearEdges || rows.first < 0 ||
      rows.first + static_cast<std::int64_t>(rows.count) > (std::int64_t{1} << 24)) {
    return false;
  }
  for (const Edge& e : edges) {
    if (e.slope != 0.0f || e.x_top != e.x_bottom) return false;
  }
  const std::int64_t end = rows.first + static_cast<std::int64_t>(rows.count);
  for (std::int64_t y = rows.first; y < end;) {
    // A stretch rasterised: the first row, and every row after it that an edge starts or ends on.
    std::int64_t r = y + 1;
    while (r < end && !repeats_row_above(edges, r)) ++r;
    rasterise(scratch, w, RowRange{y, static_cast<std::uint64_t>(r - y)}, even_odd, emit);
    // Then the rows that repeat the last one.
    std::int64_t c = r;
    while (c < end && repeats_row_above(edges, c)) ++c;
    repeat(y, r, c);
    y = c;
  }
  return true;
}

// fill_prepared's rows past the short shapes: `copy_rows` lets a shape of
// vertical edges paint its repeating rows with the coverage of the row
// above instead of resolving every column of each.
template <class Paint>
void fill_rows(RasterScratch& scratch, std::uint32_t w, RowRange rows, bool even_odd, bool copy_rows,
               Paint& paint) {
  std::int64_t last_row = -1;
  ColumnSpan last_span;
  auto emit = [&](std::uint32_t y, ColumnSpan span) {
    last_row = y;
    last_span = span;
    paint(y, scratch.coverage, span.start, span.end);
  };
  auto repeat = [&](std::int64_t, std::int64_t r, std::int64_t c) {
    // A row above that painted nothing leaves its copies unpainted too.
    if (last_row != r - 1) return;
    for (std::int64_t k = r; k < c; ++k) {
      paint(static_cast<std::uint32_t>(k), scratch.coverage, last_span.start, last_span.end);
    }
  };
  if (!copy_rows || !rasterise_rectilinear(scratch, w, rows, even_odd, emit, repeat)) {
    rasterise(scratch, w, rows, even_odd, emit);
  }
}

}  // namespace

void fill_path(Pixmap& canvas, RasterScratch& scratch, std::span<const path::Subpath> subpaths,
               bool even_odd, Colour colour, const Mask* mask, BlendMode blend, float alpha) {
  if (!(effective_alpha(colour, alpha) > 0.0f)) return;
  Extent extent;
  prepare_canvas_edges(scratch, subpaths, canvas.width, canvas.bottom(), extent);
  fill_prepared(canvas, scratch, even_odd, colour, mask, blend, alpha);
}

EdgeSet edge_set(RasterScratch& scratch, std::span<const path::Subpath> subpaths) {
  prepare_edges(scratch, subpaths);
  EdgeSet set{scratch.edges};
  if (!set.edges.empty()) {
    set.max_bottom = set.edges.front().y_bottom;
    for (const Edge& e : set.edges) set.max_bottom = std::max(set.max_bottom, e.y_bottom);
  }
  return set;
}

// A translation keeps the order by y_top (adding one value is monotonic)
// and every slope.
void place_edges(RasterScratch& scratch, const EdgeSet& set, float dx, float dy) {
  scratch.edges.resize(set.edges.size());
  Edge* out = scratch.edges.data();
  for (const Edge& e : set.edges) {
    *out++ = Edge{e.x_top + dx, e.y_top + dy, e.x_bottom + dx, e.y_bottom + dy, e.winding, e.slope};
  }
}

namespace {

void fill_edges(Pixmap& canvas, RasterScratch& scratch, bool even_odd, Colour colour, const Mask* mask,
                BlendMode blend, float alpha, bool copy_rows) {
  const float e = effective_alpha(colour, alpha);
  if (!(e > 0.0f)) return;
  if (canvas.empty() || scratch.edges.empty()) return;
  const RowRange rows = canvas_rows(scratch.edges, canvas.bottom());
  RowPainter paint(canvas, mask, colour, e, blend);
  if (short_shape(canvas.width, rows) && band_ready(scratch, canvas.width, rows)) {
    accumulate_band(scratch, canvas.width, rows, PlacedEdges{scratch.edges.data()}, scratch.edges.size());
    resolve_band(scratch, canvas.width, rows, even_odd,
                 [&](std::uint32_t y, ColumnSpan span) { paint(y, scratch.coverage, span.start, span.end); });
    return;
  }
  fill_rows(scratch, canvas.width, rows, even_odd, copy_rows, paint);
}

}  // namespace

void fill_prepared(Pixmap& canvas, RasterScratch& scratch, bool even_odd, Colour colour, const Mask* mask,
                   BlendMode blend, float alpha) {
  fill_edges(canvas, scratch, even_odd, colour, mask, blend, alpha, true);
}

void fill_every_row(Pixmap& canvas, RasterScratch& scratch, std::span<const path::Subpath> subpaths, bool even_odd,
                    Colour colour, const Mask* mask, BlendMode blend, float alpha) {
  if (!(effective_alpha(colour, alpha) > 0.0f)) return;
  Extent extent;
  prepare_canvas_edges(scratch, subpaths, canvas.width, canvas.bottom(), extent);
  fill_edges(canvas, scratch, even_odd, colour, mask, blend, alpha, false);
}

// The rows come from the set's first y_top and largest y_bottom moved by
// dy, which are the moved edges' least and largest: adding dy rounds
// monotonically.
void fill_moved(Pixmap& canvas, RasterScratch& scratch, const EdgeSet& set, float dx, float dy, Colour colour,
                const Mask* mask, BlendMode blend, float alpha) {
  const float e = effective_alpha(colour, alpha);
  if (!(e > 0.0f)) return;
  if (canvas.empty() || set.edges.empty()) return;
  const RowRange rows = canvas_rows(set.edges.front().y_top + dy, set.max_bottom + dy, canvas.bottom());
  if (!short_shape(canvas.width, rows) || !band_ready(scratch, canvas.width, rows)) {
    place_edges(scratch, set, dx, dy);
    fill_prepared(canvas, scratch, false, colour, mask, blend, alpha);
    return;
  }
  RowPainter paint(canvas, mask, colour, e, blend);
  accumulate_band(scratch, canvas.width, rows, MovedEdges{set.edges.data(), dx, dy}, set.edges.size());
  resolve_band(scratch, canvas.width, rows, false,
               [&](std::uint32_t y, ColumnSpan span) { paint(y, scratch.coverage, span.start, span.end); });
}

namespace {

Mask mask_of_path(std::uint32_t width, std::uint32_t height, RasterScratch& scratch,
                  std::span<const path::Subpath> subpaths, bool even_odd, bool copy_rows) {
  Mask mask;
  mask.canvas_width = width;
  mask.canvas_height = height;
  Extent extent;
  prepare_canvas_edges(scratch, subpaths, width, height, extent);
  if (width == 0 || height == 0 || !extent.any) return mask;
  // The box is that of every edge, also those that cannot paint.
  const RowRange rows = canvas_rows(extent.min_top, extent.max_bottom, height);
  const auto x0 = std::max<std::int64_t>(core::saturating_cast<std::int64_t>(std::floor(extent.min_x)), 0);
  const auto x1 = std::min<std::int64_t>(
      width, std::max<std::int64_t>(core::saturating_cast<std::int64_t>(std::ceil(extent.max_x)), 0));
  if (x1 <= x0 || rows.count == 0) return mask;
  mask.x = static_cast<std::uint32_t>(x0);
  mask.y = static_cast<std::uint32_t>(rows.first);
  mask.width = static_cast<std::uint32_t>(x1 - x0);
  mask.height = static_cast<std::uint32_t>(rows.count);
  mask.data.assign(std::size_t{mask.width} * mask.height, 0);
  auto emit = [&](std::uint32_t y, ColumnSpan span) {
    std::uint8_t* out = mask.data.data() + std::size_t{y - mask.y} * mask.width;
    const std::uint32_t c0 = std::max(span.start, mask.x);
    const std::uint32_t c1 = std::min(span.end, mask.x + mask.width);
    const float* cov = scratch.coverage.data();
    for (std::uint32_t c = c0; c < c1; ++c) out[c - mask.x] = round_byte(clamp01(cov[c]) * 255.0f);
  };
  // Copied rows equal a rasterised one, so the rasterised rows alone tell
  // whether every byte is 255.
  const std::size_t mw = mask.width;
  bool full = true;
  auto copy = [&](std::int64_t y, std::int64_t r, std::int64_t c) {
    for (std::int64_t k = y; k < r && full; ++k) {
      const std::uint8_t* row = mask.data.data() + static_cast<std::size_t>(k - rows.first) * mw;
      full = std::all_of(row, row + mw, [](std::uint8_t b) { return b == 255; });
    }
    const std::uint8_t* last = mask.data.data() + static_cast<std::size_t>(r - 1 - rows.first) * mw;
    for (std::int64_t k = r; k < c; ++k) {
      std::memcpy(mask.data.data() + static_cast<std::size_t>(k - rows.first) * mw, last, mw);
    }
  };
  if (copy_rows && rasterise_rectilinear(scratch, width, rows, even_odd, emit, copy)) {
    mask.full = full;
  } else {
    rasterise(scratch, width, rows, even_odd, emit);
    mask.full = std::all_of(mask.data.begin(), mask.data.end(), [](std::uint8_t b) { return b == 255; });
  }
  return mask;
}

}  // namespace

Mask Mask::from_path(std::uint32_t width, std::uint32_t height, RasterScratch& scratch,
                     std::span<const path::Subpath> subpaths, bool even_odd) {
  return mask_of_path(width, height, scratch, subpaths, even_odd, true);
}

Mask mask_every_row(std::uint32_t width, std::uint32_t height, RasterScratch& scratch,
                    std::span<const path::Subpath> subpaths, bool even_odd) {
  return mask_of_path(width, height, scratch, subpaths, even_odd, false);
}

// The box is one column wider on either side than the moved edges reach,
// so that no piece is clipped and every cell's coverage is what a canvas
// holding the shape would get.
std::optional<CoverageTile> capture_tile(RasterScratch& scratch, const EdgeSet& set, float dx, float dy) {
  CoverageTile tile;
  if (set.edges.empty()) return tile;
  float min_x = set.edges.front().x_top, max_x = min_x;
  for (const Edge& e : set.edges) {
    min_x = std::min({min_x, e.x_top, e.x_bottom});
    max_x = std::max({max_x, e.x_top, e.x_bottom});
  }
  const float x0 = std::floor(min_x + dx) - 1.0f, x1 = std::ceil(max_x + dx) + 1.0f;
  const float y0 = std::floor(set.edges.front().y_top + dy), y1 = std::ceil(set.max_bottom + dy);
  constexpr float kReach = 1 << 24;
  if (!(x0 > -kReach && x1 < kReach && y0 > -kReach && y1 < kReach)) return std::nullopt;
  const float side = static_cast<float>(kMaxTileSide);
  if (!(x1 - x0 <= side && y1 - y0 <= side)) return std::nullopt;
  tile.left = static_cast<std::int32_t>(x0);
  tile.top = static_cast<std::int32_t>(y0);
  tile.width = static_cast<std::uint32_t>(x1 - x0);
  tile.height = static_cast<std::uint32_t>(y1 - y0);
  if (std::size_t{tile.width} * tile.height > kMaxTileCells) return std::nullopt;
  const RowRange rows{0, tile.height};
  if (tile.height == 0 || !band_ready(scratch, tile.width, rows)) {
    tile.height = 0;
    return tile;
  }
  tile.rows.assign(tile.height, TileRow{});
  tile.coverage.reserve(std::size_t{tile.width} * tile.height);
  accumulate_band(scratch, tile.width, rows, MovedEdges{set.edges.data(), dx - x0, dy - y0}, set.edges.size());
  resolve_band(scratch, tile.width, rows, false, [&](std::uint32_t r, ColumnSpan span) {
    tile.rows[r] = TileRow{span.start, span.end, static_cast<std::uint32_t>(tile.coverage.size())};
    tile.coverage.insert(tile.coverage.end(), scratch.coverage.begin() + span.start,
                         scratch.coverage.begin() + span.end);
  });
  return tile;
}

void fill_tile(Pixmap& canvas, RasterScratch& scratch, const CoverageTile& tile, std::int64_t x, std::int64_t y,
               Colour colour, const Mask* mask, BlendMode blend, float alpha) {
  const float e = effective_alpha(colour, alpha);
  if (!(e > 0.0f) || canvas.empty()) return;
  if (tile.rows.size() != tile.height) return;
  const std::uint32_t w = canvas.width;
  ensure_size(scratch.coverage, w);
  float* coverage = scratch.coverage.data();
  const std::int64_t left = core::saturating_add(x, std::int64_t{tile.left});
  const std::int64_t base = core::saturating_add(y, std::int64_t{tile.top});
  RowPainter paint(canvas, mask, colour, e, blend);
  for (std::uint32_t r = 0; r < tile.height; ++r) {
    const std::int64_t row = core::saturating_add(base, std::int64_t{r});
    if (row < std::int64_t{canvas.top}) continue;
    if (row >= std::int64_t{canvas.bottom()}) break;
    const TileRow span = tile.rows[r];
    if (span.end <= span.start || span.end > tile.width || span.at > tile.coverage.size() ||
        tile.coverage.size() - span.at < span.end - span.start) {
      continue;
    }
    const std::int64_t c0 = std::max<std::int64_t>(0, core::saturating_add(left, std::int64_t{span.start}));
    const std::int64_t c1 = std::min<std::int64_t>(w, core::saturating_add(left, std::int64_t{span.end}));
    if (c0 >= c1) continue;
    const float* src = tile.coverage.data() + span.at + static_cast<std::size_t>(c0 - left - span.start);
    std::copy(src, src + (c1 - c0), coverage + c0);
    paint(static_cast<std::uint32_t>(row), scratch.coverage, static_cast<std::uint32_t>(c0),
          static_cast<std::uint32_t>(c1));
  }
}

}  // namespace quorvel::render::raster
