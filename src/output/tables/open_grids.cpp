/*
 * Builds table grids out of horizontal rules and the text between them. Rules lying away from the
 * closed grids are joined, then stacked by matching ends, and each stack goes through a work list
 * that either turns it into a grid or cuts it in two. Column lines are derived from white gaps
 * shared by the text lines. Positions run upward and must ascend throughout: the sorted rules and
 * the sorted text index both keep that order, and the binary search and the top and bottom of a
 * stack rely on it.
 */
#include "output/tables/open_grids.h"

#include <cmath>
#include <optional>

#include "output/lines/lines.h"
#include "output/model/floats.h"
#include "output/model/unicode.h"

namespace quorvel::output {

namespace {

constexpr float kNear = 6.0f;

using TextSpans = std::vector<SpanRef>;  // non-blank, by baseline ascending

bool boxes_meet(const Box& a, const Box& b) { return a.x1 >= b.x0 && a.x0 <= b.x1 && a.y1 >= b.y0 && a.y0 <= b.y1; }

// First index whose baseline is not below y, under the total order.
size_t lower(const TextSpans& t, float y) {
  // Entries before lo are below y and entries from hi on are not, so an empty list or a y above
  // all text gives a valid index.
  size_t lo = 0, hi = t.size();
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    if (total_less(t[mid]->y, y)) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

std::optional<RuledGrid> try_stack(const TextSpans& text, std::span<const float> p, std::span<const RuledGrid> ruled,
                                   float left, float right) {
  if (text.empty()) return std::nullopt;
  const float bottom = p.front(), top = p.back();
  std::vector<SpanRef> inside;
  // The range is half-open: text on the bottom rule counts, text on the top rule does not.
  for (size_t i = lower(text, bottom), end = lower(text, top); i < end; ++i) {
    const auto& s = *text[i];
    if (s.bbox.x1 >= left - kNear && s.bbox.x0 <= right + kNear) inside.push_back(text[i]);
  }
  if (inside.empty()) return std::nullopt;
  std::vector<float> sizes;
  for (auto s : inside) sizes.push_back(s->size);
  const float m = upper_median(std::move(sizes));
  // A stack taller than twenty text sizes is not tried whole.
  if ((top - bottom) / m > 20.0f) return std::nullopt;

  // From the top down, each span is measured against the first span of its line, not the previous
  // one, so a line cannot drift. At size 10, baselines 100 and 96 share a line, and 94 starts
  // another.
  sort_by_key_desc(inside, [](SpanRef s) { return s->y; });
  std::vector<std::vector<SpanRef>> lines;
  for (auto s : inside) {
    if (!lines.empty()) {
      SpanRef head = lines.back().front();
      if (std::fabs(head->y - s->y) <= 0.5f * nan_max(head->size, s->size)) {
        lines.back().push_back(s);
        continue;
      }
    }
    lines.push_back({s});
  }
  if (lines.size() < 2) return std::nullopt;
  // The text must fill the stack from just under its top rule to just above its bottom rule.
  if ((top - lines.front().front()->y) / m > 1.5f || (lines.back().front()->y - bottom) / m > 1.0f) return std::nullopt;

  std::vector<Range> gaps;
  for (auto& line : lines) {
    sort_by_key(line, [](SpanRef s) { return s->bbox.x0; });
    // The furthest right edge so far, so that a short span lying under a longer one does not open
    // a false gap.
    float reach = line.front()->bbox.x1;
    for (size_t k = 1; k < line.size(); ++k) {
      const auto& s = *line[k];
      if (s.bbox.x0 - reach > 0.6f * s.size) gaps.push_back({reach, s.bbox.x0});
      reach = nan_max(reach, s.bbox.x1);
    }
  }
  if (gaps.empty()) return std::nullopt;
  sort_by_key(gaps, [](const Range& r) { return r.start; });
  std::vector<float> separators;
  // Overlapping gaps shrink to their common part, whose middle becomes a separator. Gaps 100–140,
  // 120–160 and 150–170 give 120–140 and 150–170, hence separators at 130 and 160.
  Range cur = gaps.front();
  for (size_t k = 1; k < gaps.size(); ++k) {
    if (gaps[k].start < cur.end) {
      cur = {nan_max(cur.start, gaps[k].start), nan_min(cur.end, gaps[k].end)};
    } else {
      separators.push_back((cur.start + cur.end) / 2.0f);
      cur = gaps[k];
    }
  }
  separators.push_back((cur.start + cur.end) / 2.0f);
  std::vector<float> kept;
  for (float x : separators) {
    // Counts lines, not spans. A separator survives if at most a quarter of the lines run across
    // it: two of eight pass, while below four lines a single crossing drops it.
    size_t crossing = 0;
    for (const auto& line : lines) {
      for (auto s : line) {
        if (s->bbox.x0 < x && x < s->bbox.x1) {
          ++crossing;
          break;
        }
      }
    }
    if (4 * crossing <= lines.size()) kept.push_back(x);
  }
  if (kept.empty()) return std::nullopt;

  float x0 = left, x1 = right;
  for (auto s : inside) {
    x0 = nan_min(x0, s->bbox.x0);
    x1 = nan_max(x1, s->bbox.x1);
  }
  RuledGrid g;
  g.column_lines.push_back(x0 - 1.0f);
  g.column_lines.insert(g.column_lines.end(), kept.begin(), kept.end());
  g.column_lines.push_back(x1 + 1.0f);
  g.row_lines.assign(p.begin(), p.end());
  g.row_extents.assign(p.size(), Range{g.column_lines.front(), g.column_lines.back()});
  g.open = true;
  // The rules were checked against the closed grids one by one, but the box between them, widened
  // by overhanging text, can still meet one. Failing here lets the caller try smaller parts.
  for (const auto& r : ruled) {
    if (boxes_meet(g.bbox(), r.bbox())) return std::nullopt;
  }
  return g;
}

// Tries the stack whole, else splits it at its widest gap (of equal gaps the
// last) and tries each part, lower parts first. A work list instead of
// recursion: a stack of thousands of rules would otherwise nest as deep.
void open_ruled_split(const TextSpans& text, std::span<const float> positions, std::span<const RuledGrid> ruled,
                      std::vector<RuledGrid>& out, float left, float right) {
  std::vector<std::span<const float>> work{positions};
  while (!work.empty()) {
    auto p = work.back();
    work.pop_back();
    if (p.size() < 2) continue;
    if (auto g = try_stack(text, p, ruled, left, right)) {
      out.push_back(std::move(*g));
      continue;
    }
    // The cut falls before index at, so both parts hold at least one rule and the loop ends. Rules
    // at 100, 120, 200 and 220 split into 100, 120 and 200, 220.
    size_t at = 1;
    for (size_t k = 2; k < p.size(); ++k) {
      if (!total_less(p[k] - p[k - 1], p[at] - p[at - 1])) at = k;
    }
    // The list is popped from its back, so the upper part goes in first.
    work.push_back(p.subspan(at));
    work.push_back(p.subspan(0, at));
  }
}

}  // namespace

std::vector<OpenRule> joined_rules(std::vector<OpenRule> rules) {
  // Sorting by height, then by left end, puts the pieces of one rule next to each other; the loop
  // below looks only at the last rule kept.
  std::stable_sort(rules.begin(), rules.end(), [](const OpenRule& a, const OpenRule& b) {
    if (total_key(a.position) != total_key(b.position)) return total_less(a.position, b.position);
    return total_less(a.start, b.start);
  });
  std::vector<OpenRule> out;
  for (const auto& r : rules) {
    if (!out.empty()) {
      OpenRule& k = out.back();
      // Pieces shorter than 6 are never joined.
      if (r.end - r.start >= 6.0f && k.end - k.start >= 6.0f && std::fabs(r.position - k.position) <= 1.0f &&
          r.start <= k.end + 1.0f) {
        k.end = nan_max(k.end, r.end);
        continue;
      }
    }
    out.push_back(r);
  }
  return out;
}

std::vector<RuledGrid> open_ruled_grids(std::span<const text::Ruling> rulings, std::span<const RuledGrid> ruled,
                                        std::span<const text::TextSpan> spans) {
  std::vector<OpenRule> rules;
  for (const auto& r : rulings) {
    // Written as a negation so that a ruling with a NaN coordinate is dropped too.
    if (!(std::fabs(r.x1 - r.x0) >= std::fabs(r.y1 - r.y0))) continue;
    OpenRule o{r.y0, nan_min(r.x0, r.x1), nan_max(r.x0, r.x1)};
    bool near_grid = false;
    for (const auto& g : ruled) {
      if (o.end >= g.column_lines.front() - kNear && o.start <= g.column_lines.back() + kNear &&
          g.row_lines.front() - kNear <= o.position && o.position <= g.row_lines.back() + kNear) {
        near_grid = true;
        break;
      }
    }
    if (!near_grid) rules.push_back(o);
  }
  std::vector<RuledGrid> out;
  if (rules.size() < 2) return out;
  auto joined = joined_rules(std::move(rules));

  std::optional<TextSpans> text;
  std::vector<bool> taken(joined.size());
  for (size_t i = 0; i < joined.size(); ++i) {
    if (taken[i]) continue;
    std::vector<size_t> members{i};
    // Looking ahead is enough: an earlier rule still free has already failed this same symmetric
    // test against rule i. Members are compared with rule i alone, and come out in ascending
    // position.
    for (size_t j = i + 1; j < joined.size(); ++j) {
      if (!taken[j] && std::fabs(joined[j].start - joined[i].start) <= kNear &&
          std::fabs(joined[j].end - joined[i].end) <= kNear) {
        members.push_back(j);
      }
    }
    if (members.size() < 2) continue;
    std::vector<float> positions;
    for (size_t m : members) {
      taken[m] = true;
      positions.push_back(joined[m].position);
    }
    // Five or more evenly spaced rules are lined paper or a form, not a table.
    if (positions.size() >= 5) {
      float lo = kInf, hi = -kInf;
      for (size_t k = 1; k < positions.size(); ++k) {
        float gap = positions[k] - positions[k - 1];
        lo = nan_min(lo, gap);
        hi = nan_max(hi, gap);
      }
      // Gaps of 20 to 22 count as even and drop the stack, 20 to 24 do not. Two rules at one
      // height make lo zero, which skips the test.
      if (lo > 0.0f && hi <= 1.15f * lo) continue;
    }
    // Built for the first stack that needs it and shared by later ones. It holds pointers into the
    // caller's spans.
    if (!text) {
      text.emplace();
      for (const auto& s : spans) {
        if (!blank(s.text)) text->push_back(&s);
      }
      sort_by_key(*text, [](SpanRef s) { return s->y; });
    }
    open_ruled_split(*text, positions, ruled, out, joined[i].start, joined[i].end);
  }
  return out;
}

}  // namespace quorvel::output
