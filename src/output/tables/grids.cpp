/*
 * Builds table skeletons from the rules drawn on a page. Rulings are split by direction, pieces at
 * nearly the same position are joined into lines, and lines that touch are gathered into sets with
 * a union-find; a set with enough columns and rows becomes a grid. The tolerance from
 * rule_tolerance is meant to be passed on to the later steps, so that they agree on which rules
 * are one line. Grids leave ruled_grids with the highest top edge first, and merge_stacked_grids
 * depends on that order because it compares each grid only with the last one it put out. Here y
 * grows upwards, so the first row line is the bottom one.
 */
#include "output/tables/grids.h"

#include <cmath>
#include <limits>
#include <map>

#include "output/lines/lines.h"
#include "output/model/floats.h"
#include "output/model/sizes.h"
#include "output/model/unicode.h"

namespace quorvel::output {

namespace {

// How far apart two touching rules, or two pieces of one rule, may be.
constexpr float kReach = 6.0f;
constexpr float kMaxTolerance = 6.0f;

struct UnionFind {
  std::vector<size_t> parent;
  explicit UnionFind(size_t n) : parent(n) {
    for (size_t i = 0; i < n; ++i) parent[i] = i;
  }
  // Halves the path while climbing: each visited entry is pointed at its grandparent, which
  // shortens later lookups without changing the root.
  size_t find(size_t i) {
    while (parent[i] != i) {
      parent[i] = parent[parent[i]];
      i = parent[i];
    }
    return i;
  }
};

float median_of(std::vector<float> v) { return upper_median(std::move(v)); }

}  // namespace

void sort_grid_order(std::vector<RuledGrid>& grids) {
  if (grids.size() >= 2) sort_by_key_desc(grids, [](const RuledGrid& g) { return g.top(); });
}

// Starts from horizontal rules that stand at most 6 apart and measures the text from the lowest
// such rule to the highest. Text of size 8 gives 4.8, so that the two rules around a low row are
// less likely to be taken for one; size 12 would give 7.2 and is capped at 6. Without close rules,
// or with no usable size, the result is 6.
float rule_tolerance(std::span<const text::Ruling> rulings, std::span<const text::TextSpan> spans) {
  std::vector<float> ys;
  for (const auto& r : rulings) {
    if (r.x1 - r.x0 >= r.y1 - r.y0) ys.push_back(r.y0);
  }
  sort_total(ys);
  float lo = std::numeric_limits<float>::max(), hi = -std::numeric_limits<float>::max();
  bool close = false;
  for (size_t i = 0; i + 1 < ys.size(); ++i) {
    if (ys[i + 1] - ys[i] <= kMaxTolerance) {
      close = true;
      lo = nan_min(lo, ys[i]);
      hi = nan_max(hi, ys[i + 1]);
    }
  }
  if (!close) return kMaxTolerance;
  std::vector<float> sizes;
  for (const auto& s : spans) {
    if (!blank(s.text) && lo <= s.y && s.y <= hi) sizes.push_back(s.size);
  }
  float size;
  if (!sizes.empty()) {
    size = median_of(std::move(sizes));
  } else {
    // No text stands between the close rules, so the body size of all spans is used.
    SizeWeights w;
    w.count(spans);
    size = w.stats(0.0f).body;
  }
  return size > 0.0f ? std::fmin(0.6f * size, kMaxTolerance) : kMaxTolerance;
}

std::vector<GridLine> merged_cluster(std::vector<Piece> cluster) {
  std::vector<GridLine> out;
  if (cluster.empty()) return out;
  // Negative zero is the neutral start for a float sum: positions that are all -0.0 keep their
  // sign, which a start of +0.0 would lose.
  float sum = -0.0f;
  for (const auto& p : cluster) sum += p.position;
  float position = sum / static_cast<float>(cluster.size());
  sort_by_key(cluster, [](const Piece& p) { return p.start; });
  for (const auto& p : cluster) {
    // Pieces 0 to 100 and 105 to 200 become one line; had the second begun at 110, it would be a
    // line of its own at the same averaged position.
    if (!out.empty() && p.start <= out.back().extent.end + kReach) {
      // The larger end is kept because a piece can lie wholly inside the one before it.
      out.back().extent.end = nan_max(out.back().extent.end, p.end);
    } else {
      out.push_back({{p.start, p.end}, position});
    }
  }
  return out;
}

std::vector<GridLine> grid_lines(std::vector<Piece> pieces, float tolerance) {
  sort_by_key(pieces, [](const Piece& p) { return p.position; });
  std::vector<GridLine> out;
  std::vector<Piece> cluster;
  for (size_t i = 0; i < pieces.size(); ++i) {
    // Neighbours are compared, so a slow drift of positions stays one line.
    if (i > 0 && pieces[i].position - pieces[i - 1].position > tolerance) {
      auto lines = merged_cluster(std::move(cluster));
      out.insert(out.end(), lines.begin(), lines.end());
      cluster.clear();
    }
    cluster.push_back(pieces[i]);
  }
  // The last cluster has no following gap to close it, so it is added here; with no pieces at all
  // this adds nothing.
  auto lines = merged_cluster(std::move(cluster));
  out.insert(out.end(), lines.begin(), lines.end());
  return out;
}

std::vector<float> distinct_positions(std::span<const GridLine* const> lines, float tolerance) {
  std::vector<float> v;
  v.reserve(lines.size());
  for (auto l : lines) v.push_back(l->position);
  sort_total(v);
  std::vector<float> out;
  for (float x : v) {
    // Compares with the last position kept, not with the neighbour as grid_lines does: with
    // tolerance 6, positions 100, 104, 108 give 100 and 108. The negated test also keeps a NaN as
    // its own entry.
    if (out.empty() || !(x - out.back() <= tolerance)) out.push_back(x);
  }
  return out;
}

bool covers(std::span<const GridLine* const> lines, float position, float from, float to) {
  std::vector<Range> kept;
  for (auto l : lines) {
    if (std::fabs(l->position - position) <= kReach) kept.push_back(l->extent);
  }
  // With no rule at this position, only a range no longer than the reach counts as covered.
  if (kept.empty()) return from >= to - kReach;
  sort_by_key(kept, [](const Range& r) { return r.start; });
  float reach = from;
  for (const auto& r : kept) {
    // Extents 0 to 120 and 124 to 298 cover the range 0 to 300: the gap of 4 and the missing 2 at
    // the end are both within the reach of 6.
    if (r.start > reach + kReach) return false;
    reach = nan_max(reach, r.end);
  }
  return reach >= to - kReach;
}

std::vector<RuledGrid> ruled_grids(std::span<const text::Ruling> rulings, float tolerance) {
  std::vector<Piece> vertical_pieces, horizontal_pieces;
  for (const auto& r : rulings) {
    // A ruling as wide as it is high counts as horizontal, as it does in rule_tolerance.
    if (r.y1 - r.y0 > r.x1 - r.x0) {
      vertical_pieces.push_back({r.x0, r.y0, r.y1});
    } else {
      horizontal_pieces.push_back({r.y0, r.x0, r.x1});
    }
  }
  const auto V = grid_lines(std::move(vertical_pieces), tolerance);
  const auto H = grid_lines(std::move(horizontal_pieces), tolerance);
  // Vertical lines take the indices from 0, horizontal ones follow from V.size() on.
  UnionFind sets(V.size() + H.size());
  for (size_t v = 0; v < V.size(); ++v) {
    for (size_t h = 0; h < H.size(); ++h) {
      const auto& a = V[v];
      const auto& b = H[h];
      // The lines touch when each one's position falls within the other's extent, widened by the
      // reach, so corners that just miss still connect.
      if (b.extent.start - kReach <= a.position && a.position <= b.extent.end + kReach &&
          a.extent.start - kReach <= b.position && b.position <= a.extent.end + kReach) {
        size_t rv = sets.find(v), rh = sets.find(V.size() + h);
        sets.parent[rv] = rh;
      }
    }
  }
  struct Entry {
    // Pointers into V and H, which must therefore stay unchanged while the entries are in use.
    std::vector<const GridLine*> vertical, horizontal;
  };
  std::map<size_t, Entry> entries;
  for (size_t v = 0; v < V.size(); ++v) entries[sets.find(v)].vertical.push_back(&V[v]);
  for (size_t h = 0; h < H.size(); ++h) entries[sets.find(V.size() + h)].horizontal.push_back(&H[h]);

  std::vector<RuledGrid> grids;
  for (const auto& [root, e] : entries) {
    RuledGrid g;
    g.column_lines = distinct_positions(e.vertical, tolerance);
    g.row_lines = distinct_positions(e.horizontal, tolerance);
    if (g.column_lines.size() < 2 || g.row_lines.empty()) continue;
    float c0 = g.column_lines.front(), c1 = g.column_lines.back();
    float r0 = g.row_lines.front(), r1 = g.row_lines.back();
    g.closed = covers(e.vertical, c0, r0, r1) && covers(e.vertical, c1, r0, r1) && covers(e.horizontal, r0, c0, c1) &&
               covers(e.horizontal, r1, c0, c1);
    // Rules that run on past the outermost crossing rule add a boundary where they stop.
    float vmin = kInf, vmax = -kInf, hmin = kInf, hmax = -kInf;
    for (auto l : e.vertical) {
      vmin = nan_min(vmin, l->extent.start);
      vmax = nan_max(vmax, l->extent.end);
    }
    for (auto l : e.horizontal) {
      hmin = nan_min(hmin, l->extent.start);
      hmax = nan_max(hmax, l->extent.end);
    }
    // With the lowest rule at 100 and a vertical rule reaching down to 80, a row line is added at
    // 80. Inserting at the front and appending at the back keeps the lines ascending.
    if (vmin < r0 - kReach) g.row_lines.insert(g.row_lines.begin(), vmin);
    if (vmax > r1 + kReach) g.row_lines.push_back(vmax);
    if (hmin < c0 - kReach) g.column_lines.insert(g.column_lines.begin(), hmin);
    if (hmax > c1 + kReach) g.column_lines.push_back(hmax);
    // Three row lines make two rows; a grid with fewer is dropped.
    if (g.row_lines.size() < 3) continue;
    for (float y : g.row_lines) {
      float lo = kInf, hi = -kInf;
      bool any = false;
      for (auto l : e.horizontal) {
        if (std::fabs(l->position - y) <= tolerance) {
          lo = nan_min(lo, l->extent.start);
          hi = nan_max(hi, l->extent.end);
          any = true;
        }
      }
      // A boundary with no rule along it gets the full grid width, so row_extents keeps one entry
      // per row line in the same order.
      g.row_extents.push_back(any ? Range{lo, hi} : Range{g.column_lines.front(), g.column_lines.back()});
    }
    grids.push_back(std::move(g));
  }
  sort_grid_order(grids);
  return grids;
}

std::vector<RuledGrid> merge_stacked_grids(std::span<const RuledGrid> grids, std::span<const text::TextSpan> spans,
                                           float tolerance) {
  std::vector<RuledGrid> out;
  for (const auto& g : grids) {
    if (out.empty()) {
      out.push_back(g.clone());
      continue;
    }
    // The grid last put out, which may already be merged from several; it lies above g, given the
    // input order.
    RuledGrid& p = out.back();
    std::vector<SpanRef> between;
    std::vector<float> sizes;
    for (const auto& s : spans) {
      if (!blank(s.text) && g.top() < s.y && s.y < p.bottom()) {
        between.push_back(&s);
        sizes.push_back(s.size);
      }
    }
    size_t n = baseline_count(between);
    bool same_columns = p.column_lines.size() == g.column_lines.size();
    for (size_t i = 0; same_columns && i < p.column_lines.size(); ++i) {
      same_columns = std::fabs(p.column_lines[i] - g.column_lines[i]) <= tolerance;
    }
    float gap = p.bottom() - g.top();
    bool merge = false;
    // Grids overlapping by more than the tolerance stay apart. With no text between them the gap
    // may be twice the tolerance; with one or two baselines it may be three times the median text
    // size, such as 30 for size 10; with more they stay apart.
    if (same_columns && !(gap < -tolerance)) {
      if (n == 0) {
        merge = gap <= 2.0f * tolerance;
      } else if (n <= 2) {
        merge = gap <= 3.0f * median_of(std::move(sizes));
      }
    }
    if (!merge) {
      out.push_back(g.clone());
      continue;
    }
    // The lower grid's top rule and the upper grid's bottom rule are one
    // rule when they stand within the tolerance; the upper one is kept.
    size_t k = g.row_lines.size() - (gap <= tolerance ? 1 : 0);
    std::vector<float> rows(g.row_lines.begin(), g.row_lines.begin() + static_cast<std::ptrdiff_t>(k));
    rows.insert(rows.end(), p.row_lines.begin(), p.row_lines.end());
    std::vector<Range> extents(g.row_extents.begin(), g.row_extents.begin() + static_cast<std::ptrdiff_t>(k));
    extents.insert(extents.end(), p.row_extents.begin(), p.row_extents.end());
    p.row_lines = std::move(rows);
    p.row_extents = std::move(extents);
    p.closed = p.closed && g.closed;
  }
  return out;
}

}  // namespace quorvel::output
