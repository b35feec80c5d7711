// Structure-tree order: the page walk under the Recorded marker, then the
// spans placed in the logical structure tree, stably sorted by their place
// and given the structure facts of the elements that hold them.

#include <algorithm>

#include "core/numeric.h"
#include "text/extract/walk.h"

namespace quorvel::text::extract {

bool structure_order(std::vector<TextSpan>& spans, const std::vector<std::optional<core::structure::MarkedContentId>>& ids,
                     core::ObjectSource& source, const core::PageRec& page, const core::structure::StructureTree& tree) {
  std::vector<core::structure::MarkedContentId> present;
  for (const auto& id : ids) {
    if (id) present.push_back(*id);
  }
  // Returning before any span is moved leaves them in content order for the caller.
  if (present.empty()) return false;
  auto placements = tree.place_with(present, &page, source);

  std::vector<std::pair<int64_t, TextSpan>> keyed;
  keyed.reserve(spans.size());
  // A span without a placement takes the key of the last placed span before it, so it travels with
  // that one. Ranks 5, none, 2 give keys 5, 5, 2 and the order third, first, second. Spans ahead
  // of the first placement keep -1.
  int64_t key = -1;
  for (size_t i = 0; i < spans.size(); ++i) {
    TextSpan& s = spans[i];
    if (i < ids.size() && ids[i]) {
      if (auto it = placements.find(*ids[i]); it != placements.end()) {
        const core::structure::Placement& p = it->second;
        key = p.rank;
        s.structure = Structure{p.path, p.attributes, p.standard_type};
        // What the span already carries wins; the tree only fills gaps.
        if (!s.alt) s.alt = p.alt;
        if (!s.lang) s.lang = p.lang;
        if (!s.expansion) s.expansion = p.expansion;
      }
    }
    keyed.emplace_back(key, std::move(s));
  }
  // Spans with equal keys, such as those sharing an identity, must keep their content order, hence
  // the stable sort.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  spans.clear();
  for (auto& [k, s] : keyed) spans.push_back(std::move(s));
  return true;
}

SpansAndRulings structure_tree_order_with(core::ObjectSource& source, const core::PageRec& page, size_t index,
                                          FontCache* font_cache, const core::oc::OcState* oc,
                                          const core::structure::StructureTree* tree, const FillSpaces* fill_spaces) {
  if (!tree) return content_order_with(source, page, index, font_cache, oc, fill_spaces);
  // Stays empty when the page has no integer StructParents; the run goes ahead either way.
  std::optional<uint32_t> struct_parents;
  if (const core::Object* sp = page.dict.get("StructParents"); sp && sp->as_int()) {
    struct_parents = core::checked_cast<uint32_t>(*sp->as_int());
  }
  // Run as Content so the report is already right if nothing gets sorted; the order becomes
  // StructureTree only when structure_order returns true.
  PageRun run = run_page(source, page, index, font_cache, oc, ReadingOrder::Content, fill_spaces, Marker::Recorded,
                         struct_parents);
  if (structure_order(run.spans, run.span_ids, source, page, *tree)) run.report.order = ReadingOrder::StructureTree;
  return {std::move(run.spans), std::move(run.rulings), std::move(run.report)};
}

}  // namespace quorvel::text::extract
