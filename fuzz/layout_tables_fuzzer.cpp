// Random lines and rulings through ruled grids, stacked and open grids,
// grid claims and the lane blocks. In these builds the lane blocks check
// that every recursion works on fewer lines than its caller.
#include <cstdlib>

#include "layout_input.h"
#include "output/tables/grids.h"
#include "output/tables/lanes.h"
#include "output/tables/open_grids.h"
#include "output/tables/ruled_tables.h"

using namespace quorvel;
using namespace quorvel::output;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  auto rulings = fuzz::random_rulings(in);
  auto spans = fuzz::random_spans(in, 300);
  auto refs = span_refs(spans);
  auto groups = line_groups(refs, 0.5f);

  float tol = rule_tolerance(rulings, spans);
  if (!(tol <= 6.0f)) std::abort();
  auto ruled = rulings.empty() ? std::vector<RuledGrid>{} : ruled_grids(rulings, tol);
  auto open = open_ruled_grids(rulings, ruled, spans);
  auto stacked = merge_stacked_grids(ruled, spans, tol);
  stacked.insert(stacked.end(), open.begin(), open.end());
  sort_grid_order(stacked);
  auto all = ruled;
  all.insert(all.end(), open.begin(), open.end());
  sort_grid_order(all);
  for (const auto& g : all) {
    if (g.column_lines.size() < 2 || g.row_lines.empty() || g.row_extents.size() != g.row_lines.size()) std::abort();
  }
  auto claims = grid_claims(groups, all, stacked);
  for (size_t i = 0; i < claims.size(); ++i) {
    const auto& c = claims[i].claim;
    if (!(c.start < c.end && c.end <= groups.size() && c.rows.size() >= 2)) std::abort();
    if (i > 0 && claims[i - 1].claim.end > c.start) std::abort();
  }
  SizeWeights w;
  w.count(spans);
  std::vector<Block> blocks;
  push_lane_blocks(groups, w.stats(1.0f), {}, blocks);
  return 0;
}
