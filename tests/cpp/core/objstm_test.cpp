#include <gtest/gtest.h>

#include <latch>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/document.h"
#include "core/elements.h"
#include "core/objstm.h"
#include "pdf_fixture.h"

using namespace quorvel::core;

namespace {

Bytes data(std::string_view s) { return Bytes::copy_of(as_bytes(s)); }

TEST(ObjStm, MembersBySpan) {
  auto s = ObjStm::parse(data("10 0 11 9 <</A 1>> [2]"), 2, 10);
  ASSERT_TRUE(s);
  auto a = s->object_spanned(0);
  ASSERT_TRUE(a);
  EXPECT_TRUE(std::get<0>(*a).as_dict());
  EXPECT_EQ(std::get<1>(*a), 10u);
  EXPECT_EQ(std::get<2>(*a), 18u);
  auto b = s->object_spanned(1);
  ASSERT_TRUE(b);
  EXPECT_EQ(std::get<0>(*b), Object(Array{Object(2)}));
  EXPECT_EQ(std::get<1>(*b), 19u);
  EXPECT_EQ(std::get<2>(*b), 22u);
  auto c = s->object_spanned(2);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().display(), "object stream index 2 out of range (N = 2)");
}

TEST(ObjStm, MalformedHeaders) {
  for (auto [text, n] : {std::pair{"1 0 2 5 (a) (b)", 3}, {"5 -3 (a)", 1}, {"5 3.0 (a)", 1}}) {
    auto s = ObjStm::parse(data(text), static_cast<uint64_t>(n), 8);
    ASSERT_FALSE(s) << text;
    const auto* e = s.error().get_if<err::Syntax>();
    ASSERT_TRUE(e) << text;
    EXPECT_EQ(e->msg, "malformed object stream header");
  }
  // A huge /N allocates nothing before the pairs run out.
  EXPECT_FALSE(ObjStm::parse(data("1 0"), uint64_t{1} << 60, 4));
  auto out = ObjStm::parse(data("1 500 (a)"), 1, 4);
  ASSERT_TRUE(out);
  auto e = out->object_spanned(0);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().display(), "object stream offset 500 lies outside the stream");
  auto end = ObjStm::parse(data("1 5 "), 1, 0);
  ASSERT_TRUE(end);
  EXPECT_FALSE(end->object_spanned(0));  // start equal to the length: end of input
}

}  // namespace

namespace {

// Members are found by the number the header gives them: the entry's index
// when it names that number, else the header's pair for it, else none.
TEST(ObjStm, IndexOfChecksTheHeader) {
  struct Case {
    const char* header;
    uint64_t n;
    uint32_t num, index;
    std::optional<uint32_t> want;
  } cases[] = {
      {"7 0 8 2 9 4 ", 3, 8, 1, 1u},             // the entry is right
      {"7 0 8 2 9 4 ", 3, 9, 0, 2u},             // sorted header, wrong index
      {"9 0 7 2 8 4 ", 3, 8, 5, 2u},             // unsorted header, index past the end
      {"9 0 7 2 8 4 7 6 ", 4, 7, 3, 3u},         // a number listed twice: the entry's own pair
      {"9 0 7 2 8 4 7 6 ", 4, 7, 0, 1u},         // ... else its first pair
      {"7 0 8 2 9 4 ", 3, 10, 1, std::nullopt},  // not in the header
      {"4294967302 0 ", 1, 6, 0, std::nullopt},  // a header number past 32 bits names nothing
  };
  for (const Case& c : cases) {
    const std::string text = std::string(c.header) + "1 2 3 4";
    auto s = ObjStm::parse(data(std::string_view(text)), c.n, 0);
    ASSERT_TRUE(s) << c.header;
    EXPECT_EQ(s->index_of(c.num, c.index), c.want) << c.header << " num " << c.num << " index " << c.index;
  }
  auto s = ObjStm::parse(data("7 0 8 4 (a) (b)"), 2, 8);
  ASSERT_TRUE(s);
  auto named = s->member_named(8, 0, 0);
  ASSERT_TRUE(named);
  EXPECT_EQ(std::get<0>(*named), Object::string("b"));
  EXPECT_EQ(s->member_named(9, 3, 1).error().display(), "object 9 3 not found");
  // An index past the end that names nothing keeps its own error.
  EXPECT_EQ(s->member_named(9, 0, 5).error().display(), "object stream index 5 out of range (N = 2)");
}

}  // namespace

