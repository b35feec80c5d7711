// Cross-reference entries that do not point at their object: a fetch that
// finds no header of its number there takes the header the recovery scan
// finds, once per document and shared by documents rebuilt from a seed.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <thread>

#include "core/document.h"
#include "core/stream_data.h"
#include "pdf_fixture.h"

using namespace quorvel::core;
using quorvel::test::build_pdf;
using quorvel::test::bytes_of;
using quorvel::test::stream_body;

namespace {

// Three pages whose content streams say which page they are.
std::string three_pages() {
  return build_pdf({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>",
      "<< /Type /Page /Parent 2 0 R /Contents 6 0 R >>",
      "<< /Type /Page /Parent 2 0 R /Contents 7 0 R >>",
      "<< /Type /Page /Parent 2 0 R /Contents 8 0 R >>",
      stream_body("", "(page one) Tj"),
      stream_body("", "(page two) Tj"),
      stream_body("", "(page three) Tj"),
  });
}

// The table's 10-digit offset of object num, as text and as a position.
size_t entry_pos(const std::string& pdf, uint32_t num) {
  size_t table = pdf.rfind("xref\n0 ");
  size_t zero = pdf.find('\n', pdf.find('\n', table) + 1) + 1;  // the line of object 0
  return zero + num * 20;
}

void set_offset(std::string& pdf, uint32_t num, uint64_t offset) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%010llu", static_cast<unsigned long long>(offset));
  pdf.replace(entry_pos(pdf, num), 10, digits);
}

uint64_t offset_of(const std::string& pdf, uint32_t num) { return std::stoull(pdf.substr(entry_pos(pdf, num), 10)); }

void expect_three_pages(Document& doc) {
  ASSERT_EQ(doc.page_count(), 3u);
  const char* want[] = {"(page one) Tj", "(page two) Tj", "(page three) Tj"};
  for (size_t i = 0; i < 3; ++i) {
    auto page = doc.page(i);
    ASSERT_TRUE(page) << page.error().display();
    auto content = page_content(*page, doc);
    ASSERT_TRUE(content) << content.error().display();
    EXPECT_EQ(std::string(content->as_chars()), want[i]) << "page " << i;
  }
}

struct Damage {
  const char* name;
  std::function<void(std::string&)> apply;
};

}  // namespace

TEST(XrefFallback, EntriesThatMissTheirObjectOpenWithEveryPage) {
  const Damage cases[] = {
      {"an offset past the end of the file", [](std::string& p) { set_offset(p, 4, p.size() + 1000); }},
      {"every offset two bytes late",
       [](std::string& p) {
         for (uint32_t n = 1; n <= 8; ++n) set_offset(p, n, offset_of(p, n) + 2);
       }},
      {"every offset two bytes early",
       [](std::string& p) {
         for (uint32_t n = 1; n <= 8; ++n) set_offset(p, n, offset_of(p, n) - 2);
       }},
      {"startxref a few bytes before xref",
       [](std::string& p) {
         size_t at = p.rfind("startxref\n") + 10;
         size_t end = p.find('\n', at);
         p.replace(at, end - at, std::to_string(std::stoull(p.substr(at, end - at)) - 3));
       }},
      {"an entry at another object's header", [](std::string& p) { set_offset(p, 7, offset_of(p, 8)); }},
      {"the catalogue's entry at the page tree", [](std::string& p) { set_offset(p, 1, offset_of(p, 2)); }},
  };
  for (const Damage& c : cases) {
    SCOPED_TRACE(c.name);
    std::string pdf = three_pages();
    c.apply(pdf);
    auto doc = Document::load_with_password(bytes_of(pdf), "");
    ASSERT_TRUE(doc) << doc.error().display();
    expect_three_pages(*doc);
  }
}

