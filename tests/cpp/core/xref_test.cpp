/*
 * Checks how cross-reference data is found, parsed and, when damaged, rebuilt by a scan for object
 * headers. The tests compose small PDFs in memory, mostly taking offsets from the string as it
 * grows so that tables and startxref match the bytes, and then often damage one spot. load_xref
 * covers the whole path from startxref along /Prev, with the scan as its last resort, while
 * parse_section_at reads the single section at a given offset. An empty newest_section is how the
 * tests tell a rebuilt table from one read through startxref.
 */
#include <gtest/gtest.h>

#include "core/document.h"
#include "core/xref.h"
#include "pdf_fixture.h"

using namespace quorvel::core;
using quorvel::test::build_pdf;
using quorvel::test::bytes_of;

namespace {

Bytes file(const std::string& s) { return Bytes(bytes_of(s)); }

// Gives nothing for a free or compressed entry as well as for a missing one, so a bare check of
// the result tests both that the number is listed and that it has a file offset.
std::optional<xref_entry::InFile> in_file(const Xref& x, uint32_t num) {
  const auto e = x.find(num);
  if (auto f = e ? std::get_if<xref_entry::InFile>(&*e) : nullptr) return *f;
  return std::nullopt;
}

// Swaps the first match only, on a copy, so one base file serves several variants. If the text is
// missing, the test is marked failed but goes on with the string unchanged. A replacement of
// another length shifts the bytes after it, so recorded offsets stay right only for what lies
// before it.
std::string replace(std::string s, const std::string& from, const std::string& to) {
  size_t at = s.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

// build_pdf numbers the bodies from 1, so the catalogue is object 1 and the empty page tree is
// object 2.
const std::vector<std::string> kTwoObjects = {"<< /Type /Catalog /Pages 2 0 R >>",
                                               "<< /Type /Pages /Kids [] /Count 0 >>"};

TEST(Xref, ClassicTableIsReadThroughStartxref) {
  std::string pdf = build_pdf(kTwoObjects);
  auto x = load_xref(file(pdf));
  ASSERT_TRUE(x);
  ASSERT_TRUE(x->newest_section);
  EXPECT_EQ(x->newest_section->second, SectionKind::Table);
  ASSERT_TRUE(in_file(*x, 2));
  // Comparing the bytes at the offset proves that the entry leads to its object, whatever layout
  // build_pdf chooses.
  EXPECT_EQ(pdf.substr(in_file(*x, 2)->offset, 7), "2 0 obj");
  EXPECT_TRUE(std::holds_alternative<xref_entry::Free>(*x->find(0)));
  EXPECT_TRUE(x->trailer.contains("Root"));
}

TEST(Xref, ClassicEntryEdges) {
  std::string pdf = build_pdf(kTwoObjects);
  // Generation clamps; the first of two lines for one number counts.
  std::string big_gen = replace(pdf, "00000 n \n", "70000 n \n");
  // Row 0 is free and ends in f, so the first match is object 1's row. Its generation of 70000
  // does not fit in 16 bits and reads as 65535.
  auto x = load_xref(file(big_gen));
  ASSERT_TRUE(x && in_file(*x, 1));
  EXPECT_EQ(in_file(*x, 1)->gen, 65535);

  // An entry that ends in "x" spoils the section: the table is rebuilt.
  std::string bad = replace(pdf, "00000 n \n", "00000 x \n");
  auto r = load_xref(file(bad));
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->newest_section);
  // Object 1's own row is the spoiled one, so finding it shows that the scan went by the header in
  // the file body.
  EXPECT_TRUE(in_file(*r, 1));

  // Entries are tokens: any whitespace layout reads.
  size_t at = pdf.find("xref\n");
  std::string loose = pdf;
  // Only the table's line breaks change, each for a single space, so no byte moves and startxref
  // still names the right offset.
  for (size_t i = at; i < loose.find("trailer"); ++i)
    if (loose[i] == '\n') loose[i] = ' ';
  auto l = load_xref(file(loose));
  ASSERT_TRUE(l && l->newest_section);
}

TEST(Xref, StartxrefSearchWindows) {
  std::string pdf = build_pdf(kTwoObjects);
  auto with_tail = [&](size_t n) { return pdf + "%" + std::string(n, 'x') + "\n"; };
  // With 2000 filler bytes after it the keyword is found, with 70000 it is not: the search covers
  // a limited stretch at the end of the file.
  EXPECT_TRUE(find_startxref(as_bytes(with_tail(2000))));
  EXPECT_FALSE(find_startxref(as_bytes(with_tail(70000))));
  auto rebuilt = load_xref(file(with_tail(70000)));
  ASSERT_TRUE(rebuilt);
  EXPECT_FALSE(rebuilt->newest_section);
  // Matches everything from the number to the end of the file, so the old offset goes whatever its
  // length. The new one, 99999, lies past the end of this small file.
  std::string beyond = replace(pdf, "startxref\n" + pdf.substr(pdf.rfind("startxref") + 10), "startxref\n99999\n%%EOF\n");
  auto b = load_xref(file(beyond));
  ASSERT_TRUE(b);
  EXPECT_FALSE(b->newest_section);
}

TEST(Xref, PrevLoopEndsQuietly) {
  std::string pdf = build_pdf(kTwoObjects);
  size_t xref_at = pdf.rfind("xref\n0 ");
  // The added /Prev sits in the trailer, after the table, so xref_at stays correct and the section
  // names itself as its predecessor. newest_section must stay set: a loop ends the chain without
  // forcing a scan.
  std::string looped = replace(pdf, "/Root 1 0 R", "/Root 1 0 R /Prev " + std::to_string(xref_at));
  auto x = load_xref(file(looped));
  ASSERT_TRUE(x);
  EXPECT_TRUE(x->newest_section);
}

TEST(Xref, NewerSectionWins) {
  std::string pdf = build_pdf(kTwoObjects);
  size_t first_xref = pdf.rfind("xref\n0 ");
  // An update that moves object 2.
  std::string update = "2 0 obj\n<< /Type /Pages /Kids [] /Count 0 /Marker true >>\nendobj\n";
  size_t obj_at = pdf.size();
  pdf += update;
  size_t xref2 = pdf.size();
  char line[32];
  std::snprintf(line, sizeof line, "%010zu 00000 n \n", obj_at);
  // The new section lists object 2 alone. Object 1 can therefore only come from the older table
  // through /Prev, while object 2 is in both and must keep the newer offset.
  pdf += "xref\n2 1\n" + std::string(line) + "trailer\n<< /Size 3 /Root 1 0 R /Prev " + std::to_string(first_xref) +
         " >>\nstartxref\n" + std::to_string(xref2) + "\n%%EOF\n";
  auto x = load_xref(file(pdf));
  ASSERT_TRUE(x && in_file(*x, 2) && in_file(*x, 1));
  EXPECT_EQ(in_file(*x, 2)->offset, obj_at);
}

// A cross-reference stream with unfiltered binary rows.
std::string xref_stream_pdf(const std::string& dict_extra, const std::string& rows, const std::string& prev = "") {
  std::string out = "%PDF-1.5\n";
  // The header line is 9 bytes long, so the section starts at offset 9, the value callers pass to
  // parse_section_at.
  size_t xs = out.size();
  out += "9 0 obj\n<< /Type /XRef " + dict_extra + prev + " /Length " + std::to_string(rows.size()) +
         " >>\nstream\n" + rows + "\nendstream\nendobj\n";
  out += "startxref\n" + std::to_string(xs) + "\n%%EOF\n";
  return out;
}

// Writes each value big-endian in the given number of bytes: {10, 2} becomes 00 0A. Bits above the
// width are dropped, and a width of 0 writes nothing.
std::string row(std::initializer_list<std::pair<uint64_t, int>> fields) {
  std::string s;
  for (auto [v, w] : fields)
    for (int i = w - 1; i >= 0; --i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}

TEST(Xref, StreamSectionRows) {
  struct Case {
    const char* name;
    std::string dict;
    std::string rows;
    size_t entries;
  } cases[] = {
      {"no type field means type 1", "/W [0 2 1] /Size 2", row({{10, 2}, {0, 1}}) + row({{20, 2}, {3, 1}}), 2},
      {"a short final row is dropped", "/W [1 2 2] /Size 3", row({{1, 1}, {10, 2}, {0, 2}}) + row({{2, 1}, {5, 2}, {1, 2}}) + "\x01\x00", 2},
      {"index pairs", "/W [1 2 1] /Index [5 1 7 1 -1 2 3]", row({{1, 1}, {10, 2}, {0, 1}}) + row({{1, 1}, {11, 2}, {0, 1}}), 2},
      {"objects past /Size are kept", "/W [1 2 1] /Size 6 /Index [13 2]", row({{1, 1}, {10, 2}, {0, 1}}) + row({{1, 1}, {11, 2}, {0, 1}}), 2},
  };
  // In the second case rows take 5 bytes, so what is left after the first ten makes no entry. In
  // the third, the two 4-byte rows go to objects 5 and 7, and neither the pair starting at -1 nor
  // the unpaired 3 adds anything. In the last, objects 13 and 14 are kept although /Size is 6.
  for (const auto& c : cases) {
    std::string pdf = xref_stream_pdf(c.dict + " /Root 1 0 R", c.rows);
    auto s = parse_section_at(file(pdf), 9);
    ASSERT_TRUE(s) << c.name << ": " << s.error().display();
    EXPECT_EQ(s->kind, SectionKind::Stream);
    EXPECT_EQ(s->xref.entries.size(), c.entries) << c.name;
  }
  // Without /Index, rows count up from object 0, so the second row, 20 and 3, is object 1 at
  // offset 20 with generation 3.
  auto s = parse_section_at(file(xref_stream_pdf("/W [0 2 1] /Size 2", row({{10, 2}, {0, 1}}) + row({{20, 2}, {3, 1}}))), 9);
  ASSERT_TRUE(s && in_file(s->xref, 1));
  EXPECT_EQ(in_file(s->xref, 1)->offset, 20u);
  EXPECT_EQ(in_file(s->xref, 1)->gen, 3);
  // For a type 2 row the second field is the number of the object stream and the third the index
  // within it. Here object 5 is member 6 of stream 4, and the type 0 row makes object 7 free.
  auto idx = parse_section_at(
      file(xref_stream_pdf("/W [1 2 1] /Index [5 1 7 1]", row({{2, 1}, {4, 2}, {6, 1}}) + row({{0, 1}, {0, 2}, {0, 1}}))), 9);
  ASSERT_TRUE(idx);
  ASSERT_TRUE(idx->xref.find(5));
  const auto five = idx->xref.find(5);
  auto c = std::get_if<xref_entry::Compressed>(&*five);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->stream, 4u);
  EXPECT_EQ(c->index, 6u);
  EXPECT_TRUE(std::holds_alternative<xref_entry::Free>(*idx->xref.find(7)));

  // A nine-byte field, a row of no bytes, a /W that is no array and a width that is no number each
  // fail the section.
  for (const char* bad : {"/W [1 9 1]", "/W [0 0 0]", "/W 3", "/W [1 (2) 1]"}) {
    auto b = parse_section_at(file(xref_stream_pdf(bad, row({{1, 1}}))), 9);
    ASSERT_FALSE(b) << bad;
    EXPECT_TRUE(b.error().get_if<err::InvalidXref>()) << bad;
  }
}

// A one-byte-wide row per entry would let a small stream claim hundreds of
// millions of objects; a fixed ceiling bounds what it adds.
TEST(Xref, StreamSectionEntriesAreBounded) {
  // Each row is one byte, so there is data for all 100000 objects. Numbers from 8388608 up are
  // refused, which leaves 8388608 - 8388000 = 608.
  std::string rows(100000, '\0');
  auto s = parse_section_at(file(xref_stream_pdf("/W [1 0 0] /Size 10 /Index [8388000 100000]", rows)), 9);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->xref.entries.size(), 608u);  // up to the ceiling, /Size notwithstanding
  // Five of the six rows belong to a range above the ceiling and add nothing. The range after it
  // is still read, so object 3 is the only entry.
  auto high = parse_section_at(file(xref_stream_pdf("/W [1 0 0] /Index [4000000000 5 3 1]", std::string(6, '\1'))), 9);
  ASSERT_TRUE(high);
  EXPECT_EQ(high->xref.entries.size(), 1u);
  EXPECT_TRUE(high->xref.find(3));
}

