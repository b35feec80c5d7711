// All pages of a document laid out on the document's font-size statistics,
// on worker threads, then finished as a whole: running headers and footers
// split off and page titles promoted.
#pragma once

#include <atomic>
#include <cstddef>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/parallel.h"
#include "output/model/ir.h"
#include "output/model/sizes.h"
#include "text/reading_order.h"
#include "text/ruling.h"
#include "text/span.h"

namespace quorvel::output {

// One page between extraction and layout.
struct ExtractedPage {
  std::vector<text::TextSpan> spans;  // off-page and redrawn spans removed
  std::vector<text::Ruling> rulings;
  SizeWeights weights;
  text::ReadingOrder order = text::ReadingOrder::Content;
};

// One page's spans, rulings and order as the caller holds them.
struct PageInput {
  std::span<const text::TextSpan> spans;
  std::span<const text::Ruling> rulings;
  text::ReadingOrder order = text::ReadingOrder::Content;
};

// Documents of fewer pages run on the calling thread: handing one or two
// pages to workers costs more than it saves.
inline constexpr size_t kMinPagesForWorkers = 3;

// Worker threads for count items: the smaller of count and the online
// processors, at most max_workers when that is not 0; one below
// kMinPagesForWorkers items.
size_t worker_count(size_t count, size_t max_workers);

// f(i) for every i below count, in index order, computed on workers of the
// process-wide pool that take the next index from one counter. A worker's
// exception comes back after the others finish as an internal fault.
template <class T, class F>
std::vector<T> on_workers(size_t count, F&& f, size_t max_workers = 0) {
  std::vector<T> out;
  out.reserve(count);
  const size_t workers = worker_count(count, max_workers);
  if (workers <= 1) {
    for (size_t i = 0; i < count; ++i) out.push_back(f(i));
    return out;
  }
  std::vector<std::optional<T>> cells(count);
  std::atomic<size_t> next{0};
  const bool ok = core::run_on_pool(workers, [&] {
    for (size_t i; (i = next.fetch_add(1)) < count;) {
      cells[i].emplace(f(i));
      core::pool_checkpoint(count - std::min(count, next.load(std::memory_order_relaxed)));
    }
  });
  if (!ok) throw core::InternalFault("a scoped thread panicked");
  for (auto& c : cells) {
    if (!c) throw core::InternalFault("every index below the count was dispatched");
    out.push_back(std::move(*c));
  }
  return out;
}

std::vector<PageLayout> document_layout_opts(std::span<const PageInput> pages, const LayoutOptions& options,
                                             size_t max_workers = 0);
std::vector<PageLayout> document_layout_with_rulings(std::span<const PageInput> pages, size_t max_workers = 0);
std::vector<PageLayout> layouts_of(std::span<const PageInput> pages, const LayoutOptions& options,
                                   size_t max_workers = 0);
std::vector<PageLayout> document_layout_extracted(std::vector<ExtractedPage> pages, const LayoutOptions& options,
                                                  size_t max_workers = 0);
// The pages whose top line is a running header and those whose bottom line
// is a running footer, read from every page's layout before any change;
// both empty below options.header_footer_min_pages pages.
struct EdgeMarks {
  std::vector<bool> headers;
  std::vector<bool> footers;
};
EdgeMarks edge_marks(std::span<const PageLayout> layouts, const LayoutOptions& options);
// The same from each page's top and bottom line as edge_line reads them
// (one entry per page), so that the lines can be read where each page was
// laid out.
using EdgeLine = std::optional<std::pair<std::string, float>>;
EdgeMarks edge_marks(const std::vector<EdgeLine>& tops, const std::vector<EdgeLine>& bottoms,
                     const LayoutOptions& options);
// The finishing pass on page `index`: its running footer, then its running
// header split off, then its title promoted. Pages do not depend on one
// another here, so each may be finished on any thread.
void finish_page(PageLayout& layout, const EdgeMarks& marks, size_t index, size_t heading_sizes,
                 const LayoutOptions& options, float body);
std::vector<PageLayout> finished(std::vector<PageLayout> layouts, size_t heading_sizes, const LayoutOptions& options,
                                 float body);

}  // namespace quorvel::output