namespace {

using quorvel::test::bytes_of;

using Member = std::pair<uint64_t, std::string>;  // the header's number, the object

// One object stream (object 1) holding `members`, and a cross-reference
// stream (object 2) that lists member i as object first_num + i at index i
// in a two-byte field, as some writers make it, so indices of 65,536 and
// above wrap. `extra`: more objects in the file, in no table.
std::string wrapped_index_file(const std::vector<Member>& members, uint32_t first_num, uint32_t root,
                               const std::string& extra = "") {
  std::string header, body;
  for (const auto& [num, text] : members) {
    header += std::to_string(num) + " " + std::to_string(body.size()) + " ";
    body += text + "\n";
  }
  std::string pdf = "%PDF-1.7\n";
  const size_t stm_at = pdf.size();
  pdf += "1 0 obj\n<< /Type /ObjStm /N " + std::to_string(members.size()) + " /First " + std::to_string(header.size()) +
         " /Length " + std::to_string(header.size() + body.size()) + " >>\nstream\n" + header + body +
         "\nendstream\nendobj\n" + extra;
  const size_t xref_at = pdf.size();
  const size_t size = first_num + members.size();
  std::string rows;
  auto row = [&](uint8_t type, uint64_t f2, uint64_t f3) {
    rows += static_cast<char>(type);
    for (int b = 3; b >= 0; --b) rows += static_cast<char>((f2 >> (8 * b)) & 0xFF);
    rows += static_cast<char>((f3 >> 8) & 0xFF);
    rows += static_cast<char>(f3 & 0xFF);
  };
  for (size_t num = 0; num < size; ++num) {
    if (num == 1) {
      row(1, stm_at, 0);
    } else if (num == 2) {
      row(1, xref_at, 0);
    } else if (num < first_num) {
      row(0, 0, 0);
    } else {
      row(2, 1, (num - first_num) & 0xFFFF);
    }
  }
  pdf += "2 0 obj\n<< /Type /XRef /W [1 4 2] /Size " + std::to_string(size) + " /Root " + std::to_string(root) +
         " 0 R /Length " + std::to_string(rows.size()) + " >>\nstream\n" + rows + "\nendstream\nendobj\n";
  pdf += "startxref\n" + std::to_string(xref_at) + "\n%%EOF\n";
  return pdf;
}

Document open_pdf(const std::string& pdf) {
  auto d = Document::load_with_password(bytes_of(pdf), "");
  EXPECT_TRUE(d) << d.error().display();
  return std::move(*d);
}

// 65,542 members: the catalogue, page tree and page sit past index 65,535,
// where the two-byte field wraps onto the link annotations at the start.
TEST(ObjStmDocument, WrappedIndicesReadTheNamedMember) {
  constexpr uint32_t kFirst = 3, kCount = 65542;
  std::vector<Member> members;
  for (uint32_t i = 0; i < kCount; ++i) members.emplace_back(kFirst + i, i < 3 ? "<< /Type /Annot /Subtype /Link >>" : "null");
  const uint32_t catalog = kFirst + 65536, pages = catalog + 1, page = catalog + 2;
  members[65536].second = "<< /Type /Catalog /Pages " + std::to_string(pages) + " 0 R >>";
  members[65537].second = "<< /Type /Pages /Kids [" + std::to_string(page) + " 0 R] /Count 1 >>";
  members[65538].second = "<< /Type /Page /Parent " + std::to_string(pages) + " 0 R /MediaBox [0 0 300 400] >>";
  Document doc = open_pdf(wrapped_index_file(members, kFirst, catalog));
  auto cat = doc.get(catalog, 0);
  ASSERT_TRUE(cat) << cat.error().display();
  ASSERT_TRUE(cat->as_dict());
  EXPECT_TRUE(cat->as_dict()->get("Type")->is_name("Catalog"));
  ASSERT_EQ(doc.pages().size(), 1u);
  EXPECT_EQ(doc.pages()[0].media_box, (Rect{0, 0, 300, 400}));
  EXPECT_EQ(doc.pages()[0].page_ref, (ObjRef{page, 0}));
  // The members whose indices did not wrap are where they were.
  auto link = doc.get(kFirst + 1, 0);
  ASSERT_TRUE(link && link->as_dict());
  EXPECT_TRUE(link->as_dict()->get("Subtype")->is_name("Link"));

  // The element stream shows each number with its own member.
  Elements walk(doc, ElementOptions{});
  size_t seen = 0;
  while (auto item = walk.next()) {
    ASSERT_TRUE(*item) << item->error().display();
    auto* obj = std::get_if<element::IndirectObject>(&**item);
    if (!obj || obj->ref.num != catalog) continue;
    ++seen;
    ASSERT_TRUE(obj->object.as_dict());
    EXPECT_TRUE(obj->object.as_dict()->get("Type")->is_name("Catalog"));
  }
  EXPECT_EQ(seen, 1u);
}

// A member the header does not name under the asked number is not taken:
// the object is looked for in the file, and is missing when it is not there.
TEST(ObjStmDocument, UnnamedMembersAreNotTaken) {
  // The table lists 3 to 6 at indices 0 to 3; the header names 7 and 8
  // where the table expects 5 and 6.
  std::vector<Member> members = {{3, "<< /Type /Catalog /Pages 4 0 R >>"},
                                 {4, "<< /Type /Pages /Kids [5 0 R 6 0 R] /Count 2 >>"},
                                 {7, "(a)"},
                                 {8, "(b)"}};
  Document doc = open_pdf(wrapped_index_file(members, 3, 3, "5 0 obj\n<< /Type /Page /Parent 4 0 R >>\nendobj\n"));
  auto from_file = doc.get(5, 0);
  ASSERT_TRUE(from_file) << from_file.error().display();
  EXPECT_TRUE(from_file->as_dict()->get("Type")->is_name("Page"));
  auto missing = doc.get(6, 0);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "object 6 0 not found");
  EXPECT_EQ(doc.pages().size(), 1u);
}

}  // namespace

