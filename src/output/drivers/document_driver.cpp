/*
 * Lays out a whole document in three stages. The sizes of all pages are first combined into one
 * set of statistics, so that a heading size means the same on each page; the pages are then laid
 * out independently on workers; finally a sequential pass marks headers and footers, which needs
 * the edges of all pages, and looks for page titles. The entry points differ in whether pages are
 * borrowed or handed over, and share the last stage.
 */
#include "output/drivers/document_driver.h"

#include <mutex>

#include "output/blocks/running.h"
#include "output/blocks/title.h"
#include "output/drivers/page_driver.h"

namespace quorvel::output {

size_t worker_count(size_t count, size_t max_workers) {
  if (count < kMinPagesForWorkers) return 1;
  size_t n = core::worker_count(count);
  // A max_workers of 0 sets no limit.
  if (max_workers > 0) n = std::min(n, max_workers);
  return n;
}

EdgeMarks edge_marks(std::span<const PageLayout> layouts, const LayoutOptions& o) {
  // Too few pages to show a repeat. The empty marks are valid input for finish_page, which checks
  // the index against their size.
  if (layouts.size() < o.header_footer_min_pages) return {};
  std::vector<EdgeLine> tops, bottoms;
  tops.reserve(layouts.size());
  bottoms.reserve(layouts.size());
  for (const auto& l : layouts) {
    tops.push_back(edge_line(l.blocks, Edge::First));
    bottoms.push_back(edge_line(l.blocks, Edge::Last));
  }
  return edge_marks(tops, bottoms, o);
}

EdgeMarks edge_marks(const std::vector<EdgeLine>& tops, const std::vector<EdgeLine>& bottoms, const LayoutOptions& o) {
  EdgeMarks marks;
  if (tops.size() < o.header_footer_min_pages) return marks;
  marks.headers = header_footer_pages(tops, o.header_footer_min_pages);
  marks.footers = header_footer_pages(bottoms, o.header_footer_min_pages);
  return marks;
}

// The order matters. If a page's only block is a single body line flagged at both edges, it
// becomes the footer, and the header split then finds no body paragraph. The title comes last
// because it has to look past the header split off here.
void finish_page(PageLayout& layout, const EdgeMarks& marks, size_t index, size_t heading_sizes,
                 const LayoutOptions& o, float body) {
  if (index < marks.footers.size() && marks.footers[index]) split_edge(layout.blocks, Edge::Last, Role::PageFooter);
  if (index < marks.headers.size() && marks.headers[index]) split_edge(layout.blocks, Edge::First, Role::PageHeader);
  promote_page_title(layout.blocks, heading_sizes, o.bold_heading_max_chars, body, o.page_title_min_gap);
}

std::vector<PageLayout> finished(std::vector<PageLayout> layouts, size_t heading_sizes, const LayoutOptions& o,
                                 float body) {
  const EdgeMarks marks = edge_marks(layouts, o);
  for (size_t i = 0; i < layouts.size(); ++i) finish_page(layouts[i], marks, i, heading_sizes, o, body);
  return layouts;
}

std::vector<PageLayout> layouts_of(std::span<const PageInput> pages, const LayoutOptions& o, size_t max_workers) {
  // An entry is filled only when without_redraws returns a new list; otherwise the page's own
  // spans are used, both for counting and for layout.
  std::vector<std::optional<std::vector<text::TextSpan>>> copies;
  copies.reserve(pages.size());
  SizeWeights w;
  for (const auto& p : pages) {
    copies.push_back(without_redraws(p.spans, o.redraw_tolerance));
    if (copies.back()) {
      w.count(*copies.back());
    } else {
      w.count(p.spans);
    }
  }
  // The statistics need the weights of every page, so this loop has to finish before any layout
  // starts; the workers then only read them.
  const SizeStats stats = w.stats(o.heading_min_delta);
  auto layouts = on_workers<PageLayout>(
      pages.size(),
      [&](size_t i) {
        std::span<const text::TextSpan> kept = copies[i] ? std::span<const text::TextSpan>(*copies[i]) : pages[i].spans;
        return page_layout_with_stats(kept, pages[i].rulings, stats, pages[i].order, o);
      },
      max_workers);
  return finished(std::move(layouts), stats.headings.size(), o, stats.body);
}

std::vector<PageLayout> document_layout_opts(std::span<const PageInput> pages, const LayoutOptions& o,
                                             size_t max_workers) {
  return layouts_of(pages, o, max_workers);
}

std::vector<PageLayout> document_layout_with_rulings(std::span<const PageInput> pages, size_t max_workers) {
  return layouts_of(pages, LayoutOptions{}, max_workers);
}

std::vector<PageLayout> document_layout_extracted(std::vector<ExtractedPage> pages, const LayoutOptions& o,
                                                  size_t max_workers) {
  SizeWeights w;
  // Weights come with the extracted pages and must be merged before the pages are moved into the
  // slots.
  for (const auto& p : pages) w.merge(p.weights);
  const SizeStats stats = w.stats(o.heading_min_delta);
  // The mutex makes a slot immovable, so the vector below is created at its final size and never
  // grows.
  struct Slot {
    std::mutex lock;
    std::optional<ExtractedPage> page;
  };
  std::vector<Slot> slots(pages.size());
  for (size_t i = 0; i < pages.size(); ++i) slots[i].page = std::move(pages[i]);
  pages.clear();
  auto layouts = on_workers<PageLayout>(
      slots.size(),
      [&](size_t i) {
        // Moving the page into a local frees its spans and rulings as soon as its layout is done,
        // instead of holding them until the whole document is finished. The lock covers only the
        // hand-over, not the layout.
        std::optional<ExtractedPage> page;
        {
          std::lock_guard g(slots[i].lock);
          page = std::move(slots[i].page);
          // A moved-from optional still holds a value, so without the reset a second take would
          // see an emptied page instead of raising the fault below.
          slots[i].page.reset();
        }
        if (!page) throw core::InternalFault("each page is taken once");
        return page_layout_with_stats(page->spans, page->rulings, stats, page->order, o);
      },
      max_workers);
  return finished(std::move(layouts), stats.headings.size(), o, stats.body);
}

}  // namespace quorvel::output
