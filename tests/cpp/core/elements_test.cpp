/*
 * Walks PDFs with the Elements iterator and compares the sequence it yields with expected lists.
 * sample() builds the common fixture, load() opens it, and walk() drains an iterator while
 * describe() turns each item or error into a short string, so order and content are checked
 * together. Physical items such as objects and xref sections come before the logical ones found
 * page by page. Two tests have qpdf rewrite the fixture and are skipped when it is not installed.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "core/elements.h"
#include "pdf_fixture.h"

using namespace quorvel::core;
using quorvel::test::build_pdf;
using quorvel::test::bytes_of;

namespace {

std::string stream(std::string_view extra, std::string_view data) { return quorvel::test::stream_body(extra, data); }

// The page mixes entries that yield an item with ones that must not. F2 and F1 name the same font
// and count twice, while the direct font /Fd, the form /Fm, the direct annotation and the missing
// object 99 yield nothing. The default content also contains the unknown operator foo.
std::string sample(std::string content = "BT /F1 12 Tf (Hi) Tj ET 0 0 m foo 1 1 l") {
  return build_pdf({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /Resources << /Font << /F2 5 0 R /F1 5 0 R /Fd << /Subtype /Type1 >> >> "
      "/XObject << /Im 6 0 R /Fm 7 0 R >> >> /Contents 4 0 R /Annots [8 0 R << /Subtype /Link >> 99 0 R] >>",
      stream("", content),
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
      stream("/Subtype /Image /Width 2.5 /Height 3", "xx"),
      stream("/Subtype /Form", "q Q"),
      "<< /Subtype /Text >>",
  });
}

std::string describe(const Result<Element>& item) {
  if (!item) return "error: " + item.error().display();
  // The final branch handles content operations and reads e.op and e.span, so a new element type
  // without those members fails to compile until it gets a branch of its own.
  return std::visit(
      [](const auto& e) -> std::string {
        using T = std::decay_t<decltype(e)>;
        auto span = [](Span s) { return "[" + std::to_string(s.start) + "," + std::to_string(s.end) + ")"; };
        if constexpr (std::is_same_v<T, element::Header>) {
          return "header " + std::to_string(e.major) + "." + std::to_string(e.minor) + " " + span(e.span);
        } else if constexpr (std::is_same_v<T, element::IndirectObject>) {
          return "object " + std::to_string(e.ref.num) + (e.in_stream ? " in " + std::to_string(e.in_stream->first) : "");
        } else if constexpr (std::is_same_v<T, element::XrefSection>) {
          return std::string(e.is_stream ? "xref stream " : "xref table ") + std::to_string(e.entries);
        } else if constexpr (std::is_same_v<T, element::Trailer>) {
          return "trailer";
        } else if constexpr (std::is_same_v<T, element::StartXref>) {
          return "startxref";
        } else if constexpr (std::is_same_v<T, element::Eof>) {
          return "eof";
        } else if constexpr (std::is_same_v<T, element::PageStart>) {
          return "page " + std::to_string(e.index) + " " + std::to_string(e.ref.num);
        } else if constexpr (std::is_same_v<T, element::Font>) {
          return "font " + std::to_string(e.ref.num) + " " + e.subtype + " " + e.base_font.value_or("-");
        } else if constexpr (std::is_same_v<T, element::Image>) {
          return "image " + std::to_string(e.ref.num) + " " + std::to_string(e.width) + "x" + std::to_string(e.height);
        } else if constexpr (std::is_same_v<T, element::Annotation>) {
          return "annotation " + std::to_string(e.ref.num) + " " + e.subtype;
        } else {
          return "op " + debug_text(e.op) + " " + span(e.span);
        }
      },
      *item);
}

// Drains the iterator into strings. Errors are items too and become "error: ..." entries, so a
// walk ends only when next() returns nothing.
std::vector<std::string> walk(Document& doc, ElementOptions opts) {
  Elements it(doc, std::move(opts));
  std::vector<std::string> out;
  while (auto item = it.next()) out.push_back(describe(*item));
  // An exhausted iterator must stay exhausted instead of starting over.
  EXPECT_FALSE(it.next());
  return out;
}

Document load(const std::string& pdf) {
  auto d = Document::load_with_password(bytes_of(pdf), "");
  EXPECT_TRUE(d) << (d ? "" : d.error().display());
  return std::move(*d);
}

}  // namespace

TEST(Elements, PhysicalThenLogical) {
  Document doc = load(sample());
  // Default options give physical and page items but no content operations. The table counts 9
  // entries because the free entry 0 is added to the eight objects. The image width 2.5 is not an
  // integer and is reported as 0.
  auto items = walk(doc, ElementOptions{});
  std::vector<std::string> expected = {
      "header 1.7 [0,8)", "object 1", "object 2", "object 3", "object 4", "object 5", "object 6", "object 7",
      "object 8", "xref table 9", "trailer", "startxref", "eof", "page 0 3", "font 5 Type1 Helvetica",
      "font 5 Type1 Helvetica", "image 6 0x3", "annotation 8 Text"};
  EXPECT_EQ(items, expected);
}

TEST(Elements, ContentOperations) {
  Document doc = load(sample());
  // The option values are, in order, physical items, page items, the page selection and content
  // operations.
  auto items = walk(doc, ElementOptions{false, true, std::nullopt, true});
  ASSERT_GE(items.size(), 4u);
  EXPECT_EQ(items[0], "page 0 3");
  // Spans are byte ranges within the content, end excluded: "/F1 12 Tf" occupies bytes 3 to 11 and
  // gives [3,12). The unknown foo at 30 to 32 produces no item, so the list goes from the span
  // ending at 29 to the one starting at 34.
  std::vector<std::string> ops(items.end() - 6, items.end());
  EXPECT_EQ(ops, (std::vector<std::string>{"op BeginText [0,2)", "op SetFont(Name(\"F1\"), 12.0) [3,12)",
                                          "op ShowText([72, 105]) [13,20)", "op EndText [21,23)",
                                          "op MoveTo(0.0, 0.0) [24,29)", "op LineTo(1.0, 1.0) [34,39)"}));
  // Two bytes of "q " and 129 open brackets make 131 bytes, which is the position in the expected
  // error. The error arrives as the last item of the walk.
  Document bad = load(sample("q " + std::string(129, '[')));
  auto bad_items = walk(bad, ElementOptions{false, true, std::nullopt, true});
  EXPECT_EQ(bad_items.back(), "error: syntax error at byte 131: operand nesting too deep");
}

// Taking prepared items first, as the Python iterator does, changes nothing:
// the same items in the same order, errors included, and nothing prepared
// before a page has been reached.
TEST(Elements, PreparedItemsFollowTheSameOrder) {
  // The page whose content fails sits between two pages with valid content, so the place of the
  // error in the sequence is compared as well.
  std::string two_pages = build_pdf({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R 5 0 R 6 0 R] /Count 3 >>",
      "<< /Type /Page /Parent 2 0 R /Resources << /Font << /F1 7 0 R >> >> /Contents 4 0 R >>",
      stream("", "q 1 0 0 1 5 5 cm BT /F1 9 Tf (a) Tj ET Q"),
      "<< /Type /Page /Parent 2 0 R /Contents 8 0 R >>",
      "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>",
      stream("", "q " + std::string(129, '[')),
  });
  for (bool physical : {false, true}) {
    // Each walk gets its own Document, so nothing cached by the first can influence the second.
    Document a = load(two_pages), b = load(two_pages);
    ElementOptions opts{physical, true, std::nullopt, true};
    auto expected = walk(a, opts);
    Elements it(b, opts);
    EXPECT_FALSE(it.next_prepared());
    std::vector<std::string> got;
    size_t from_queue = 0;
    for (;;) {
      // The queue must be tried first on every turn. next() is called only when nothing is
      // prepared, and only its empty result means the end of the walk.
      auto item = it.next_prepared();
      if (item) {
        ++from_queue;
      } else {
        item = it.next();
        if (!item) break;
      }
      got.push_back(describe(*item));
    }
    EXPECT_EQ(got, expected);
    // Without this minimum the test would also pass if next_prepared() never returned anything.
    // Each of the two valid pages contributes 7 operations, so 10 is within reach.
    EXPECT_GE(from_queue, 10u);
    EXPECT_FALSE(it.next_prepared());
    EXPECT_FALSE(it.next());
  }
}

TEST(Elements, PageSelection) {
  // The empty second body reserves object 2 for the page tree, which can be written only once the
  // list of kids is complete.
  std::vector<std::string> bodies = {"<< /Type /Catalog /Pages 2 0 R >>", ""};
  std::string kids;
  for (int i = 0; i < 5; ++i) {
    kids += std::to_string(3 + i) + " 0 R ";
    bodies.push_back("<< /Type /Page /Parent 2 0 R >>");
  }
  bodies[1] = "<< /Type /Pages /Kids [" + kids + "] /Count 5 >>";
  Document doc = load(build_pdf(bodies));
  // The selection acts as a set: pages come out in document order, the repeated 3 counts once, and
  // index 42 is ignored. Page index 3 is object 6 because the pages start at object 3.
  auto items = walk(doc, ElementOptions{false, true, std::vector<size_t>{3, 0, 3, 42}, false});
  EXPECT_EQ(items, (std::vector<std::string>{"page 0 3", "page 3 6"}));
  EXPECT_TRUE(walk(doc, ElementOptions{false, false, std::nullopt, false}).empty());
}

TEST(Elements, IncrementalUpdateAndHeaderOffset) {
  std::string base = "garbage\n" + sample();
  // Offsets in the table are now 8 bytes off; the loader recovers or repairs.
  Document doc = load(base);
  auto items = walk(doc, ElementOptions{true, false, std::nullopt, false});
  ASSERT_FALSE(items.empty());
  EXPECT_EQ(items[0], "header 1.7 [8,16)");

  std::string pdf = sample();
  // Skips the 10 characters of "startxref\n" to reach the offset of the existing table, which the
  // appended trailer needs as its /Prev.
  size_t prev = pdf.rfind("startxref\n") + 10;
  std::string prev_off = pdf.substr(prev, pdf.find('\n', prev) - prev);
  // Both offsets must be taken just before the matching text is appended, since they are the byte
  // positions written into the new table and after startxref.
  size_t obj9 = pdf.size();
  pdf += "9 0 obj\n(new)\nendobj\n";
  size_t xref2 = pdf.size();
  char line[32];
  std::snprintf(line, sizeof line, "%010zu 00000 n \n", obj9);
  pdf += "xref\n9 1\n" + std::string(line) + "trailer\n<< /Size 10 /Root 1 0 R /Prev " + prev_off +
         " >>\nstartxref\n" + std::to_string(xref2) + "\n%%EOF\n";
  Document upd = load(pdf);
  auto u = walk(upd, ElementOptions{true, false, std::nullopt, false});
  std::vector<std::string> tail(u.end() - 5, u.end());
  // The newest section comes first: the one-entry update, then the original nine entries. After
  // them come a single trailer, startxref and eof.
  EXPECT_EQ(tail, (std::vector<std::string>{"xref table 1", "xref table 9", "trailer", "startxref", "eof"}));
}

TEST(Elements, ObjectStreamMembersFollowTheirStream) {
  if (std::system("command -v qpdf >/dev/null 2>&1") != 0) GTEST_SKIP() << "qpdf not installed";
  std::string in = testing::TempDir() + "elements_in.pdf", out = testing::TempDir() + "elements_out.pdf";
  {
    // The enclosing block closes the stream, so the data is on disk before qpdf reads the file.
    std::ofstream f(in, std::ios::binary);
    f << sample();
  }
  std::string cmd = "qpdf --object-streams=generate --compress-streams=n " + in + " " + out + " 2>/dev/null";
  // On POSIX systems the exit status is in the second byte of the value returned by system(). qpdf
  // exits with 3 when it succeeded with warnings, hence the bound.
  ASSERT_EQ(std::system(cmd.c_str()) >> 8 <= 3, true);
  std::ifstream f(out, std::ios::binary);
  std::string pdf((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  Document doc = load(pdf);
  auto items = walk(doc, ElementOptions{true, false, std::nullopt, false});
  // Some object stream N is followed by members "object k in N".
  bool found = false;
  for (size_t i = 0; i + 1 < items.size(); ++i) {
    auto pos = items[i + 1].find(" in ");
    // For "object 4 in 9" the text after " in " is 9, so the item just before it has to be "object
    // 9". Only the first member of a stream directly follows it, so one match is enough.
    if (pos != std::string::npos && items[i] == "object " + items[i + 1].substr(pos + 4)) found = true;
  }
  EXPECT_TRUE(found);
  EXPECT_NE(std::find(items.begin(), items.end(), "trailer"), items.end());
  // The last three items are trailer, startxref and eof, which puts the xref section fourth from
  // the end. It has to be a stream, because a classic table cannot describe objects stored in
  // object streams.
  EXPECT_NE(items[items.size() - 4].find("xref stream"), std::string::npos);
}

TEST(Elements, ObjectOrderMatchesQpdfOffsets) {
  if (std::system("command -v qpdf >/dev/null 2>&1") != 0) GTEST_SKIP() << "qpdf not installed";
  std::string in = testing::TempDir() + "elements_qdf_in.pdf", out = testing::TempDir() + "elements_qdf.pdf";
  {
    std::ofstream f(in, std::ios::binary);
    f << sample();
  }
  ASSERT_EQ(std::system(("qpdf --qdf " + in + " " + out + " 2>/dev/null").c_str()), 0);
  // "N/G: uncompressed; offset = X" per object, in qpdf's own listing.
  std::map<size_t, uint32_t> by_offset;
  FILE* p = popen(("qpdf --show-xref " + out).c_str(), "r");
  ASSERT_NE(p, nullptr);
  unsigned num, gen;
  size_t off;
  char line[256];
  while (fgets(line, sizeof line, p)) {
    // Only lines that fill all three fields count, which drops entries of other kinds. Keying the
    // map by offset sorts the objects into file order, whatever order qpdf lists them in.
    if (std::sscanf(line, "%u/%u: uncompressed; offset = %zu", &num, &gen, &off) == 3) by_offset[off] = num;
  }
  pclose(p);
  ASSERT_FALSE(by_offset.empty());
  std::ifstream f(out, std::ios::binary);
  std::string pdf((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  Document doc = load(pdf);
  Elements it(doc, ElementOptions{true, false, std::nullopt, false});
  std::vector<std::pair<size_t, uint32_t>> seen;
  while (auto item = it.next()) {
    ASSERT_TRUE(*item);
    // The iterator gives an optional holding a result holding the element, hence the two
    // dereferences. The assertion above has already ruled out an error.
    if (auto* o = std::get_if<element::IndirectObject>(&**item)) seen.emplace_back(o->span.start, o->ref.num);
  }
  std::vector<std::pair<size_t, uint32_t>> expected(by_offset.begin(), by_offset.end());
  EXPECT_EQ(seen, expected);
}
