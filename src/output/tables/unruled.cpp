#include "output/tables/unruled.h"

#include <cmath>

#include "output/model/floats.h"
#include "output/tables/contents.h"

namespace quorvel::output {

namespace {

std::vector<SpanRef> spans_of(std::span<const Group> groups) {
  std::vector<SpanRef> out;
  for (const auto& g : groups) out.insert(out.end(), g.spans.begin(), g.spans.end());
  return out;
}

// What the edge test of a window needs: its lines, pitch limit and columns.
struct Window {
  std::span<const Group> groups;
  float limit;
  const Columns& columns;

  // Group i may join the table at edge group j.
  bool merged_edges(size_t i, size_t j) const {
    return std::fabs(groups[j].baseline - groups[i].baseline) <= limit && table_row(groups[i], columns).has_value();
  }
};

size_t content_cells(const Row& r) {
  size_t n = 0;
  for (const auto& c : r) n += c.line.has_value();
  return n;
}

}  // namespace

std::optional<TableBand> grid(std::span<const Group> G, size_t start, size_t end, const Gaps& gaps, size_t min_gaps,
                              float gutter) {
  end = std::min(end, G.size());
  if (start >= end) return std::nullopt;
  const auto window = G.subspan(start, end - start);
  const Columns C = cell_columns(spans_of(window), gaps);

  float limit = 0.0f;
  if (window.size() >= 2) {
    std::vector<float> steps;
    for (size_t i = start; i + 1 < end; ++i) steps.push_back(G[i].baseline - G[i + 1].baseline);
    sort_total(steps);
    limit = 2.0f * steps[steps.size() / 2];
  }
  Window w{G, limit, C};
  size_t k = start;
  while (k > 0 && w.merged_edges(k - 1, k)) --k;
  size_t e = end;
  while (e < G.size() && w.merged_edges(e, e - 1)) ++e;

  std::vector<Row> rows;
  std::vector<size_t> populated;
  for (size_t i = k; i < e; ++i) {
    auto row = table_row(G[i], C);
    if (!row) break;
    if (content_cells(*row) > 1) populated.push_back(rows.size());
    rows.push_back(std::move(*row));
  }
  if (populated.size() < 3) return std::nullopt;
  auto base = [&](size_t row) { return G[k + row].baseline; };

  std::vector<float> d;
  for (size_t i = 0; i + 1 < populated.size(); ++i) d.push_back(base(populated[i]) - base(populated[i + 1]));
  std::vector<float> sorted = d;
  sort_total(sorted);
  const float m = sorted[sorted.size() / 2];
  if (2.0f * m <= 0.0f) return std::nullopt;

  // The longest run of regularly spaced populated rows; label rows may
  // bridge a wider step when they sit close above the next data row.
  auto bridged = [&](size_t i) {
    size_t a = populated[i], b = populated[i + 1];
    if (b - a < 2) return false;
    if (!(base(b - 1) - base(b) <= 1.5f * m)) return false;
    for (size_t r = a + 1; r < b; ++r) {
      if (!label_row(rows[r])) return false;
    }
    for (size_t r = a; r < b; ++r) {
      if (!(base(r) - base(r + 1) <= 2.5f * m)) return false;
    }
    return true;
  };
  size_t best_a = 0, best_b = 0, run_a = 0;
  bool have_best = false;
  auto compete = [&](size_t a, size_t b) {
    if (!have_best || best_b - best_a < b - a) {
      best_a = a;
      best_b = b;
      have_best = true;
    }
  };
  for (size_t i = 0; i < d.size(); ++i) {
    if (d[i] > 2.0f * m && !bridged(i)) {
      compete(run_a, i);
      run_a = i + 1;
    }
  }
  compete(run_a, populated.size() - 1);
  if (best_b - best_a < 2) return std::nullopt;
  const size_t first = k + populated[best_a], last = k + populated[best_b];

  std::optional<std::vector<Row>> table;
  size_t clip_from = std::max(first, start), clip_to = std::min(last + 1, end);
  if (clip_from < clip_to) {
    Gaps lanes = lanes_of(G.subspan(clip_from, clip_to - clip_from), gutter);
    if (lanes.size() >= min_gaps) {
      auto run = G.subspan(first, last + 1 - first);
      Columns cols = cell_columns(spans_of(run), lanes);
      std::vector<Row> again;
      bool all = true;
      for (const auto& g : run) {
        auto row = table_row(g, cols);
        if (!row) {
          all = false;
          break;
        }
        again.push_back(std::move(*row));
      }
      if (all && populated_columns(again, cols.size()) > min_gaps) table = std::move(again);
    }
  }
  if (!table) {
    std::vector<Row> kept(rows.begin() + static_cast<std::ptrdiff_t>(populated[best_a]),
                          rows.begin() + static_cast<std::ptrdiff_t>(populated[best_b] + 1));
    if (populated_columns(kept, C.size()) <= min_gaps) return std::nullopt;
    table = std::move(kept);
  }
  if (contents_list(*table)) return std::nullopt;
  return TableBand{std::move(*table), first, last + 1, start};
}

}  // namespace quorvel::output
