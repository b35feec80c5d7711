// Real files: every damaged file opens or fails cleanly and quickly; page
// counts agree with qpdf and with the sample set's own record.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/document.h"
#include "common/command.h"
#include "pdf_fixture.h"

using namespace quorvel::core;
namespace fs = std::filesystem;

namespace {

const fs::path kCorpus = QUORVEL_CORPUS_DIR;

// A hang guard far above any file's time, sanitizers or not; the slowest
// files are reported rather than judged.
#if defined(__SANITIZE_ADDRESS__)
constexpr long kHangMs = 600'000;
#else
constexpr long kHangMs = 120'000;
#endif

using quorvel::test::file_bytes;

std::vector<fs::path> pdfs_in(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().extension() == ".pdf") out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

std::string run(const std::string& cmd, int* rc) {
  auto r = quorvel::test::run_command(cmd);
  *rc = r.status;
  return r.out;
}

TEST(DocumentCorpus, DamagedFilesOpenOrFailCleanlyAndFast) {
  fs::path dir = kCorpus / "qpdf-qtest";
  if (!fs::exists(dir)) GTEST_SKIP() << "corpus not found at " << dir;
  size_t opened = 0, failed = 0;
  std::vector<std::pair<long, std::string>> times;
  for (const auto& path : pdfs_in(dir)) {
    SCOPED_TRACE(path.filename().string());
    auto t0 = std::chrono::steady_clock::now();
    auto doc = Document::load_with_password(file_bytes(path), "");
    if (doc) {
      ++opened;
      (void)doc->page_count();
      (void)doc->pages();
      for (const auto& [num, e] : doc->xref().entries) (void)doc->get(num, 0);
    } else {
      ++failed;
      const auto& v = doc.error().variant();
      EXPECT_TRUE(std::holds_alternative<err::InvalidXref>(v) || std::holds_alternative<err::Encrypted>(v) ||
                  std::holds_alternative<err::CircularReference>(v))
          << doc.error().display();
    }
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(ms, kHangMs);
    times.emplace_back(static_cast<long>(ms), path.filename().string());
  }
  EXPECT_GT(opened, 500u);
  std::printf("qpdf-qtest: %zu opened, %zu failed cleanly; slowest:", opened, failed);
  std::sort(times.rbegin(), times.rend());
  for (size_t i = 0; i < times.size() && i < 5; ++i) std::printf(" %s %ld ms", times[i].second.c_str(), times[i].first);
  std::printf("\n");
}

TEST(DocumentCorpus, PageCountsAgreeWithQpdf) {
  fs::path dir = kCorpus / "qpdf-qtest";
  if (!fs::exists(dir)) GTEST_SKIP() << "corpus not found at " << dir;
  int rc = 0;
  run("qpdf --version >/dev/null 2>&1", &rc);
  if (rc != 0) GTEST_SKIP() << "qpdf is not installed";
  // The count is the flattened tree's: a page object listed twice is one
  // page (qpdf copies it into a second), and qpdf's count of many-nulls.pdf
  // is its /Count, not the one page qpdf itself lists.
  const std::map<std::string, size_t> flattened = {{"duplicate-page-inherited.pdf", 1},
                                                   {"many-nulls.pdf", 1},
                                                   {"page_api_2.pdf", 2},
                                                   {"xref-compressed-in-compressed.pdf", 29}};
  size_t compared = 0;
  for (const auto& path : pdfs_in(dir)) {
    // Only files qpdf reads without complaint are an oracle.
    std::string out = run("qpdf --show-npages '" + path.string() + "' 2>/dev/null", &rc);
    if (rc != 0) continue;
    auto doc = Document::load_with_password(file_bytes(path), "");
    if (!doc) continue;  // encrypted with a password
    const std::string name = path.filename().string();
    SCOPED_TRACE(name);
    auto known = flattened.find(name);
    EXPECT_EQ(doc->page_count(), known != flattened.end() ? known->second : std::stoul(out));
    ++compared;
  }
  EXPECT_GT(compared, 300u);
}

TEST(DocumentCorpus, SampleFilesPageCountsMatchTheirRecord) {
  fs::path dir = kCorpus / "sample-files";
  if (!fs::exists(dir / "files.json")) GTEST_SKIP() << "sample-files corpus not found at " << dir;
  std::ifstream in(dir / "files.json");
  std::string json((std::istreambuf_iterator<char>(in)), {});
  // Each record: "path" first, then "pages" when known, before the next "path".
  std::vector<std::pair<std::string, size_t>> records;
  for (size_t at = json.find("\"path\""); at != std::string::npos;) {
    size_t q1 = json.find('"', json.find(':', at) + 1);
    size_t q2 = json.find('"', q1 + 1);
    size_t next = json.find("\"path\"", q2);
    size_t pages = json.find("\"pages\"", q2);
    if (q1 == std::string::npos || q2 == std::string::npos) break;
    if (pages != std::string::npos && pages < next)
      records.emplace_back(json.substr(q1 + 1, q2 - q1 - 1), std::stoul(json.substr(json.find(':', pages) + 1)));
    at = next;
  }
  size_t compared = 0;
  for (const auto& [rel, want] : records) {
    fs::path p = dir / rel;
    if (!fs::exists(p)) continue;
    SCOPED_TRACE(p.string());
    auto doc = Document::load_with_password(file_bytes(p), "");
    if (!doc && doc.error().get_if<err::Encrypted>()) continue;
    // Its cross-reference data and page tree root were zeroed out: other
    // readers find no page, ours the page objects of its file scan.
    if (p.filename() == "unreadablemetadata.pdf") continue;
    ASSERT_TRUE(doc) << doc.error().display();
    EXPECT_EQ(doc->page_count(), want);
    EXPECT_EQ(doc->pages().size(), want);
    ++compared;
  }
  EXPECT_GT(compared, 10u);
}

}  // namespace

// Documents rebuilt from one seed decode each object stream once between
// them: the second finds the first one's decoded stream.
TEST(DocumentSeed, ForkedDocumentsShareDecodedObjectStreams) {
  const fs::path file = kCorpus / "sample-files" / "003-pdflatex-image" / "pdflatex-image.pdf";
  if (!fs::exists(file)) GTEST_SKIP() << "corpus not found at " << file;
  std::ifstream in(file, std::ios::binary);
  ByteVec bytes((std::istreambuf_iterator<char>(in)), {});
  auto doc = Document::load_with_password(std::move(bytes), "");
  ASSERT_TRUE(doc);
  std::optional<uint32_t> stream;
  for (uint32_t num = 1; num < 1000 && !stream; ++num) {
    if (auto e = doc->xref().find(num)) {
      if (auto c = std::get_if<xref_entry::Compressed>(&*e)) stream = c->stream;
    }
  }
  ASSERT_TRUE(stream) << "the file holds no object stream";
  const DocumentSeed seed = doc->seed();
  Document a = Document::from_seed(seed.clone());
  Document b = Document::from_seed(seed.clone());
  auto first = a.objstm_handle(*stream);
  auto second = b.objstm_handle(*stream);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->get(), second->get());
  // A document loaded afresh decodes its own.
  auto other = Document::load_with_password(Bytes(doc->bytes()), "");
  ASSERT_TRUE(other);
  auto third = other->objstm_handle(*stream);
  ASSERT_TRUE(third);
  EXPECT_NE(third->get(), first->get());
}