namespace {

// A file of objects written out (by number) and object streams holding
// members (stream number, then each member's number and text), with a
// cross-reference stream as its last object.
// `counts`: a stream's /N as written, in place of its member count.
std::string streams_file(const std::vector<std::pair<uint32_t, std::string>>& plain,
                         const std::vector<std::pair<uint32_t, std::vector<Member>>>& streams, uint32_t root,
                         const std::map<uint32_t, std::string>& counts = {}, const std::string& dict_extra = "") {
  std::string pdf = "%PDF-1.7\n";
  struct Row {
    uint8_t type;
    uint64_t f2, f3;
  };
  std::map<uint32_t, Row> rows;
  for (const auto& [num, text] : plain) {
    rows[num] = {1, pdf.size(), 0};
    pdf += std::to_string(num) + " 0 obj\n" + text + "\nendobj\n";
  }
  for (const auto& [num, members] : streams) {
    std::string header, body;
    for (size_t i = 0; i < members.size(); ++i) {
      header += std::to_string(members[i].first) + " " + std::to_string(body.size()) + " ";
      body += members[i].second + "\n";
      rows[static_cast<uint32_t>(members[i].first)] = {2, num, i};
    }
    rows[num] = {1, pdf.size(), 0};
    const std::string n = counts.contains(num) ? counts.at(num) : std::to_string(members.size());
    pdf += std::to_string(num) + " 0 obj\n<< /Type /ObjStm " + dict_extra + " /N " + n + " /First " +
           std::to_string(header.size()) +
           " /Length " + std::to_string(header.size() + body.size()) + " >>\nstream\n" + header + body +
           "\nendstream\nendobj\n";
  }
  const uint32_t xref_num = rows.rbegin()->first + 1;
  const size_t xref_at = pdf.size();
  rows[xref_num] = {1, xref_at, 0};
  std::string table;
  for (uint32_t num = 0; num <= xref_num; ++num) {
    Row r = rows.contains(num) ? rows[num] : Row{0, 0, 0};
    table += static_cast<char>(r.type);
    for (int b = 3; b >= 0; --b) table += static_cast<char>((r.f2 >> (8 * b)) & 0xFF);
    table += static_cast<char>((r.f3 >> 8) & 0xFF);
    table += static_cast<char>(r.f3 & 0xFF);
  }
  pdf += std::to_string(xref_num) + " 0 obj\n<< /Type /XRef /W [1 4 2] /Size " + std::to_string(xref_num + 1) +
         " /Root " + std::to_string(root) + " 0 R /Length " + std::to_string(table.size()) + " >>\nstream\n" + table +
         "\nendstream\nendobj\nstartxref\n" + std::to_string(xref_at) + "\n%%EOF\n";
  return pdf;
}

// Runs read(doc) on `threads` documents of one seed at once.
template <class Read>
void on_forks(const DocumentSeed& seed, size_t threads, const Read& read) {
  std::latch start(static_cast<std::ptrdiff_t>(threads));
  std::vector<std::thread> running;
  for (size_t t = 0; t < threads; ++t) {
    running.emplace_back([&, t] {
      Document own = Document::from_seed(seed.clone());
      start.arrive_and_wait();
      read(own, t);
    });
  }
  for (auto& th : running) th.join();
}

}  // namespace

