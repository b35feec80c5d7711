// What a typeset document holds until it is assembled: its laid items,
// about one item's size per drawn item, and not their canvas operations
// (six or more per text), which for list-heavy text cost several times
// the memory of the text itself.
#include <gtest/gtest.h>

#include <malloc.h>

#include <cstdio>
#include <string>

#include "markdown/layout.h"
#include "markdown/to_pdf.h"

using namespace quorvel::markdown;
namespace wp = quorvel::write::pdf;

namespace {

// Heap bytes in use, as the C library counts them (0 where a sanitizer
// replaces the allocator).
size_t live_heap() {
  // uordblks counts the bytes in use in the ordinary heap and hblkhd those in blocks mapped on
  // their own. Large buffers can end up in the second, so both are added.
  struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

Options options() {
  Options o;
  o.theme = quorvel::style::Theme::default_theme();
  o.page_size = wp::PageSize{};
  o.base_dir = ".";
  return o;
}

TEST(TypesetMemory, PagesHoldTheirItemsNotTheirOperations) {
  // Without a live count both readings would be 0, and the bound would pass without testing
  // anything.
  if (live_heap() == 0) GTEST_SKIP() << "the allocator does not count its live bytes here";
  struct Case {
    const char* name;
    const char* unit;
  };
  const Case cases[] = {
      {"bullets", "- list item words\n"},
      {"ordered", "1. list item words\n"},
      {"tasks", "- [x] done item words\n"},
      {"nested", "- outer item\n  - inner item words\n"},
      {"paragraphs", "paragraph words here.\n\n"},
      {"code", "```\ncode line one\ncode line two\n```\n\n"},
  };
  for (const Case& c : cases) {
    std::string md;
    for (int i = 0; i < 20000; ++i) md += c.unit;
    Report report;
    size_t drawn = 0;
    {
      // Laid out once just to count the items; the enclosing braces free this result before the
      // first heap reading.
      auto laid = lay_out(md, options(), report);
      ASSERT_TRUE(laid) << c.name;
      for (const LaidPage& p : laid->pages) drawn += p.items.size();
    }
    ASSERT_GE(drawn, 20000u) << c.name;
    // The markdown and the Report are alive at both readings and cancel out, so the difference is
    // what typeset holds.
    const size_t before = live_heap();
    auto typeset = to_pdf(md, options());
    ASSERT_TRUE(typeset) << c.name;
    const size_t held = live_heap() - before;
    std::printf("%s: %zu bytes held for %zu drawn items\n", c.name, held, drawn);
    // Twice the item size leaves room for spare vector capacity and for strings stored outside
    // their item.
    EXPECT_LT(held, 2 * sizeof(layout::Item) * drawn)
        << c.name << ": " << held << " bytes for " << drawn << " drawn items on " << typeset->pdf.pages.size()
        << " pages";
    // Assembly paints each page and gives the same page count.
    auto assembled = wp::Pdf::assemble(std::move(typeset->pdf));
    ASSERT_TRUE(assembled) << c.name;
  }
}

std::vector<uint8_t> file_of(std::vector<wp::Page> pages) {
  wp::Pdf pdf;
  pdf.pages = std::move(pages);
  auto assembled = wp::Pdf::assemble(std::move(pdf));
  EXPECT_TRUE(assembled);
  if (!assembled) return {};
  auto file = std::move(assembled->first).finish(assembled->second);
  EXPECT_TRUE(file);
  return file ? std::vector<uint8_t>(file->begin(), file->end()) : std::vector<uint8_t>{};
}

TEST(TypesetMemory, PaintingAtAssemblyGivesTheSameFile) {
  std::string md;
  // Each part draws texts, fills, lines, frames and a link, so every kind of laid item goes
  // through both ways of painting.
  for (int i = 0; i < 60; ++i) {
    md += "# Part\n\nText with [a link](https://example.org/) and `code`, ~~struck~~ words.\n\n"
          "- [ ] open\n- [x] done\n  1. first\n  2. second\n\n> quoted\n> > deeper\n\n"
          "```\ncode block\n```\n\n| a | b |\n|:-|-:|\n| 1 | 2 |\n\n---\n\n";
  }
  Report report;
  // Laid out twice because emit and emit_deferred are each handed their pages by move.
  auto now = lay_out(md, options(), report);
  auto later = lay_out(md, options(), report);
  ASSERT_TRUE(now && later);
  ASSERT_GT(now->pages.size(), 2u);
  std::vector<wp::Page> emitted, deferred;
  for (LaidPage& p : now->pages) {
    auto page = emit(std::move(p), wp::PageSize{});
    ASSERT_TRUE(page);
    emitted.push_back(std::move(*page));
  }
  for (LaidPage& p : later->pages) deferred.push_back(emit_deferred(std::move(p), wp::PageSize{}));
  for (size_t i = 0; i < emitted.size(); ++i) {
    // A deferred page has its links at once; only its operators wait for assembly.
    ASSERT_EQ(emitted[i].links.size(), deferred[i].links.size()) << "page " << i;
    EXPECT_TRUE(deferred[i].canvas.ops.empty()) << "page " << i;
  }
  auto a = file_of(std::move(emitted)), b = file_of(std::move(deferred));
  // Two failed assemblies would both give empty vectors and compare equal, so the size is checked
  // as well.
  EXPECT_GT(a.size(), 1000u);
  // Comparing inside EXPECT_TRUE makes a mismatch print two sizes instead of both files.
  EXPECT_TRUE(a == b) << a.size() << " and " << b.size() << " bytes";
}

}  // namespace
