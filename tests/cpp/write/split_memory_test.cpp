// What a split holds besides its parts: the source's page list, whose
// records carry the only parse of each page, not a second one kept by the
// source's object cache until the page is copied.
#include <gtest/gtest.h>

#include <malloc.h>

#include <cstdio>
#include <string>

#include "write/edit_fixture.h"
#include "write/operations.h"

namespace quorvel::write {
namespace {

// Heap bytes in use, as the C library counts them (0 where a sanitizer
// replaces the allocator).
size_t live_heap() {
  struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

// n pages under one tree, each with a content stream and resources of its
// own, as page-at-a-time producers write them.
std::string own_resources_pdf(size_t n) {
  std::vector<std::string> bodies{"<< /Type /Catalog /Pages 2 0 R >>", "",
                                  "<< /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >>"};
  std::string kids;
  for (size_t k = 0; k < n; ++k) {
    const std::string page = std::to_string(bodies.size() + 1);
    kids += page + " 0 R ";
    bodies.push_back("<< /Type /Page /Parent 2 0 R /Contents " + std::to_string(bodies.size() + 2) +
                     " 0 R /MediaBox [0 0 595.2756 841.8898] /Resources << /Font 3 0 R /ProcSet [/PDF /Text "
                     "/ImageB /ImageC /ImageI] >> /Rotate 0 /Trans << >> >>");
    bodies.push_back(test::stream_body("", "BT /F1 12 Tf 72 720 Td (Page " + std::to_string(k + 1) + ") Tj ET"));
  }
  bodies[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(n) + " >>";
  return test::build_pdf(bodies);
}

TEST(SplitMemory, ThePageListHoldsTheOnlyParseOfEachPage) {
  if (live_heap() == 0) GTEST_SKIP() << "the allocator does not count its live bytes here";
  constexpr size_t kPages = 2000;
  core::Document doc = test::load(own_resources_pdf(kPages));
  const size_t before = live_heap();
  // A split's first step builds the page list.
  auto runs = split_runs(doc, 10);
  ASSERT_TRUE(runs) << runs.error().display();
  ASSERT_EQ(doc.pages().size(), kPages);
  const size_t list = live_heap() - before - runs->capacity() * sizeof(PageRun);
  // Reading every page object now parses and caches each one: memory the
  // walk would already have spent had it kept its parses.
  for (const core::PageRec& rec : doc.pages()) ASSERT_TRUE(doc.get_shared(*rec.page_ref));
  const size_t cached = live_heap() - before - list;
  std::printf("page list %zu bytes, page objects cached afterwards %zu bytes (%zu pages)\n", list, cached, kPages);
  EXPECT_GT(cached, list / 4) << "the page objects were already cached when the list was built";
  auto parts = split_document(doc, 10, WriteOptions{true, true, true, 1, 7});
  ASSERT_TRUE(parts) << parts.error().display();
  EXPECT_EQ(parts->size(), kPages / 10);
}

}  // namespace
}  // namespace quorvel::write
