// What a whole-file rewrite holds once every object is copied and nothing
// is written yet: about the bytes of the objects, not a parsed tree of the
// source beside a copied tree of the new file.
#include <gtest/gtest.h>

#include <malloc.h>

#include <cstdio>
#include <string>

#include "core/crypt.h"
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

// Notes the heap in use when the writer starts writing: every object has
// been copied by then.
class HeapAtFirstWrite final : public ByteSink {
 public:
  Result<void> write_all(core::ByteSpan bytes) override {
    if (!seen_) at_first_ = live_heap();
    seen_ = true;
    size_ += bytes.size();
    return {};
  }
  size_t at_first() const { return at_first_; }
  size_t size() const { return size_; }

 private:
  bool seen_ = false;
  size_t at_first_ = 0;
  size_t size_ = 0;
};

// n pages under one tree, each with a content stream and a link
// annotation of a few strings, arrays and a nested dictionary.
std::string many_objects_pdf(size_t n) {
  std::vector<std::string> bodies{"<< /Type /Catalog /Pages 2 0 R >>", ""};
  std::string kids;
  for (size_t k = 0; k < n; ++k) {
    const std::string page = std::to_string(bodies.size() + 1);
    const std::string content = std::to_string(bodies.size() + 2);
    const std::string annot = std::to_string(bodies.size() + 3);
    kids += page + " 0 R ";
    bodies.push_back("<< /Type /Page /Parent 2 0 R /Contents " + content + " 0 R /Annots [" + annot + " 0 R] >>");
    bodies.push_back(test::stream_body("", "BT /F1 12 Tf 72 720 Td (Page " + std::to_string(k + 1) + ") Tj ET"));
    bodies.push_back("<< /Type /Annot /Subtype /Link /Rect [72 700 200 720] /Border [0 0 1] /Contents (note " +
                     std::to_string(k) + ") /A << /S /URI /URI (https://example.com/" + std::to_string(k) +
                     ") >> /P " + page + " 0 R >>");
  }
  bodies[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(n) +
              " /MediaBox [0 0 612 792] /Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont "
              "/Helvetica >> >> >> >>";
  return test::build_pdf(bodies);
}

TEST(RewriteMemory, HoldsAboutTheBytesOfWhatItCopied) {
  if (live_heap() == 0) GTEST_SKIP() << "the allocator does not count its live bytes here";
  constexpr size_t kPages = 3000;
  const std::string file = many_objects_pdf(kPages);
  for (bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted ? "encrypted" : "plain");
    core::Document doc = test::load(file);
    Writer w;
    w.options = WriteOptions{true, true, true, 1, 7};
    if (encrypted) {
      auto made = core::Encryptor::aes256(core::as_bytes("u"), core::as_bytes("o"), core::Permissions{});
      ASSERT_TRUE(made);
      w.encryption = std::move(*made);
    }
    HeapAtFirstWrite sink;
    const size_t before = live_heap();
    auto r = rewrite_into_with(std::move(w), doc, sink);
    ASSERT_TRUE(r) << r.error().display();
    ASSERT_GT(sink.at_first(), before);
    const size_t held = sink.at_first() - before;
    const size_t objects = 3 * kPages + 2;
    std::printf("%s: %zu bytes held for %zu objects (%zu bytes of source)\n", encrypted ? "encrypted" : "plain",
                held, objects, file.size());
    // The writer's bookkeeping (a slot and a spelling record each, the
    // number table), the objects' bytes and, encrypted, the streams kept
    // for their turn come to 400-500 bytes an object; the source's parsed
    // objects kept beside the copies come to over 1,300, and the copies
    // themselves as much again.
    EXPECT_LT(held, 600 * objects) << held / objects << " bytes an object";
    // Nothing of the copy stays with the source.
    EXPECT_LT(live_heap() - std::min(live_heap(), before), 50 * objects);
    EXPECT_GT(sink.size(), 0u);
  }
}

}  // namespace
}  // namespace quorvel::write
