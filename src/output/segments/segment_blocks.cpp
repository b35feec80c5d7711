/*
 * Turns one segment into blocks by one of three routes. Under structure-tree order a single tagged
 * span sends the whole segment to the tagged builder; otherwise the lines are matched against the
 * ruled grids, and if no grid claims any, they all go to the lane builder. Claims that continue
 * one another down the page are first merged, with stacked as the judge. The final walk follows
 * line indices and puts out each table between the stretches of lines around it.
 */
#include "output/segments/segment_blocks.h"

#include <cmath>

#include "core/error.h"
#include "output/model/boxes.h"
#include "output/model/floats.h"
#include "output/model/unicode.h"
#include "output/segments/tagged.h"
#include "output/tables/contents.h"
#include "output/tables/lanes.h"
#include "output/tables/ruled_tables.h"

namespace quorvel::output {

namespace {

// A cell without a line still adds an empty string, so keys compare column by column. Two claims
// without rows have equal keys and so are not merged.
std::vector<std::string> header_key(const GridClaim& c) {
  std::vector<std::string> key;
  if (c.rows.empty()) return key;
  for (const auto& cell : c.rows.front()) key.push_back(cell.line ? collapse_white(cell_text(cell)) : std::string());
  return key;
}

bool has_text(const Group& g) {
  for (auto s : g.spans) {
    if (!blank(s->text)) return true;
  }
  return false;
}

// Whether the claim c continues the table of p below it, and the label rows
// standing between them.
std::optional<std::vector<Row>> stacked(const ClaimedGrid& p, const ClaimedGrid& c, std::span<const Group> lines,
                                        float tol) {
  if (p.claim.columns.size() != c.claim.columns.size()) return std::nullopt;
  // A table repeating the head row of the one above starts anew.
  if (header_key(p.claim) == header_key(c.claim)) return std::nullopt;
  const RuledGrid& pg = *p.grid;
  const RuledGrid& cg = *c.grid;
  std::vector<float> sizes;
  for (const auto& g : lines) {
    if (cg.top() < g.baseline && g.baseline < pg.bottom() && has_text(g)) sizes.push_back(g.size);
  }
  const size_t n = sizes.size();
  // One text line of size 10 between the grids allows a gap of 30.
  const float limit = n > 0 ? 3.0f * upper_median(sizes) : 0.0f;
  if (pg.open || cg.open) return std::nullopt;
  if (pg.column_lines.size() != cg.column_lines.size()) return std::nullopt;
  for (size_t i = 0; i < pg.column_lines.size(); ++i) {
    if (std::fabs(pg.column_lines[i] - cg.column_lines[i]) > tol) return std::nullopt;
  }
  const float gap = pg.bottom() - cg.top();
  if (!(gap >= -tol)) return std::nullopt;
  // With no text between them the grids must nearly touch. One or two lines allow the limit by
  // size, and three or more rule the merge out whatever the gap.
  bool fits = n == 0 ? gap <= 2.0f * tol : n <= 2 ? gap <= limit : false;
  if (!fits) return std::nullopt;
  std::vector<Row> labels;
  // The merged table takes over these lines, so one that has text but is no label row blocks the
  // merge.
  for (size_t i = p.claim.end; i < c.claim.start; ++i) {
    if (!has_text(lines[i])) continue;
    auto row = table_row(lines[i], p.claim.columns);
    if (!row || !label_row(*row)) return std::nullopt;
    labels.push_back(std::move(*row));
  }
  return labels;
}

}  // namespace

void push_segment_blocks(Segment segment, std::span<const RuledGrid> all, std::span<const RuledGrid> stacked_grids,
                         const SizeStats& stats, text::ReadingOrder order, const LayoutOptions& o, float tol,
                         std::vector<Block>& blocks) {
  // Untagged spans go along with the tagged ones, so nothing in the segment is left for the grid
  // route.
  if (order == text::ReadingOrder::StructureTree && !segment.spans.empty()) {
    for (auto s : segment.spans) {
      if (tagged_block_span(*s)) {
        push_tagged_blocks(segment.spans, stats, o, blocks);
        return;
      }
    }
  }
  std::vector<Group> lines = segment.lines ? std::move(*segment.lines) : line_groups(segment.spans, o.line_overlap);
  if (all.empty()) {
    push_lane_blocks(lines, stats, o, blocks);
    return;
  }
  auto claims = grid_claims(lines, all, stacked_grids);
  if (claims.empty()) {
    push_lane_blocks(lines, stats, o, blocks);
    return;
  }
  std::vector<ClaimedGrid> merged;
  for (auto& c : claims) {
    if (!merged.empty()) {
      ClaimedGrid& p = merged.back();
      if (auto labels = stacked(p, c, lines, tol)) {
        // Labels go in before the lower rows, which keeps the rows in line order.
        for (auto& r : *labels) p.claim.rows.push_back(std::move(r));
        for (auto& r : c.claim.rows) p.claim.rows.push_back(std::move(r));
        p.claim.end = c.claim.end;
        // The next claim is measured against the lower grid, so three or more grids can chain into
        // one table.
        p.grid = c.grid;
        p.claim.bbox = box_union(p.claim.bbox, c.claim.bbox);
        continue;
      }
    }
    merged.push_back(std::move(c));
  }
  std::span<const Group> all_lines = lines;
  // The first line not yet put out; each table moves it to the end of its claim.
  size_t pos = 0;
  for (auto& m : merged) {
#ifdef _GLIBCXX_ASSERTIONS
    // Claims are disjoint and in line order: every line lies in one claim or one stretch.
    if (m.claim.start < pos || m.claim.end <= m.claim.start || m.claim.end > lines.size()) {
      throw core::InternalFault("table claims overlap or leave the segment's lines");
    }
#endif
    push_stretch(all_lines.subspan(pos, m.claim.start - pos), stats, order, o, blocks);
    blocks.push_back(Table{m.claim.bbox, std::move(m.claim.rows)});
    pos = m.claim.end;
  }
  push_stretch(all_lines.subspan(pos), stats, order, o, blocks);
}

}  // namespace quorvel::output
