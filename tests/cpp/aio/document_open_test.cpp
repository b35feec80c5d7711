// Opening: head, tail, the cross-reference chain and the page walk, from
// small files built here.
#include <gtest/gtest.h>

#include "aio/document/state.h"
#include "core/pdf_fixture.h"
#include "test_backends.h"

using namespace quorvel;
using namespace quorvel::aio;
using core::xref_entry::InFile;

namespace {

// Every text goes in through the in-memory entry point, and the Result is handed back unchecked so
// that a test can examine a failure as well as a success.
Result<AsyncDocument> open(const std::string& text, std::string_view password = "") {
  return AsyncDocument::from_bytes_with_password(core::Bytes(test::bytes_of(text)), password);
}

// Objects are numbered by their place in the list, starting at 1, so the references 2 0 R and 3 0
// R hold only while the order stays catalogue, /Pages node, page. page_extra is pasted into the
// page's own dictionary.
std::string catalog_and_page(const std::string& page_extra = "") {
  return test::build_pdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                          "<< /Type /Page /Parent 2 0 R " + page_extra + " >>"});
}

// One more section after text: the objects given, /Prev to the last one.
std::string append_update(const std::string& text, const std::vector<std::pair<int, std::string>>& objects,
                          const std::string& trailer) {
  // Adding 10 skips the nine letters of "startxref" and the line end, and stoul stops at the first
  // non-digit. Searching from the back finds the newest section, so the result of one update can
  // be passed in again to make a longer chain.
  size_t prev = std::stoul(text.substr(text.rfind("startxref") + 10));
  std::string out = text;
  std::string xref = "xref\n";
  for (auto& [num, body] : objects) {
    char line[32];
    // The offset must be taken before the object is appended, so that it points at the object's
    // number. The line comes to 20 bytes, the fixed size of a table entry: ten digits, then ten
    // characters from the space to the line end.
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", out.size());
    out += std::to_string(num) + " 0 obj\n" + body + "\nendobj\n";
    // Each object gets a subsection of its own with a count of 1, so the numbers given need be
    // neither consecutive nor sorted.
    xref += std::to_string(num) + " 1\n" + line;
  }
  // Taken after the last object and before the table is added, this is the offset of the "xref"
  // keyword that startxref has to name.
  size_t at = out.size();
  out += xref + "trailer\n<< /Prev " + std::to_string(prev) + " " + trailer + " >>\nstartxref\n" +
         std::to_string(at) + "\n%%EOF\n";
  return out;
}

TEST(AioOpen, HeaderVersions) {
  struct Case {
    std::string header;
    core::Version version;
    // Whether a header span is recorded, apart from whether the version could be read: "%PDF-1"
    // falls back to 1.4 and keeps its span, while "%PDX-1.6" falls back to 1.4 without one.
    bool span;
  } cases[] = {
      {"%PDF-2.0\n", {2, 0}, true},
      {"%PDF-1.10\n", {1, 10}, true},
      {std::string(300, 'g') + "%PDF-1.6\n", {1, 6}, true},
      {"%PDX-1.6\n", {1, 4}, false},
      {"%PDF-1\n", {1, 4}, true},
  };
  for (auto& c : cases) {
    // This catalogue has no /Pages entry, which opens as a document of zero pages and not as an
    // error.
    std::string text = test::build_pdf({"<< /Type /Catalog >>"}, "/Root 1 0 R", c.header);
    auto doc = open(text);
    ASSERT_TRUE(doc) << c.header << doc.error().display();
    EXPECT_EQ(doc->inner().version, c.version) << c.header;
    EXPECT_EQ(doc->inner().header.has_value(), c.span) << c.header;
    EXPECT_EQ(doc->page_count(), 0u);
  }
  auto doc = open(catalog_and_page());
  ASSERT_TRUE(doc);
  // Eight bytes cover "%PDF-" and a three-character version; the line end is not part of the span.
  EXPECT_EQ(doc->inner().header, (Span{0, 8}));
  EXPECT_TRUE(doc->inner().eof);
}

