#include "core/document_shelf.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include "pdf_fixture.h"

using namespace quorvel::core;
using quorvel::test::build_pdf;
using quorvel::test::bytes_of;

namespace {

DocumentSeed one_page_seed() {
  auto d = Document::load_with_password(
      bytes_of(build_pdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                          "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>"})),
      "");
  EXPECT_TRUE(d);
  return d->seed();
}

// The catalogue as the document has cached it: the same pointer only
// through the same document.
const Object* cached_catalog(Document& doc) {
  auto obj = doc.get_shared(ObjRef{1, 0});
  EXPECT_TRUE(obj);
  return obj ? obj->get() : nullptr;
}

}  // namespace

TEST(DocumentShelf, HandsBackTheDocumentItKept) {
  const DocumentSeed seed = one_page_seed();
  DocumentShelf shelf;
  const Object* first = nullptr;
  {
    ShelvedDocument own(&shelf, seed);
    first = cached_catalog(own.doc());
    EXPECT_EQ(shelf.kept(), 0u);
  }
  EXPECT_EQ(shelf.built(), 1u);
  EXPECT_EQ(shelf.kept(), 1u);
  {
    ShelvedDocument again(&shelf, seed);
    EXPECT_EQ(shelf.kept(), 0u);
    // Its objects are those read the first time, not read again.
    EXPECT_EQ(cached_catalog(again.doc()), first);
  }
  EXPECT_EQ(shelf.built(), 1u);
  EXPECT_EQ(shelf.kept(), 1u);
  // Without a shelf every scope rebuilds its own.
  ShelvedDocument alone(nullptr, seed);
  EXPECT_NE(cached_catalog(alone.doc()), first);
  EXPECT_EQ(shelf.kept(), 1u);
}

TEST(DocumentShelf, HoldsNoMoreThanWereInUseAtOnce) {
  const DocumentSeed seed = one_page_seed();
  DocumentShelf shelf;
  {
    std::vector<std::optional<ShelvedDocument>> held(3);
    for (auto& h : held) h.emplace(&shelf, seed);
    EXPECT_EQ(shelf.built(), 3u);
  }
  EXPECT_EQ(shelf.kept(), 3u);
  // Any number of later uses, at most three at a time, rebuild nothing.
  for (int round = 0; round < 20; ++round) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < 50; ++i) {
          ShelvedDocument own(&shelf, seed);
          EXPECT_NE(cached_catalog(own.doc()), nullptr);
        }
      });
    }
    for (auto& t : threads) t.join();
  }
  EXPECT_EQ(shelf.built(), 3u);
  EXPECT_EQ(shelf.kept(), 3u);
  // Eight at once from an empty shelf: eight built, eight kept.
  DocumentShelf wide;
  std::atomic<int> inside{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      ShelvedDocument own(&wide, seed);
      inside.fetch_add(1);
      while (inside.load() < 8) std::this_thread::yield();
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wide.built(), 8u);
  EXPECT_EQ(wide.kept(), 8u);
}

TEST(DocumentShelf, AThreadGetsBackTheDocumentItUsed) {
  const DocumentSeed seed = one_page_seed();
  DocumentShelf shelf;
  const Object* mine = nullptr;
  const Object* theirs = nullptr;
  std::atomic<bool> taken{false}, mine_back{false};
  std::optional<ShelvedDocument> own;
  own.emplace(&shelf, seed);
  mine = cached_catalog(own->doc());
  // Another thread hands its document back after this one did: it is the
  // last on the shelf.
  std::thread other([&] {
    ShelvedDocument doc(&shelf, seed);
    theirs = cached_catalog(doc.doc());
    taken = true;
    while (!mine_back) std::this_thread::yield();
  });
  while (!taken) std::this_thread::yield();
  own.reset();
  mine_back = true;
  other.join();
  ASSERT_EQ(shelf.kept(), 2u);
  ASSERT_NE(mine, theirs);
  ShelvedDocument again(&shelf, seed);
  EXPECT_EQ(cached_catalog(again.doc()), mine);
  EXPECT_EQ(shelf.built(), 2u);
}
