// The element stream: its order, the page items, errors as items, the
// step that never waits, stops that lose nothing, and refill batches.
#include <gtest/gtest.h>

#include "aio/cache.h"
#include "aio/document/stream.h"
#include "core/pdf_fixture.h"
#include "test_backends.h"

using namespace quorvel;
using namespace quorvel::aio;

namespace {

AsyncDocument open(const std::string& text) {
  auto d = AsyncDocument::from_bytes_with_password(core::Bytes(test::bytes_of(text)), "");
  EXPECT_TRUE(d) << d.error().display();
  return *d;
}

std::vector<std::string> kinds(ElementStream s) {
  std::vector<std::string> out;
  while (auto item = s.next()) out.push_back(*item ? std::string(core::element_kind_name(**item)) : "error");
  return out;
}

std::string three_pages() {
  return test::build_pdf({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Resources << /Font << /F2 6 0 R /F10 7 0 R /F1 8 0 R /F3 << "
      "/Type /Font >> >> /XObject << /Im 9 0 R >> >> >>",
      "<< /Type /Page /Annots [10 0 R] /Contents 11 0 R >>",
      "<< /Type /Page /Contents 12 0 R >>",
      "<< /Type /Page /Contents 13 0 R >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /F-two >>",
      "<< /Type /Font /Subtype /Type1 >>",
      "<< /Type /Font /Subtype /TrueType >>",
      test::stream_body("/Subtype /Image /Width 14 0 R /Height 3", "abc"),
      "<< /Subtype /Link >>",
      test::stream_body("", "0 0 m 1 1 l S"),
      test::stream_body("/Filter /NoSuchFilter", "xx"),
      test::stream_body("", "(unterminated"),
      "10",
  });
}

TEST(AioElementStream, OrderAndPageItems) {
  auto doc = open(three_pages());
  EXPECT_TRUE(kinds(ElementStream(doc, {false, false, std::nullopt, false})).empty());
  auto all = kinds(ElementStream(doc, {}));
  std::vector<std::string> want = {"header"};
  for (int i = 0; i < 14; ++i) want.push_back("object");
  for (auto k : {"xref", "trailer", "startxref", "eof", "page", "font", "font", "font", "image", "annotation", "page",
                 "font", "font", "font", "image", "page", "font", "font", "font", "image"})
    want.push_back(k);
  EXPECT_EQ(all, want);

  ElementStream fonts(doc, {false, true, std::vector<size_t>{0}, true});
  std::vector<std::string> names;
  std::vector<std::string> page0;
  while (auto item = fonts.next()) {
    ASSERT_TRUE(*item) << item->error().display();
    page0.push_back(std::string(core::element_kind_name(**item)));
    if (auto f = std::get_if<core::element::Font>(&**item)) names.push_back(std::to_string(f->ref.num));
    if (auto im = std::get_if<core::element::Image>(&**item)) {
      EXPECT_EQ(im->width, 0u);
      EXPECT_EQ(im->height, 3u);
    }
  }
  EXPECT_EQ(names, (std::vector<std::string>{"8", "7", "6"}));  // F1, F10, F2
  EXPECT_EQ(std::count(page0.begin(), page0.end(), "content_op"), 3);

  // Pages 2 and 0 once each, in page order; an unknown filter and a lexer
  // error are one error item each.
  auto pages = kinds(ElementStream(doc, {false, true, std::vector<size_t>{2, 0, 2, 9}, true}));
  EXPECT_EQ(std::count(pages.begin(), pages.end(), "page"), 2);
  ElementStream errs(doc, {false, true, std::vector<size_t>{1}, true});
  size_t errors = 0;
  while (auto item = errs.next()) errors += !*item;
  EXPECT_EQ(errors, 1u);
}

TEST(AioElementStream, ObjectStreamMembersFollowTheirStream) {
  std::string text = "%PDF-1.7\n";
  size_t o10 = text.size();
  text += "10 0 obj\n" + test::stream_body("/Type /ObjStm /N 2 /First 10", "11 0 12 4 (a) (b)") + "\nendobj\n";
  text += std::string(400, ' ');
  size_t o5 = text.size();
  text += "5 0 obj\n<< /Type /Catalog >>\nendobj\n";
  auto inner = std::make_shared<DocumentInner>();
  inner->backend = std::make_shared<MemBackend>(core::Bytes(test::bytes_of(text)));
  inner->len = text.size();
  inner->xref.add(10, core::xref_entry::InFile{o10, 0});
  inner->xref.add(5, core::xref_entry::InFile{o5, 0});
  inner->xref.add(11, core::xref_entry::Compressed{10, 0});
  inner->xref.add(12, core::xref_entry::Compressed{10, 1});
  inner->xref.add(13, core::xref_entry::Compressed{99, 0});
  inner->pages.emplace();
  ElementStream s(AsyncDocument(inner), {true, false, std::nullopt, false});
  std::vector<uint32_t> order;
  while (auto item = s.next()) {
    if (!*item) {
      order.push_back(0);
      continue;
    }
    if (auto o = std::get_if<core::element::IndirectObject>(&**item)) {
      order.push_back(o->ref.num);
      if (o->ref.num == 12) {
        ASSERT_TRUE(o->in_stream);
        EXPECT_EQ(o->in_stream->first, 10u);
        EXPECT_EQ(o->span.start, o10);
      }
    }
  }
  EXPECT_EQ(order, (std::vector<uint32_t>{10, 11, 12, 5, 0}));  // 13's stream is nowhere: last, an error
}

// Over a cache with nothing in it, the step that never waits answers "not
// ready" and keeps its work; once the bytes are cached it goes on.
TEST(AioElementStream, TryNextNowNeverWaits) {
  std::string text = three_pages();
  auto src = std::make_shared<test::ScriptedBackend>(test::bytes_of(text));
  auto opened = AsyncDocument::from_backend(std::make_shared<CachedBackend>(src, 64, 256), "");
  ASSERT_TRUE(opened) << opened.error().display();
  ElementStream s(*opened, {false, true, std::vector<size_t>{2}, false});
  // The open read the page tree; page 2's fonts were never read.
  auto first = s.try_next_now();
  ASSERT_TRUE(first && *first);
  EXPECT_EQ(core::element_kind_name(**first), "page");
  size_t reads = src->reads().size();
  EXPECT_FALSE(s.try_next_now());
  EXPECT_EQ(src->reads().size(), reads);
  EXPECT_FALSE(s.done());
  auto font = s.next();
  ASSERT_TRUE(font && *font);
  EXPECT_EQ(core::element_kind_name(**font), "font");
  auto more = s.try_next_now();
  ASSERT_TRUE(more && *more);
  EXPECT_EQ(core::element_kind_name(**more), "font");
}

// A stop that lands on an item gives the cancelled error and keeps the
// item: the walk that goes on afterwards is the walk never stopped.
TEST(AioElementStream, StoppedStepLosesNothing) {
  auto doc = open(three_pages());
  const core::ElementOptions options{true, true, std::nullopt, true};
  const auto want = kinds(ElementStream(doc, options));
  std::stop_source stopped;
  stopped.request_stop();
  size_t cuts = 0;
  for (size_t k = 0; k <= want.size(); ++k) {
    ElementStream s(doc, options);
    std::vector<std::string> got;
    for (size_t i = 0; i < k; ++i) {
      auto item = s.next();
      ASSERT_TRUE(item);
      got.push_back(*item ? std::string(core::element_kind_name(**item)) : "error");
    }
    // An item already made is handed over whatever the stop says.
    if (auto cut = s.next(stopped.get_token())) {
      if (*cut || !cut->error().cancelled()) {
        got.push_back(*cut ? std::string(core::element_kind_name(**cut)) : "error");
      } else {
        ++cuts;
      }
    }
    while (auto item = s.next()) got.push_back(*item ? std::string(core::element_kind_name(**item)) : "error");
    EXPECT_EQ(got, want) << "stopped after " << k;
  }
  EXPECT_GT(cuts, want.size() / 2);
}

std::string many_objects(size_t n, size_t pad = 0) {
  std::vector<std::string> bodies = {"<< /Type /Catalog /Pages 2 0 R >>",
                                     "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                     "<< /Type /Page /MediaBox [0 0 10 10] >>"};
  for (size_t i = 0; i < n; ++i) bodies.push_back("(object " + std::to_string(i) + std::string(pad, '.') + ")");
  return test::build_pdf(bodies);
}

// Everything in memory is ready at once: full batches of the limit, the
// last one short and marking the end; together they are the walk.
TEST(AioElementStream, BatchesInMemoryFillToTheLimit) {
  auto doc = open(many_objects(997));
  const auto want = kinds(ElementStream(doc, {}));
  ASSERT_EQ(want.size(), 1000u + 6);  // header, objects, xref, trailer, startxref, eof, page
  ElementStream s(doc, {});
  std::vector<size_t> sizes;
  std::vector<std::string> got;
  for (;;) {
    ElementBatch b = next_batch(s, {});
    ASSERT_FALSE(b.cancelled);
    sizes.push_back(b.outcomes.size());
    for (auto& r : b.outcomes) got.push_back(r ? std::string(core::element_kind_name(*r)) : "error");
    if (b.end) break;
  }
  EXPECT_EQ(sizes, (std::vector<size_t>{256, 256, 256, 238}));
  EXPECT_EQ(got, want);
  // A batch after the end is empty and ends again; a limit of one waits for one.
  EXPECT_TRUE(next_batch(s, {}).end);
  ElementStream one(doc, {});
  ElementBatch b = next_batch(one, {}, 1);
  EXPECT_EQ(b.outcomes.size(), 1u);
  EXPECT_FALSE(b.end);
}

// Over an empty cache only the first outcome may wait; the batch stops at
// the first item whose bytes are not at hand, and a stopped wait gives
// nothing and keeps the walk whole.
TEST(AioElementStream, BatchesWaitOnlyForTheFirst) {
  std::string text = many_objects(40, 5000);
  auto src = std::make_shared<test::ScriptedBackend>(test::bytes_of(text));
  auto opened = AsyncDocument::from_backend(std::make_shared<CachedBackend>(src, 64, 1 << 20), "");
  ASSERT_TRUE(opened) << opened.error().display();
  const auto want = kinds(ElementStream(open(text), {}));
  ElementStream s(*opened, {});
  std::stop_source stopped;
  stopped.request_stop();
  ElementBatch cut = next_batch(s, stopped.get_token());
  EXPECT_TRUE(cut.cancelled);
  EXPECT_TRUE(cut.outcomes.empty());
  EXPECT_FALSE(cut.end);
  std::vector<std::string> got;
  size_t batches = 0;
  for (;;) {
    ElementBatch b = next_batch(s, {});
    ASSERT_FALSE(b.cancelled);
    if (!b.end) {
      EXPECT_FALSE(b.outcomes.empty());
    }
    for (auto& r : b.outcomes) got.push_back(r ? std::string(core::element_kind_name(*r)) : "error");
    ++batches;
    if (b.end) break;
  }
  EXPECT_EQ(got, want);
  EXPECT_GT(batches, 2u);
}

}  // namespace
