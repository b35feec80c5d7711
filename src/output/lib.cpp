#include "output/lib.h"

namespace quorvel::output {

namespace {
void retain(WalkedPage& w, const core::PageRec& page, bool invisible_text, bool rulings) {
  if (invisible_text) return;
  retain_spans_on_page(w.spans, page);
  if (rulings) retain_rulings_on_page(w.rulings, page);
}
}  // namespace

std::string page_text_of(WalkedPage walked, const core::PageRec& page, bool invisible_text) {
  retain(walked, page, invisible_text, false);
  std::vector<PageLayout> one{page_layout_opts(walked.spans, {}, walked.report.order, LayoutOptions{})};
  return Text::render(one);
}

PageLayout page_layout_of(WalkedPage walked, const core::PageRec& page, bool invisible_text,
                          const LayoutOptions& options) {
  retain(walked, page, invisible_text, true);
  return page_layout_opts(walked.spans, walked.rulings, walked.report.order, options);
}

std::string page_markdown_of(WalkedPage walked, const core::PageRec& page, bool invisible_text) {
  std::vector<PageLayout> one{page_layout_of(std::move(walked), page, invisible_text, LayoutOptions{})};
  return Markdown::render(one);
}

ExtractedPage extracted_page(WalkedPage walked, const core::PageRec& page, bool invisible_text,
                             const LayoutOptions& options) {
  retain(walked, page, invisible_text, true);
  ExtractedPage out;
  out.order = walked.report.order;
  out.rulings = std::move(walked.rulings);
  if (auto kept = without_redraws(walked.spans, options.redraw_tolerance)) {
    out.spans = std::move(*kept);
  } else {
    out.spans = std::move(walked.spans);
  }
  out.weights.count(out.spans);
  return out;
}

}  // namespace quorvel::output
