/*
 * Assigns spans to lines by comparing baselines and sizes. Both grouping functions first note a
 * line index for each span and a member count for each line, and then collect builds the groups
 * from these. A line keeps its first baseline while its size grows with its members, so the result
 * depends on the order of the spans.
 */
#include "output/lines/lines.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "core/numeric.h"
#include "output/model/floats.h"

namespace quorvel::output {

namespace {

// Sizes 10 and 12 allow baselines up to 6 apart. A NaN baseline makes the comparison false.
bool close_baselines(float b, float g, float y, float h) { return std::fabs(b - y) <= 0.5f * nan_max(g, h); }

struct Open {
  float baseline;
  float size;
  size_t members = 0;
};

// Member lists are filled in a second pass so each is allocated once.
std::vector<Group> collect(std::span<const SpanRef> spans, const std::vector<Open>& open,
                           const std::vector<uint32_t>& of) {
  std::vector<Group> groups(open.size());
  for (size_t g = 0; g < open.size(); ++g) {
    groups[g].baseline = open[g].baseline;
    groups[g].size = open[g].size;
    groups[g].spans.reserve(open[g].members);
  }
  for (size_t i = 0; i < spans.size(); ++i) groups[of[i]].spans.push_back(spans[i]);
  for (auto& g : groups) {
    // The sort is stable, so spans with equal x keep their incoming order.
    if (g.spans.size() >= 2) sort_by_key(g.spans, [](SpanRef s) { return s->x; });
  }
  return groups;
}

}  // namespace

bool fits_line(float b, float g, float y, float h, float line_overlap) {
  if (close_baselines(b, g, y, h)) return true;
  // Only the sizes give way to a NaN; a NaN baseline never fits.
  if (std::isnan(b) || std::isnan(y)) return false;
  // Baseline 100 at size 10 covers 97.5 to 107.5, and baseline 106 at size 6 covers 104.5 to
  // 110.5. They share 3 units, just enough for a line_overlap of 0.5.
  float top = nan_min(b + 0.75f * g, y + 0.75f * h);
  float bottom = nan_max(b - 0.25f * g, y - 0.25f * h);
  return top - bottom >= line_overlap * nan_min(g, h);
}

std::vector<Group> line_groups(std::span<const SpanRef> spans, float line_overlap) {
  std::vector<Open> open;
  std::vector<uint32_t> of(spans.size());
  for (size_t i = 0; i < spans.size(); ++i) {
    const auto& s = *spans[i];
    // Consecutive spans on one baseline: one comparison with the last line.
    if (i > 0 && spans[i - 1]->y == s.y && spans[i - 1]->size == s.size) {
      // A full scan would pick the same line: the lines before it refused the identical previous
      // span and have not changed since.
      auto& g = open[of[i - 1]];
      if (close_baselines(g.baseline, g.size, s.y, s.size)) {
        g.size = nan_max(g.size, s.size);
        ++g.members;
        of[i] = of[i - 1];
        continue;
      }
    }
    size_t found = open.size();
    // The first fitting line in opening order wins, even if a later one is closer.
    for (size_t k = 0; k < open.size(); ++k) {
      if (fits_line(open[k].baseline, open[k].size, s.y, s.size, line_overlap)) {
        found = k;
        break;
      }
    }
    if (found == open.size()) open.push_back({s.y, s.size});
    open[found].size = nan_max(open[found].size, s.size);
    ++open[found].members;
    of[i] = static_cast<uint32_t>(found);
  }
  auto groups = collect(spans, open, of);
  if (groups.size() >= 2) sort_by_key_desc(groups, [](const Group& g) { return g.baseline; });
  return groups;
}

std::vector<Group> sequential_groups(std::span<const SpanRef> spans, float line_overlap) {
  std::vector<Open> open;
  std::vector<uint32_t> of(spans.size());
  for (size_t i = 0; i < spans.size(); ++i) {
    const auto& s = *spans[i];
    // Only the last line is tried, so a span that returns to an earlier baseline opens a new line.
    if (open.empty() || !fits_line(open.back().baseline, open.back().size, s.y, s.size, line_overlap)) {
      open.push_back({s.y, s.size});
    }
    open.back().size = nan_max(open.back().size, s.size);
    ++open.back().members;
    of[i] = static_cast<uint32_t>(open.size() - 1);
  }
  return collect(spans, open, of);
}

size_t baseline_count(std::span<const SpanRef> spans) {
  if (spans.empty()) return 0;
  std::vector<int32_t> ys;
  ys.reserve(spans.size());
  // 99.6 and 100.4 both become 100 and count once.
  for (auto s : spans) ys.push_back(core::saturating_cast<int32_t>(std::round(s->y)));
  std::sort(ys.begin(), ys.end());
  return static_cast<size_t>(std::unique(ys.begin(), ys.end()) - ys.begin());
}

std::vector<SpanRef> span_refs(std::span<const text::TextSpan> spans) {
  std::vector<SpanRef> out;
  out.reserve(spans.size());
  // The pointers refer to the caller's storage, which must stay in place while they are used.
  for (const auto& s : spans) out.push_back(&s);
  return out;
}

}  // namespace quorvel::output
