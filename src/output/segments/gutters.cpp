/*
 * Looks for one vertical strip of nearly empty space in a set of spans and, when the text on both
 * sides holds up as two columns, cuts the set into segments in reading order. gutter_split
 * measures the x range, groups the spans into lines and hands both to split_at_gutter, which finds
 * the strip, sorts the lines into left, right and crossing, and calls push_band above, between and
 * below the crossing lines. When a test fails, the spans come back as one segment. A larger y
 * counts as higher on the page throughout.
 */
#include "output/segments/gutters.h"

#include <array>
#include <bitset>
#include <cmath>

#include "core/numeric.h"
#include "output/model/floats.h"
#include "output/tables/table_row.h"

namespace quorvel::output {

namespace {

constexpr int kBins = 128;
// Fewer spans than this are never split into columns.
constexpr size_t kMinSpans = 40;

// Starts inverted, so the first add sets both ends. With nothing added, hi - lo is minus infinity.
struct Extent {
  float lo = kInf, hi = -kInf;
  void add(float a, float b) {
    lo = nan_min(lo, a);
    hi = nan_max(hi, b);
  }
};

float x_extent(std::span<const SpanRef> s) {
  Extent e;
  for (auto p : s) {
    Range r = span_extent(*p);
    e.add(r.start, r.end);
  }
  return e.hi - e.lo;
}

float y_spread(std::span<const SpanRef> s) {
  Extent e;
  for (auto p : s) e.add(p->y, p->y);
  return e.hi - e.lo;
}

// Rounds outward: a span from 10.2 to 12.1 covers bins 10, 11 and 12, with 13 as its exclusive
// end. The clamp keeps both ends within 0 to kBins, which the bitset index relies on.
int bin_of(float v, bool up) {
  float b = up ? std::ceil(v) : std::floor(v);
  return static_cast<int>(std::clamp<int64_t>(core::saturating_cast<int64_t>(b), 0, kBins));
}

}  // namespace

void push_band(std::span<const Group> left, std::span<const Group> right, float top, float bottom,
               std::vector<Segment>& out) {
  for (auto side : {left, right}) {
    Segment seg;
    std::vector<Group> lines;
    for (const auto& l : side) {
      // The lower bound is exclusive, so no line lands in two neighbouring bands. With crossing
      // lines at 700 and 300, a side line at 300 goes to the band below the second one.
      if (bottom < l.baseline && l.baseline <= top) {
        seg.spans.insert(seg.spans.end(), l.spans.begin(), l.spans.end());
        lines.push_back(l);
      }
    }
    // Set even when the band is empty, so the consumer does not group the spans again.
    seg.lines = std::move(lines);
    out.push_back(std::move(seg));
  }
}

std::optional<std::pair<std::vector<Segment>, float>> split_at_gutter(std::span<const Group> lines, float left,
                                                                     float width) {
  // Needs a finite width above zero, which gutter_split checks before the call.
  const float scale = static_cast<float>(kBins) / width;
  std::array<uint64_t, kBins> occupancy{};
  for (const auto& l : lines) {
    // One mask per line: several spans over the same bin still count as one line.
    std::bitset<kBins> mask;
    for (auto s : l.spans) {
      Range r = span_extent(*s);
      int start = bin_of((r.start - left) * scale, false);
      int end = bin_of((r.end - left) * scale, true);
      for (int b = start; b < end; ++b) mask.set(static_cast<size_t>(b));
    }
    for (int b = 0; b < kBins; ++b) occupancy[static_cast<size_t>(b)] += mask[static_cast<size_t>(b)];
  }
  // Up to a tenth of the lines, rounded down, may cover a bin that still counts as empty: 47 lines
  // allow 4, fewer than 10 allow none.
  const auto t = core::saturating_cast<uint64_t>(std::trunc(static_cast<float>(lines.size()) * 0.1f));
  std::optional<std::pair<int, int>> found;
  int candidates = 0;
  for (int b = 0; b < kBins;) {
    if (occupancy[static_cast<size_t>(b)] > t) {
      ++b;
      continue;
    }
    int s = b;
    while (b < kBins && occupancy[static_cast<size_t>(b)] <= t) ++b;
    // Runs that reach an edge are margins.
    if (s > 0 && b < kBins && static_cast<float>(b - s) / scale >= 6.0f) {
      ++candidates;
      found = {s, b};
    }
  }
  if (candidates != 1) return std::nullopt;
  const auto [s, e] = *found;
  // A strip with s = 60 and e = 64 gives c = 62, and 62 / 128 = 0.48 lies in the middle half. At a
  // width of 512 the gutter then stands 248 to the right of left.
  const float c = static_cast<float>(s + e) / 2.0f;
  if (!(c / kBins >= 0.25f && c / kBins <= 0.75f)) return std::nullopt;
  const float g = left + c / scale;

  std::vector<Group> left_lines, right_lines;
  std::vector<const Group*> crossing;
  std::vector<SpanRef> L, R, O;
  for (const auto& l : lines) {
    bool crosses = false;
    for (auto sp : l.spans) {
      Range r = span_extent(*sp);
      if (r.start < g && g < r.end) {
        crosses = true;
        break;
      }
    }
    // A line crosses as a whole, even if only one of its spans passes over g. It stays out of L, R
    // and O, so the column tests below see side text only.
    if (crosses) {
      crossing.push_back(&l);
      continue;
    }
    Group lh{{}, l.baseline, l.size}, rh{{}, l.baseline, l.size};
    for (auto sp : l.spans) {
      (span_extent(*sp).end <= g ? lh : rh).spans.push_back(sp);
      O.push_back(sp);
    }
    if (!lh.spans.empty()) {
      L.insert(L.end(), lh.spans.begin(), lh.spans.end());
      left_lines.push_back(std::move(lh));
    }
    if (!rh.spans.empty()) {
      R.insert(R.end(), rh.spans.begin(), rh.spans.end());
      right_lines.push_back(std::move(rh));
    }
  }
  // Text no taller than the set is wide must look like two tall columns.
  if (O.empty() || y_spread(O) <= width) {
    if (!(static_cast<float>(e - s) / scale >= 0.05f * width)) return std::nullopt;
    if (L.empty() || !(y_spread(L) > x_extent(L))) return std::nullopt;
    if (R.empty() || !(y_spread(R) > x_extent(R))) return std::nullopt;
  }
  auto column = [&](const std::vector<SpanRef>& side) {
    return side.size() >= 10 && baseline_count(side) >= 6 && x_extent(side) >= 0.25f * width;
  };
  if (!column(L) || !column(R)) return std::nullopt;
  std::vector<SpanRef> both = L;
  both.insert(both.end(), R.begin(), R.end());
  const float H = y_spread(both);
  // Each side must reach 40% of the joint height, 240 of 600 for instance, so a short note beside
  // a long column is no second column.
  if (!(H > 0.0f && y_spread(L) >= 0.4f * H && y_spread(R) >= 0.4f * H)) return std::nullopt;

  std::vector<float> ys;
  for (auto l : crossing) ys.push_back(l->baseline);
  sort_total(ys);
  std::reverse(ys.begin(), ys.end());
  // Crossing lines on one baseline share one segment; a repeated value would put them out twice.
  ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
  std::vector<Segment> out;
  float prev = kInf;
  for (float y : ys) {
    push_band(left_lines, right_lines, prev, y, out);
    Segment cross;
    for (auto l : crossing) {
      if (l->baseline == y) cross.spans.insert(cross.spans.end(), l->spans.begin(), l->spans.end());
    }
    out.push_back(std::move(cross));
    prev = y;
  }
  // Takes what lies at or below the lowest crossing line, or all side lines when nothing crosses.
  push_band(left_lines, right_lines, prev, -kInf, out);
  return std::make_pair(std::move(out), g);
}

std::vector<Segment> gutter_split(std::vector<SpanRef> spans, float line_overlap) {
  if (spans.size() < kMinSpans) return {Segment{std::move(spans), std::nullopt}};
  Extent e;
  for (auto s : spans) {
    Range r = span_extent(*s);
    e.add(r.start, r.end);
  }
  const float width = e.hi - e.lo;
  if (!std::isfinite(width) || !(width > 0.0f)) return {Segment{std::move(spans), std::nullopt}};
  auto lines = line_groups(spans, line_overlap);
  if (auto split = split_at_gutter(lines, e.lo, width)) return std::move(split->first);
  return {Segment{std::move(spans), std::move(lines)}};
}

}  // namespace quorvel::output
