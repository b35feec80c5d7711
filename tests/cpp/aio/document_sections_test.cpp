// Cross-reference sections read from windows that may cut them short.
#include <gtest/gtest.h>

#include "aio/document/sections.h"
#include "core/pdf_fixture.h"
#include "test_backends.h"

using namespace quorvel;
using namespace quorvel::aio;
using core::xref_entry::Compressed;
using core::xref_entry::Free;
using core::xref_entry::InFile;

namespace {

std::string table(uint32_t first, size_t count, const std::string& trailer = "<< /Size 5 /Prev 7 >>") {
  std::string s = "xref\n" + std::to_string(first) + " " + std::to_string(count) + "\n";
  char line[32];
  for (size_t i = 0; i < count; ++i) {
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", 100 + i);
    s += line;
  }
  return s + "trailer\n" + trailer + "\n";
}

core::ByteSpan span_of(const std::string& s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

WindowOutcome parse(const std::string& s, bool at_end, uint64_t doc_len = 1'000'000) {
  return parse_section_window(span_of(s), 0, doc_len, at_end);
}

ParsedSection section(const WindowOutcome& o) {
  if (auto e = std::get_if<core::Error>(&o)) ADD_FAILURE() << e->display();
  auto s = std::get_if<ParsedSection>(&o);
  return s ? *s : ParsedSection{};
}

bool invalid(const WindowOutcome& o) {
  auto e = std::get_if<core::Error>(&o);
  return e && e->get_if<core::err::InvalidXref>();
}

TEST(AioSections, Tables) {
  std::string t = table(0, 10) + "startxref\n0\n%%EOF\n";
  const ParsedSection& s = section(parse(t, false));
  EXPECT_EQ(s.entry_count, 10u);
  EXPECT_EQ(s.prev, 7u);
  EXPECT_EQ(s.kind, core::SectionKind::Table);
  EXPECT_EQ(s.trailer_start, t.find("trailer"));
  EXPECT_EQ(s.trailer_end, t.find(">>") + 2);
  EXPECT_EQ(s.entries[3], (std::pair<uint32_t, core::XrefEntry>{3, InFile{103, 0}}));

  // Cut near the end of a window that does not reach the end: incomplete;
  // the same bytes at the end of the document: complete.
  std::string bare = table(0, 2);
  EXPECT_TRUE(std::holds_alternative<Incomplete>(parse(bare, false)));
  EXPECT_EQ(section(parse(bare, true)).entry_count, 2u);
  EXPECT_TRUE(std::holds_alternative<Incomplete>(parse(bare.substr(0, 30), false)));
  EXPECT_TRUE(invalid(parse(bare.substr(0, 30), true)));

  // Three announced, two listed: "trailer" is no offset.
  std::string short_sub = "xref\n0 3\n0000000000 65535 f \n0000000100 00000 n \ntrailer\n<< >>\n" + std::string(40, ' ');
  EXPECT_TRUE(invalid(parse(short_sub, false)));
  // Numbers past 2^32 - 1 are dropped; generations over 65535 are clamped.
  std::string high = "xref\n4294967295 2\n0000000100 70000 n \n0000000200 00000 n \ntrailer\n<< >>\n" +
                     std::string(40, ' ');
  const ParsedSection& h = section(parse(high, false));
  ASSERT_EQ(h.entries.size(), 1u);
  EXPECT_EQ(h.entries[0], (std::pair<uint32_t, core::XrefEntry>{4294967295u, InFile{100, 65535}}));
  // A count beyond what the document could hold.
  EXPECT_TRUE(invalid(parse("xref\n0 1000\n", false, 100)));
  std::string neg = table(0, 1, "<< /Prev -5 >>") + std::string(40, ' ');
  EXPECT_FALSE(section(parse(neg, false)).prev);
}

TEST(AioSections, LargeTableDoublesTheWindow) {
  std::string t = table(0, 1000) + "startxref\n0\n%%EOF\n" + std::string(100'000, ' ');
  auto src = std::make_shared<test::ScriptedBackend>(test::bytes_of(t));
  Fetcher f(src, src->data().size());
  auto s = parse_section_at(f, 0, {});
  ASSERT_TRUE(s) << s.error().display();
  EXPECT_EQ(s->entry_count, 1000u);
  std::vector<size_t> sizes;
  for (auto& [off, n] : src->reads()) sizes.push_back(n);
  EXPECT_EQ(sizes, (std::vector<size_t>{4096, 8192, 16384, 32768}));

  // Garbage where a section should be, at the end of the document.
  std::string junk = "%PDF-1.7\nnot a section at all\n";
  auto bad = std::make_shared<test::ScriptedBackend>(test::bytes_of(junk));
  auto r = parse_section_at(Fetcher(bad, junk.size()), 9, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "parse: invalid or unrecoverable cross-reference data");
}

std::string xref_stream(const std::string& dict_extra, const core::ByteVec& rows) {
  std::string data(rows.begin(), rows.end());
  return "9 0 obj\n" + test::stream_body("/Type /XRef " + dict_extra, data) + "\nendobj\n";
}

TEST(AioSections, Streams) {
  // /W [1 2 1] over /Index [5 2 20 1]: objects 5, 6 and 20.
  core::ByteVec rows = {1, 0, 100, 0, 2, 0, 7, 3, 0, 0, 0, 0};
  std::string s = xref_stream("/W [1 2 1] /Index [5 2 20 1] /Size 21 /Prev 40", rows) + std::string(40, ' ');
  const ParsedSection& p = section(parse(s, false));
  ASSERT_EQ(p.entries.size(), 3u);
  EXPECT_EQ(p.entries[0], (std::pair<uint32_t, core::XrefEntry>{5, InFile{100, 0}}));
  EXPECT_EQ(p.entries[1], (std::pair<uint32_t, core::XrefEntry>{6, Compressed{7, 3}}));
  EXPECT_EQ(p.entries[2], (std::pair<uint32_t, core::XrefEntry>{20, Free{}}));
  EXPECT_EQ(p.prev, 40u);
  EXPECT_EQ(p.kind, core::SectionKind::Stream);
  EXPECT_EQ(p.trailer_end, s.find("endobj") + 6);

  // No type field: every entry in the file, generation 0.
  const ParsedSection& w0 = section(parse(xref_stream("/W [0 2 0] /Size 2", {0, 9, 1, 0}), true));
  EXPECT_EQ(w0.entries[1], (std::pair<uint32_t, core::XrefEntry>{1, InFile{256, 0}}));
  // Two and a half rows give two entries.
  EXPECT_EQ(section(parse(xref_stream("/W [1 1 1] /Size 3", {1, 5, 0, 1, 6, 0, 1, 7}), true)).entries.size(), 2u);
  for (const char* w : {"/W [1 9 1]", "/W [0 0 0]", "/W []", "/W [1 x 1]"})
    EXPECT_TRUE(invalid(parse(xref_stream(std::string(w) + " /Size 1", {1, 0, 0}), true))) << w;
  // Data that does not decode.
  EXPECT_TRUE(invalid(parse(xref_stream("/W [1 1 1] /Size 1 /Filter /FlateDecode", {1, 2, 3}), true)));
  // A /Length the cut window cannot hold: incomplete, with the window needed.
  std::string cut = "9 0 obj\n<< /Type /XRef /W [1 1 1] /Length 5000 >>\nstream\n" + std::string(100, 'x');
  auto o = parse(cut, false);
  ASSERT_TRUE(std::holds_alternative<Incomplete>(o));
  EXPECT_GE(std::get<Incomplete>(o).need, 5000u);
}

}  // namespace
