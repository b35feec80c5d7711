// The page walk: one page's content run through an executor, the output
// stamped with the page index and decorated; and the cores the entry
// points dispatch to by reading order. All run over any object source.
#pragma once

#include <tuple>
#include <vector>

#include "core/document.h"
#include "core/oc.h"
#include "core/source.h"
#include "core/structure.h"
#include "text/extract/executor.h"

namespace quorvel::text::extract {

struct WalkResult {
  std::vector<TextSpan> spans;
  std::vector<Ruling> rulings;
  std::vector<PlacedImage> images;
  ExtractReport report;
};

struct SpansAndRulings {
  std::vector<TextSpan> spans;
  std::vector<Ruling> rulings;
  ExtractReport report;
};

struct ImagesResult {
  std::vector<PlacedImage> images;
  ExtractReport report;
};

// One page run with everything it produced, the marked-content identities
// of the spans included (Recorded only).
struct PageRun {
  std::vector<TextSpan> spans;
  std::vector<Ruling> rulings;
  std::vector<PlacedImage> images;
  ExtractReport report;
  std::vector<std::optional<core::structure::MarkedContentId>> span_ids;
};
PageRun run_page(core::ObjectSource& source, const core::PageRec& page, size_t index, FontCache* font_cache,
                 const core::oc::OcState* oc, ReadingOrder order, const FillSpaces* fill_spaces, Marker marker,
                 std::optional<uint32_t> struct_parents);

// Sorts the spans of a Recorded run by their place in the structure tree and
// gives them its facts; false when no span has an identity (nothing sorted).
bool structure_order(std::vector<TextSpan>& spans,
                     const std::vector<std::optional<core::structure::MarkedContentId>>& ids,
                     core::ObjectSource& source, const core::PageRec& page,
                     const core::structure::StructureTree& tree);

// The font used while no Tf has set one, and for names no resource defines.
std::shared_ptr<const Font> fallback_font();

// The page record and its 0-based index; the optional arguments may be null.
WalkResult walk_with(core::ObjectSource& source, const core::PageRec& page, size_t index, FontCache* font_cache,
                     const core::oc::OcState* oc, ReadingOrder order, const FillSpaces* fill_spaces = nullptr);
SpansAndRulings content_order_with(core::ObjectSource& source, const core::PageRec& page, size_t index,
                                   FontCache* font_cache, const core::oc::OcState* oc,
                                   const FillSpaces* fill_spaces = nullptr);
SpansAndRulings structure_tree_order_with(core::ObjectSource& source, const core::PageRec& page, size_t index,
                                          FontCache* font_cache, const core::oc::OcState* oc,
                                          const core::structure::StructureTree* tree,
                                          const FillSpaces* fill_spaces = nullptr);
SpansAndRulings page_spans_and_rulings_with(core::ObjectSource& source, const core::PageRec& page, size_t index,
                                            FontCache* font_cache, const core::oc::OcState* oc,
                                            const core::structure::StructureTree* tree, ReadingOrder order,
                                            const FillSpaces* fill_spaces = nullptr);
ImagesResult page_images_with(core::ObjectSource& source, const core::PageRec& page, size_t index,
                              FontCache* font_cache, const core::oc::OcState* oc,
                              const FillSpaces* fill_spaces = nullptr);

}  // namespace quorvel::text::extract