// A stream that decodes to rows no sound table holds (too few for what it
// lists, a type no writer makes, an offset past the end) gives way to the
// scan, which finds the objects where they are.
TEST(Xref, DamagedStreamRowsFallBackToTheScan) {
  const std::string objects = "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n2 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n";
  // The 9 is the length of the header line that is put before the objects below.
  const uint64_t one = 9, two = 9 + objects.find("2 0 obj");
  struct Case {
    const char* name;
    std::string rows;
    bool rebuilt;
  } cases[] = {
      {"sound rows", row({{0, 1}, {0, 2}, {0, 1}}) + row({{1, 1}, {one, 2}, {0, 1}}) + row({{1, 1}, {two, 2}, {0, 1}}), false},
      {"an unknown type", row({{0, 1}, {0, 2}, {0, 1}}) + row({{7, 1}, {one, 2}, {0, 1}}) + row({{1, 1}, {two, 2}, {0, 1}}), true},
      {"an offset past the end", row({{0, 1}, {0, 2}, {0, 1}}) + row({{1, 1}, {60000, 2}, {0, 1}}) + row({{1, 1}, {two, 2}, {0, 1}}), true},
      {"rows short of /Size", row({{0, 1}, {0, 2}, {0, 1}}) + row({{1, 1}, {one, 2}, {0, 1}}), true},
  };
  for (const auto& c : cases) {
    std::string pdf = "%PDF-1.5\n" + objects;
    size_t xs = pdf.size();
    pdf += "9 0 obj\n<< /Type /XRef /W [1 2 1] /Size 3 /Root 1 0 R /Length " + std::to_string(c.rows.size()) +
           " >>\nstream\n" + c.rows + "\nendstream\nendobj\nstartxref\n" + std::to_string(xs) + "\n%%EOF\n";
    auto x = load_xref(file(pdf));
    ASSERT_TRUE(x) << c.name;
    // The checks that reject these rows belong to load_xref, since parse_section_at accepts the
    // same bytes. In the last case object 2 has no row at all, so its offset can only come from
    // the scan.
    EXPECT_EQ(!x->newest_section.has_value(), c.rebuilt) << c.name;
    ASSERT_TRUE(in_file(*x, 1) && in_file(*x, 2)) << c.name;
    EXPECT_EQ(in_file(*x, 1)->offset, one) << c.name;
    EXPECT_EQ(in_file(*x, 2)->offset, two) << c.name;
    // The section itself still reads as written.
    EXPECT_TRUE(parse_section_at(file(pdf), xs)) << c.name;
  }
}

