/*
 * Adapts the callers' various needs to two page walks, one for spans and rulings and one for
 * images. The functions that take a document build a DocumentContext and an Immediate source for
 * the call, then lend the walk pointers into that context. The others pass on the source,
 * optional-content state and structure tree they were given. What differs beyond that is whether a
 * font cache goes in and how much of the walk's result comes back.
 */
#include "text/lib.h"

#include "core/immediate.h"
#include "core/oc.h"
#include "core/structure.h"

namespace quorvel::text {

// The optional-content state is read for every order; the tree stays empty unless the order needs
// it, and tree_ptr then gives null.
DocumentContext::DocumentContext(core::Document& doc, ReadingOrder order) : oc(core::oc::oc_state(doc)) {
  if (order == ReadingOrder::StructureTree) tree = core::structure::structure_tree(doc);
}

std::optional<core::structure::StructureTree> structure_for(core::ObjectSource& source, const core::Dict& trailer,
                                                            ReadingOrder order) {
  // Tested before the source is touched, so other orders cost no reads.
  if (order != ReadingOrder::StructureTree) return std::nullopt;
  return core::structure::StructureTree::load_with(source, trailer);
}

// The caller owns font_cache and can pass the same one for page after page; the context and source
// are made anew on each call.
core::Result<SpansResult> extract_spans_reporting_cached(core::Document& doc, const core::PageRec& page, size_t index,
                                                         FontCache& font_cache, ReadingOrder order,
                                                         const FillSpaces* fill_spaces) {
  // ctx must outlive the walk, which gets bare pointers to the state and tree inside it.
  DocumentContext ctx(doc, order);
  core::Immediate src(doc);
  auto r = extract::page_spans_and_rulings_with(src, page, index, &font_cache, ctx.oc_ptr(), ctx.tree_ptr(), order,
                                                fill_spaces);
  // Only the spans and the report are moved out; the rest of the walk's result is dropped with r.
  return SpansResult{std::move(r.spans), std::move(r.report)};
}

core::Result<SpansAndRulingsResult> extract_spans_and_rulings_reporting(core::Document& doc,
                                                                        const core::PageRec& page, size_t index,
                                                                        ReadingOrder order,
                                                                        const FillSpaces* fill_spaces) {
  DocumentContext ctx(doc, order);
  core::Immediate src(doc);
  // The null is the font cache: this entry takes none from its caller. The walk's result is
  // returned whole, rulings with it.
  return extract::page_spans_and_rulings_with(src, page, index, nullptr, ctx.oc_ptr(), ctx.tree_ptr(), order,
                                              fill_spaces);
}

core::Result<ImagesResult> placed_images_reporting_cached(core::Document& doc, const core::PageRec& page,
                                                          size_t index, FontCache& font_cache,
                                                          const FillSpaces* fill_spaces) {
  // The image walk takes no structure tree, so content order is named here just to keep the
  // context from reading one.
  DocumentContext ctx(doc, ReadingOrder::Content);
  core::Immediate src(doc);
  return extract::page_images_with(src, page, index, &font_cache, ctx.oc_ptr(), fill_spaces);
}

core::Result<SpansAndRulingsResult> extract_spans_and_rulings_reporting_with(
    core::ObjectSource& source, const core::PageRec& page, size_t index, const core::oc::OcState* oc,
    const core::structure::StructureTree* tree, ReadingOrder order, const FillSpaces* fill_spaces) {
  return extract::page_spans_and_rulings_with(source, page, index, nullptr, oc, tree, order, fill_spaces);
}

core::Result<std::vector<TextSpan>> extract_spans_with(core::ObjectSource& source, const core::PageRec& page,
                                                       size_t index, const core::oc::OcState* oc,
                                                       const core::structure::StructureTree* tree,
                                                       ReadingOrder order, const FillSpaces* fill_spaces) {
  // The walk's result is a temporary, so its spans are moved rather than copied. The report is
  // discarded here; callers who need it use extract_spans_reporting_with.
  return extract::page_spans_and_rulings_with(source, page, index, nullptr, oc, tree, order, fill_spaces).spans;
}

core::Result<SpansResult> extract_spans_reporting_with(core::ObjectSource& source, const core::PageRec& page,
                                                       size_t index, const core::oc::OcState* oc,
                                                       const core::structure::StructureTree* tree, ReadingOrder order,
                                                       const FillSpaces* fill_spaces) {
  // Same path as the cached form, with null standing for no font cache.
  return extract_spans_reporting_cached_with(source, page, index, nullptr, oc, tree, order, fill_spaces);
}

// font_cache is a pointer here, not a reference as in the document form, because null is a valid
// argument.
core::Result<SpansResult> extract_spans_reporting_cached_with(core::ObjectSource& source, const core::PageRec& page,
                                                              size_t index, FontCache* font_cache,
                                                              const core::oc::OcState* oc,
                                                              const core::structure::StructureTree* tree,
                                                              ReadingOrder order, const FillSpaces* fill_spaces) {
  auto r = extract::page_spans_and_rulings_with(source, page, index, font_cache, oc, tree, order, fill_spaces);
  return SpansResult{std::move(r.spans), std::move(r.report)};
}

core::Result<SpansAndRulingsResult> extract_spans_and_rulings_reporting_cached_with(
    core::ObjectSource& source, const core::PageRec& page, size_t index, FontCache* font_cache,
    const core::oc::OcState* oc, const core::structure::StructureTree* tree, ReadingOrder order,
    const FillSpaces* fill_spaces) {
  // Nothing is unpacked, unlike in the spans-only forms: spans, rulings and report stay together.
  return extract::page_spans_and_rulings_with(source, page, index, font_cache, oc, tree, order, fill_spaces);
}

}  // namespace quorvel::text
