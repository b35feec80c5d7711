/*
 * Cuts one line of text into the cells of a table row and finds the white lanes that columns are
 * made from. Lanes come from pooling the ink of a set of lines: add_ink merges it, ink_gaps reads
 * the gaps left over, and cell_columns turns those gaps into columns. With columns at hand,
 * scan_claims walks a line's spans from left to right and groups them into cells or refuses the
 * line; table_row builds the row from that, table_row_cells merely counts. spanning_row is a
 * second, more lenient cut for heads, which widen_spanning_heads may then stretch over finished
 * rows.
 */
#include "output/tables/table_row.h"

#include <algorithm>

#include "output/lines/assemble.h"
#include "output/model/floats.h"
#include "output/model/unicode.h"
#include "output/tables/contents.h"

namespace quorvel::output {

namespace {

// A span a cell begins more than this left of the first column refuses the row.
constexpr float kColumnSlack = 6.0f;
// Words of one cell stand at most this many sizes apart; a lane is wider.
constexpr float kWordGap = 0.6f;

// Columns first_col to last_col inclusive, spans first_span up to but excluding end_span. The left
// and right edges describe the text once ink is set; before that they come from a blank span and
// are not compared.
struct Claim {
  size_t first_col, last_col, first_span, end_span;
  bool ink;
  float left, right;
};

}  // namespace

Range span_extent(const text::TextSpan& s) { return {nan_min(s.x, s.end_x), nan_max(s.x, s.end_x)}; }

Range inked_extent(const text::TextSpan& s) {
  Range r = span_extent(s);
  size_t n = 0, lead = 0, trail = 0;
  bool in_lead = true;
  // next_char moves i on, so n counts characters rather than bytes.
  for (size_t i = 0; i < s.text.size(); ++n) {
    bool white = is_white_space(next_char(s.text, i));
    if (in_lead && white) {
      ++lead;
    } else {
      in_lead = false;
    }
    trail = white ? trail + 1 : 0;
  }
  if (lead == n) trail = n;  // an all-white text counts n at each end
  // Nothing to trim, or nothing but white space: the whole extent stands. This also keeps an empty
  // text from dividing by zero below. Otherwise "ab" plus two spaces over 0 to 40 has w = 10 and
  // trail = 2, giving 0 to 20.
  if (lead + trail == 0 || lead + trail >= n) return r;
  float w = (r.end - r.start) / static_cast<float>(n);
  return {r.start + w * static_cast<float>(lead), r.end - w * static_cast<float>(trail)};
}

namespace {

// The cells a line fits the columns with, each handed to `take` once no
// later span can join it; false when the line is refused. Shared by the
// row itself and the count of its cells, which assembles nothing.
template <class Take>
bool scan_claims(const Group& g, const Columns& cols, Take&& take) {
  const size_t m = cols.size();
  std::optional<Claim> open;
  // Two cells whose text nearly touches are one run of text cut by a column edge.
  bool inked_before = false;
  float inked_right = 0.0f;
  // Checks a finished cell against the inked one before it; cells without ink pass and leave the
  // edge alone. At size 10 the gap must exceed 1.5, or the whole line is refused.
  auto close = [&] {
    if (!open || !open->ink) return true;
    if (inked_before && !(open->left - inked_right > 0.15f * g.size)) return false;
    inked_before = true;
    inked_right = open->right;
    return true;
  };
  bool text_seen = false, space_pending = false;
  float last_ink_right = 0.0f, last_right = 0.0f;
  for (size_t i = 0; i < g.spans.size(); ++i) {
    const auto& s = *g.spans[i];
    bool is_blank = blank(s.text);
    Range ink = inked_extent(s);
    float lo = ink.start, hi = ink.end;
    // The last column starting at or left of the span; j stays m when there is none.
    size_t j = m;
    for (size_t k = m; k > 0; --k) {
      if (cols[k - 1].start <= lo) {
        j = k - 1;
        break;
      }
    }
    if (j == m) {
      if (is_blank) continue;
      if (m == 0 || !(cols[0].start - lo <= kColumnSlack && lo < cols[0].end)) return false;
      j = 0;
    } else if (lo >= cols[j].end) {
      // The span starts in the lane after column j, or right of the last column. White space there
      // is harmless, text refuses the line.
      if (is_blank) continue;
      return false;
    }
    // The last column has no right limit, so text running past it still fits.
    bool fits = hi <= cols[j].end || j + 1 == m;
    bool wide_gap = !text_seen || lo - last_ink_right > s.size;
    bool continues = false;
    if (!is_blank) {
      // Text goes on from the previous span when it starts within 0.15 of its size after the last
      // ink, or equally close after a narrow trailing space (at most 0.4 of the size). It then
      // joins the open cell even if it starts in a later column.
      continues = (text_seen && lo - last_ink_right <= 0.15f * s.size) ||
                  (space_pending && lo - last_right <= 0.15f * s.size);
    }
    Range raw = span_extent(s);
    float t = is_blank ? raw.end - raw.start : raw.end - hi;
    space_pending = t > 0.0f && t <= 0.4f * s.size;
    last_right = raw.end;
    // Text that starts in a column's last few points and runs over its edge
    // after a wide gap belongs to the next column.
    size_t start_col = (!is_blank && !fits && wide_gap && cols[j].end - lo <= kColumnSlack) ? j + 1 : j;
    size_t end_col = start_col;
    if (!is_blank) {
      last_ink_right = hi;
      // Reaching into a lane does not span: with the next column starting at 110, text ending at
      // 105 stays in its own column, and text ending at 110 takes both.
      for (size_t k = m; k > 0; --k) {
        if (cols[k - 1].start <= hi) {
          end_col = std::max(start_col, k - 1);
          break;
        }
      }
    }
    // A span that does not join starts beyond the open cell's last column, so claims come out in
    // column order without overlap. table_row relies on this when it pads.
    if (open && (start_col <= open->last_col || continues)) {
      Claim& c = *open;
      c.last_col = std::max(c.last_col, end_col);
      c.end_span = i + 1;
      if (!is_blank) {
        if (c.ink) {
          c.left = nan_min(c.left, lo);
          c.right = nan_max(c.right, hi);
        } else {
          c.ink = true;
          c.left = lo;
          c.right = hi;
        }
      }
    } else {
      // The check runs before the cell is handed over, but earlier cells have already gone to
      // `take`. Callers must drop what they gathered when the result is false.
      if (!close()) return false;
      if (open) take(*open);
      open = Claim{start_col, end_col, i, i + 1, !is_blank, lo, hi};
    }
    if (!is_blank) text_seen = true;
  }
  if (!close()) return false;
  if (open) take(*open);
  return true;
}

}  // namespace

// Columns that no claim covers get an empty cell each: a single claim on the middle two of four
// columns yields three cells, the middle one with colspan 2.
std::optional<Row> table_row(const Group& g, const Columns& cols) {
  std::vector<Claim> claims;
  claims.reserve(g.spans.size());  // at most a claim a span
  if (!scan_claims(g, cols, [&](const Claim& c) { claims.push_back(c); })) return std::nullopt;
  Row row;
  size_t next = 0;
  for (const auto& c : claims) {
    for (; next < c.first_col; ++next) row.push_back(Cell{});
    std::span<const SpanRef> spans(g.spans.data() + c.first_span, c.end_span - c.first_span);
    Cell cell;
    cell.line = assemble_line(spans, g.baseline, g.size).line();
    // Capped because colspan is a uint8_t, where 256 would wrap to 0.
    cell.colspan = static_cast<uint8_t>(std::min<size_t>(c.last_col - c.first_col + 1, 255));
    row.push_back(std::move(cell));
    next = c.last_col + 1;
  }
  for (; next < cols.size(); ++next) row.push_back(Cell{});
  return row;
}

std::optional<size_t> table_row_cells(const Group& g, const Columns& cols) {
  size_t n = 0;
  if (!scan_claims(g, cols, [&](const Claim&) { ++n; })) return std::nullopt;
  return n;
}

// Gaps must be sorted and lie inside the spans' extent. Spans from 10 to 200 with a gap from 90 to
// 110 give the columns 10 to 90 and 110 to 200. Blank spans count towards the outer edges.
Columns cell_columns(std::span<const SpanRef> spans, const Gaps& gaps) {
  float left = kInf, right = -kInf;
  for (auto s : spans) {
    Range r = span_extent(*s);
    left = nan_min(left, r.start);
    right = nan_max(right, r.end);
  }
  Columns out;
  out.reserve(gaps.size() + 1);
  float start = left;
  for (const auto& g : gaps) {
    out.push_back({start, g.start});
    start = g.end;
  }
  out.push_back({start, right});
  return out;
}

// Keeps the list sorted and its ranges apart, which the binary search needs. Ranges that merely
// touch are merged: adding 10 to 20 between 0 to 10 and 20 to 30 leaves one range from 0 to 30.
void add_ink(Ink& ink, float a, float b) {
  // First range whose end reaches a; a NaN end counts as reaching.
  size_t lo = 0, hi = ink.size();
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    if (ink[mid].end < a) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  size_t c = lo, stop = c;
  while (stop < ink.size() && !(ink[stop].start > b)) {
    a = nan_min(a, ink[stop].start);
    b = nan_max(b, ink[stop].end);
    ++stop;
  }
  ink.erase(ink.begin() + static_cast<std::ptrdiff_t>(c), ink.begin() + static_cast<std::ptrdiff_t>(stop));
  ink.insert(ink.begin() + static_cast<std::ptrdiff_t>(c), {a, b});
}

Gaps ink_gaps(const Ink& ink, float min_width) {
  Gaps out;
  for (size_t k = 1; k < ink.size(); ++k) {
    if (ink[k].start - ink[k - 1].end >= min_width) out.push_back({ink[k - 1].end, ink[k].start});
  }
  return out;
}

// Ink of all lines goes into one list, so a single line running across closes a lane. Text spans
// count with their full extent, white ends included, which narrows the lane.
Gaps lanes_of(std::span<const Group> groups, float min_width) {
  Ink ink;
  for (const auto& g : groups) {
    for (auto s : g.spans) {
      if (blank(s->text)) continue;
      Range r = span_extent(*s);
      add_ink(ink, r.start, r.end);
    }
  }
  return ink_gaps(ink, min_width);
}

float gutter_min(std::span<const Group> groups) {
  std::vector<float> sizes;
  sizes.reserve(groups.size());
  for (const auto& g : groups) sizes.push_back(g.size);
  float m = upper_median(std::move(sizes));
  // A median of 8 gives 5.6, a median of 10 is capped at 6. Without a positive median the result
  // is 6 as well.
  return m > 0.0f ? std::min(0.7f * m, 6.0f) : 6.0f;
}

std::optional<Row> spanning_row(const Group& g, const Columns& cols) {
  if (cols.empty()) return std::nullopt;
  struct Run {
    size_t first_span, end_span;
    float lo, hi;
  };
  std::vector<Run> runs;
  for (size_t i = 0; i < g.spans.size(); ++i) {
    const auto& s = *g.spans[i];
    if (blank(s.text)) continue;
    Range r = inked_extent(s);
    // Runs are split by the gap between words alone, without regard to the columns: at size 10, a
    // gap of up to 6 stays inside the run.
    if (!runs.empty() && !(r.start - runs.back().hi > kWordGap * s.size)) {
      runs.back().end_span = i + 1;
      runs.back().hi = nan_max(runs.back().hi, r.end);
    } else {
      runs.push_back({i, i + 1, r.start, r.end});
    }
  }
  if (runs.empty()) return std::nullopt;
  if (!(runs.front().lo >= cols.front().start - kColumnSlack && runs.back().hi <= cols.back().end + kColumnSlack)) {
    return std::nullopt;
  }
  // The columns of every run first: most lines asked are refused, and
  // assembling their cells would be wasted.
  std::vector<std::pair<size_t, size_t>> taken;
  size_t next = 0;
  bool spans = false;
  for (const auto& run : runs) {
    size_t first = cols.size(), last = 0;
    for (size_t j = 0; j < cols.size(); ++j) {
      if (first == cols.size() && cols[j].end > run.lo) first = j;
      if (cols[j].start < run.hi) last = j;
    }
    // With columns 0 to 50 and 60 to 100, a run from 52 to 58 lies wholly in the lane: first is 1,
    // last is 0, and the line is refused. The test against next refuses a run that needs a column
    // already taken.
    if (first == cols.size() || first > last || first < next) return std::nullopt;
    taken.push_back({first, last});
    spans |= last > first;
    next = last + 1;
  }
  if (!spans) return std::nullopt;
  Row row;
  next = 0;
  for (size_t r = 0; r < runs.size(); ++r) {
    const auto [first, last] = taken[r];
    for (; next < first; ++next) row.push_back(Cell{});
    Cell c;
    auto spans_of_run = std::span<const SpanRef>(g.spans).subspan(runs[r].first_span,
                                                                  runs[r].end_span - runs[r].first_span);
    c.line = assemble_line(spans_of_run, g.baseline, g.size).line();
    c.colspan = static_cast<uint8_t>(std::min<size_t>(last - first + 1, 255));
    row.push_back(std::move(c));
    next = last + 1;
  }
  for (; next < cols.size(); ++next) row.push_back(Cell{});
  return row;
}

// Works from top to bottom, so each row is compared with the one below before that one is widened
// itself. The last row has nothing below and stays as it is.
void widen_spanning_heads(std::vector<Row>& rows) {
  // Content per column start of a row: the index of the cell starting there.
  auto starts = [](const Row& r) {
    std::vector<std::optional<size_t>> at;
    for (size_t i = 0; i < r.size(); ++i) {
      for (size_t k = 0; k < r[i].colspan; ++k) at.push_back(k == 0 ? std::optional<size_t>(i) : std::nullopt);
    }
    return at;
  };
  for (size_t i = 0; i + 1 < rows.size(); ++i) {
    Row& row = rows[i];
    // Most rows span nothing: skip them before indexing the row below.
    if (std::none_of(row.begin(), row.end(), [](const Cell& c) { return c.colspan >= 2 && filled(c); })) continue;
    const auto below = starts(rows[i + 1]);
    // True just where a filled cell starts, so a wide cell below counts once, at its first column.
    auto filled_at = [&](size_t col) { return col < below.size() && below[col] && filled(rows[i + 1][*below[col]]); };
    size_t col = 0;
    for (size_t c = 0; c < row.size(); col += row[c].colspan, ++c) {
      if (!filled(row[c]) || row[c].colspan < 2) continue;
      size_t s = col, e = col + row[c].colspan;
      size_t under = 0;
      for (size_t k = s; k < e; ++k) under += filled_at(k);
      if (under < 2) continue;
      // Widen while the columns on both sides are empty positions of this
      // row and the row below fills them.
      while (s > 0 && c > 0 && c + 1 < row.size() && !row[c - 1].line && row[c - 1].colspan == 1 &&
             !row[c + 1].line && row[c + 1].colspan == 1 && filled_at(s - 1) && filled_at(e) &&
             row[c].colspan <= 253) {
        // The right neighbour goes first, so that c still points at the head; removing the left
        // one then shifts the head to c - 1. Two single columns leave and the head gains two, so
        // the row keeps its width, and col must follow s for the outer loop to step on correctly.
        row.erase(row.begin() + static_cast<std::ptrdiff_t>(c) + 1);
        row.erase(row.begin() + static_cast<std::ptrdiff_t>(c) - 1);
        --c;
        --s;
        ++e;
        col = s;
        row[c].colspan = static_cast<uint8_t>(row[c].colspan + 2);
      }
    }
  }
}

bool label_row(const Row& row) {
  // A first cell spanning several columns does not make a label.
  if (row.empty() || !row[0].line || row[0].colspan != 1 || !filled(row[0])) return false;
  return std::none_of(row.begin() + 1, row.end(), filled);
}

// The first filled cell decides, then the first one with a line at all. A row without lines gets
// -kInf, below every finite baseline.
float row_y(const Row& row) {
  for (const auto& c : row) {
    if (filled(c)) return c.line->baseline;
  }
  for (const auto& c : row) {
    if (c.line) return c.line->baseline;
  }
  return -kInf;
}

size_t populated_columns(std::span<const Row> rows, size_t columns) {
  std::vector<bool> set(columns);
  for (const auto& row : rows) {
    size_t cursor = 0;
    for (const auto& c : row) {
      if (c.line && c.colspan > 0) {
        // A spanning cell marks each column it covers; the bound on k guards against rows wider
        // than the given number of columns.
        for (size_t k = cursor; k < cursor + c.colspan && k < columns; ++k) set[k] = true;
      }
      cursor += c.colspan;
    }
  }
  return static_cast<size_t>(std::count(set.begin(), set.end(), true));
}

}  // namespace quorvel::output
