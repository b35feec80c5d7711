// Every sample file read in random ranges through memory, a cached file and
// cached HTTP gives the file's own bytes.
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "aio/cache.h"
#include "aio/fetcher.h"
#include "aio/http_backend.h"
#include "range_server.h"
#include "test_backends.h"

using namespace quorvel;
using namespace quorvel::aio;

namespace {

namespace fs = std::filesystem;

// Stream buffer iterators take the raw bytes, whitespace included.
core::ByteVec slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return core::ByteVec(std::istreambuf_iterator<char>(f), {});
}

TEST(AioRanges, SampleFilesThroughEverySource) {
  fs::path root = fs::path(QUORVEL_CORPUS_DIR) / "sample-files";
  if (!fs::exists(root)) GTEST_SKIP() << "no corpus at " << root;
  test::RangeServer server(root);
  std::vector<fs::path> files;
  for (auto& e : fs::recursive_directory_iterator(root))
    if (e.path().extension() == ".pdf") files.push_back(e.path());
  // Directory order is unspecified. Sorting, with the fixed seed below, gives each file the same
  // ranges on every run over the same corpus.
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty());
  std::mt19937_64 rng(20240601);
  for (auto& p : files) {
    auto bytes = slurp(p);
    uint64_t n = bytes.size();
    auto file = FileBackend::open(p.string());
    ASSERT_TRUE(file);
    auto http = HttpBackend::with_headers(server.url(fs::relative(p, root).string()), {});
    ASSERT_TRUE(http) << http.error().display();
    // Memory is read directly, while the file and HTTP sources each go through a new cache for
    // every sample.
    std::pair<const char*, BackendPtr> sources[] = {
        {"memory", std::make_shared<MemBackend>(bytes)},
        {"file", std::make_shared<CachedBackend>(*file)},
        {"http", std::make_shared<CachedBackend>(*http)},
    };
    for (auto& [name, b] : sources) {
      ASSERT_EQ(*b->len(), n) << name << " " << p;
      Fetcher f(b, n);
      for (int i = 0; i < 40; ++i) {
        // The + 1 lets a window start right at the end, and avoids a division by zero for an empty
        // file.
        uint64_t start = rng() % (n + 1);
        // Every fourth length may reach the whole file size; the others stay below 5000 bytes.
        uint64_t len = (i % 4 == 0) ? rng() % (n + 1) : rng() % 5000;
        auto got = f.window(start, len, {});
        ASSERT_TRUE(got) << name << " " << p << ": " << got.error().display();
        // A window is cut at the end of the file: with n 100, start 90 and len 50, 10 bytes are
        // due.
        uint64_t end = std::min(n, start + len);
        ASSERT_EQ(got->size(), end - start) << name << " " << p;
        ASSERT_TRUE(std::equal(got->begin(), got->end(), bytes.begin() + static_cast<ptrdiff_t>(start)))
            << name << " " << p << " at " << start;
      }
    }
  }
}

TEST(AioRanges, SequentialReadOfTenMebibytes) {
  auto dir = test::temp_dir("seq");
  auto data = test::pattern(10 << 20, 5);
  test::write_file(dir / "ten.bin", data);
  test::RangeServer server(dir);
  auto http = HttpBackend::with_headers(server.url("ten.bin"), {});
  ASSERT_TRUE(http);
  Fetcher f(std::make_shared<CachedBackend>(*http), data.size());
  // Ten mebibytes divide evenly by 4096, so the 2560 reads never ask past the end.
  for (uint64_t at = 0; at < data.size(); at += 4096) {
    auto got = f.read_range(at, at + 4096, {});
    ASSERT_TRUE(got) << got.error().display();
    ASSERT_TRUE(std::equal(got->begin(), got->end(), data.begin() + static_cast<ptrdiff_t>(at))) << at;
  }
  EXPECT_EQ(server.count("HEAD"), 1u);
  // Eight requests for 2560 reads average 1.25 MiB each, so a change in how reads are grouped or
  // cached shows up here even when the bytes are right.
  EXPECT_EQ(server.count("GET"), 8u);
  fs::remove_all(dir);
}

}  // namespace
