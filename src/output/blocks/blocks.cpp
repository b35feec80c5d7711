/*
 * Turns a column of assembled lines into heading, list and paragraph blocks. Each line is first
 * given an optional heading level, stray fragments lose theirs, and the column is cut into heading
 * runs and body runs that together cover it in order. Body runs are then searched for lists, and
 * what lies between the lists is split into paragraphs by baseline distance. Lines are moved out
 * as blocks are built, so each decision that reads them has to come before the move.
 */
#include "output/blocks/blocks.h"

#include <algorithm>

#include "output/lines/markers.h"
#include "output/model/boxes.h"
#include "output/model/floats.h"
#include "output/model/unicode.h"
#include "output/renderers/plain_text.h"

namespace quorvel::output {

namespace {

constexpr std::string_view kCaptionWords[] = {"Figure", "FIGURE", "Fig.", "FIG.", "Table", "TABLE", "Tab."};

// The word must be followed by an ASCII digit, with or without white space between: "Fig.3" and
// "Table 2" match, "Table of contents" doesn't.
bool is_caption(std::string_view text) {
  std::string_view t = trim_start(text);
  for (auto w : kCaptionWords) {
    if (t.starts_with(w) && is_ascii_digit(first_char(trim_start(t.substr(w.size()))))) return true;
  }
  return false;
}

// Blank inlines are ignored whatever their weight, and a line with nothing but blanks doesn't
// count as bold.
bool bold_line(const Assembled& line) {
  bool any = false;
  for (const auto& inl : line.inlines) {
    if (blank(inl.text)) continue;
    if (!inl.bold) return false;
    any = true;
  }
  return any;
}

// Maps a zero-based rank to levels 1 to 6: index 0 gives 1, and index 5 or above gives 6.
uint8_t level_at(size_t index) { return static_cast<uint8_t>(std::min<size_t>(index, 5) + 1); }

bool has_letter_or_digit(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    if (is_alphanumeric(next_char(text, i))) return true;
  }
  return false;
}

// Characters other than white space, counted up to `cap`.
size_t ink_chars(const Assembled& line, size_t cap) {
  size_t n = 0;
  for (const auto& inl : line.inlines) {
    for (size_t i = 0; i < inl.text.size() && n < cap;) n += !is_white_space(next_char(inl.text, i));
  }
  return n;
}

// A line of one or two characters set on the same row as a longer line of
// another level is a piece of that line (an initial, a bracket drawn apart),
// not a heading; beside a heading of its own level it joins that heading.
constexpr size_t kFragmentChars = 2;
// Lines looked at on either side of a fragment in baseline order: bounds the
// work on a page of many short pieces.
constexpr size_t kFragmentScan = 64;

void drop_fragment_levels(const std::vector<Assembled>& lines, std::vector<std::optional<uint8_t>>& levels) {
  std::vector<size_t> candidates;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (levels[i] && ink_chars(lines[i], kFragmentChars + 1) <= kFragmentChars) candidates.push_back(i);
  }
  if (candidates.empty()) return;
  // Only whether a line is longer than a fragment matters.
  std::vector<size_t> chars(lines.size());
  for (size_t i = 0; i < lines.size(); ++i) chars[i] = ink_chars(lines[i], kFragmentChars + 1);
  std::vector<size_t> by_baseline(lines.size());
  for (size_t i = 0; i < lines.size(); ++i) by_baseline[i] = i;
  std::stable_sort(by_baseline.begin(), by_baseline.end(),
                   [&](size_t a, size_t b) { return total_less(lines[a].baseline, lines[b].baseline); });
  // The inverse of by_baseline: where each line stands in baseline order, so the neighbours of a
  // candidate can be reached directly.
  std::vector<size_t> rank(lines.size());
  for (size_t r = 0; r < by_baseline.size(); ++r) rank[by_baseline[r]] = r;
  // On one row: the two lines' bands from baseline to baseline plus size meet.
  auto same_row = [&](size_t a, size_t b) {
    const Assembled& p = lines[a];
    const Assembled& q = lines[b];
    return p.baseline <= q.baseline + q.size && q.baseline <= p.baseline + p.size;
  };
  // Comparisons use this copy, so clearing one fragment's level can't change the verdict on
  // another and the order of candidates doesn't matter.
  const std::vector<std::optional<uint8_t>> found = levels;
  for (size_t c : candidates) {
    const size_t r = rank[c];
    bool piece = false;
    for (size_t d = 1; d <= kFragmentScan && !piece; ++d) {
      for (size_t o : {r + d, r - d}) {
        if (o >= by_baseline.size()) continue;  // r - d wrapped below 0
        size_t other = by_baseline[o];
        // A body line has no level and so also counts as different. Counts stop at three, which is
        // enough here: a single character can belong to a line of two, and two characters to a
        // line of three or more.
        if (chars[other] > chars[c] && found[other] != found[c] && same_row(c, other)) piece = true;
      }
    }
    if (piece) levels[c].reset();
  }
}