// Documents of one seed reading the same object stream at once decode it
// once between them: the others wait for it and read its members.
TEST(ObjStmDocument, DocumentsOfOneSeedDecodeAStreamOnce) {
  std::vector<Member> members;
  for (uint32_t i = 0; i < 20000; ++i) members.emplace_back(10 + i, "(member " + std::to_string(i) + ")");
  Document doc = open_pdf(streams_file({{1, "<< /Type /Catalog >>"}}, {{2, members}}, 1));
  const DocumentSeed seed = doc.seed();
  std::vector<std::string> got(8);
  on_forks(seed, 8, [&](Document& own, size_t t) {
    auto o = own.get(static_cast<uint32_t>(10 + 1000 * t), 0);
    got[t] = o && o->as_string() ? std::string(o->as_string()->begin(), o->as_string()->end()) : "?";
  });
  for (size_t t = 0; t < 8; ++t) EXPECT_EQ(got[t], "member " + std::to_string(1000 * t));
  EXPECT_EQ(seed.objstms->decoded.load(), 1u);
}

// Two object streams whose /N each lie in the other: no stream decodes,
// and documents of one seed reading both at once, in either order, finish
// with the errors one document alone gets (no thread waits for a stream
// while it decodes another). Each stream's dictionary is long to read, so
// that threads starting on either hold it while they reach for the other.
TEST(ObjStmDocument, StreamsNeedingEachOtherFailAlikeOnManyThreads) {
  std::string pad = "/Pad [";
  for (int i = 0; i < 100000; ++i) pad += "0 ";
  pad += "]";
  const std::string pdf = streams_file({{1, "<< /Type /Catalog >>"}}, {{2, {{5, "2"}, {6, "(in two)"}}}, {3, {{7, "2"}, {8, "(in three)"}}}},
                                       1, {{2, "7 0 R"}, {3, "5 0 R"}}, pad);
  const auto read = [](Document& d, bool backwards) {
    std::vector<std::string> out;
    for (uint32_t num : backwards ? std::vector<uint32_t>{8, 6} : std::vector<uint32_t>{6, 8}) {
      auto o = d.get(num, 0);
      out.push_back(o ? "value" : o.error().display());
    }
    if (backwards) std::swap(out[0], out[1]);
    return out;
  };
  Document alone = open_pdf(pdf);
  const auto want = read(alone, false);
  EXPECT_NE(want[0], "value");
  Document doc = open_pdf(pdf);
  const DocumentSeed seed = doc.seed();
  std::vector<std::vector<std::string>> got(8);
  on_forks(seed, 8, [&](Document& own, size_t t) { got[t] = read(own, t % 2 == 1); });
  for (size_t t = 0; t < 8; ++t) EXPECT_EQ(got[t], want) << t;
  EXPECT_EQ(seed.objstms->decoded.load(), 0u);
}
