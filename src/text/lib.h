// Where the rest of the system enters text extraction, one page at a time:
// over a loaded document (the optional-content state and, for
// structure-tree order, the structure tree read on each call) or over any
// object source with the state and tree the caller holds. Nothing inside
// fails: unreadable content becomes report entries.
#pragma once

#include <utility>
#include <vector>

#include "core/document.h"
#include "core/error.h"
#include "core/oc.h"
#include "core/structure.h"
#include "text/extract/walk.h"
#include "text/glyph_x.h"
#include "text/reading_order.h"

namespace quorvel::text {

using extract::ExtractReport;
using extract::FillSpaces;
using extract::FontCache;

using SpansResult = std::pair<std::vector<TextSpan>, ExtractReport>;
using SpansAndRulingsResult = extract::SpansAndRulings;
using ImagesResult = extract::ImagesResult;

// A document's optional-content state and, only when the order needs it,
// its structure tree: what the per-source entry points take.
struct DocumentContext {
  std::optional<core::oc::OcState> oc;
  std::optional<core::structure::StructureTree> tree;
  // Read from a loaded document.
  DocumentContext(core::Document& doc, ReadingOrder order);
  // As another reader of the document gave them.
  DocumentContext(std::optional<core::oc::OcState> state, std::optional<core::structure::StructureTree> structure)
      : oc(std::move(state)), tree(std::move(structure)) {}
  const core::oc::OcState* oc_ptr() const { return oc ? &*oc : nullptr; }
  const core::structure::StructureTree* tree_ptr() const { return tree ? &*tree : nullptr; }
};

// The document's structure tree, read through the source only when the order
// is structure-tree; none for any other order or for an untagged document.
std::optional<core::structure::StructureTree> structure_for(core::ObjectSource& source, const core::Dict& trailer,
                                                            ReadingOrder order);

// The page record and its index come from the document's page list.
core::Result<SpansResult> extract_spans_reporting_cached(core::Document& doc, const core::PageRec& page, size_t index,
                                                         FontCache& font_cache, ReadingOrder order,
                                                         const FillSpaces* fill_spaces = nullptr);
core::Result<SpansAndRulingsResult> extract_spans_and_rulings_reporting(core::Document& doc,
                                                                        const core::PageRec& page, size_t index,
                                                                        ReadingOrder order,
                                                                        const FillSpaces* fill_spaces = nullptr);
core::Result<ImagesResult> placed_images_reporting_cached(core::Document& doc, const core::PageRec& page,
                                                          size_t index, FontCache& font_cache,
                                                          const FillSpaces* fill_spaces = nullptr);

// Over any source, with the caller's state and tree (either may be null).
core::Result<SpansAndRulingsResult> extract_spans_and_rulings_reporting_with(
    core::ObjectSource& source, const core::PageRec& page, size_t index, const core::oc::OcState* oc,
    const core::structure::StructureTree* tree, ReadingOrder order, const FillSpaces* fill_spaces = nullptr);
core::Result<std::vector<TextSpan>> extract_spans_with(core::ObjectSource& source, const core::PageRec& page,
                                                       size_t index, const core::oc::OcState* oc,
                                                       const core::structure::StructureTree* tree,
                                                       ReadingOrder order, const FillSpaces* fill_spaces = nullptr);
core::Result<SpansResult> extract_spans_reporting_with(core::ObjectSource& source, const core::PageRec& page,
                                                       size_t index, const core::oc::OcState* oc,
                                                       const core::structure::StructureTree* tree, ReadingOrder order,
                                                       const FillSpaces* fill_spaces = nullptr);
core::Result<SpansResult> extract_spans_reporting_cached_with(core::ObjectSource& source, const core::PageRec& page,
                                                              size_t index, FontCache* font_cache,
                                                              const core::oc::OcState* oc,
                                                              const core::structure::StructureTree* tree,
                                                              ReadingOrder order,
                                                              const FillSpaces* fill_spaces = nullptr);
core::Result<SpansAndRulingsResult> extract_spans_and_rulings_reporting_cached_with(
    core::ObjectSource& source, const core::PageRec& page, size_t index, FontCache* font_cache,
    const core::oc::OcState* oc, const core::structure::StructureTree* tree, ReadingOrder order,
    const FillSpaces* fill_spaces = nullptr);

}  // namespace quorvel::text
