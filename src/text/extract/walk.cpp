/*
 * Interprets one page's content with an Executor and turns what it collected into spans, rulings,
 * images and a report. run_page does the work in a fixed order: read the content, run the root
 * frame, move the results out, stamp the page index, then decorate. The other entry points wrap it
 * and keep the parts their callers want. The reading order passed to run_page is only recorded in
 * the report; the one reordering of spans happens in the structure-tree path.
 */
#include "text/extract/walk.h"

#include "core/stream_data.h"
#include "text/decorations/drawn.h"
#include "text/decorations/markups.h"
#include "text/extract/tiles.h"

namespace quorvel::text::extract {

// One instance, built on the first call and shared by all runs; the language lets a single thread
// do that initialisation while others wait.
std::shared_ptr<const Font> fallback_font() {
  // A default Font is exactly this font: no names, simple, widths 500,
  // vertical -1000, ascent 800, descent -200, space code 32, usable.
  static const std::shared_ptr<const Font> font = std::make_shared<const Font>();
  return font;
}

PageRun run_page(core::ObjectSource& source, const core::PageRec& page, size_t index, FontCache* font_cache,
                 const core::oc::OcState* oc, ReadingOrder order, const FillSpaces* fill_spaces, Marker marker,
                 std::optional<uint32_t> struct_parents) {
  ExtractReport report;
  report.order = order;
  core::Bytes content;
  // Holds report by reference, so its calls must come before report is moved into the executor.
  auto skip_content = [&report](const core::Error& e) {
    if (auto u = e.get_if<core::err::UnsupportedFilter>()) {
      report.skip(cause::UnsupportedFilter{u->name}, SkippedKind::PageContent);
    } else {
      report.skip(cause::ReadError{}, SkippedKind::PageContent);
    }
  };
  std::vector<core::Error> skipped_parts;
  // A page whose content can't be read still runs, with empty content, so the caller gets a result
  // whose report names the cause.
  if (auto c = core::page_content_with(source, page, &skipped_parts)) {
    content = std::move(*c);
  } else {
    skip_content(c.error());
  }
  for (const core::Error& e : skipped_parts) skip_content(e);
  Executor::Options options;
  // Must be set: load_font falls back to it and dereferences the result without a null test.
  options.fallback_font = fallback_font();
  options.font_cache = font_cache;
  options.oc_state = oc;
  options.fill_spaces = fill_spaces;
  options.marker = marker;
  Executor ex(source, std::move(report), std::move(options));
  // The root frame has depth 0, the page's resources as its whole chain and a rollback of zeros,
  // so a failure of the page's own stream goes back to empty output.
  ex.run(Frame::make(std::move(content), {std::make_shared<const core::Dict>(page.resources)}, GState{}, 0, {},
                     struct_parents));

  // The bands are not moved out: both decoration steps below still read them from ex.
  PageRun out{std::move(ex.spans), std::move(ex.rulings), std::move(ex.images), std::move(ex.report),
              std::move(ex.span_ids)};
  for (TextSpan& s : out.spans) s.page = index;
  for (PlacedImage& p : out.images) p.page = index;
  decorations::mark_drawn(out.spans, out.rulings, ex.bands);
  // After the decorations: a gap between cells is no underline.
  push_tile_rulings(ex.bands, out.rulings);
  if (!out.spans.empty()) decorations::apply_markups(out.spans, decorations::markup_annotations(source, page, oc));
  return out;
}

// Marks are ignored here, so no StructParents value is passed and span_ids is dropped.
WalkResult walk_with(core::ObjectSource& source, const core::PageRec& page, size_t index, FontCache* font_cache,
                     const core::oc::OcState* oc, ReadingOrder order, const FillSpaces* fill_spaces) {
  PageRun run = run_page(source, page, index, font_cache, oc, order, fill_spaces, Marker::Ignored, std::nullopt);
  return {std::move(run.spans), std::move(run.rulings), std::move(run.images), std::move(run.report)};
}

SpansAndRulings content_order_with(core::ObjectSource& source, const core::PageRec& page, size_t index,
                                   FontCache* font_cache, const core::oc::OcState* oc,
                                   const FillSpaces* fill_spaces) {
  WalkResult w = walk_with(source, page, index, font_cache, oc, ReadingOrder::Content, fill_spaces);
  return {std::move(w.spans), std::move(w.rulings), std::move(w.report)};
}

// The tree matters only for StructureTree; the other orders ignore it.
SpansAndRulings page_spans_and_rulings_with(core::ObjectSource& source, const core::PageRec& page, size_t index,
                                            FontCache* font_cache, const core::oc::OcState* oc,
                                            const core::structure::StructureTree* tree, ReadingOrder order,
                                            const FillSpaces* fill_spaces) {
  switch (order) {
    case ReadingOrder::StructureTree:
      return structure_tree_order_with(source, page, index, font_cache, oc, tree, fill_spaces);
    case ReadingOrder::Geometric: {
      WalkResult w = walk_with(source, page, index, font_cache, oc, ReadingOrder::Geometric, fill_spaces);
      return {std::move(w.spans), std::move(w.rulings), std::move(w.report)};
    }
    case ReadingOrder::Content: break;
  }
  return content_order_with(source, page, index, font_cache, oc, fill_spaces);
}

// Makes the full walk, text included, so the report also covers skipped fonts and content that
// have nothing to do with images.
ImagesResult page_images_with(core::ObjectSource& source, const core::PageRec& page, size_t index,
                              FontCache* font_cache, const core::oc::OcState* oc, const FillSpaces* fill_spaces) {
  WalkResult w = walk_with(source, page, index, font_cache, oc, ReadingOrder::Content, fill_spaces);
  return {std::move(w.images), std::move(w.report)};
}

}  // namespace quorvel::text::extract
