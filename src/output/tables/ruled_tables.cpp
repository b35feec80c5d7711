#include "output/tables/ruled_tables.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>

#include "output/model/boxes.h"
#include "output/model/floats.h"
#include "output/model/unicode.h"
#include "output/tables/contents.h"

namespace quorvel::output {

namespace {

constexpr float kReach = 6.0f;

bool in_band(const RuledGrid& g, float y) { return g.row_lines.front() <= y && y < g.row_lines.back(); }

bool in_other_closed_band(std::span<const RuledGrid> all, const RuledGrid& self, float y) {
  for (const auto& g : all) {
    if (&g != &self && !g.open && in_band(g, y)) return true;
  }
  return false;
}

size_t row_index(const RuledGrid& g, float y) {
  size_t n = 0;
  for (float r : g.row_lines) n += r <= y;
  return n;
}

size_t content_cells(const Row& r) {
  size_t n = 0;
  for (const auto& c : r) n += c.line.has_value();
  return n;
}

bool numeric_looking(std::string_view text) {
  char32_t c = first_char(trim_start(text));
  switch (c) {
    case U'$': case U'(': case U'-': case 0xA3: case 0xA5: case 0x20AC: case 0x2013: case 0x2014:
      return true;
    default:
      return is_ascii_digit(c);
  }
}

// Non-blank spans' extents of the groups.
template <class F>
void for_text_spans(std::span<const Group> groups, F&& f) {
  for (const auto& g : groups) {
    for (auto s : g.spans) {
      if (!blank(s->text)) f(*s);
    }
  }
}

std::vector<SpanRef> text_spans(std::span<const Group> groups) {
  std::vector<SpanRef> out;
  for_text_spans(groups, [&](const text::TextSpan& s) { out.push_back(&s); });
  return out;
}

float step_median(std::span<const Group> run) {
  std::vector<float> steps;
  for (size_t i = 0; i + 1 < run.size(); ++i) steps.push_back(run[i].baseline - run[i + 1].baseline);
  return upper_median(std::move(steps));
}

// Rows marked by a test may stand only at the top and at the bottom.
template <class Marked>
bool marks_only_at_ends(const std::vector<Row>& rows, Marked&& marked) {
  size_t top = 0;
  while (top < rows.size() && marked(rows[top])) ++top;
  size_t bottom = rows.size();
  while (bottom > top && marked(rows[bottom - 1])) --bottom;
  for (size_t i = top; i < bottom; ++i) {
    if (marked(rows[i])) return false;
  }
  return true;
}

bool banner_row(const Row& r) {
  if (r.empty() || r[0].colspan < 2 || !filled(r[0])) return false;
  return std::none_of(r.begin() + 1, r.end(), filled);
}

bool enclosed(const Group& g, const RuledGrid& R) {
  float lo = kInf, hi = -kInf;
  bool any = false;
  for (auto s : g.spans) {
    if (blank(s->text)) continue;
    Range r = span_extent(*s);
    lo = nan_min(lo, r.start);
    hi = nan_max(hi, r.end);
    any = true;
  }
  if (!any) return true;
  bool above = false, below = false;
  for (size_t k = 0; k < R.row_lines.size(); ++k) {
    const Range& e = R.row_extents[k];
    if (!(lo < e.end + kReach && hi > e.start - kReach)) continue;
    if (R.row_lines[k] > g.baseline) above = true;
    if (R.row_lines[k] <= g.baseline) below = true;
  }
  return above && below;
}

bool currency_alone(const std::vector<SpanRef>& spans) {
  if (spans.size() != 1) return false;
  std::string_view t = trim(spans[0]->text);
  return t == "$" || t == "\xc2\xa3" || t == "\xc2\xa5";
}

Gaps wide_lanes(const Ink& ink, float gutter) {
  Gaps lanes;
  for (const auto& l : ink_gaps(ink, gutter)) {
    if (l.end - l.start >= 12.0f) lanes.push_back(l);
  }
  return lanes;
}

void add_line_ink(Ink& ink, const Group& g) {
  for (auto s : g.spans) {
    if (blank(s->text)) continue;
    Range r = span_extent(*s);
    add_ink(ink, r.start, r.end);
  }
}

// Lines at the top that may be a head spanning columns: the lanes of the
// lines below them are the body's.
constexpr size_t kSpanningHeadLines = 2;

// Splits columns where a wide white lane runs through them with text on
// both sides in some line. With body_lanes, a head of one or two lines at
// the top that closes lanes of the lines below does not: a head centred
// over several columns must not make them one. Tells through `used` whether
// that changed the lanes.
Columns split_at_lanes(const Columns& cols, std::span<const Group> lane_range, bool body_lanes, bool& used) {
  const float gutter = gutter_min(lane_range);
  // The lanes without the top h lines, for h from the most that may be a
  // head down to none: one ink, grown a line at a time upward.
  const size_t heads =
      body_lanes && lane_range.size() >= 3 ? std::min(kSpanningHeadLines, lane_range.size() - 2) : 0;
  Ink ink;
  for (size_t i = heads; i < lane_range.size(); ++i) add_line_ink(ink, lane_range[i]);
  std::array<Gaps, kSpanningHeadLines + 1> without;
  without[heads] = wide_lanes(ink, gutter);
  for (size_t h = heads; h-- > 0;) {
    add_line_ink(ink, lane_range[h]);
    without[h] = wide_lanes(ink, gutter);
  }
  Gaps lanes = std::move(without[0]);
  used = false;
  for (size_t h = 1; h <= heads; ++h) {
    if (without[h].size() > lanes.size()) {
      lanes = std::move(without[h]);
      used = true;
    }
  }
  if (lanes.empty()) return cols;
  Columns out;
  std::vector<SpanRef> left;
  for (const auto& [cl, cr] : cols) {
    float p = cl;
    for (const auto& [a, b] : lanes) {
      if (!(a > cl + kReach && b < cr - kReach)) continue;
      bool split = false;
      for (const auto& g : lane_range) {
        left.clear();
        bool right = false;
        for (auto s : g.spans) {
          if (blank(s->text)) continue;
          Range r = inked_extent(*s);
          if (r.end > cl && r.start < a) left.push_back(s);
          if (r.end > b && r.start < cr) right = true;
        }
        if (!left.empty() && right && !currency_alone(left)) {
          split = true;
          break;
        }
      }
      if (split) {
        out.push_back({p, a});
        p = b;
      }
    }
    out.push_back({p, cr});
  }
  return out;
}

// Columns of an open grid continued below its last rule: the lanes of the
// lines that have one; lines that run across a lane (a caption, a note)
// do not close it.
Columns continued_columns(std::span<const Group> groups) {
  float w = gutter_min(groups);
  Ink table;
  std::vector<Range> held;
  for (const auto& g : groups) {
    Ink line;
    for (auto s : g.spans) {
      if (blank(s->text)) continue;
      Range r = span_extent(*s);
      add_ink(line, r.start, r.end);
    }
    if (!ink_gaps(line, w).empty()) {
      for (const auto& r : line) add_ink(table, r.start, r.end);
    } else {
      held.insert(held.end(), line.begin(), line.end());
    }
  }
  for (const auto& r : held) {
    bool crosses = false;
    for (const auto& gap : ink_gaps(table, w)) {
      if (r.start <= gap.start && r.end >= gap.end) {
        crosses = true;
        break;
      }
    }
    if (!crosses) add_ink(table, r.start, r.end);
  }
  return cell_columns(text_spans(groups), ink_gaps(table, w));
}

std::optional<Row> cut(const Group& g, const Columns& cols) { return table_row(g, cols); }

// Without vertical rules a column line is only where other rows leave a
// lane; text that crosses it with no more than a word space between two
// cells (a section label running over the columns) is one cell.
void join_word_spaced_cells(Row& row, float gutter) {
  for (size_t i = 0; i + 1 < row.size();) {
    Cell& a = row[i];
    Cell& b = row[i + 1];
    if (a.line && b.line && !a.line->inlines.empty() && !b.line->inlines.empty()) {
      const float size = nan_min(a.line->size, b.line->size);
      const float gap = b.line->x0 - a.line->x1;
      if (gap >= 0.0f && gap < std::fmin(0.4f * size, gutter)) {
        Line& l = *a.line;
        l.inlines.back().text += ' ';
        for (auto& inl : b.line->inlines) {
          if (l.inlines.back().bold == inl.bold && l.inlines.back().italic == inl.italic) {
            l.inlines.back().text += inl.text;
          } else {
            l.inlines.push_back(std::move(inl));
          }
        }
        l.x0 = nan_min(l.x0, b.line->x0);
        l.x1 = nan_max(l.x1, b.line->x1);
        l.size = nan_max(l.size, b.line->size);
        a.colspan = static_cast<uint8_t>(std::min<size_t>(size_t{a.colspan} + b.colspan, 255));
        row.erase(row.begin() + static_cast<std::ptrdiff_t>(i) + 1);
        continue;
      }
    }
    ++i;
  }
}

}  // namespace

Row logical_row(std::vector<Row> rows, size_t columns) {
  struct Entry {
    size_t start, end;
    const Line* line;
    size_t range = 0;  // the merged range it falls in
  };
  std::vector<Entry> entries;
  for (const auto& row : rows) {
    size_t cursor = 0;
    for (const auto& c : row) {
      if (c.line) entries.push_back({cursor, cursor + c.colspan, &*c.line});
      cursor += c.colspan;
    }
  }
  std::vector<size_t> by_start(entries.size());
  for (size_t i = 0; i < by_start.size(); ++i) by_start[i] = i;
  std::stable_sort(by_start.begin(), by_start.end(),
                   [&](size_t a, size_t b) { return entries[a].start < entries[b].start; });
  std::vector<std::pair<size_t, size_t>> merged;
  for (size_t i : by_start) {
    if (!merged.empty() && entries[i].start < merged.back().second) {
      merged.back().second = std::max(merged.back().second, entries[i].end);
    } else {
      merged.push_back({entries[i].start, entries[i].end});
    }
    entries[i].range = merged.size() - 1;
  }
  Row out;
  size_t next = 0;
  for (size_t k = 0; k < merged.size(); ++k) {
    const auto [s, e] = merged[k];
    for (; next < s; ++next) out.push_back(Cell{});
    Line joined;
    bool first = true;
    for (const auto& en : entries) {
      if (en.range != k) continue;
      const Line& l = *en.line;
      if (first) {
        joined.baseline = l.baseline;
        joined.x0 = l.x0;
        joined.x1 = l.x1;
        joined.size = l.size;
        first = false;
      } else {
        joined.x0 = nan_min(joined.x0, l.x0);
        joined.x1 = nan_max(joined.x1, l.x1);
        joined.size = nan_max(joined.size, l.size);
        if (!l.inlines.empty() && !joined.inlines.empty()) joined.inlines.back().text += ' ';
      }
      // Runs join on bold and italic alone.
      for (const auto& inl : l.inlines) {
        if (!joined.inlines.empty() && joined.inlines.back().bold == inl.bold &&
            joined.inlines.back().italic == inl.italic) {
          joined.inlines.back().text += inl.text;
        } else {
          joined.inlines.push_back(inl);
        }
      }
    }
    Cell c;
    c.line = std::move(joined);
    c.colspan = static_cast<uint8_t>(std::min<size_t>(e - s, 255));
    out.push_back(std::move(c));
    next = std::max(next, e);
  }
  for (; next < columns; ++next) out.push_back(Cell{});
  return out;
}

// Rows of one ruled band, a head cell spanning columns over a row that
// fills them: they stay rows of their own.
bool head_over_sub_columns(const std::vector<Row>& band) {
  for (size_t i = 0; i + 1 < band.size(); ++i) {
    size_t col = 0;
    for (const auto& c : band[i]) {
      if (c.line && c.colspan >= 2 && filled(c)) {
        size_t under = 0, at = 0;
        for (const auto& d : band[i + 1]) {
          under += filled(d) && at >= col && at < col + c.colspan;
          at += d.colspan;
        }
        if (under >= 2) return true;
      }
      col += c.colspan;
    }
  }
  return false;
}

std::optional<GridClaim> claim_with(std::span<const Group> G, const RuledGrid& R, std::span<const RuledGrid> all,
                                    std::span<const RuledGrid> stacked, bool body_lanes, bool& used_body_lanes) {
  // A. The run of groups inside the grid's band.
  size_t first = G.size();
  for (size_t i = 0; i < G.size(); ++i) {
    if (in_band(R, G[i].baseline)) {
      first = i;
      break;
    }
  }
  if (first == G.size()) return std::nullopt;
  size_t end = first;
  while (end < G.size() && in_band(R, G[end].baseline)) ++end;
  const auto run = G.subspan(first, end - first);

  // B. Each line of a ruled grid needs a rule reaching its text above and below.
  if (!R.open) {
    for (const auto& g : run) {
      if (!enclosed(g, R)) return std::nullopt;
    }
  }

  // C. A grid merged into a stack looks for lanes over the whole stack.
  std::span<const Group> lane_range = run;
  const float mid = (R.row_lines.front() + R.row_lines.back()) * 0.5f;
  for (const auto& F : stacked) {
    if (!(F.row_lines.front() <= mid && mid < F.row_lines.back())) continue;
    for (size_t i = 0; i < G.size(); ++i) {
      if (!in_band(F, G[i].baseline)) continue;
      size_t j = i;
      while (j < G.size() && in_band(F, G[j].baseline)) ++j;
      lane_range = G.subspan(i, j - i);
      break;
    }
    break;
  }

  // D. Columns from the grid, widened where the text overhangs it.
  float lo = kInf, hi = -kInf;
  for_text_spans(run, [&](const text::TextSpan& s) {
    Range r = span_extent(s);
    lo = nan_min(lo, r.start);
    hi = nan_max(hi, r.end);
  });
  Columns columns;
  float widest = 0.0f;
  for (size_t i = 0; i + 1 < R.column_lines.size(); ++i) {
    columns.push_back({R.column_lines[i], R.column_lines[i + 1]});
    widest = nan_max(widest, R.column_lines[i + 1] - R.column_lines[i]);
  }
  const float c0 = R.column_lines.front(), c1 = R.column_lines.back();
  if (lo < c0 - kReach && c0 - lo <= widest) columns.insert(columns.begin(), {lo, c0});
  if (hi > c1 + kReach && hi - c1 <= widest) columns.push_back({c1, hi});

  // E.
  columns = split_at_lanes(columns, lane_range, body_lanes, used_body_lanes);

  // F. Header lines above the top rule.
  size_t new_start = first;
  const float m = run.size() >= 2 ? step_median(run) : 0.0f;
  if (run.size() >= 2 && m > 0.0f) {
    float reference = R.row_lines.back();
    for (size_t i = first, looked = 0; i > 0 && looked < 6; --i, ++looked) {
      const Group& g = G[i - 1];
      if (g.baseline - reference > 2.5f * m) break;
      if (in_other_closed_band(all, R, g.baseline)) break;
      auto row = cut(g, columns);
      if (!row) break;
      if (std::any_of(row->begin(), row->end(), [](const Cell& c) { return c.line && c.colspan > 1; })) break;
      size_t cc = content_cells(*row);
      if (cc <= 1 && !label_row(*row)) break;
      if (cc >= 2) new_start = i - 1;
      reference = g.baseline;
    }
  }

  // G. An open grid: banner rows only at the ends, and aligned lines
  // below its last rule continue it.
  const size_t run_end = end;
  bool continued = false;
  if (R.open) {
    std::vector<Row> rows;
    bool all_cut = true;
    for (const auto& g : run) {
      auto row = cut(g, columns);
      if (!row) {
        all_cut = false;
        break;
      }
      rows.push_back(std::move(*row));
    }
    if (all_cut) {
      if (columns.size() >= 2 && !marks_only_at_ends(rows, banner_row)) return std::nullopt;
      if (run.size() >= 2 && m > 0.0f) {
        Ink ink;
        for_text_spans(run, [&](const text::TextSpan& s) {
          Range r = span_extent(s);
          add_ink(ink, r.start, r.end);
        });
        const float w = gutter_min(run);
        const size_t n = ink_gaps(ink, w).size();
        size_t cont_end = end;
        if (n > 0) {
          float prev = run.back().baseline;
          for (size_t i = end; i < G.size(); ++i) {
            const Group& g = G[i];
            if (prev - g.baseline > 2.5f * m || in_other_closed_band(all, R, g.baseline)) break;
            Ink with = ink, own;
            for (auto s : g.spans) {
              if (blank(s->text)) continue;
              Range r = span_extent(*s);
              add_ink(with, r.start, r.end);
              add_ink(own, r.start, r.end);
            }
            if (ink_gaps(with, w).size() < n) break;
            ink = std::move(with);
            if (!ink_gaps(own, w).empty()) cont_end = i + 1;
            prev = g.baseline;
          }
        }
        if (cont_end > end) {
          end = cont_end;
          continued = true;
          columns = continued_columns(G.subspan(first, end - first));
        }
      }
    }
  }

  // H. Rows: header lines, the ruled rows (several lines between two rules
  // become one row unless they read as rows of figures), continuation lines.
  std::vector<Row> rows;
  for (size_t i = new_start; i < first; ++i) {
    auto row = cut(G[i], columns);
    if (!row) return std::nullopt;
    rows.push_back(std::move(*row));
  }
  const size_t L = R.open ? 2 : 4, K = R.open ? 1 : 2;
  const size_t ncols = columns.size();
  for (size_t b = first; b < run_end;) {
    size_t e = b + 1;
    while (e < run_end && row_index(R, G[e].baseline) == row_index(R, G[b].baseline)) ++e;
    std::vector<Row> band;
    const bool top = b == first;
    for (size_t i = b; i < e; ++i) {
      auto row = cut(G[i], columns);
      // The top band is where a head spanning columns stands.
      if (!row && top) row = spanning_row(G[i], columns);
      if (!row) return std::nullopt;
      band.push_back(std::move(*row));
    }
    const size_t k = band.size();
    b = e;
    if (k == 1) {
      rows.push_back(logical_row(std::move(band), ncols));
      continue;
    }
    if (top && head_over_sub_columns(band)) {
      for (auto& r : band) rows.push_back(std::move(r));
      continue;
    }
    bool numeric_test = k < L || (!R.open && 2 * k <= run.size());
    if (numeric_test) {
      bool merge = false;
      size_t cells = 0, numeric = 0;
      for (const auto& r : band) {
        size_t cc = content_cells(r);
        if (cc == 0 || 4 * cc < 3 * ncols) merge = true;
        for (const auto& c : r) {
          if (!c.line) continue;
          ++cells;
          numeric += numeric_looking(cell_text(c));
        }
      }
      if (!merge && 2 * numeric >= cells) {
        for (auto& r : band) rows.push_back(std::move(r));
      } else {
        rows.push_back(logical_row(std::move(band), ncols));
      }
      continue;
    }
    // Key column: a new row begins wherever the first filled column has text.
    auto covers_column = [](const Row& r, size_t col) {
      size_t cursor = 0;
      for (const auto& c : r) {
        if (c.line && cursor <= col && col < cursor + c.colspan) return true;
        cursor += c.colspan;
      }
      return false;
    };
    std::optional<size_t> key;
    for (const auto& r : band) {
      size_t cursor = 0;
      for (const auto& c : r) {
        if (c.line && c.colspan > 0) key = key ? std::min(*key, cursor) : cursor;
        cursor += c.colspan;
      }
    }
    bool split = key.has_value() && covers_column(band[0], *key) && content_cells(band[0]) >= K;
    for (size_t i = 0; split && i < band.size(); ++i) {
      if (covers_column(band[i], *key) && content_cells(band[i]) < K) split = false;
    }
    if (!split) {
      rows.push_back(logical_row(std::move(band), ncols));
      continue;
    }
    std::vector<Row> part;
    for (size_t i = 0; i < band.size(); ++i) {
      if (i > 0 && covers_column(band[i], *key)) {
        rows.push_back(logical_row(std::move(part), ncols));
        part.clear();
      }
      part.push_back(std::move(band[i]));
    }
    rows.push_back(logical_row(std::move(part), ncols));
  }
  for (size_t i = run_end; i < end; ++i) {
    auto row = cut(G[i], columns);
    if (!row) return std::nullopt;
    rows.push_back(std::move(*row));
  }
  std::erase_if(rows, [](const Row& r) { return std::none_of(r.begin(), r.end(), filled); });

  // I. An open grid framing a table of contents is no table; a repeated
  // head below the last rule starts the next table.
  if (R.open) {
    if (contents_list(rows)) return std::nullopt;
    if (continued) {
      if (auto [found, r] = repeated_head(rows); found) {
        float y = row_y(rows[r]);
        for (size_t g = new_start; g < end; ++g) {
          if (G[g].baseline <= y + 0.5f * G[g].size) {
            if (g >= run_end) {
              rows.resize(r);
              end = g;
            }
            break;
          }
        }
      }
    }
    if (ncols >= 2) {
      auto full_width = [ncols](const Row& r) { return r.size() == 1 && r[0].colspan == ncols && filled(r[0]); };
      if (!marks_only_at_ends(rows, full_width)) return std::nullopt;
    }
  }

  if (R.open) {
    const float gutter = gutter_min(G.subspan(new_start, end - new_start));
    for (auto& r : rows) join_word_spaced_cells(r, gutter);
  }
  widen_spanning_heads(rows);

  if (rows.size() >= 3 || (rows.size() == 2 && (R.closed || R.open))) {
    // Header lines above the top rule and rows continued below the last one
    // belong to the table as much as the ruled rows do.
    Box box = box_union(R.bbox(), rows_box(rows));
    return GridClaim{std::move(columns), std::move(rows), new_start, end, box};
  }
  return std::nullopt;
}

std::optional<GridClaim> grid_claim(std::span<const Group> G, const RuledGrid& R, std::span<const RuledGrid> all,
                                    std::span<const RuledGrid> stacked) {
  bool used = false;
  auto claim = claim_with(G, R, all, stacked, true, used);
  // The body's lanes did not make a table: the grid as its lines have it.
  if (!claim && used) claim = claim_with(G, R, all, stacked, false, used);
  return claim;
}

namespace {

// A grid of one ruled row standing as the head of the grid below, whose
// claim took the head's lines as its header lines (so they fall into its
// columns, none spanning two): no further than a few text sizes above its
// top rule. The head's lines become one row unless a cell spans the
// columns of the line below it.
bool join_head(ClaimedGrid& head, GridClaim& body, const RuledGrid& grid) {
  const RuledGrid& h = *head.grid;
  if (h.row_lines.size() != 2 || head.claim.start != body.start || head.claim.end >= body.end) return false;
  float size = 0.0f;
  size_t n = 0;
  while (n < body.rows.size() && row_y(body.rows[n]) >= h.bottom()) {
    for (const auto& c : body.rows[n]) {
      if (c.line) size = nan_max(size, c.line->size);
    }
    ++n;
  }
  const float gap = h.bottom() - grid.top();
  if (n == 0 || n == body.rows.size() || !(gap >= -kReach && gap <= 3.0f * size)) return false;
  std::vector<Row> lines(std::make_move_iterator(body.rows.begin()),
                         std::make_move_iterator(body.rows.begin() + static_cast<std::ptrdiff_t>(n)));
  std::vector<Row> rows;
  if (head_over_sub_columns(lines)) {
    rows = std::move(lines);
  } else {
    rows.push_back(logical_row(std::move(lines), body.columns.size()));
  }
  for (size_t i = n; i < body.rows.size(); ++i) rows.push_back(std::move(body.rows[i]));
  head.claim = GridClaim{std::move(body.columns), std::move(rows), body.start, body.end,
                         box_union(head.claim.bbox, body.bbox)};
  head.grid = &grid;
  return true;
}

}  // namespace

std::vector<ClaimedGrid> grid_claims(std::span<const Group> groups, std::span<const RuledGrid> all,
                                     std::span<const RuledGrid> stacked) {
  std::vector<ClaimedGrid> out;
  auto overlapping = [&](const GridClaim& claim) {
    return std::find_if(out.begin(), out.end(), [&](const ClaimedGrid& c) {
      return c.claim.start < claim.end && claim.start < c.claim.end;
    });
  };
  for (const auto& g : all) {
    auto claim = grid_claim(groups, g, all, stacked);
    if (!claim) continue;
    auto at = overlapping(*claim);
    if (at == out.end()) {
      out.push_back({std::move(*claim), &g});
      continue;
    }
    // A head box above the grid whose lines this grid took as header lines.
    if (std::find_if(std::next(at), out.end(), [&](const ClaimedGrid& c) {
          return c.claim.start < claim->end && claim->start < c.claim.end;
        }) == out.end()) {
      join_head(*at, *claim, g);
    }
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const ClaimedGrid& a, const ClaimedGrid& b) { return a.claim.start < b.claim.start; });
  return out;
}

}  // namespace quorvel::output