TEST(Xref, HybridFileTakesTheStreamEntries) {
  std::string pdf = build_pdf(kTwoObjects);
  size_t xs = pdf.size();
  std::string rows = row({{2, 1}, {7, 2}, {0, 1}});  // object 3 in object stream 7
  pdf += "9 0 obj\n<< /Type /XRef /W [1 2 1] /Index [3 1] /Size 4 /Length " + std::to_string(rows.size()) +
         " >>\nstream\n" + rows + "\nendstream\nendobj\n";
  size_t table = pdf.size();
  pdf += "xref\n0 4\n0000000000 65535 f \n0000000009 00000 n \n" + std::string("0000000050 00000 n \n") +
         "0000000000 00000 f \ntrailer\n<< /Size 4 /Root 1 0 R /XRefStm " + std::to_string(xs) + " >>\nstartxref\n" +
         std::to_string(table) + "\n%%EOF\n";
  auto x = load_xref(file(pdf));
  ASSERT_TRUE(x);
  ASSERT_TRUE(x->find(3));
  // The table's own row marks object 3 as free, so the entry from the /XRefStm section has to win
  // or the object would seem not to exist.
  EXPECT_TRUE(std::holds_alternative<xref_entry::Compressed>(*x->find(3)));
}

TEST(Xref, RecoveryScan) {
  // No cross-reference data at all: /Root from the catalogue, /Size from the
  // largest number; the later of two headers wins; x12 is not a header.
  std::string pdf =
      "%PDF-1.4\n3 0 obj\n<< /Type /Catalog /Pages 4 0 R >>\nendobj\n5 0 obj\n(old)\nendobj\n"
      "5 1 obj\n(new)\nendobj\nx12 0 obj\n(no)\nendobj\n";
  size_t new5 = pdf.find("5 1 obj");
  auto x = load_xref(file(pdf));
  ASSERT_TRUE(x);
  EXPECT_FALSE(x->newest_section);
  ASSERT_TRUE(in_file(*x, 5));
  EXPECT_EQ(in_file(*x, 5)->offset, new5);
  EXPECT_EQ(in_file(*x, 5)->gen, 1);
  EXPECT_FALSE(x->find(12));
  EXPECT_EQ(*x->trailer.get("Root"), Object(ObjRef{3, 0}));
  // The largest number found is 5, and /Size is one more than that.
  EXPECT_EQ(*x->trailer.get("Size"), Object(6));

  // With no object header to find, the load fails rather than giving an empty table.
  auto none = load_xref(file("%PDF-1.4\nnothing here\n"));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().display(), "invalid or unrecoverable cross-reference data");
}