struct Run {
  size_t lines = 0;
  bool heading = false;
  uint8_t level = 0;
};

std::vector<Run> runs_of(const std::vector<Assembled>& lines, const SizeStats& stats, const LayoutOptions& o) {
  std::vector<Run> runs;
  // Extends the last body run where there is one, so lines refused as a heading join the body text
  // around them and a paragraph or list can continue across them.
  auto add_body = [&](size_t n) {
    if (!runs.empty() && !runs.back().heading) {
      runs.back().lines += n;
    } else {
      runs.push_back({n, false, 0});
    }
  };
  std::vector<std::optional<uint8_t>> levels;
  levels.reserve(lines.size());
  for (const auto& l : lines) levels.push_back(heading_level(l, stats, o.bold_heading_max_chars));
  drop_fragment_levels(lines, levels);
  for (size_t i = 0; i < lines.size();) {
    if (!levels[i]) {
      add_body(1);
      ++i;
      continue;
    }
    size_t j = i + 1;
    // Joins the lines of a wrapped heading. Baselines fall down the page, so the difference is the
    // step to the next line; with a merge step of 1.5 and size 20, lines up to 30 apart join.
    while (j < lines.size() && levels[j] == levels[i] &&
           half_point_key(lines[j - 1].dominant_size) == half_point_key(lines[j].dominant_size) &&
           lines[j - 1].baseline - lines[j].baseline <= o.heading_merge_step * lines[j].size) {
      ++j;
    }
    std::string text;
    for (size_t k = i; k < j; ++k) {
      if (k > i) text += ' ';
      append_line_text(text, lines[k].inlines);
    }
    // The limit applies to the joined text. If it is exceeded, the whole group turns into body,
    // not just the surplus lines.
    if (char_count(trim(text)) <= o.heading_max_chars) {
      runs.push_back({j - i, true, *levels[i]});
    } else {
      add_body(j - i);
    }
    i = j;
  }
  return runs;
}

// The line count includes the marker's own line as well as its continuation lines.
struct ItemPlan {
  FoundMarker marker;
  size_t lines;
};
// Holds counts, not indices: plain_before is the number of lines between the previous list, or the
// start of the run, and this one. The plans must therefore be carried out in order.
struct ListPlan {
  size_t plain_before;
  std::vector<ItemPlan> items;
};

// Works in two passes. The first only reads the lines and plans where lists lie; the second moves
// the lines out through a single cursor, so none is moved before the planning is done.
void push_body_run(std::vector<Assembled>& lines, size_t from, size_t to, const LayoutOptions& o,
                   std::vector<Block>& out) {
  std::vector<std::optional<FoundMarker>> markers;
  markers.reserve(to - from);
  for (size_t k = from; k < to; ++k) markers.push_back(list_marker(line_text(lines[k].inlines)));
  auto marker = [&](size_t k) -> const std::optional<FoundMarker>& { return markers[k - from]; };

  std::vector<ListPlan> lists;
  size_t plain = 0;
  for (size_t s = from; s < to;) {
    std::vector<ItemPlan> items;
    size_t total = 0;
    // An item runs on while lines have no marker and start further right than the limit. A line
    // without a marker at or left of the limit ends the item and, since it can't open another, the
    // list too.
    for (size_t c = s; c < to && marker(c);) {
      float limit = lines[c].x0 + o.list_continuation_indent * lines[c].size;
      size_t e = c + 1;
      while (e < to && !marker(e) && lines[e].x0 > limit) ++e;
      items.push_back({*marker(c), e - c});
      total += e - c;
      c = e;
    }
    // The minimum counts lines, not items, so one item with two continuation lines counts as
    // three. If it isn't reached, only line s becomes plain and the search starts again at the
    // next line.
    if (!items.empty() && total >= o.list_min_lines) {
      lists.push_back({plain, std::move(items)});
      s += total;
      plain = 0;
    } else {
      ++plain;
      ++s;
    }
  }

  std::vector<Line> buffer;
  size_t next = from;
  // push_paragraphs empties the buffer, so the same one serves each stretch between lists; a count
  // of zero adds no block.
  auto take_plain = [&](size_t n) {
    for (size_t k = 0; k < n; ++k) buffer.push_back(std::move(lines[next++]).line());
    push_paragraphs(buffer, o, out);
  };
  for (auto& plan : lists) {
    take_plain(plan.plain_before);
    List list;
    BoxBuilder all;
    for (const auto& ip : plan.items) {
      ListItem item;
      for (size_t k = 0; k < ip.lines; ++k) item.lines.push_back(std::move(lines[next++]).line());
      for (const auto& l : item.lines) all.add(l);
      item.bbox = lines_box(item.lines);
      item.marker = ip.marker.marker;
      item.marker_chars = ip.marker.chars;
      list.items.push_back(std::move(item));
    }
    list.bbox = all.box();
    out.push_back(std::move(list));
  }
  // The lines after the last list, or the entire run when no list was found.
  take_plain(to - next);
}

}  // namespace

