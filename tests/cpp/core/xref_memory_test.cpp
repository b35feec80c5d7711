// A cross-reference stream of millions of rows: entries are kept a few bytes
// each, so a small file that inflates to 64 MiB of zero rows opens in little
// memory, with the same answers as a table of a few rows.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <zlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/document.h"
#include "pdf_fixture.h"

using namespace quorvel::core;
using quorvel::test::bytes_of;

namespace {

long peak_kib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// Objects 1..3 (catalogue, page tree, one page), then a cross-reference
// stream of /W [1 4 2] whose rows after the fourth are all zero.
std::string zero_row_file(size_t data_bytes, size_t* rows_out) {
  std::string pdf = "%PDF-1.7\n";
  std::vector<size_t> at;
  for (const char* body : {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                           "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] >>"}) {
    at.push_back(pdf.size());
    pdf += std::to_string(at.size()) + " 0 obj\n" + body + "\nendobj\n";
  }
  const size_t rows = data_bytes / 7;
  // Deflated piece by piece, so that making the file costs little memory
  // and the peak measured below is the opening's.
  std::vector<uint8_t> head(4 * 7, 0);
  for (size_t i = 0; i < 3; ++i) {
    uint8_t* r = &head[(i + 1) * 7];
    r[0] = 1;
    for (int b = 0; b < 4; ++b) r[1 + b] = static_cast<uint8_t>(at[i] >> (8 * (3 - b)));
  }
  z_stream z{};
  EXPECT_EQ(deflateInit(&z, 9), Z_OK);
  std::string packed;
  std::vector<uint8_t> zeros(1 << 16, 0), out(1 << 16);
  size_t left = rows * 7 - head.size();
  auto feed = [&](const uint8_t* p, size_t n, int flush) {
    z.next_in = const_cast<Bytef*>(p);
    z.avail_in = static_cast<uInt>(n);
    do {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      deflate(&z, flush);
      packed.append(reinterpret_cast<const char*>(out.data()), out.size() - z.avail_out);
    } while (z.avail_out == 0);
  };
  feed(head.data(), head.size(), Z_NO_FLUSH);
  while (left > 0) {
    const size_t n = std::min(left, zeros.size());
    left -= n;
    feed(zeros.data(), n, left == 0 ? Z_FINISH : Z_NO_FLUSH);
  }
  deflateEnd(&z);
  const size_t packed_len = packed.size();
  const size_t xref_at = pdf.size();
  pdf += "4 0 obj\n<< /Type /XRef /Size " + std::to_string(rows) +
         " /W [1 4 2] /Root 1 0 R /Filter /FlateDecode /Length " + std::to_string(packed_len) + " >>\nstream\n";
  pdf += packed;
  pdf += "\nendstream\nendobj\nstartxref\n" + std::to_string(xref_at) + "\n%%EOF\n";
  *rows_out = rows;
  return pdf;
}

}  // namespace

TEST(XrefMemory, ZeroRowStreamOpensCompactly) {
  size_t rows = 0;
  std::string pdf = zero_row_file(64u << 20, &rows);
  EXPECT_LT(pdf.size(), 200u * 1024);
  const long before = peak_kib();
  auto doc = Document::load_with_password(bytes_of(pdf), "");
  ASSERT_TRUE(doc) << doc.error().display();
  const long grown_mib = (peak_kib() - before) / 1024;
  std::printf("%zu rows; peak grew by %ld MiB while opening\n", rows, grown_mib);
  // Rows past the ceiling are not kept; every kept row is an entry.
  EXPECT_EQ(doc->xref().entries.size(), kMaxXrefObjectNumber);
  EXPECT_EQ(doc->page_count(), 1u);
  EXPECT_TRUE(doc->get(3, 0));
  EXPECT_TRUE(std::holds_alternative<xref_entry::Free>(*doc->xref().find(5000000)));
  EXPECT_FALSE(doc->get(5000000, 0));
#if !defined(__SANITIZE_ADDRESS__)
  EXPECT_LT(grown_mib, 200);
#endif
}

TEST(XrefMemory, CompactEntriesGiveTheSameAnswers) {
  // Dense, sparse and wide values side by side; the first entry stored wins.
  XrefEntries e;
  const std::vector<std::pair<uint32_t, XrefEntry>> rows = {
      {0, xref_entry::Free{}},
      {1, xref_entry::InFile{17, 0}},
      {2, xref_entry::InFile{(uint64_t{1} << 46) - 1, 65535}},
      {3, xref_entry::InFile{uint64_t{1} << 46, 7}},  // too wide for a slot
      {4, xref_entry::Compressed{0xFFFFFFFFu, (1u << 30) - 1}},
      {5, xref_entry::Compressed{9, 1u << 30}},  // index too wide
      {4000000000u, xref_entry::InFile{99, 2}},  // far past the rest
      {0xFFFFFFFFu, xref_entry::Compressed{1, 2}},
  };
  for (const auto& [num, entry] : rows) EXPECT_TRUE(e.add(num, entry)) << num;
  EXPECT_FALSE(e.add(1, xref_entry::Free{}));
  EXPECT_EQ(e.size(), rows.size());
  for (const auto& [num, entry] : rows) {
    auto got = e.find(num);
    ASSERT_TRUE(got) << num;
    EXPECT_EQ(*got, entry) << num;
  }
  EXPECT_FALSE(e.find(6));
  EXPECT_FALSE(e.find(3999999999u));
  size_t seen = 0;
  for (const auto& [num, entry] : e) {
    EXPECT_EQ(e.find(num), entry);
    ++seen;
  }
  EXPECT_EQ(seen, rows.size());
}
