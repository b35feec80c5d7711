// Random spans (with random structure places and attributes) and grids
// through content-order flows, column gutters and the segment block
// builder in all three reading orders. For well-formed spans every span
// lands in exactly one segment and no segment is empty; the builder checks
// its claims cover the lines without overlap.
#include <cmath>
#include <cstdlib>
#include <map>

#include "layout_input.h"
#include "output/segments/flows.h"
#include "output/segments/gutters.h"
#include "output/segments/segment_blocks.h"
#include "output/tables/grids.h"
#include "output/tables/open_grids.h"

using namespace quorvel;
using namespace quorvel::output;

namespace {
bool well_formed(const text::TextSpan& s) {
  return !s.text.empty() && std::isfinite(s.x) && std::isfinite(s.y) && std::isfinite(s.end_x) &&
         std::isfinite(s.size) && std::isfinite(s.bbox.x0) && std::isfinite(s.bbox.x1) && std::isfinite(s.bbox.y0) &&
         std::isfinite(s.bbox.y1);
}

void check_partition(const std::vector<Segment>& segs, size_t spans) {
  std::map<SpanRef, int> seen;
  for (const auto& s : segs) {
    if (s.spans.empty()) std::abort();
    for (auto p : s.spans) ++seen[p];
  }
  if (seen.size() != spans) std::abort();
  for (const auto& [p, n] : seen) {
    if (n != 1) std::abort();
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  auto rulings = fuzz::random_rulings(in, 40);
  auto spans = fuzz::random_spans(in, 300);
  for (auto& s : spans) fuzz::random_structure(in, s);
  const bool clean = in.ConsumeBool();
  if (clean) std::erase_if(spans, [](const text::TextSpan& s) { return !well_formed(s); });

  float tol = rule_tolerance(rulings, spans);
  auto ruled = rulings.empty() ? std::vector<RuledGrid>{} : ruled_grids(rulings, tol);
  auto open = open_ruled_grids(rulings, ruled, spans);
  auto all = ruled;
  all.insert(all.end(), open.begin(), open.end());
  sort_grid_order(all);
  auto stacked = merge_stacked_grids(ruled, spans, tol);
  stacked.insert(stacked.end(), open.begin(), open.end());
  sort_grid_order(stacked);

  LayoutOptions o;
  auto segs = segments_with_grids(spans, stacked, o);
  auto split = gutter_split(span_refs(spans), o.line_overlap);
  if (split.empty()) std::abort();
  if (clean) {
    check_partition(segs, spans.size());
    size_t n = 0;
    for (const auto& s : split) n += s.spans.size();
    if (!spans.empty() && n != spans.size()) std::abort();
  }
  SizeWeights w;
  w.count(spans);
  auto stats = w.stats(1.0f);
  auto order = static_cast<text::ReadingOrder>(in.ConsumeIntegralInRange<int>(0, 2));
  std::vector<Block> blocks;
  for (auto& s : segs) push_segment_blocks(std::move(s), all, stacked, stats, order, o, tol, blocks);
  return 0;
}