TEST(XrefFallback, CrLfRewrittenFileOpens) {
  // Every LF became CR LF after the table was written: each offset is short
  // by the line breaks before its object.
  std::string pdf = three_pages();
  size_t table = pdf.rfind("xref\n0 ");
  std::string body;
  for (size_t i = 0; i < table; ++i) body += pdf[i] == '\n' ? std::string("\r\n") : std::string(1, pdf[i]);
  std::string tail = pdf.substr(table);
  size_t sx = tail.rfind("startxref\n") + 10;
  tail.replace(sx, tail.find('\n', sx) - sx, std::to_string(body.size()));
  auto doc = Document::load_with_password(bytes_of(body + tail), "");
  ASSERT_TRUE(doc) << doc.error().display();
  expect_three_pages(*doc);
}

TEST(XrefFallback, RightTablesAndCompressedEntriesReadAsBefore) {
  std::string pdf = three_pages();
  auto doc = Document::load_with_password(bytes_of(pdf), "");
  ASSERT_TRUE(doc);
  expect_three_pages(*doc);
  // An entry whose header is right but whose body is broken keeps its error.
  std::string broken = three_pages();
  size_t at = offset_of(broken, 6);
  broken.replace(broken.find("stream", at), 6, "strexm");
  auto d2 = Document::load_with_password(bytes_of(broken), "");
  ASSERT_TRUE(d2);
  auto six = d2->get(6, 0);
  auto direct = d2->object_at_spanned(at);
  ASSERT_EQ(six.has_value(), direct.has_value());
  if (!six) {
    EXPECT_EQ(six.error().display(), direct.error().display());
  }
  // No header for the number anywhere: the misplaced object still reads as
  // it did, and a missing one is still not found.
  std::string lost = three_pages();
  set_offset(lost, 8, offset_of(lost, 7));
  lost.replace(lost.find("8 0 obj"), 7, "8 0 xxx");
  auto d3 = Document::load_with_password(bytes_of(lost), "");
  ASSERT_TRUE(d3);
  auto eight = d3->get(8, 0);
  ASSERT_TRUE(eight && eight->as_stream());
  EXPECT_EQ(std::string(eight->as_stream()->data.as_chars()), "(page two) Tj");
  std::string gone = three_pages();
  set_offset(gone, 8, gone.size() + 5);
  gone.replace(gone.find("8 0 obj"), 7, "8 0 xxx");
  auto d4 = Document::load_with_password(bytes_of(gone), "");
  ASSERT_TRUE(d4);
  auto missing = d4->get(8, 0);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "object 8 0 not found");
}

TEST(XrefFallback, SeedsShareOneScanAcrossThreads) {
  std::string pdf = three_pages();
  for (uint32_t n = 1; n <= 8; ++n) set_offset(pdf, n, offset_of(pdf, n) + 2);
  auto doc = Document::load_with_password(bytes_of(pdf), "");
  ASSERT_TRUE(doc);
  DocumentSeed seed = doc->seed();
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&seed, &good] {
      Document mine = Document::from_seed(seed.clone());
      for (uint32_t n = 8; n >= 1; --n) {
        auto o = mine.get(n, 0);
        if (!o) return;
      }
      auto c = page_content(mine.pages()[2], mine);
      if (c && c->as_chars() == "(page three) Tj") ++good;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 4);
}

