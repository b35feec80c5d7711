// The layout entry points: a page's spans and rulings as its span walk
// gives them, off-page content dropped, laid out and rendered; for a whole
// document the walk runs on workers over private documents, then the pages
// are laid out on the document's statistics and finished together.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "core/document.h"
#include "core/document_shelf.h"
#include "core/error.h"
#include "core/parallel.h"
#include "output/drivers/document_driver.h"
#include "output/drivers/document_pass.h"
#include "output/model/ir.h"
#include "output/renderers/markdown.h"
#include "output/drivers/page_box.h"
#include "output/drivers/page_driver.h"
#include "output/renderers/plain_text.h"
#include "core/oc.h"
#include "core/source.h"
#include "core/structure.h"
#include "text/extract/font_cache.h"
#include "text/extract/report.h"
#include "text/reading_order.h"

namespace quorvel::output {

// What one page's span walk gives the layout; the report holds the order
// the spans stand in.
struct WalkedPage {
  std::vector<text::TextSpan> spans;
  std::vector<text::Ruling> rulings;
  text::extract::ExtractReport report;
};

// Page text: no rulings, the page's own statistics.
std::string page_text_of(WalkedPage walked, const core::PageRec& page, bool invisible_text);
PageLayout page_layout_of(WalkedPage walked, const core::PageRec& page, bool invisible_text,
                          const LayoutOptions& options);
std::string page_markdown_of(WalkedPage walked, const core::PageRec& page, bool invisible_text);

// The page ready for the document's layout phase.
ExtractedPage extracted_page(WalkedPage walked, const core::PageRec& page, bool invisible_text,
                             const LayoutOptions& options);

using LayoutsAndReports = std::pair<std::vector<PageLayout>, std::vector<text::extract::ExtractReport>>;

// Whole-document layout with reports. walk(State&, Document&, const Page&)
// -> Result<WalkedPage> runs on the workers, State made once per worker
// from the template (a structure-tree copy, say). The first failing page in
// page order decides the error. Workers other than the caller take their
// documents from `shelf` when given.
template <class State, class Walk>
auto extracting(const Walk& walk, bool invisible_text, const LayoutOptions& options) {
  return [&walk, invisible_text, &options](State& state, core::Document& d, const core::Page& page)
             -> core::Result<std::pair<ExtractedPage, text::extract::ExtractReport>> {
    auto walked = walk(state, d, page);
    if (!walked) return std::unexpected(std::move(walked.error()));
    auto report = walked->report;
    return std::pair{extracted_page(std::move(*walked), page, invisible_text, options), std::move(report)};
  };
}

template <class State, class Walk>
core::Result<LayoutsAndReports> extract_layout_reporting(core::Document& doc, const State& state_template, Walk&& walk,
                                                         bool invisible_text, const LayoutOptions& options,
                                                         size_t max_workers = 0, core::DocumentShelf* shelf = nullptr,
                                                         core::Spread spread = core::Spread::kWhenWorthIt) {
  std::vector<PageLayout> layouts;
  auto reports = document_pass(doc, state_template, extracting<State>(walk, invisible_text, options), options, layouts,
                               [](size_t, PageLayout&) {}, max_workers, shelf, spread);
  if (!reports) return std::unexpected(std::move(reports.error()));
  return LayoutsAndReports{std::move(layouts), std::move(*reports)};
}

// The pages' Markdown, each written on the worker that finished the page,
// joined as Markdown::render joins them: one blank line between pages that
// wrote anything.
std::string joined_pages(std::vector<std::string>& pages);

template <class State, class Walk>
core::Result<std::pair<std::string, std::vector<text::extract::ExtractReport>>> extract_markdown_reporting(
    core::Document& doc, const State& state_template, Walk&& walk, bool invisible_text, size_t max_workers = 0,
    core::DocumentShelf* shelf = nullptr, core::Spread spread = core::Spread::kWhenWorthIt) {
  const LayoutOptions options;
  std::vector<PageLayout> layouts;
  std::vector<std::string> texts(doc.pages(max_workers).size());
  auto reports = document_pass(
      doc, state_template, extracting<State>(walk, invisible_text, options), options, layouts,
      [&](size_t i, PageLayout& layout) {
        texts[i] = Markdown::render(std::span<const PageLayout>(&layout, 1));
        layout = PageLayout{};  // freed by the worker that built it
      },
      max_workers, shelf, spread);
  if (!reports) return std::unexpected(std::move(reports.error()));
  return std::pair{joined_pages(texts), std::move(*reports)};
}

template <class State, class Walk>
core::Result<std::string> extract_markdown_with(core::Document& doc, const State& state_template, Walk&& walk,
                                                bool invisible_text, size_t max_workers = 0) {
  auto r = extract_markdown_reporting(doc, state_template, walk, invisible_text, max_workers);
  if (!r) return std::unexpected(std::move(r.error()));
  return std::move(r->first);
}

using text::extract::ExtractReport;
using text::extract::FontCache;
using TextAndReport = std::pair<std::string, ExtractReport>;

// Page.extract_text: the page's own statistics, no rulings.
core::Result<TextAndReport> extract_text_reporting_cached_opts(core::Document& doc, const core::Page& page,
                                                               FontCache& font_cache, text::ReadingOrder order,
                                                               bool invisible_text);
// Page.layout and Page.extract_markdown: a font cache of the call's own, rulings kept.
core::Result<PageLayout> extract_page_layout_opts(core::Document& doc, const core::Page& page, text::ReadingOrder order,
                                                  bool invisible_text, const LayoutOptions& options);
core::Result<std::string> extract_page_markdown_opts(core::Document& doc, const core::Page& page,
                                                     text::ReadingOrder order, bool invisible_text);
// Page.extract_text and one page of Document.extract_text, over any source
// with the caller's state and tree.
core::Result<TextAndReport> extract_text_reporting_cached_with_opts(core::ObjectSource& source, const core::Page& page,
                                                                    FontCache& font_cache,
                                                                    const core::oc::OcState* oc,
                                                                    const core::structure::StructureTree* tree,
                                                                    text::ReadingOrder order, bool invisible_text);

// Page.layout and Page.extract_markdown over any source with the caller's
// state and tree (either may be null); the source's own fonts only.
core::Result<PageLayout> extract_page_layout_with_opts(core::ObjectSource& source, const core::Page& page,
                                                       const core::oc::OcState* oc,
                                                       const core::structure::StructureTree* tree,
                                                       text::ReadingOrder order, bool invisible_text,
                                                       const LayoutOptions& options);
core::Result<std::string> extract_page_markdown_with_opts(core::ObjectSource& source, const core::Page& page,
                                                          const core::oc::OcState* oc,
                                                          const core::structure::StructureTree* tree,
                                                          text::ReadingOrder order, bool invisible_text);

// Document.extract_text: every page on its own statistics over workers
// sharing font_cache, the texts joined by form feeds; the first failing
// page in page order decides the error. max_workers 0 means all.
// Workers other than the caller take their documents from `shelf` (kept
// documents rebuilt from doc's seed) when given.
core::Result<std::string> extract_text_opts(core::Document& doc, FontCache& font_cache, text::ReadingOrder order,
                                            bool invisible_text, size_t max_workers = 0,
                                            core::DocumentShelf* shelf = nullptr);

// What a whole-document call may share with the document's other calls:
// fonts already loaded (a cache of the call's own when null) and kept
// documents for its workers (rebuilt for the call when null).
struct Kept {
  FontCache* fonts = nullptr;
  core::DocumentShelf* shelf = nullptr;
};
// kAtOnce for a document of at least kAtOncePages pages: their walks keep
// every worker busy whatever the pages hold, so waiting for the caller's
// first page to show its pace only idles the workers (on a first call they
// share out the fonts its pages list meanwhile). Otherwise kWarm when an
// earlier call of the document loaded fonts into `fonts` and left
// documents its workers used on `shelf`: the call's first page then shows
// its pace (core::run_on_pool).
inline constexpr size_t kAtOncePages = 64;
core::Spread spread_of(const Kept& kept, size_t pages = 0);

// Document.layout and Document.extract_markdown: every page laid out on the
// document's statistics and finished together. max_workers 0 means all.
core::Result<LayoutsAndReports> extract_layout_reporting_opts(core::Document& doc, text::ReadingOrder order,
                                                              bool invisible_text, const LayoutOptions& options,
                                                              size_t max_workers = 0, Kept kept = {});
core::Result<std::vector<PageLayout>> extract_layout_opts(core::Document& doc, text::ReadingOrder order,
                                                          bool invisible_text, const LayoutOptions& options,
                                                          size_t max_workers = 0, Kept kept = {});
core::Result<std::pair<std::string, std::vector<ExtractReport>>> extract_markdown_reporting_opts(
    core::Document& doc, text::ReadingOrder order, bool invisible_text, size_t max_workers = 0, Kept kept = {});
core::Result<std::string> extract_markdown_opts(core::Document& doc, text::ReadingOrder order, bool invisible_text,
                                                size_t max_workers = 0, Kept kept = {});

}  // namespace quorvel::output
