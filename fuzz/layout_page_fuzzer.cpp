// Random spans (every rotation, artifact kind and structure place) and
// rulings laid out as a page in each reading order, and as a document of
// several pages, then rendered: the output stays valid UTF-8.
#include <cstdlib>

#include "core/utf8.h"
#include "layout_input.h"
#include "output/drivers/document_driver.h"
#include "output/drivers/page_driver.h"
#include "output/renderers/markdown.h"
#include "output/renderers/plain_text.h"

using namespace quorvel;
using namespace quorvel::output;

namespace {
// Reading order and options are drawn first and shared by both routes, then a bool chooses between
// them. One route lays out a single large page and renders it as text and Markdown; the other lays
// out up to five smaller pages as a document, checks the page count and renders Markdown only.
// Both take their spans from the same helper.
bool valid(const std::string& s) { return core::is_valid_utf8({reinterpret_cast<const uint8_t*>(s.data()), s.size()}); }

std::vector<text::TextSpan> page_spans(FuzzedDataProvider& in, size_t max) {
  auto spans = fuzz::random_spans(in, max);
  for (auto& s : spans) {
    s.rotation = 90 * in.ConsumeIntegralInRange<int>(0, 3);
    if (in.ConsumeIntegralInRange<int>(0, 5) == 0) {
      s.artifact = text::Artifact{static_cast<text::ArtifactKind>(in.ConsumeIntegralInRange<int>(0, 4)), std::nullopt};
    }
    fuzz::random_structure(in, s);
  }
  return spans;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  auto order = static_cast<text::ReadingOrder>(in.ConsumeIntegralInRange<int>(0, 2));
  LayoutOptions o;
  // The range 0 to 4 overlaps the 0 to 5 pages drawn below, so the limit falls both under and over
  // the page count.
  o.header_footer_min_pages = in.ConsumeIntegralInRange<uint64_t>(0, 4);
  if (in.ConsumeBool()) {
    auto rulings = fuzz::random_rulings(in, 60);
    auto spans = page_spans(in, 300);
    std::vector<PageLayout> pages{page_layout_opts(spans, rulings, order, o)};
    if (!valid(Text::render(pages)) || !valid(Markdown::render(pages))) std::abort();
    return 0;
  }
  size_t n = in.ConsumeIntegralInRange<size_t>(0, 5);
  // Sized once and kept alive past the layout call, so the elements stay in place while pages is
  // filled from them.
  std::vector<std::vector<text::TextSpan>> spans(n);
  std::vector<std::vector<text::Ruling>> rulings(n);
  std::vector<PageInput> pages;
  for (size_t i = 0; i < n; ++i) {
    spans[i] = page_spans(in, 80);
    rulings[i] = fuzz::random_rulings(in, 20);
    pages.push_back({spans[i], rulings[i], order});
  }
  auto layouts = document_layout_opts(pages, o, in.ConsumeIntegralInRange<size_t>(0, 2));
  // Each input page must give one layout, and a document of no pages must give none.
  if (layouts.size() != n) std::abort();
  if (!valid(Markdown::render(layouts))) std::abort();
  return 0;
}
