/*
 * Turns the spans and rulings of a page walk into plain text, a layout or Markdown. The calls that
 * take a document build its context and source, then pass plain pointers to the variants that take
 * any source; those walk the page and hand a WalkedPage to the functions at the top, which filter
 * it before layout. Whole-document calls run the walk on workers that share one font cache but
 * place content through a tree copy of their own. Errors travel up unchanged as std::unexpected,
 * so a failed page leaves no partial result.
 */
#include "output/lib.h"

#include "core/immediate.h"
#include "output/fill_spaces.h"
#include "text/lib.h"

namespace quorvel::output {

namespace {
const text::extract::FillSpaces* fill_spaces() { return &RenderFillSpaces::instance(); }

// Filters the walked page in place, so it has to run before the spans are laid out or counted.
// With invisible_text set it returns at once and off-page content stays too; with rulings false
// the ruling list is left as walked.
void retain(WalkedPage& w, const core::PageRec& page, bool invisible_text, bool rulings) {
  if (invisible_text) return;
  retain_spans_on_page(w.spans, page);
  if (rulings) retain_rulings_on_page(w.rulings, page);
}
}  // namespace

std::string page_text_of(WalkedPage walked, const core::PageRec& page, bool invisible_text) {
  // The rulings go unfiltered because the layout below is given an empty list instead of them.
  retain(walked, page, invisible_text, false);
  // The order comes from the walk's report rather than from a caller's request, since it describes
  // how these spans really stand.
  std::vector<PageLayout> one{page_layout_opts(walked.spans, {}, walked.report.order, LayoutOptions{})};
  return Text::render(one);
}

PageLayout page_layout_of(WalkedPage walked, const core::PageRec& page, bool invisible_text,
                          const LayoutOptions& options) {
  retain(walked, page, invisible_text, true);
  return page_layout_opts(walked.spans, walked.rulings, walked.report.order, options);
}

std::string page_markdown_of(WalkedPage walked, const core::PageRec& page, bool invisible_text) {
  // No retain call here: page_layout_of does the filtering, with rulings included, and the layout
  // uses default options.
  std::vector<PageLayout> one{page_layout_of(std::move(walked), page, invisible_text, LayoutOptions{})};
  return Markdown::render(one);
}

// Stops short of layout: it filters the page, drops redraws and counts weights, leaving the rest
// to the document phase, which needs the figures of the other pages first.
ExtractedPage extracted_page(WalkedPage walked, const core::PageRec& page, bool invisible_text,
                             const LayoutOptions& options) {
  retain(walked, page, invisible_text, true);
  ExtractedPage out;
  out.order = walked.report.order;
  out.rulings = std::move(walked.rulings);
  // A result without a value means the walked spans are used as they are, so they are moved over
  // without a copy.
  if (auto kept = without_redraws(walked.spans, options.redraw_tolerance)) {
    out.spans = std::move(*kept);
  } else {
    out.spans = std::move(walked.spans);
  }
  // Counted last, on the spans that are kept, so off-page text and dropped redraws add nothing to
  // the document's statistics.
  out.weights.count(out.spans);
  return out;
}

namespace {

// A worker's own copy of the structure tree, made when the worker starts:
// placing content items fills the tree's caches.
struct TreeCopy {
  // Borrowed, not owned: the tree must outlive the template and its copies.
  const core::structure::StructureTree* shared = nullptr;
  std::optional<core::structure::StructureTree> own;
  // Builds the template only. It clones nothing, so get() on it returns null even when the
  // document has a tree.
  explicit TreeCopy(const core::structure::StructureTree* t) : shared(t) {}
  // Copying is the step that clones. Declaring this constructor also suppresses the implicit move,
  // so a std::move of a TreeCopy clones as well.
  TreeCopy(const TreeCopy& o) : shared(o.shared) {
    // Clones from the shared tree rather than from o.own, so a copy of a copy does not inherit
    // caches already filled.
    if (shared) own.emplace(shared->clone());
  }
  TreeCopy& operator=(const TreeCopy&) = delete;
  const core::structure::StructureTree* get() const { return own ? &*own : nullptr; }
};

}  // namespace

core::Result<TextAndReport> extract_text_reporting_cached_opts(core::Document& doc, const core::Page& page,
                                                               FontCache& font_cache, text::ReadingOrder order,
                                                               bool invisible_text) {
  // Has to stay alive until the call returns, as the state and tree pointers handed on are taken
  // from it.
  const text::DocumentContext ctx(doc, order);
  core::Immediate src(doc);
  return extract_text_reporting_cached_with_opts(src, page, font_cache, ctx.oc_ptr(), ctx.tree_ptr(), order,
                                                 invisible_text);
}

core::Result<TextAndReport> extract_text_reporting_cached_with_opts(core::ObjectSource& source, const core::Page& page,
                                                                    FontCache& font_cache,
                                                                    const core::oc::OcState* oc,
                                                                    const core::structure::StructureTree* tree,
                                                                    text::ReadingOrder order, bool invisible_text) {
  auto r = text::extract_spans_reporting_cached_with(source, page, page.index, &font_cache, oc, tree, order,
                                                     fill_spaces());
  if (!r) return std::unexpected(std::move(r.error()));
  // Copied before the report is moved into the WalkedPage: page_text_of consumes that one for its
  // order, while the caller still gets this one.
  ExtractReport report = r->second;
  return TextAndReport{page_text_of(WalkedPage{std::move(r->first), {}, std::move(r->second)}, page, invisible_text),
                       std::move(report)};
}

// Page count is tested first, so 64 pages give kAtOnce even with nothing kept. At 63 pages, loaded
// fonts and a filled shelf together give kWarm; if either is null or empty the answer is
// kWhenWorthIt. A caller that leaves pages at 0 never gets kAtOnce.
core::Spread spread_of(const Kept& kept, size_t pages) {
  if (pages >= kAtOncePages) return core::Spread::kAtOnce;
  const bool warm = kept.fonts && kept.fonts->size() > 0 && kept.shelf && kept.shelf->kept() > 0;
  return warm ? core::Spread::kWarm : core::Spread::kWhenWorthIt;
}

core::Result<std::string> extract_text_opts(core::Document& doc, FontCache& font_cache, text::ReadingOrder order,
                                            bool invisible_text, size_t max_workers, core::DocumentShelf* shelf) {
  const text::DocumentContext ctx(doc, order);
  const core::oc::OcState* oc_ptr = ctx.oc_ptr();
  // The lambda shares font_cache and oc_ptr between workers by reference; only the tree is per
  // worker.
  auto results = core::map_pages_forking<std::string>(
      doc, TreeCopy(ctx.tree_ptr()),
      [&](TreeCopy& own, core::Document& d, const core::Page& page) -> core::Result<std::string> {
        core::Immediate src(d);
        auto r = extract_text_reporting_cached_with_opts(src, page, font_cache, oc_ptr, own.get(), order,
                                                         invisible_text);
        if (!r) return std::unexpected(std::move(r.error()));
        return std::move(r->first);
      },
      worker_count(doc.page_count(), max_workers), shelf, spread_of(Kept{&font_cache, shelf}));
  std::string out;
  for (size_t i = 0; i < results.size(); ++i) {
    if (!results[i]) return std::unexpected(std::move(results[i].error()));
    // Written by page index, not by content, so an empty page keeps its place: "a", "" and "b"
    // give "a\f\fb", and splitting at form feeds finds page i at position i.
    if (i > 0) out += '\f';
    out += *results[i];
  }
  return out;
}

core::Result<PageLayout> extract_page_layout_opts(core::Document& doc, const core::Page& page, text::ReadingOrder order,
                                                  bool invisible_text, const LayoutOptions& options) {
  const text::DocumentContext ctx(doc, order);
  core::Immediate src(doc);
  return extract_page_layout_with_opts(src, page, ctx.oc_ptr(), ctx.tree_ptr(), order, invisible_text, options);
}

core::Result<std::string> extract_page_markdown_opts(core::Document& doc, const core::Page& page,
                                                     text::ReadingOrder order, bool invisible_text) {
  const text::DocumentContext ctx(doc, order);
  core::Immediate src(doc);
  return extract_page_markdown_with_opts(src, page, ctx.oc_ptr(), ctx.tree_ptr(), order, invisible_text);
}

core::Result<PageLayout> extract_page_layout_with_opts(core::ObjectSource& source, const core::Page& page,
                                                       const core::oc::OcState* oc,
                                                       const core::structure::StructureTree* tree,
                                                       text::ReadingOrder order, bool invisible_text,
                                                       const LayoutOptions& options) {
  auto r = text::extract_spans_and_rulings_reporting_with(source, page, page.index, oc, tree, order, fill_spaces());
  if (!r) return std::unexpected(std::move(r.error()));
  // The report can be moved here without a copy, since this call returns the layout alone.
  return page_layout_of(WalkedPage{std::move(r->spans), std::move(r->rulings), std::move(r->report)}, page,
                        invisible_text, options);
}

core::Result<std::string> extract_page_markdown_with_opts(core::ObjectSource& source, const core::Page& page,
                                                          const core::oc::OcState* oc,
                                                          const core::structure::StructureTree* tree,
                                                          text::ReadingOrder order, bool invisible_text) {
  auto r = text::extract_spans_and_rulings_reporting_with(source, page, page.index, oc, tree, order, fill_spaces());
  if (!r) return std::unexpected(std::move(r.error()));
  return page_markdown_of(WalkedPage{std::move(r->spans), std::move(r->rulings), std::move(r->report)}, page,
                          invisible_text);
}

namespace {

// The span walk of one page of a whole-document layout, on a worker's
// document with the call's fonts, optional-content state and the worker's
// tree copy.
struct LayoutWalk {
  // Both pointers are borrowed from the call that builds the walk, which must outlast the workers.
  FontCache* fonts;
  const core::oc::OcState* oc;
  text::ReadingOrder order;
  // Const and free of state of its own, so one LayoutWalk can serve several workers; what changes
  // per worker arrives through own and d.
  core::Result<WalkedPage> operator()(TreeCopy& own, core::Document& d, const core::Page& page) const {
    core::Immediate src(d);
    auto r = text::extract_spans_and_rulings_reporting_cached_with(src, page, page.index, fonts, oc, own.get(), order,
                                                                   fill_spaces());
    if (!r) return std::unexpected(std::move(r.error()));
    return WalkedPage{std::move(r->spans), std::move(r->rulings), std::move(r->report)};
  }
};

}  // namespace

core::Result<LayoutsAndReports> extract_layout_reporting_opts(core::Document& doc, text::ReadingOrder order,
                                                              bool invisible_text, const LayoutOptions& options,
                                                              size_t max_workers, Kept kept) {
  // Declared before the walk that may point to it, and alive until the workers are done; it stays
  // empty when the caller supplies fonts.
  FontCache own_fonts;
  const text::DocumentContext ctx(doc, order);
  const LayoutWalk walk{kept.fonts ? kept.fonts : &own_fonts, ctx.oc_ptr(), order};
  const size_t pages = doc.pages(max_workers).size();
  // spread_of sees kept, not own_fonts, so a call without fonts from the caller cannot count as
  // warm.
  return extract_layout_reporting(doc, TreeCopy(ctx.tree_ptr()), walk, invisible_text, options, max_workers,
                                  kept.shelf, spread_of(kept, pages));
}

core::Result<std::vector<PageLayout>> extract_layout_opts(core::Document& doc, text::ReadingOrder order,
                                                          bool invisible_text, const LayoutOptions& options,
                                                          size_t max_workers, Kept kept) {
  auto r = extract_layout_reporting_opts(doc, order, invisible_text, options, max_workers, kept);
  if (!r) return std::unexpected(std::move(r.error()));
  return std::move(r->first);
}

// Empties the strings of the vector it is given, so the caller cannot read the pages afterwards.
std::string joined_pages(std::vector<std::string>& pages) {
  size_t total = 0;
  // An upper bound that allows a separator per page: sizes 3, 0 and 4 reserve 13 bytes for a
  // result of 9, so the appends below never reallocate.
  for (const auto& p : pages) total += p.size() + 2;
  std::string out;
  out.reserve(total);
  for (auto& p : pages) {
    if (p.empty()) continue;
    // Tests the output rather than the index, so empty pages at the start or in the middle leave
    // no stray blank lines.
    if (!out.empty()) out += "\n\n";
    out += p;
    // Swapping with a temporary releases the page's buffer now; clear() would normally keep its
    // capacity until the whole vector goes.
    std::string().swap(p);
  }
  return out;
}

core::Result<std::pair<std::string, std::vector<ExtractReport>>> extract_markdown_reporting_opts(
    core::Document& doc, text::ReadingOrder order, bool invisible_text, size_t max_workers, Kept kept) {
  FontCache own_fonts;
  const text::DocumentContext ctx(doc, order);
  // The walk is the same as for layouts; Markdown differs only in what is done with a finished
  // page.
  const LayoutWalk walk{kept.fonts ? kept.fonts : &own_fonts, ctx.oc_ptr(), order};
  const size_t pages = doc.pages(max_workers).size();
  return extract_markdown_reporting(doc, TreeCopy(ctx.tree_ptr()), walk, invisible_text, max_workers, kept.shelf,
                                    spread_of(kept, pages));
}

core::Result<std::string> extract_markdown_opts(core::Document& doc, text::ReadingOrder order, bool invisible_text,
                                                size_t max_workers, Kept kept) {
  auto r = extract_markdown_reporting_opts(doc, order, invisible_text, max_workers, kept);
  if (!r) return std::unexpected(std::move(r.error()));
  return std::move(r->first);
}

}  // namespace quorvel::output