// A PDF 1.5 file whose catalogue and page tree live in an object stream and
// whose /Prev is broken: recovery still finds its page.
TEST(Xref, RecoveryKeepsObjectsInObjectStreams) {
  // Pairs of object number and offset, counted from /First: object 1 at 0 and object 2 at 40.
  // /First is the length of this string.
  std::string members = "1 0 2 40 ";
  std::string first = "<< /Type /Catalog /Pages 2 0 R >>";
  // Pads the catalogue so that the page tree starts at exactly the 40 promised above.
  first.resize(40, ' ');
  std::string body = members + first + "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
  std::string pdf = "%PDF-1.5\n";
  size_t page_at = pdf.size();
  pdf += "3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] >>\nendobj\n";
  size_t stm_at = pdf.size();
  pdf += "4 0 obj\n<< /Type /ObjStm /N 2 /First " + std::to_string(members.size()) + " /Length " +
         std::to_string(body.size()) + " >>\nstream\n" + body + "\nendstream\nendobj\n";
  size_t xs = pdf.size();
  // Rows run from object 0: objects 1 and 2 are members 0 and 1 of stream 4, while the page and
  // stream 4 itself have file offsets.
  std::string rows = row({{0, 1}, {0, 4}, {0, 2}}) + row({{2, 1}, {4, 4}, {0, 2}}) + row({{2, 1}, {4, 4}, {1, 2}}) +
                     row({{1, 1}, {page_at, 4}, {0, 2}}) + row({{1, 1}, {stm_at, 4}, {0, 2}}) +
                     row({{1, 1}, {0, 4}, {0, 2}});
  // Offset 3 falls inside the header line, where no section can start, so following /Prev fails.
  std::string xref_obj = "5 0 obj\n<< /Type /XRef /W [1 4 2] /Size 6 /Root 1 0 R /Prev 3 /Length " +
                         std::to_string(rows.size()) + " >>\nstream\n" + rows + "\nendstream\nendobj\n";
  std::string xref_obj_fixed = xref_obj;
  // The row for object 5 points at the stream itself.
  pdf += xref_obj;
  pdf += "startxref\n" + std::to_string(xs) + "\n%%EOF\n";

  // Objects 1 and 2 have no header of their own in the file, so a rebuild from headers alone would
  // lose both the catalogue and the page tree. Reaching the page and its box shows that both were
  // recovered.
  auto doc = Document::load_with_password(bytes_of(pdf), "");
  ASSERT_TRUE(doc) << doc.error().display();
  EXPECT_FALSE(doc->xref().newest_section);  // the chain broke at /Prev 3
  ASSERT_EQ(doc->pages().size(), 1u);
  EXPECT_EQ(doc->pages()[0].media_box, (Rect{0, 0, 200, 100}));
}

}  // namespace