std::optional<uint8_t> heading_level(const Assembled& line, const SizeStats& stats, uint64_t max_chars) {
  int32_t k = half_point_key(line.dominant_size);
  std::optional<uint8_t> level;
  for (size_t i = 0; i < stats.headings.size(); ++i) {
    if (half_point_key(stats.headings[i]) == k) {
      level = level_at(i);
      break;
    }
  }
  std::string text = line_text(line.inlines);
  // Body-size lines get a second chance through weight; a size that is neither a heading size nor
  // the body size leaves the line without a level.
  if (!level && k == half_point_key(stats.body)) {
    std::string_view t = trim(text);
    if (!bold_line(line) || t.empty() || char_count(t) > max_chars) return std::nullopt;
    // A short bold line ending like a clause or sentence is taken as text, not as a heading.
    char32_t last = last_char(t);
    if (last == U';' || last == U',' || last == U'.') return std::nullopt;
    // One past the last size-based rank: with two heading sizes this gives level 3.
    level = level_at(stats.headings.size());
  }
  // Rules of dingbats, brackets and stray marks are decoration.
  if (!level || is_caption(text) || !has_letter_or_digit(text)) return std::nullopt;
  return level;
}

void push_blocks(std::vector<Assembled> lines, const SizeStats& stats, const LayoutOptions& options,
                 std::vector<Block>& out) {
  size_t at = 0;
  // The runs are worked out in full before the loop body moves the first line, and their counts
  // add up to the column, so `at` stays in step.
  for (const Run& run : runs_of(lines, stats, options)) {
    if (run.heading) {
      Heading h;
      h.level = run.level;
      for (size_t k = 0; k < run.lines; ++k) h.lines.push_back(std::move(lines[at + k]).line());
      h.bbox = lines_box(h.lines);
      out.push_back(std::move(h));
    } else {
      push_body_run(lines, at, at + run.lines, options, out);
    }
    at += run.lines;
  }
}

void push_paragraphs(std::vector<Line>& buffer, const LayoutOptions& options, std::vector<Block>& out) {
  std::vector<Line> lines = std::move(buffer);
  buffer.clear();
  size_t n = lines.size();
  if (n == 0) return;
  float pitch = 0.0f;
  if (options.paragraph_pitch == ParagraphPitch::Median) {
    if (n > 1) {
      std::vector<float> steps;
      for (size_t k = 0; k + 1 < n; ++k) steps.push_back(lines[k].baseline - lines[k + 1].baseline);
      sort_total(steps);
      // The middle of the n - 1 sorted steps, or the upper of the two middle ones: five lines give
      // four steps, and index 2 is taken.
      pitch = steps[(n - 1) / 2];
    }
  } else {
    std::vector<float> steps;
    for (size_t k = 0; k + 1 < n; ++k) {
      float d = lines[k].baseline - lines[k + 1].baseline;
      if (d > 0.0f) steps.push_back(d);
    }
    size_t c = steps.size();
    // With too few downward steps to judge by, the median line size stands in for the pitch.
    if (c == 0 || c < options.min_pitch_steps) {
      std::vector<float> sizes;
      for (const auto& l : lines) sizes.push_back(l.size);
      sort_total(sizes);
      pitch = sizes[n / 2];
    } else {
      sort_total(steps);
      // Takes the median of the smaller half, so wide paragraph gaps don't inflate the pitch.
      // Eight steps give h = 4 and index 2, the third smallest; a single step gives index 0.
      size_t h = std::max<size_t>(c / 2, 1);
      pitch = steps[h / 2];
    }
  }
  float threshold = options.paragraph_gap * pitch;
  auto emit = [&](size_t from, size_t to) {
    Paragraph p;
    p.role = Role::Body;
    p.lines.assign(std::make_move_iterator(lines.begin() + static_cast<std::ptrdiff_t>(from)),
                   std::make_move_iterator(lines.begin() + static_cast<std::ptrdiff_t>(to)));
    p.bbox = lines_box(p.lines);
    out.push_back(std::move(p));
  };
  // Without a positive threshold no gap can be judged, so all the lines stay in one paragraph.
  if (n < 2 || threshold <= 0.0f) {
    emit(0, n);
    return;
  }
  size_t start = 0;
  for (size_t k = 1; k < n; ++k) {
    // With a pitch of 12 and a gap factor of 1.5, a step of 18 stays and a larger one splits. A
    // step upwards is negative and doesn't split; the negated test makes a NaN step split.
    if (!(lines[k - 1].baseline - lines[k].baseline <= threshold)) {
      emit(start, k);
      start = k;
    }
  }
  emit(start, n);
}

}  // namespace quorvel::output
