// Underline and strike-through from horizontal rulings near a span's
// baseline, highlights from coloured bands painted behind text. A line or
// band counts only over a run of text it fits: a rule across a whole table
// column or a shaded cell much wider than its text decorates nothing.

#include "text/decorations/drawn.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <optional>
#include <utility>

namespace quorvel::text::decorations {
namespace {

// Works in two passes over the page's spans. The first lets horizontal rulings set the underline
// and strike-through flags, the second lets bands set highlights. Both take a short slice of spans
// from a baseline-sorted index, keep those whose own measures match, and ask whether the line or
// band fits a contiguous run of them. Only spans in that run that are covered over enough of their
// width are flagged. The index holds positions into the span vector, so spans must not be added,
// removed or moved while marking runs.
float fmin2(float a, float b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::min(a, b); }
// A NaN operand gives way to the other one, so one bad span cannot spoil an extent; the result is
// NaN only when both are.
float fmax2(float a, float b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::max(a, b); }

// IEEE 754 total order of 32-bit floats as an integer key.
int32_t total_key(float v) {
  // The bits of a negative float grow with its magnitude, so they are flipped: -2 then sorts
  // before -1, and -0 gets the key -1, just below the 0 of +0. NaN gets a fixed place too, which
  // keeps the sorts well defined.
  int32_t i = std::bit_cast<int32_t>(v);
  return i < 0 ? static_cast<int32_t>(i ^ 0x7FFFFFFF) : i;
}

float width(const TextSpan& s) { return s.bbox.x1 - s.bbox.x0; }
float height(const TextSpan& s) { return s.bbox.y1 - s.bbox.y0; }
// Negative when there is a gap: [0, 10] and [8, 20] give 2, [0, 10] and [12, 20] give -2.
float h_overlap(float ax0, float ax1, float bx0, float bx1) { return fmin2(ax1, bx1) - fmax2(ax0, bx0); }

bool in_underline(const TextSpan& s, float d) {
  // d is the line's height above the baseline. At size 10 the window is -3 to 0.5, and a descent
  // of -4 lowers its bottom to -5.
  return fmin2(-0.3f * s.size, s.descent - 0.1f * s.size) <= d && d <= 0.05f * s.size;
}
// At size 10 this is 1.5 to 6 above the baseline, clear of the underline window for every positive
// size.
bool in_strike(const TextSpan& s, float d) { return 0.15f * s.size <= d && d <= 0.6f * s.size; }

float luminance(const Rgb& c) { return (0.3f * c[0] + 0.59f * c[1]) + 0.11f * c[2]; }
// Zero for any grey, from black to white.
float chroma(const Rgb& c) {
  return fmax2(fmax2(c[0], c[1]), c[2]) - fmin2(fmin2(c[0], c[1]), c[2]);
}

// The spans by baseline, with the extents that bound every search.
struct Lines {
  std::vector<size_t> indices;
  std::vector<float> baselines;
  // Each extent starts at 0 and only moves outward, so a search window built from them is wide
  // enough for the most extreme span; the exact test per span comes later. max_depth is the
  // furthest any underline window reaches below its baseline.
  float max_size = 0.0f, max_depth = 0.0f, max_ascent = 0.0f, min_descent = 0.0f;

  explicit Lines(const std::vector<TextSpan>& spans) {
    indices.resize(spans.size());
    std::iota(indices.begin(), indices.end(), size_t{0});
    std::stable_sort(indices.begin(), indices.end(),
                     [&](size_t a, size_t b) { return total_key(spans[a].y) < total_key(spans[b].y); });
    baselines.reserve(indices.size());
    for (size_t i : indices) baselines.push_back(spans[i].y);
    for (const TextSpan& s : spans) {
      max_size = fmax2(max_size, s.size);
      max_depth = fmax2(max_depth, fmax2(0.3f * s.size, 0.1f * s.size - s.descent));
      max_ascent = fmax2(max_ascent, s.ascent);
      min_descent = fmin2(min_descent, s.descent);
    }
  }