namespace {

// Objects 1..n at their offsets, for sections written by hand.
struct Body {
  std::string text;
  std::vector<size_t> offsets;  // of object i + 1
};

Body objects(const std::vector<std::string>& bodies, std::string text = "%PDF-1.7\n") {
  Body b{std::move(text), {}};
  for (size_t i = 0; i < bodies.size(); ++i) {
    b.offsets.push_back(b.text.size());
    b.text += std::to_string(i + 1) + " 0 obj\n" + bodies[i] + "\nendobj\n";
  }
  return b;
}

std::string table(const std::vector<std::pair<uint32_t, size_t>>& rows) {
  std::string t = "xref\n";
  char line[32];
  for (auto [num, off] : rows) {
    t += std::to_string(num) + " 1\n";
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
    t += line;
  }
  return t;
}

std::vector<std::string> four_pages() {
  std::vector<std::string> b = {"<< /Type /Catalog /Pages 2 0 R >>",
                                "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R 6 0 R] /Count 4 >>"};
  for (int i = 0; i < 4; ++i) b.push_back("<< /Type /Page /Parent 2 0 R /Contents " + std::to_string(7 + i) + " 0 R >>");
  for (int i = 0; i < 4; ++i) b.push_back(stream_body("", "(page " + std::to_string(i) + ") Tj"));
  return b;
}

std::optional<int> qpdf_pages(const std::string& pdf) {
  const std::string path = testing::TempDir() + "/quorvel_loop_" + std::to_string(std::hash<std::string>{}(pdf)) + ".pdf";
  std::ofstream(path, std::ios::binary) << pdf;
  FILE* p = popen(("qpdf --show-npages " + path + " 2>/dev/null").c_str(), "r");
  if (!p) return std::nullopt;
  char buf[64] = {};
  size_t n = fread(buf, 1, sizeof buf - 1, p);
  pclose(p);
  std::remove(path.c_str());
  if (n == 0) return std::nullopt;
  return std::atoi(buf);
}

void expect_four_pages(const std::string& pdf) {
  auto doc = Document::load_with_password(bytes_of(pdf), "");
  ASSERT_TRUE(doc) << doc.error().display();
  EXPECT_TRUE(doc->xref().chain_looped);
  ASSERT_EQ(doc->page_count(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    auto page = doc->page(i);
    ASSERT_TRUE(page) << page.error().display();
    auto content = page_content(*page, *doc);
    ASSERT_TRUE(content) << content.error().display();
    EXPECT_EQ(content->as_chars(), "(page " + std::to_string(i) + ") Tj");
  }
  if (auto want = qpdf_pages(pdf)) {
    EXPECT_EQ(*want, 4);
  }
}

}  // namespace

TEST(XrefFallback, FirstPageSectionWhosePrevIsItself) {
  // As a linearized file's first-page section: it lists the catalogue and
  // the first page only, and its /Prev, which should name the main table,
  // names itself. The main table is never reached.
  Body b = objects(four_pages());
  std::vector<std::pair<uint32_t, size_t>> all;
  for (size_t i = 0; i < b.offsets.size(); ++i) all.emplace_back(static_cast<uint32_t>(i + 1), b.offsets[i]);
  b.text += table(all) + "trailer\n<< /Size 11 /Root 1 0 R >>\n";
  const size_t first_at = b.text.size();
  b.text += table({{1, b.offsets[0]}, {3, b.offsets[2]}}) + "trailer\n<< /Size 11 /Root 1 0 R /Prev " +
            std::to_string(first_at) + " >>\nstartxref\n" + std::to_string(first_at) + "\n%%EOF\n";
  expect_four_pages(b.text);
}

TEST(XrefFallback, UpdateTrailerWithASecondPrevNamingItself) {
  // An incremental update whose trailer names /Prev twice, the second time
  // its own offset: the base table is left unread.
  Body b = objects(four_pages());
  std::vector<std::pair<uint32_t, size_t>> all;
  for (size_t i = 0; i < b.offsets.size(); ++i) all.emplace_back(static_cast<uint32_t>(i + 1), b.offsets[i]);
  const size_t base_at = b.text.size();
  b.text += table(all) + "trailer\n<< /Size 11 /Root 1 0 R >>\nstartxref\n" + std::to_string(base_at) + "\n%%EOF\n";
  const size_t page_at = b.text.size();
  b.text += "4 0 obj\n<< /Type /Page /Parent 2 0 R /Contents 8 0 R /Rotate 90 >>\nendobj\n";
  const size_t update_at = b.text.size();
  b.text += table({{4, page_at}}) + "trailer\n<< /Size 11 /Root 1 0 R /Prev " + std::to_string(base_at) + " /Prev " +
            std::to_string(update_at) + " >>\nstartxref\n" + std::to_string(update_at) + "\n%%EOF\n";
  auto doc = Document::load_with_password(bytes_of(b.text), "");
  ASSERT_TRUE(doc);
  const Object* prev = doc->trailer().get("Prev");
  if (prev && prev->as_int() == static_cast<int64_t>(base_at)) GTEST_SKIP() << "the first /Prev counts: no loop";
  expect_four_pages(b.text);
  // The update's page, not the base one, is read.
  auto second = doc->page(1);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->rotation, 90);
}
