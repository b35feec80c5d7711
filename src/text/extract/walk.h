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
