#include "output/tables/unruled.h"

#include <algorithm>
#include <cmath>

#include "output/lines/assemble.h"
#include "output/model/floats.h"
#include "output/model/unicode.h"
#include "output/tables/contents.h"

namespace quorvel::output {

namespace {

std::vector<SpanRef> spans_of(std::span<const Group> groups) {
  std::vector<SpanRef> out;
  for (const auto& g : groups) out.insert(out.end(), g.spans.begin(), g.spans.end());
  return out;
}

size_t content_cells(const Row& r) {
  size_t n = 0;
  for (const auto& c : r) n += c.line.has_value();
  return n;
}

constexpr float kReach = 6.0f;

// A section label needs a table of three columns or more with rows on both
// sides that fill three: two columns of wrapped prose show a lane too, and a
// line of it running across would pass for a label.
constexpr size_t kSectionCells = 3;

// A section label: one line of text that starts in the first column and
// runs on across the others, staying inside the table's width ("Highest
// enrollment after the first degree" over rows of figures). It is a row of
// one cell spanning every column.
bool runs_across(const Group& g, const Columns& C) {
  if (C.size() < kSectionCells) return false;
  float lo = kInf, hi = -kInf;
  bool any = false;
  for (auto s : g.spans) {
    if (blank(s->text)) continue;
    Range r = inked_extent(*s);
    lo = nan_min(lo, r.start);
    hi = nan_max(hi, r.end);
    any = true;
  }
  return any && lo >= C.front().start - kReach && lo < C.front().end && hi > C[1].start &&
         hi <= C.back().end + kReach;
}

std::optional<Row> section_row(const Group& g, const Columns& C) {
  if (!runs_across(g, C)) return std::nullopt;
  Cell c;
  c.line = assemble_line(g.spans, g.baseline, g.size).line();
  c.colspan = static_cast<uint8_t>(std::min<size_t>(C.size(), 255));
  return Row{std::move(c)};
}

// A data row of the table: it fits the columns with text in two or more.
bool data_row(const Group& g, const Columns& C) {
  auto cells = table_row_cells(g, C);
  return cells && *cells > 1;
}

bool full_row(const Group& g, const Columns& C) {
  auto cells = table_row_cells(g, C);
  return cells && *cells >= kSectionCells;
}

// Line i stands between two such rows on each side; fewer are as likely a
// formula set over aligned symbols.
bool between_full_rows(std::span<const Group> G, size_t i, const Columns& C) {
  return i >= 2 && i + 2 < G.size() && full_row(G[i - 2], C) && full_row(G[i - 1], C) && full_row(G[i + 1], C) &&
         full_row(G[i + 2], C);
}

// A head over the table: a line of two or more runs of words, one spanning
// columns (a stub head beside a head centred over several columns). A lone
// run spanning columns may as well be a caption.
std::optional<Row> spanning_head(const Group& g, const Columns& C) {
  if (C.size() < kSectionCells) return std::nullopt;
  auto row = spanning_row(g, C);
  if (!row || content_cells(*row) < 2) return std::nullopt;
  return row;
}

bool spans_columns(const Row& r) {
  return std::any_of(r.begin(), r.end(), [](const Cell& c) { return c.line && c.colspan >= 2; });
}

// What a row of the table stands for. Section labels and heads spanning
// columns run across the lanes: the lanes are the other rows'.
enum class RowKind : uint8_t { Data, Section, Head };

// Rows cut against the columns: a section label stands for a refused line
// between full rows, a spanning head for the first line over a data row.
std::optional<Row> cut_row(std::span<const Group> G, size_t i, size_t from, size_t to, const Columns& C,
                           RowKind& kind) {
  kind = RowKind::Data;
  auto head = [&] { return i == from && i + 1 < to && C.size() >= kSectionCells && data_row(G[i + 1], C); };
  if (auto row = table_row(G[i], C)) {
    if (spans_columns(*row) && content_cells(*row) >= 2 && head()) kind = RowKind::Head;
    return row;
  }
  if (i > from && i + 1 < to && runs_across(G[i], C) && between_full_rows(G, i, C)) {
    kind = RowKind::Section;
    return section_row(G[i], C);
  }
  kind = RowKind::Head;
  return head() ? spanning_head(G[i], C) : std::nullopt;
}

// Columns holding text in some row other than a section label.
size_t populated_data_columns(const std::vector<Row>& rows, std::span<const RowKind> kinds, size_t columns) {
  if (std::find(kinds.begin(), kinds.end(), RowKind::Section) == kinds.end()) return populated_columns(rows, columns);
  std::vector<Row> data;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (kinds[i] != RowKind::Section) data.push_back(rows[i]);
  }
  return populated_columns(data, columns);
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
  // The edge test of the window, and past a line it refuses: a section
  // label with full rows beyond it goes on, a head spanning columns tops
  // the table. A line too far from the edge ends the growth either way.
  auto near = [&](size_t i, size_t j) { return std::fabs(G[j].baseline - G[i].baseline) <= limit; };
  auto label_between = [&](size_t label, size_t beyond) {
    return near(beyond, label) && runs_across(G[label], C) && between_full_rows(G, label, C);
  };
  size_t k = start;
  while (k > 0 && near(k - 1, k)) {
    if (table_row_cells(G[k - 1], C)) {
      --k;
    } else if (k > 1 && label_between(k - 1, k - 2)) {
      k -= 2;
    } else {
      if (spanning_head(G[k - 1], C) && data_row(G[k], C)) --k;
      break;
    }
  }
  size_t e = end;
  while (e < G.size() && near(e, e - 1)) {
    if (table_row_cells(G[e], C)) {
      ++e;
    } else if (e + 1 < G.size() && label_between(e, e + 1)) {
      e += 2;
    } else {
      break;
    }
  }

