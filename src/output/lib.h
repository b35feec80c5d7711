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
#include "core/error.h"
#include "core/parallel.h"
#include "output/drivers/document_driver.h"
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
// page order decides the error.
template <class State, class Walk>
core::Result<LayoutsAndReports> extract_layout_reporting(core::Document& doc, const State& state_template, Walk&& walk,
                                                         bool invisible_text, const LayoutOptions& options,
                                                         size_t max_workers = 0) {
  using PageResult = std::pair<ExtractedPage, text::extract::ExtractReport>;
  auto results = core::map_pages_forking<PageResult>(
      doc, state_template,
      [&](State& state, core::Document& d, const core::Page& page) -> core::Result<PageResult> {
        auto walked = walk(state, d, page);
        if (!walked) return std::unexpected(std::move(walked.error()));
        auto report = walked->report;
        return PageResult{extracted_page(std::move(*walked), page, invisible_text, options), std::move(report)};
      },
      worker_count(doc.page_count(), max_workers));
  std::vector<ExtractedPage> pages;
  std::vector<text::extract::ExtractReport> reports;
  for (auto& r : results) {
    if (!r) return std::unexpected(std::move(r.error()));
    pages.push_back(std::move(r->first));
    reports.push_back(std::move(r->second));
  }
  return LayoutsAndReports{document_layout_extracted(std::move(pages), options, max_workers), std::move(reports)};
}

template <class State, class Walk>
core::Result<std::string> extract_markdown_with(core::Document& doc, const State& state_template, Walk&& walk,
                                                bool invisible_text, size_t max_workers = 0) {
  auto laid = extract_layout_reporting(doc, state_template, walk, invisible_text, LayoutOptions{}, max_workers);
  if (!laid) return std::unexpected(std::move(laid.error()));
  return Markdown::render(laid->first);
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
core::Result<std::string> extract_text_opts(core::Document& doc, FontCache& font_cache, text::ReadingOrder order,
                                            bool invisible_text, size_t max_workers = 0);

// Document.layout and Document.extract_markdown: every page laid out on the
// document's statistics and finished together. max_workers 0 means all.
core::Result<LayoutsAndReports> extract_layout_reporting_opts(core::Document& doc, text::ReadingOrder order,
                                                              bool invisible_text, const LayoutOptions& options,
                                                              size_t max_workers = 0);
core::Result<std::vector<PageLayout>> extract_layout_opts(core::Document& doc, text::ReadingOrder order,
                                                          bool invisible_text, const LayoutOptions& options,
                                                          size_t max_workers = 0);
core::Result<std::pair<std::string, std::vector<ExtractReport>>> extract_markdown_reporting_opts(
    core::Document& doc, text::ReadingOrder order, bool invisible_text, size_t max_workers = 0);
core::Result<std::string> extract_markdown_opts(core::Document& doc, text::ReadingOrder order, bool invisible_text,
                                                size_t max_workers = 0);

}  // namespace quorvel::output
