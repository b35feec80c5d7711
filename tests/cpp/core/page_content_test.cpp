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
  std::vector<std::string> bodies = {"<< /Type /Catalog /Pages 2 0 R >>",
                                     "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                     "<< /Type /Page /Parent 2 0 R " + contents + " >>"};
  bodies.insert(bodies.end(), more.begin(), more.end());
  auto d = Document::load_with_password(bytes_of(build_pdf(bodies)), "");
  EXPECT_TRUE(d) << (d ? "" : d.error().display());
  return std::move(*d);
}

std::string content_of(Document& doc) {
  auto page = doc.page(0);
  EXPECT_TRUE(page);
  auto c = page_content(*page, doc);
  if (!c) return "ERR " + c.error().display();
  return std::string(c->as_chars());
}

}  // namespace

TEST(PageContent, Parts) {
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
      {"/Contents [4 0 R 6 0 R]", "ERR unsupported filter /Foo"},
      {"/Contents 8 0 R", "ERR unsupported filter /JPXDecode"},
  };
  for (const auto& c : cases) {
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