  // Spans whose baseline lies in [low, high], by ascending baseline.
  std::pair<size_t, size_t> within(float low, float high) const {
    size_t from = static_cast<size_t>(std::partition_point(baselines.begin(), baselines.end(),
                                                           [&](float b) { return b < low; }) -
                                      baselines.begin());
    size_t to = static_cast<size_t>(std::partition_point(baselines.begin(), baselines.end(),
                                                         [&](float b) { return !(b > high); }) -
                                    baselines.begin());
    // An inverted range can put from beyond to; that case and no hit at all both come back as an
    // empty range.
    if (from >= to) return {0, 0};
    return {from, to};
  }
};

// The run of candidates, contiguous within a font size, that [x0, x1] fits.
std::optional<std::pair<size_t, size_t>> fitting_run(const std::vector<TextSpan>& spans,
                                                     std::vector<size_t>& candidates, float x0, float x1) {
  // Reorders the caller's vector by left edge. The returned positions refer to this new order, so
  // they must be used with the same vector.
  std::stable_sort(candidates.begin(), candidates.end(), [&](size_t a, size_t b) {
    return total_key(spans[a].bbox.x0) < total_key(spans[b].bbox.x0);
  });
  size_t start = 0;
  while (start < candidates.size()) {
    const TextSpan& first = spans[candidates[start]];
    float right = first.bbox.x1, size = first.size;
    size_t end = start + 1;
    while (end < candidates.size()) {
      const TextSpan& next = spans[candidates[end]];
      // A gap up to the larger font size still continues the run, which lets a line cross word
      // spaces but not a column gutter wider than that.
      if (next.bbox.x0 - right <= fmax2(size, next.size)) {
        right = fmax2(right, next.bbox.x1);
        size = fmax2(size, next.size);
        ++end;
      } else {
        break;
      }
    }
    // The line may stick out by one font size at either end: a run from 100 to 200 at size 10
    // accepts 90 to 210 but not 85 to 210. The leftmost run that fits wins.
    if (x0 >= first.bbox.x0 - size && x1 <= right + size) return std::pair(start, end);
    start = end;
  }
  return std::nullopt;
}

// Bands of one colour and column stacked one below another: one highlight
// drawn over several lines.
std::vector<std::vector<const Band*>> regions(const std::vector<Band>& bands) {
  std::vector<const Band*> sorted;
  for (const Band& b : bands) sorted.push_back(&b);
  auto key = [](const Band* b) {
    return std::array<int32_t, 6>{total_key(b->color[0]), total_key(b->color[1]), total_key(b->color[2]),
                                  total_key(b->x0), total_key(b->x1), total_key(b->y0)};
  };
  std::stable_sort(sorted.begin(), sorted.end(), [&](const Band* a, const Band* b) { return key(a) < key(b); });
  std::vector<std::vector<const Band*>> out;
  for (const Band* b : sorted) {
    if (!out.empty()) {
      const Band* last = out.back().back();
      // Colours must match exactly while the side edges may differ by 0.5. With equal sides, a
      // band ending at y 112 is continued by one starting at 112.3, but not by one at 113.
      if (b->color[0] == last->color[0] && b->color[1] == last->color[1] && b->color[2] == last->color[2] &&
          std::fabs(b->x0 - last->x0) <= 0.5f && std::fabs(b->x1 - last->x1) <= 0.5f && b->y0 <= last->y1 + 0.5f) {
        out.back().push_back(b);
        continue;
      }
    }
    out.push_back({b});
  }
  return out;
}

// The comparisons are false for NaN, so such spans drop out too, and the width that later coverage
// tests scale by is positive.
bool usable(const TextSpan& s) { return !s.vertical && s.size > 0.0f && s.bbox.x1 > s.bbox.x0; }

}  // namespace

void mark_drawn(std::vector<TextSpan>& spans, const std::vector<Ruling>& rulings, const std::vector<Band>& bands) {
  std::vector<const Ruling*> horizontal;
  for (const Ruling& r : rulings) {
    // Only an exactly level ruling counts; the slightest slope leaves it out.
    if (r.y0 == r.y1) horizontal.push_back(&r);
  }
  if (horizontal.empty() && bands.empty()) return;
  const Lines lines(spans);

  std::vector<size_t> candidates;
  for (const Ruling* r : horizontal) {
    candidates.clear();
    // Solves the two windows for the baseline: with a largest size of 10 and a depth of 3, a
    // ruling at y 500 looks at baselines from 494 to 503.
    auto [from, to] = lines.within(r->y0 - 0.6f * lines.max_size, r->y0 + lines.max_depth);
    for (size_t k = from; k < to; ++k) {
      const TextSpan& s = spans[lines.indices[k]];
      if (!usable(s)) continue;
      const float d = r->y0 - s.y;
      if (!in_underline(s, d) && !in_strike(s, d)) continue;
      // Any positive overlap is enough here, because the candidates first serve to judge the fit
      // of the whole run; the 60% rule below then decides for each span.
      if (!(h_overlap(s.bbox.x0, s.bbox.x1, r->x0, r->x1) > 0.0f)) continue;
      candidates.push_back(lines.indices[k]);
    }
    if (candidates.empty()) continue;
    auto run = fitting_run(spans, candidates, r->x0, r->x1);
    if (!run) continue;
    for (size_t k = run->first; k < run->second; ++k) {
      TextSpan& s = spans[candidates[k]];
      if (h_overlap(s.bbox.x0, s.bbox.x1, r->x0, r->x1) < 0.6f * width(s)) continue;
      const float d = r->y0 - s.y;
      if (in_underline(s, d)) {
        s.underline = true;
      } else if (in_strike(s, d)) {
        s.strikethrough = true;
      }
    }
  }

  if (bands.empty()) return;
  for (const auto& region : regions(bands)) {
    std::vector<std::pair<std::vector<size_t>, std::pair<size_t, size_t>>> matched;
    bool whole = true;
    for (const Band* b : region) {
      std::vector<size_t> cand;
      // Baselines whose span box could still touch the band: for a band from 100 to 112, an ascent
      // of 8 and a descent of -2, that is 92 to 114.
      auto [from, to] = lines.within(b->y0 - lines.max_ascent, b->y1 - lines.min_descent);
      for (size_t k = from; k < to; ++k) {
        const size_t i = lines.indices[k];
        const TextSpan& s = spans[i];
        // Spans with a lower index were there before the band was painted, so the band lies over
        // them and is no background.
        if (i < b->spans_before || !usable(s)) continue;
        // Greyish bands, such as table shading, yield no candidates and so fail their whole
        // region.
        if (!(chroma(b->color) >= 0.1f)) continue;
        const float sh = height(s);
        if (!(sh > 0.0f)) continue;
        // For a span 12 high the band may be at most 24 high and must cover at least 6 of the
        // span's height.
        if (!(b->y1 - b->y0 <= 2.0f * sh)) continue;
        if (!(fmin2(s.bbox.y1, b->y1) - fmax2(s.bbox.y0, b->y0) >= 0.5f * sh)) continue;
        if (!(h_overlap(s.bbox.x0, s.bbox.x1, b->x0, b->x1) > 0.0f)) continue;
        // The band must be lighter than the text, as yellow at 0.89 is behind black at 0. A span
        // without a known colour cannot be compared and is passed over.
        if (!s.color || !(luminance(b->color) > luminance(*s.color))) continue;
        cand.push_back(i);
      }
      std::optional<std::pair<size_t, size_t>> run;
      if (!cand.empty()) run = fitting_run(spans, cand, b->x0, b->x1);
      if (!run) {
        // One band without a fitting run rejects the region, so nothing is flagged until every
        // band has matched.
        whole = false;
        break;
      }
      matched.emplace_back(std::move(cand), *run);
    }
    if (!whole) continue;
    for (size_t j = 0; j < region.size(); ++j) {
      const Band* b = region[j];
      auto& [cand, run] = matched[j];
      for (size_t k = run.first; k < run.second; ++k) {
        TextSpan& s = spans[cand[k]];
        // The first highlight to reach a span keeps its colour; later bands do not replace it.
        if (h_overlap(s.bbox.x0, s.bbox.x1, b->x0, b->x1) >= 0.6f * width(s) && !s.highlight) {
          s.highlight = true;
          s.highlight_color = b->color;
        }
      }
    }
  }
}

}  // namespace quorvel::text::decorations
