/*
 * Finds tables in text without relying on rules, by looking for vertical lanes that stay free of
 * ink over several lines. The lines are scanned from each start in turn, and the first window that
 * keeps two lanes and yields a grid is handed to place, which puts out the text before it, the
 * table and the text after it, in that order. The remaining parts go back through the same search,
 * so several tables in one stretch are found one by one. Only when no start gives such a table are
 * windows with a single lane tried, under the stricter test of pair_table. Lines left without a
 * table become ordinary blocks.
 */
#include "output/tables/lanes.h"

#include "core/error.h"
#include "output/blocks/blocks.h"
#include "output/lines/assemble.h"
#include "output/model/boxes.h"
#include "output/model/floats.h"
#include "output/model/unicode.h"
#include "output/tables/contents.h"

namespace quorvel::output {

namespace {

// A window of at least four lines with a lane, kept for the single-lane search; end is one past
// its last line.
struct LaneRun {
  size_t start, end;
  Gaps gaps;
  float gutter;
};

// Both ends are exclusive. The gaps belong to the lines before each end, and narrow marks where
// fewer than two lanes remain.
struct Scan {
  size_t end = 0;
  Gaps gaps;
  size_t narrow = 0;
  Gaps narrow_gaps;
};

// The longest run of lines from i whose joined ink keeps a lane, and the
// longest that keeps two.
Scan scan_window(std::span<const Group> lines, size_t i, float gutter) {
  Scan s;
  Ink ink;
  Gaps prev;
  bool narrow_set = false;
  for (size_t j = i; j < lines.size(); ++j) {
    // Ink adds up over the lines, so a lane has to stay free in all of them together. Blank spans
    // leave no ink.
    for (auto sp : lines[j].spans) {
      if (blank(sp->text)) continue;
      Range r = span_extent(*sp);
      add_ink(ink, r.start, r.end);
    }
    Gaps gaps = ink_gaps(ink, gutter);
    if (gaps.size() < 2 && !narrow_set) {
      s.narrow = j;
      // Copied, not moved, because the same line may also close the last lane and need prev again
      // below. If successive lines leave 2, 2, 2, 1, 0 gaps, narrow is i + 3 and end is i + 4.
      s.narrow_gaps = prev;
      narrow_set = true;
    }
    if (gaps.empty()) {
      s.end = j;
      s.gaps = std::move(prev);
      return s;
    }
    prev = std::move(gaps);
  }
  s.end = lines.size();
  s.gaps = std::move(prev);
  if (!narrow_set) {
    s.narrow = lines.size();
    s.narrow_gaps = s.gaps;
  }
  return s;
}

bool marker_like(std::string_view key) {
  std::string_view k = trim(key);
  if (char_count(k) == 1) {
    char32_t c = first_char(k);
    if (c == U'*' || c == U'-' || c == 0x2013 || c == 0x2022 || c == 0x25AA || c == 0x25CF || c == 0x25E6) return true;
  }
  // Tested before the general closing bracket case: (12) is a marker, while (a) and (1234) are
  // turned down here.
  if ((k.starts_with('[') && k.ends_with(']')) || (k.starts_with('(') && k.ends_with(')'))) {
    if (k.size() < 3 || k.size() > 5) return false;
    for (char c : k.substr(1, k.size() - 2)) {
      if (c < '0' || c > '9') return false;
    }
    return true;
  }
  if (!(k.ends_with('.') || k.ends_with(')'))) return false;
  std::string_view head = k.substr(0, k.size() - 1);
  if (head.size() == 1 && ((head[0] | 0x20) >= 'a' && (head[0] | 0x20) <= 'z')) return true;
  if (head.empty() || head.size() > 3) return false;
  for (char c : head) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

float median_width(std::vector<float> widths) { return upper_median(std::move(widths), 0.0f); }

size_t line_count(const Row& r) {
  size_t n = 0;
  for (const auto& c : r) n += c.line.has_value();
  return n;
}

// Sizes are compared through half_point_key, not as raw floats, so sizes sharing a key count as
// the same heading size.
bool heading_key(const SizeStats& stats, float size) {
  int32_t k = half_point_key(size);
  for (float h : stats.headings) {
    if (half_point_key(h) == k) return true;
  }
  return false;
}

void push_plain(std::span<const Group> lines, const SizeStats& stats, const LayoutOptions& o, std::vector<Block>& out) {
  if (lines.empty()) return;
  std::vector<Assembled> a;
  a.reserve(lines.size());
  for (const auto& g : lines) a.push_back(assembled(g));
  push_blocks(std::move(a), stats, o, out);
}

// Each recursive call must see fewer lines than its caller, or the search
// would not end.
void recurse(std::span<const Group> part, size_t outer, const SizeStats& stats, const LayoutOptions& o,
             std::vector<Block>& out) {
#ifdef _GLIBCXX_ASSERTIONS
  // Checked only in builds with libstdc++ assertions. The rule holds as long as the band takes at
  // least one line, since place passes on only lines before or after it.
  if (part.size() >= outer) throw core::InternalFault("lane blocks recursed on as many lines as their input");
#else
  (void)outer;
#endif
  push_lane_blocks(part, stats, o, out);
}

// Words a cell of running text holds at least, at the median.
constexpr size_t kProseWords = 4;

size_t word_count(std::string_view text) {
  size_t n = 0;
  for_each_word(text, [&](std::string_view) { ++n; });
  return n;
}

// A table found beside a column of body text takes that text's lines as
// its first column: cells of several words, most of them opening in lower
// case (lines wrapped mid-sentence), some on rows where no other column has
// text (the text's lines do not keep the table's rows), and a clean lane
// after them. Gives the x of that lane.
std::optional<float> prose_first_column(const TableBand& band) {
  size_t columns = 0;
  if (!band.rows.empty()) {
    for (const auto& c : band.rows.front()) columns += c.colspan;
  }
  if (columns < 3) return std::nullopt;
  size_t filled_rows = 0, lower = 0, alone = 0;
  std::vector<size_t> words;
  float left_end = -kInf, right_start = kInf;
  for (const auto& row : band.rows) {
    if (row.empty()) continue;
    const Cell& first = row.front();
    bool others = false;
    for (size_t i = 1; i < row.size(); ++i) {
      if (!filled(row[i])) continue;
      others = true;
      right_start = nan_min(right_start, row[i].line->x0);
    }
    if (!filled(first)) continue;
    // A first cell that spans further columns leaves no single lane to cut at.
    if (first.colspan != 1) return std::nullopt;
    ++filled_rows;
    std::string text = cell_text(first);
    words.push_back(word_count(text));
    lower += is_lowercase(first_char(trim(text)));
    alone += !others;
    left_end = nan_max(left_end, first.line->x1);
  }
  // Needs text in three quarters of the rows, a lower-case opening in two thirds of those, and at
  // least one row with nothing beside it. Of 8 rows, 6 filled and 4 of them in lower case just
  // pass. Passing also means that words is not empty below.
  if (4 * filled_rows < 3 * band.rows.size() || alone == 0 || 3 * lower < 2 * filled_rows) return std::nullopt;
  std::sort(words.begin(), words.end());
  if (words[words.size() / 2] < kProseWords) return std::nullopt;
  if (!(left_end < right_start)) return std::nullopt;
  return (left_end + right_start) * 0.5f;
}

// Declared ahead because place and lane_blocks call each other.
void lane_blocks(std::span<const Group> lines, const SizeStats& stats, const LayoutOptions& options,
                 std::vector<Block>& out, bool prose_split);

// Takes over all the lines once a band is found, and puts blocks out in reading order. The title
// rows go first, so that the repeated head is looked for against the real head row; rows and line
// bounds of the band must be changed together.
void place(std::span<const Group> lines, TableBand band, const SizeStats& stats, const LayoutOptions& o,
           std::vector<Block>& out, bool prose_split) {
  const size_t n = lines.size();
  // Title rows: heading-size lines above a fuller row start the text, not the table.
  if (!stats.headings.empty()) {
    size_t k = 0;
    // Rows are matched to lines one to one from the band's first line. At least three rows are
    // left for the table.
    while (k + 3 < band.rows.size()) {
      if (!heading_key(stats, assembled(lines[band.first + k]).dominant_size)) break;
      // A title has at most half the cells of the row below it: one cell above three is skipped,
      // two above three stay in the table.
      if (2 * line_count(band.rows[k]) > line_count(band.rows[k + 1])) break;
      ++k;
    }
    band.rows.erase(band.rows.begin(), band.rows.begin() + static_cast<std::ptrdiff_t>(k));
    band.first += k;
  }
  // A row repeating the head starts the next table. A repeat found on the
  // table's own first line would hand the same lines on again: no cut then.
  if (auto [found, h] = repeated_head(band.rows); found) {
    float y = row_y(band.rows[h]);
    for (size_t g = band.first; g < band.end; ++g) {
      // Baselines fall down the page, so this finds the first line at or below the repeated row,
      // allowing half its text size. The table ends there, and the next one is found when the rest
      // is searched.
      if (lines[g].baseline <= y + 0.5f * lines[g].size) {
        if (g > band.first) {
          band.rows.resize(h);
          band.end = g;
        }
        break;
      }
    }
  }
  // Lines before the cut go out as plain blocks, while those between band.start and the table are
  // searched again.
  size_t cut = std::min(band.first, band.start);
  push_plain(lines.subspan(0, cut), stats, o, out);
  recurse(lines.subspan(cut, band.first - cut), n, stats, o, out);
  // Body text beside the table reads first, the table's lines without it
  // after; those no longer hold the text, so they are not split again.
  if (auto x = prose_first_column(band); x && prose_split) {
    std::vector<Group> left, right;
    for (size_t i = band.first; i < band.end; ++i) {
      Group l{{}, lines[i].baseline, 0.0f}, r{{}, lines[i].baseline, 0.0f};
      for (auto sp : lines[i].spans) {
        // A span that crosses the lane goes to the right side, so only text ending before it
        // counts as body text.
        Group& side = span_extent(*sp).end <= *x ? l : r;
        if (side.spans.empty()) side.baseline = sp->y;
        side.spans.push_back(sp);
        side.size = nan_max(side.size, sp->size);
      }
      if (!l.spans.empty()) left.push_back(std::move(l));
      if (!r.spans.empty()) right.push_back(std::move(r));
    }
    push_plain(left, stats, o, out);
    // Called directly and not through recurse, because the right side can have as many lines as
    // the input. Turning the split off is what keeps this from repeating.
    lane_blocks(right, stats, o, out, false);
    recurse(lines.subspan(band.end), n, stats, o, out);
    return;
  }
  Table t;
  // The box has to be taken before the rows are moved away.
  t.bbox = rows_box(band.rows);
  t.rows = std::move(band.rows);
  out.push_back(std::move(t));
  recurse(lines.subspan(band.end), n, stats, o, out);
}

}  // namespace

// Decides whether two columns found with a single lane are a real table and not a list, a set of
// labels or two columns of text. Rows with more than two cells rule it out, and at least four rows
// need text in both.
bool pair_table(const TableBand& band) {
  std::vector<const Row*> pairs;
  for (const auto& row : band.rows) {
    if (row.size() > 2) return false;
    size_t f = 0;
    for (const auto& c : row) f += filled(c);
    if (f >= 2) pairs.push_back(&row);
  }
  if (pairs.size() < 4) return false;
  size_t markers = 0, colons = 0;
  float x0 = kInf, x1 = -kInf;
  std::vector<float> first_widths, other_widths;
  for (const Row* row : pairs) {
    bool first = true;
    for (const auto& c : *row) {
      if (!filled(c)) continue;
      x0 = nan_min(x0, c.line->x0);
      x1 = nan_max(x1, c.line->x1);
      float w = c.line->x1 - c.line->x0;
      if (first) {
        std::string key = cell_text(c);
        markers += marker_like(key);
        colons += trim_end(key).ends_with(':');
        first_widths.push_back(w);
        first = false;
      } else {
        other_widths.push_back(w);
      }
    }
  }
  // Half is still allowed: of 8 pairs, 4 markers pass and 5 do not.
  if (2 * markers > pairs.size() || 2 * colons > pairs.size()) return false;
  float width = x1 - x0;
  if (width <= 0.0f) return false;
  float a = median_width(std::move(first_widths)), b = median_width(std::move(other_widths));
  // The narrower column may take a third of the width at most: in a width of 300, medians of 80
  // and 200 pass, 140 and 150 do not.
  return !(std::fmin(a, b) > width * 0.33333334f);
}

void push_stretch(std::span<const Group> groups, const SizeStats& stats, text::ReadingOrder order,
                  const LayoutOptions& options, std::vector<Block>& out) {
  if (groups.empty()) return;
  // Lines in structure-tree order are used as grouped. For other orders the spans are pooled and
  // grouped into lines anew, so that pieces of one row from different groups can meet.
  if (order == text::ReadingOrder::StructureTree) {
    push_lane_blocks(groups, stats, options, out);
    return;
  }
  std::vector<SpanRef> pool;
  for (const auto& g : groups) pool.insert(pool.end(), g.spans.begin(), g.spans.end());
  auto regrouped = line_groups(pool, options.line_overlap);
  push_lane_blocks(regrouped, stats, options, out);
}

void push_lane_blocks(std::span<const Group> lines, const SizeStats& stats, const LayoutOptions& options,
                      std::vector<Block>& out) {
  lane_blocks(lines, stats, options, out, true);
}

namespace {

void lane_blocks(std::span<const Group> lines, const SizeStats& stats, const LayoutOptions& options,
                 std::vector<Block>& out, bool prose_split) {
  if (lines.empty()) return;
  const size_t n = lines.size();
  std::vector<LaneRun> runs;
  for (size_t i = 0; i < n; ++i) {
    // The gutter is measured on at most three lines from the start; near the end fewer are left.
    float gutter = gutter_min(lines.subspan(i, std::min(i + 3, n) - i));
    Scan s = scan_window(lines, i, gutter);
    if (s.end - i >= 4) runs.push_back({i, s.end, s.gaps, gutter});
    // Three lines with two lanes are enough to try a grid. The first one that works ends the
    // search, as place deals with all the remaining lines.
    if (s.narrow >= i + 3) {
      if (auto band = grid(lines, i, s.narrow, s.narrow_gaps, 2, gutter)) {
        place(lines, std::move(*band), stats, options, out, prose_split);
        return;
      }
    }
  }
  const LaneRun* last = nullptr;
  for (const auto& run : runs) {
    if (last && run.start < last->end && run.gaps.size() == last->gaps.size()) {
      bool same = true;
      for (size_t k = 0; k < run.gaps.size() && same; ++k) {
        // Lanes match when they overlap: 100 to 120 matches 105 to 125 but not 120 to 140. A run
        // that overlaps the last one tried and has the same lanes would mostly repeat its grid, so
        // it is skipped.
        same = last->gaps[k].start < run.gaps[k].end && run.gaps[k].start < last->gaps[k].end;
      }
      if (same) continue;
    }
    last = &run;
    auto band = grid(lines, run.start, run.end, run.gaps, 1, run.gutter);
    if (band && pair_table(*band)) {
      place(lines, std::move(*band), stats, options, out, prose_split);
      return;
    }
  }
  push_plain(lines, stats, options, out);
}

}  // namespace

}  // namespace quorvel::output
