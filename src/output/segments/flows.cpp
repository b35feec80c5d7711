#include "output/segments/flows.h"

#include <cmath>
#include <optional>
#include <queue>

#include "output/model/floats.h"
#include "output/model/unicode.h"
#include "output/tables/table_row.h"

namespace quorvel::output {

namespace {

// Flows are reordered only in pages of at most this many.
constexpr size_t kMaxReordered = 256;
// A flow of this many characters takes part in the reordering.
constexpr uint64_t kSubstantial = 12;

using Flow = std::vector<SpanRef>;

struct Facts {
  uint64_t chars = 0;
  Box box{kInf, kInf, -kInf, -kInf};
  Range range{kInf, -kInf};
  std::optional<size_t> grid;
};

uint64_t chars_of(const Flow& f) {
  uint64_t n = 0;
  for (auto s : f) n += char_count(s->text);
  return n;
}

Facts facts_of(const Flow& f) {
  Facts x;
  x.chars = chars_of(f);
  for (auto s : f) {
    x.box.x0 = nan_min(x.box.x0, s->bbox.x0);
    x.box.y0 = nan_min(x.box.y0, s->bbox.y0);
    x.box.x1 = nan_max(x.box.x1, s->bbox.x1);
    x.box.y1 = nan_max(x.box.y1, s->bbox.y1);
  }
  x.range = {x.box.x0, x.box.x1};
  return x;
}

std::pair<float, float> baseline_range(const Flow& f) {
  float lo = kInf, hi = -kInf;
  for (auto s : f) {
    lo = nan_min(lo, s->y);
    hi = nan_max(hi, s->y);
  }
  return {lo, hi};
}

std::vector<Flow> cut_flows(std::span<const text::TextSpan> spans, const LayoutOptions& o) {
  std::vector<Flow> flows;
  for (const auto& s : spans) {
    if (flows.empty()) {
      flows.push_back({&s});
      continue;
    }
    const auto& p = *flows.back().back();
    float size = nan_max(p.size, s.size);
    float rise = s.y - p.y;
    bool joins;
    if (std::isnan(rise)) {
      joins = true;
    } else if (rise > o.flow_step_up * size) {
      joins = false;
    } else if (rise <= o.flow_line_up * size) {
      joins = true;  // the same line, or anywhere lower down
    } else {
      float lo = nan_min(p.x, p.end_x), hi = nan_max(p.x, p.end_x);
      joins = lo - o.flow_step_aside * size <= s.x && s.x <= hi + o.flow_step_aside * size;
    }
    if (joins) {
      flows.back().push_back(&s);
    } else {
      flows.push_back({&s});
    }
  }
  return flows;
}

bool big(const Flow& f) { return f.size() >= 10 && baseline_count(f) >= 6; }

// Short multi-line pieces drawn side by side (small boxes, table cells
// drawn column by column) become one flow.
std::vector<Flow> merge_flows(std::vector<Flow> flows) {
  std::vector<Flow> merged;
  for (auto& f : flows) {
    if (!merged.empty()) {
      Flow& m = merged.back();
      if (!big(m) && baseline_count(m) >= 3 && !big(f) && baseline_count(f) >= 3) {
        auto [m0, m1] = baseline_range(m);
        auto [f0, f1] = baseline_range(f);
        if (m0 <= f1 && f0 <= m1) {
          m.insert(m.end(), f.begin(), f.end());
          continue;
        }
      }
    }
    merged.push_back(std::move(f));
  }
  return merged;
}

bool interleaved(const std::vector<Facts>& facts) {
  if (facts.size() < 2) return false;
  float lo = kInf, hi = -kInf;
  for (const auto& f : facts) {
    if (f.grid) continue;
    lo = nan_min(lo, f.range.start);
    hi = nan_max(hi, f.range.end);
  }
  float mid = (lo + hi) / 2.0f;
  int changes = 0;
  std::optional<bool> side;
  for (const auto& f : facts) {
    if (f.grid || (f.range.end > mid && f.range.start < mid)) continue;
    bool left = f.range.end <= mid;
    if (side && *side != left) ++changes;
    side = left;
  }
  return changes > 1;
}

bool one_column(const Box& a, const Box& b) {
  float narrower = nan_min(a.x1 - a.x0, b.x1 - b.x0);
  float overlap = nan_min(a.x1, b.x1) - nan_max(a.x0, b.x0);
  return narrower > 0.0f && overlap >= 0.3f * narrower;
}

// The order that puts every flow after the substantial flows above it in
// its column, or none to keep the drawing order.
std::optional<std::vector<size_t>> precedence_order(const std::vector<Facts>& facts) {
  const size_t n = facts.size();
  if (n < 2 || n > kMaxReordered) return std::nullopt;
  std::vector<bool> substantial(n);
  size_t count = 0;
  for (size_t i = 0; i < n; ++i) count += substantial[i] = facts[i].chars >= kSubstantial;
  if (count < 2) return std::nullopt;
  auto above = [&](size_t a, size_t b) { return facts[a].box.y0 > facts[b].box.y1; };
  bool trigger = false;
  for (size_t i = 0; i < n && !trigger; ++i) {
    for (size_t j = i + 1; j < n && !trigger; ++j) {
      trigger = substantial[i] && substantial[j] && one_column(facts[i].box, facts[j].box) && above(j, i);
    }
  }
  if (!trigger) return std::nullopt;
  std::vector<std::vector<size_t>> succ(n);
  std::vector<size_t> incoming(n);
  for (size_t a = 0; a < n; ++a) {
    for (size_t b = 0; b < n; ++b) {
      if (a != b && substantial[a] && substantial[b] && one_column(facts[a].box, facts[b].box) && above(a, b)) {
        succ[a].push_back(b);
        ++incoming[b];
      }
    }
  }
  std::priority_queue<size_t, std::vector<size_t>, std::greater<>> ready;
  for (size_t i = 0; i < n; ++i) {
    if (incoming[i] == 0) ready.push(i);
  }
  std::vector<size_t> order;
  while (!ready.empty()) {
    size_t i = ready.top();
    ready.pop();
    order.push_back(i);
    for (size_t b : succ[i]) {
      if (--incoming[b] == 0) ready.push(b);
    }
  }
  if (order.size() != n) return std::nullopt;
  bool same = true;
  for (size_t i = 0; i < n && same; ++i) same = order[i] == i;
  if (same) return std::nullopt;
  // Adopt the change only when it moves a real share of the text.
  std::vector<size_t> place(n);
  for (size_t i = 0; i < n; ++i) place[order[i]] = i;
  double total = 0, inverted = 0;
  for (size_t a = 0; a < n; ++a) {
    for (size_t b = a + 1; b < n; ++b) {
      double w = static_cast<double>(std::min(facts[a].chars, facts[b].chars));
      total += w;
      if (place[b] < place[a]) inverted += w;
    }
  }
  if (total == 0 || inverted / total < 0.05) return std::nullopt;
  return order;
}

float top_of(const std::vector<SpanRef>& spans) {
  float t = -kInf;
  for (auto s : spans) t = nan_max(t, s->bbox.y1);
  return t;
}

// For each grid of one ruled row, the grid standing directly below it
// across the same width, if any: the nearest whose top lies within twice
// the row's height under it.
std::vector<std::optional<size_t>> grids_below_heads(std::span<const RuledGrid> grids) {
  std::vector<std::optional<size_t>> out(grids.size());
  for (size_t k = 0; k < grids.size(); ++k) {
    const RuledGrid& h = grids[k];
    if (h.row_lines.size() != 2) continue;
    const Box hb = h.bbox();
    std::optional<float> best;
    for (size_t j = 0; j < grids.size(); ++j) {
      if (j == k) continue;
      const Box b = grids[j].bbox();
      const float gap = hb.y0 - b.y1;
      if (!(gap >= -6.0f && gap <= 2.0f * (hb.y1 - hb.y0))) continue;
      const float shared = nan_min(hb.x1, b.x1) - nan_max(hb.x0, b.x0);
      if (!(shared >= 0.5f * nan_min(hb.x1 - hb.x0, b.x1 - b.x0))) continue;
      if (!best || gap < *best) {
        best = gap;
        out[k] = j;
      }
    }
  }
  return out;
}

}  // namespace

std::vector<Segment> segments_with_grids(std::span<const text::TextSpan> spans, std::span<const RuledGrid> grids,
                                         const LayoutOptions& o) {
  std::vector<Segment> out;
  if (spans.empty()) return out;
  std::vector<Flow> flows = cut_flows(spans, o);

  if (flows.size() >= 2) {
    uint64_t single = 0, total = 0;
    for (const auto& f : flows) {
      uint64_t c = chars_of(f);
      total += c;
      if (baseline_count(f) == 1) single += c;
    }
    if (static_cast<float>(total) * 0.5f < static_cast<float>(single)) {
      // Fragmented: a page of one-line pieces reads in drawing order.
      Flow all;
      for (const auto& s : spans) all.push_back(&s);
      flows = {std::move(all)};
    } else {
      flows = merge_flows(std::move(flows));
    }
  }

  std::vector<Facts> facts;
  facts.reserve(flows.size());
  for (const auto& f : flows) facts.push_back(facts_of(f));
  for (auto& f : facts) {
    std::optional<float> best_area;
    for (size_t k = 0; k < grids.size(); ++k) {
      Box g = grids[k].bbox();
      float ow = nan_min(f.box.x1, g.x1) - nan_max(f.box.x0, g.x0);
      float oh = nan_min(f.box.y1, g.y1) - nan_max(f.box.y0, g.y0);
      if (ow <= 0.0f || oh <= 0.0f) continue;
      float area = ow * oh;
      if (!best_area || area >= *best_area) {
        best_area = area;
        f.grid = k;
      }
    }
  }
  // A head ruled as a box of its own reads with the grid below it, so that
  // its claim can join that grid's.
  const std::vector<std::optional<size_t>> heads = grids_below_heads(grids);
  for (auto& f : facts) {
    if (f.grid && heads[*f.grid]) f.grid = heads[*f.grid];
  }
  const bool inter = interleaved(facts);
  const std::vector<Facts> drawn = facts;  // before any reordering

  if (auto order = precedence_order(facts)) {
    std::vector<Flow> f2;
    std::vector<Facts> x2;
    for (size_t i : *order) {
      f2.push_back(std::move(flows[i]));
      x2.push_back(facts[i]);
    }
    flows = std::move(f2);
    facts = std::move(x2);
  }

  // A flow drawn across two grids (the last cells of a head grid and then
  // the body below it) goes to one of them; its spans standing inside
  // another grid that holds flows of its own go there, so that no grid's
  // rows are cut between two segments.
  std::vector<std::vector<SpanRef>> buckets(grids.size());
  std::vector<bool> held(grids.size());
  size_t holding = 0;
  for (const auto& f : facts) {
    if (f.grid && !held[*f.grid]) {
      held[*f.grid] = true;
      ++holding;
    }
  }
  std::vector<Box> grid_boxes;
  if (holding >= 2) {
    grid_boxes.reserve(grids.size());
    for (const auto& g : grids) grid_boxes.push_back(g.bbox());
  }
  for (size_t i = 0; i < flows.size(); ++i) {
    if (!facts[i].grid) continue;
    const size_t k = *facts[i].grid;
    // With one grid holding flows there is no other for a span to go to.
    if (holding < 2) {
      buckets[k].insert(buckets[k].end(), flows[i].begin(), flows[i].end());
      continue;
    }
    for (auto s : flows[i]) {
      size_t to = k;
      const float mx = (s->bbox.x0 + s->bbox.x1) * 0.5f;
      for (size_t j = 0; j < grids.size(); ++j) {
        const Box& b = grid_boxes[j];
        if (j != k && held[j] && b.x0 <= mx && mx <= b.x1 && b.y0 <= s->y && s->y <= b.y1) {
          to = j;
          break;
        }
      }
      buckets[to].push_back(s);
    }
  }

  if (inter) {
    std::vector<SpanRef> pool;
    for (size_t i = 0; i < flows.size(); ++i) {
      if (!facts[i].grid) pool.insert(pool.end(), flows[i].begin(), flows[i].end());
    }
    float left = kInf, right = -kInf;
    for (auto s : pool) {
      Range r = span_extent(*s);
      left = nan_min(left, r.start);
      right = nan_max(right, r.end);
    }
    float width = right - left;
    if (pool.size() >= 40 && std::isfinite(width) && width > 0.0f) {
      auto lines = line_groups(pool, o.line_overlap);
      if (auto split = split_at_gutter(lines, left, width)) {
        const float g = split->second;
        int changes = 0;
        std::optional<bool> side;
        for (const auto& f : drawn) {
          std::optional<bool> s;
          if (f.range.end <= g) s = true;
          else if (f.range.start >= g) s = false;
          if (!s) continue;
          if (side && *side != *s) ++changes;
          side = s;
        }
        if (changes >= 2) {
          std::vector<Segment> result;
          for (auto& seg : split->first) {
            if (!seg.spans.empty()) result.push_back(std::move(seg));
          }
          // Ruled tables slot in by their top edge.
          for (auto& bucket : buckets) {
            if (bucket.empty()) continue;
            float top = top_of(bucket);
            size_t at = result.size();
            for (size_t i = 0; i < result.size(); ++i) {
              if (top_of(result[i].spans) < top) {
                at = i;
                break;
              }
            }
            result.insert(result.begin() + static_cast<std::ptrdiff_t>(at), Segment{std::move(bucket), std::nullopt});
          }
          return result;
        }
      }
    }
  }

  std::vector<bool> emitted(grids.size());
  for (size_t i = 0; i < flows.size(); ++i) {
    if (facts[i].grid) {
      size_t k = *facts[i].grid;
      if (!emitted[k]) {
        emitted[k] = true;
        out.push_back(Segment{buckets[k], std::nullopt});
      }
      continue;
    }
    for (auto& seg : gutter_split(std::move(flows[i]), o.line_overlap)) out.push_back(std::move(seg));
  }
  std::erase_if(out, [](const Segment& s) { return s.spans.empty(); });
  return out;
}

}  // namespace quorvel::output