  std::vector<Row> rows;
  std::vector<RowKind> kinds;
  std::vector<size_t> populated;
  for (size_t i = k; i < e; ++i) {
    RowKind kind;
    auto row = cut_row(G, i, k, e, C, kind);
    if (!row) break;
    if (content_cells(*row) > 1) populated.push_back(rows.size());
    rows.push_back(std::move(*row));
    kinds.push_back(kind);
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
      if (!label_row(rows[r]) && kinds[r] != RowKind::Section) return false;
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
  auto is_label = [&](size_t i) { return kinds[i - k] == RowKind::Section; };
  auto spans_lanes = [&](size_t i) { return kinds[i - k] != RowKind::Data; };
  const std::span<const RowKind> run_kinds = std::span<const RowKind>(kinds).subspan(first - k, last + 1 - first);
  if (clip_from < clip_to) {
    const bool all_data = std::all_of(kinds.begin(), kinds.end(), [](RowKind r) { return r == RowKind::Data; });
    std::vector<Group> lane_lines;
    for (size_t i = clip_from; i < clip_to && !all_data; ++i) {
      if (!spans_lanes(i)) lane_lines.push_back(G[i]);
    }
    Gaps lanes = all_data ? lanes_of(G.subspan(clip_from, clip_to - clip_from), gutter) : lanes_of(lane_lines, gutter);
    if (lanes.size() >= min_gaps) {
      std::vector<SpanRef> data_spans;
      for (size_t i = first; i <= last; ++i) {
        if (!spans_lanes(i)) data_spans.insert(data_spans.end(), G[i].spans.begin(), G[i].spans.end());
      }
      Columns cols = cell_columns(data_spans, lanes);
      std::vector<Row> again;
      bool all = true;
      for (size_t i = first; i <= last; ++i) {
        std::optional<Row> row;
        if (is_label(i)) {
          row = section_row(G[i], cols);
        } else if (!(row = table_row(G[i], cols)) && spans_lanes(i)) {
          row = spanning_head(G[i], cols);
        }
        if (!row) {
          all = false;
          break;
        }
        again.push_back(std::move(*row));
      }
      if (all && populated_data_columns(again, run_kinds, cols.size()) > min_gaps) table = std::move(again);
    }
  }
  if (!table) {
    std::vector<Row> kept(rows.begin() + static_cast<std::ptrdiff_t>(populated[best_a]),
                          rows.begin() + static_cast<std::ptrdiff_t>(populated[best_b] + 1));
    if (populated_data_columns(kept, run_kinds, C.size()) <= min_gaps) return std::nullopt;
    table = std::move(kept);
  }
  if (contents_list(*table)) return std::nullopt;
  widen_spanning_heads(*table);
  return TableBand{std::move(*table), first, last + 1, start};
}

}  // namespace quorvel::output