TEST(AioOpen, TailProbe) {
  std::string base = catalog_and_page();
  auto with_garbage = [&](size_t n) { return base + std::string(n, 'z'); };
  // The search for "startxref" tolerates 10,000 bytes of trailing garbage but not 70,000, so its
  // reach lies somewhere between the two.
  ASSERT_TRUE(open(with_garbage(10'000)));
  EXPECT_EQ(open(with_garbage(70'000)).error().display(), "parse: invalid or unrecoverable cross-reference data");
  // Only the last "startxref" counts.
  EXPECT_FALSE(open(base + "startxref\n/Name\n"));
  // The offset written is the full length of base, where no section starts.
  std::string at_len = base.substr(0, base.rfind("startxref")) + "startxref\n" + std::to_string(base.size()) + "\n";
  EXPECT_FALSE(open(at_len));
  // Offset 3 falls inside the "%PDF-" marker, so the bytes found there are no section.
  std::string into_garbage = base.substr(0, base.rfind("startxref")) + "startxref\n3\n%%EOF\n";
  EXPECT_EQ(open(into_garbage).error().display(), "parse: invalid or unrecoverable cross-reference data");

  // A short file: its whole tail once; an empty one: nothing read.
  auto tiny = std::make_shared<test::ScriptedBackend>(test::bytes_of(std::string(100, 'x')));
  EXPECT_FALSE(AsyncDocument::from_backend(tiny, ""));
  ASSERT_EQ(tiny->reads().size(), 2u);  // the head, then the tail
  // The pair is offset and length. A file shorter than the tail window is read from 0 for its own
  // 100 bytes, with no offset below zero.
  EXPECT_EQ(tiny->reads()[1], (std::pair<uint64_t, size_t>{0, 100}));
  auto empty = std::make_shared<test::ScriptedBackend>(core::ByteVec{});
  EXPECT_EQ(AsyncDocument::from_backend(empty, "").error().display(),
            "parse: invalid or unrecoverable cross-reference data");
  EXPECT_TRUE(empty->reads().empty());
}

TEST(AioOpen, ChainsMergeNewestFirst) {
  std::string base = test::build_pdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] >>", "(old)"});
  // The update replaces object 3 and adds a second catalogue as object 4, so both an entry and the
  // trailer's /Root have an older rival to win against.
  std::string updated = append_update(base, {{3, "(new)"}, {4, "<< /Type /Catalog >>"}}, "/Root 4 0 R /Size 5");
  auto doc = open(updated);
  ASSERT_TRUE(doc) << doc.error().display();
  EXPECT_EQ(*doc->get_object({3, 0}), core::Object::string("new"));
  EXPECT_EQ(*doc->inner().trailer.get("Root"), core::Object(core::ObjRef{4, 0}));
  ASSERT_EQ(doc->inner().sections.size(), 2u);
  // The two one-object subsections count as two entries of one section.
  EXPECT_EQ(doc->inner().sections[0].entries, 2u);
  // An update is appended, so the newer section, listed first, has the larger offset.
  EXPECT_GT(doc->inner().sections[0].start, doc->inner().sections[1].start);

  // A /Prev back to itself or past the end ends the chain.
  std::string looped = base;
  size_t x = std::stoul(base.substr(base.rfind("startxref") + 10));
  // The trailer comes after the table, so lengthening it leaves the table at x, and x still names
  // the section that now points to itself.
  looped.replace(looped.find("/Size"), 5, "/Prev " + std::to_string(x) + " /Size");
  looped = looped.substr(0, looped.rfind("startxref")) + "startxref\n" + std::to_string(x) + "\n%%EOF\n";
  ASSERT_TRUE(open(looped));
  // The offset already visited is not recorded a second time.
  EXPECT_EQ(open(looped)->inner().sections.size(), 1u);
  std::string beyond = base;
  beyond.replace(beyond.find("/Size"), 5, "/Prev 99999999 /Size");
  ASSERT_TRUE(open(beyond));
}

// A table naming a cross-reference stream by /XRefStm: the stream gives what
// the table marks free, and both sections are recorded, the table's first.
TEST(AioOpen, HybridFile) {
  std::string text = "%PDF-1.5\n";
  size_t o1 = text.size();
  text += "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n";
  size_t o2 = text.size();
  text += "2 0 obj\n<< /Type /Pages /Kids [] >>\nendobj\n";
  size_t o3 = text.size();
  text += "3 0 obj\n(only in the stream)\nendobj\n";
  // One row in the layout /W [1 2 1]: type 1, the offset in two bytes with the high one first,
  // generation 0. Object 3 starts at 9 + 49 + 43 = 101, so the row is 1, 0, 101, 0.
  core::ByteVec rows = {1, static_cast<uint8_t>(o3 >> 8), static_cast<uint8_t>(o3), 0};
  size_t o9 = text.size();
  text += "9 0 obj\n" + test::stream_body("/Type /XRef /W [1 2 1] /Index [3 1] /Size 10", std::string(rows.begin(), rows.end())) +
          "\nendobj\n";
  size_t x = text.size();
  char l1[32], l2[32];
  std::snprintf(l1, sizeof l1, "%010zu 00000 n \n", o1);
  std::snprintf(l2, sizeof l2, "%010zu 00000 n \n", o2);
  // The single subsection covers objects 0 to 3 and marks 3 as free. As startxref names the table,
  // the stream can be reached only through /XRefStm.
  text += std::string("xref\n0 4\n0000000000 65535 f \n") + l1 + l2 + "0000000000 00000 f \n" +
          "trailer\n<< /Size 10 /Root 1 0 R /XRefStm " + std::to_string(o9) + " >>\nstartxref\n" + std::to_string(x) +
          "\n%%EOF\n";
  auto doc = open(text);
  ASSERT_TRUE(doc) << doc.error().display();
  EXPECT_EQ(*doc->get_object({3, 0}), core::Object::string("only in the stream"));
  ASSERT_EQ(doc->inner().sections.size(), 2u);
  EXPECT_EQ(doc->inner().sections[0].kind, core::SectionKind::Table);
  EXPECT_EQ(doc->inner().sections[1].kind, core::SectionKind::Stream);
}

TEST(AioOpen, PageWalk) {
  // Kids cycle, a /Pages node without /Kids, inherited boxes and rotation.
  std::string text = test::build_pdf({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R 4 0 R 2 0 R 5 0 R 6 0 R 7 0 R] /MediaBox [0 0 200 300] /BleedBox [0 0 1 1] "
      "/Rotate 90.7 >>",
      "<< /Type /Page /Parent 2 0 R >>",
      "<< /Type /Pages >>",
      "<< /Type /Page /Rotate -90 >>",
      "<< /Type /Page /Rotate 3000000000 >>",
      "<< /Type /Page /Rotate (x) >>",
  });
  auto doc = open(text);
  ASSERT_TRUE(doc) << doc.error().display();
  // Of the six kids, the reference back to object 2 is dropped. Object 4 still counts as a page
  // although its type is /Pages, because it has no /Kids.
  ASSERT_EQ(doc->page_count(), 5u);
  auto p0 = *doc->page_record(0);
  EXPECT_EQ(p0.r, (core::ObjRef{3, 0}));
  EXPECT_EQ(p0.media_box, (core::Rect{0, 0, 200, 300}));
  // /MediaBox passes from the parent to the page, but /BleedBox does not.
  EXPECT_FALSE(p0.bleed_box);
  // The inherited 90.7 loses its fraction.
  EXPECT_EQ(p0.rotate, 90);
  EXPECT_EQ(doc->page_record(1)->r, (core::ObjRef{4, 0}));
  // A negative angle is kept as written, not turned into 270.
  EXPECT_EQ(doc->page_record(2)->rotate, -90);
  // 3000000000 is above the 32-bit maximum of 2147483647 and is clamped to it.
  EXPECT_EQ(doc->page_record(3)->rotate, INT32_MAX);
  // A string is no angle, so the value inherited from the parent stands.
  EXPECT_EQ(doc->page_record(4)->rotate, 90);
  EXPECT_FALSE(doc->page_record(5));

  // 300 levels: the pages at depth 256 or less only.
  std::vector<std::string> bodies = {"<< /Type /Catalog /Pages 2 0 R >>"};
  // The node at level L is object L + 2. Its kids are the next node, L + 3, and a page of its own,
  // L + 303: level 0 names objects 3 and 303, level 299 names 302 and 602.
  for (int level = 0; level < 300; ++level)
    bodies.push_back("<< /Type /Pages /Kids [" + std::to_string(level + 3) + " 0 R " +
                     std::to_string(level + 303) + " 0 R] >>");
  bodies.push_back("<< /Type /Page >>");  // object 302, depth 300
  for (int level = 0; level < 300; ++level) bodies.push_back("<< /Type /Page >>");  // depth level + 1
  auto deep = open(test::build_pdf(bodies));
  ASSERT_TRUE(deep) << deep.error().display();
  // The page hanging from level L has depth L + 1, so levels 0 to 255 give 256 pages. Deeper ones
  // are dropped without failing the open.
  EXPECT_EQ(deep->page_count(), 256u);

  // A tree with no kids at all is an empty document; one whose catalogue or
  // nodes cannot be read is refused, not opened without its pages.
  auto empty = open(test::build_pdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>"}));
  ASSERT_TRUE(empty) << empty.error().display();
  EXPECT_EQ(empty->page_count(), 0u);
  const std::string refused =
      "parse: invalid or unrecoverable cross-reference data: no page of the page tree can be read";
  // Each text breaks the way to the pages at another point: the trailer, the catalogue, the root
  // node or its kids. The message must be the same for all of them.
  for (const std::string& text : {
           test::build_pdf({"<< /Type /Catalog /Pages 2 0 R >>"}, "/Size 2"),  // no /Root
           test::build_pdf({"<< /Type /Catalog /Pages 2 0 R >>"}, "/Root 9 0 R"),
           test::build_pdf({"(no catalogue)"}),
           test::build_pdf({"<< /Type /Catalog /Pages 2 0 R >>"}),
           test::build_pdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [7 0 R 2 0 R] /Count 2 >>"}),
           test::build_pdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>", "42"}),
       }) {
    auto doc = open(text);
    ASSERT_FALSE(doc) << text;
    EXPECT_EQ(doc.error().display(), refused);
  }
}

TEST(AioOpen, EntryPointsAndTheirFailures) {
  auto dir = test::temp_dir("open");
  std::string text = catalog_and_page("/MediaBox [0 0 10 20]");
  test::write_file(dir / "a.pdf", test::bytes_of(text));
  auto doc = AsyncDocument::open_with_password((dir / "a.pdf").string(), "");
  ASSERT_TRUE(doc) << doc.error().display();
  EXPECT_EQ(doc->page_record(0)->media_box, (core::Rect{0, 0, 10, 20}));
  auto missing = AsyncDocument::open_with_password((dir / "none.pdf").string(), "");
  ASSERT_FALSE(missing);
  // Finding the prefix at position 0 checks the kind of error only; the text after it is left
  // open.
  EXPECT_EQ(missing.error().display().rfind("io: ", 0), 0u) << missing.error().display();
  auto url = AsyncDocument::open_url_with_headers("file:///etc/passwd", {}, "");
  ASSERT_FALSE(url);
  // A file URL is answered with an Http error and does not fall back to reading the local path.
  EXPECT_TRUE(url.error().get_if<err::Http>());
  std::filesystem::remove_all(dir);
}

}  // namespace
