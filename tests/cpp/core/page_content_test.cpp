/*
 * Checks how a page's /Contents becomes one run of bytes, which filters are refused when stream
 * data is decoded, and how Immediate treats a missing object. The tests build a small PDF in
 * memory with doc_with, where the page is object 3 and the extra bodies start at 4, so references
 * in the cases depend on the order of those bodies.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/immediate.h"
#include "core/stream_data.h"
#include "pdf_fixture.h"

using namespace quorvel::core;
using quorvel::test::build_pdf;
using quorvel::test::bytes_of;

namespace {

std::string stream(std::string_view extra, std::string_view data) { return quorvel::test::stream_body(extra, data); }

// Page 3 0 R with the given /Contents; objects 4.. are the bodies after it.
Document doc_with(const std::string& contents, const std::vector<std::string>& more = {}) {
  // The contents text is pasted into the page dictionary as it is, so it must carry its own key;
  // an empty string gives a page without /Contents.
  std::vector<std::string> bodies = {"<< /Type /Catalog /Pages 2 0 R >>",
                                     "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                     "<< /Type /Page /Parent 2 0 R " + contents + " >>"};
  bodies.insert(bodies.end(), more.begin(), more.end());
  auto d = Document::load_with_password(bytes_of(build_pdf(bodies)), "");
  EXPECT_TRUE(d) << (d ? "" : d.error().display());
  return std::move(*d);
}

// The content, then each part left out as " [skipped: ...]".
std::string content_of(Document& doc) {
  auto page = doc.page(0);
  EXPECT_TRUE(page);
  std::vector<Error> skipped;
  auto c = page_content(*page, doc, &skipped);
  if (!c) {
    // When the whole call fails, the error is returned and the list stays empty, so a failure is
    // not reported twice.
    EXPECT_TRUE(skipped.empty());
    return "ERR " + c.error().display();
  }
  std::string out(c->as_chars());
  for (const Error& e : skipped) out += " [skipped: " + e.display() + "]";
  return out;
}

}  // namespace

TEST(PageContent, Parts) {
  // Missing objects, nulls and integers add nothing and are not reported. [99 0 R 4 0 R 5 5 0 R]
  // is a missing object, stream 4, the integer 5 and stream 5, giving q and Q joined by one
  // newline. If no part can be read, the first error is returned, so 6 before 8 names /Foo.
  struct Case {
    std::string contents;
    std::string expected;
  } cases[] = {
      {"", ""},
      {"/Contents null", ""},
      {"/Contents 99 0 R", ""},
      {"/Contents 4 0 R", "q"},
      {"/Contents [4 0 R 5 0 R]", "q\nQ"},
      {"/Contents [99 0 R 4 0 R 5 5 0 R]", "q\nQ"},
      {"/Contents []", ""},
      {"/Contents 7", ""},
      // One bad part is left out, the others joined as ever; only a page
      // with nothing readable fails, as a single bad stream does.
      {"/Contents [4 0 R 6 0 R]", "q [skipped: unsupported filter /Foo]"},
      {"/Contents [6 0 R 4 0 R]", "q [skipped: unsupported filter /Foo]"},
      {"/Contents [4 0 R 6 0 R 8 0 R 5 0 R]", "q\nQ [skipped: unsupported filter /Foo] [skipped: unsupported filter /JPXDecode]"},
      {"/Contents [6 0 R 8 0 R]", "ERR unsupported filter /Foo"},
      {"/Contents [99 0 R 6 0 R 7]", "ERR unsupported filter /Foo"},
      {"/Contents 6 0 R", "ERR unsupported filter /Foo"},
      {"/Contents 8 0 R", "ERR unsupported filter /JPXDecode"},
  };
  for (const auto& c : cases) {
    // The bodies become objects 4 to 8: two readable streams, one with an unknown filter, a plain
    // dictionary, and one with an image codec.
    Document doc = doc_with(c.contents, {stream("", "q"), stream("", "Q"), stream("/Filter /Foo", "x"),
                                         "<< >>", stream("/Filter /JPXDecode", "x")});
    EXPECT_EQ(content_of(doc), c.expected) << c.contents;
  }
}

TEST(DecodedStreamData, RefusesImageCodecs) {
  struct Case {
    std::string filter;
    std::string error;
  } cases[] = {
      {"/Filter /DCTDecode", "unsupported filter /DCTDecode"},
      {"/Filter /DCT", "unsupported filter /DCT"},
      {"/Filter [/FlateDecode /DCTDecode]", "unsupported filter /DCTDecode"},
      {"/Filter /JPXDecode", "unsupported filter /JPXDecode"},
      {"/Filter 5 0 R", "unsupported filter /DCTDecode"},
  };
  for (const auto& c : cases) {
    // Object 5 is the bare name /DCTDecode, which lets the last case check that an indirect
    // /Filter is resolved first. The bytes "xx" are not valid Flate data, so the case with two
    // filters also shows that the refusal wins over a decoding error.
    Document doc = doc_with("/Contents 4 0 R", {stream(c.filter, "xx"), "/DCTDecode"});
    Immediate src(doc);
    auto s = doc.get(ObjRef{4, 0});
    ASSERT_TRUE(s);
    auto r = decoded_stream_data_with(src, *s->as_stream());
    ASSERT_FALSE(r) << c.filter;
    EXPECT_EQ(r.error().display(), c.error) << c.filter;
  }
}

TEST(Immediate, ResolveAndGet) {
  Document doc = doc_with("/Contents 4 0 R", {stream("", "q")});
  Immediate src(doc);
  // Resolving a reference to a missing object succeeds with null, while get on the same reference
  // is an error; callers that must tell the two apart need get.
  auto missing = src.resolve(Object(ObjRef{99, 0}));
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->is_null());
  auto got = src.get(ObjRef{99, 0});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().display(), "object 99 0 not found");
  auto s = src.get(ObjRef{4, 0});
  ASSERT_TRUE(s);
  auto data = src.stream_data(*s->as_stream());
  ASSERT_TRUE(data);
  EXPECT_EQ(data->as_chars(), "q");
}
