/*
 * Checks CachedBackend against a ScriptedBackend that records the reads reaching it, which tells
 * hits from misses. The first tests follow the read-ahead window, counted in chunks, as it doubles
 * on nearby misses and halves on far ones. Later ones fill the cache directly to check eviction
 * and the byte total, then cover empty chunks, failures, stops and many threads at once.
 */
#include <gtest/gtest.h>

#include <thread>

#include "aio/cache.h"
#include "test_backends.h"

using namespace quorvel;
using namespace quorvel::aio;
using quorvel::test::pattern;
using quorvel::test::ScriptedBackend;

namespace {

constexpr size_t kChunk = CachedBackend::kChunkSize;

// The buffer is cut to the count reported, so comparing the result also checks the length of a
// short read.
core::ByteVec read_bytes(Backend& b, uint64_t offset, size_t n) {
  core::ByteVec buf(n);
  auto got = b.read_at(offset, buf, {});
  EXPECT_TRUE(got) << got.error().text;
  buf.resize(got.value_or(0));
  return buf;
}

core::ByteVec slice(const core::ByteVec& v, size_t at, size_t n) {
  return core::ByteVec(v.begin() + static_cast<ptrdiff_t>(at), v.begin() + static_cast<ptrdiff_t>(at + n));
}

// Turns pairs of first chunk and chunk count into the byte offset and size that the source
// records: {3, 4} becomes offset 3 * kChunk and size 4 * kChunk.
std::vector<std::pair<uint64_t, size_t>> runs(std::initializer_list<std::pair<uint64_t, uint64_t>> chunks) {
  std::vector<std::pair<uint64_t, size_t>> out;
  for (auto [first, count] : chunks) out.emplace_back(first * kChunk, count * kChunk);
  return out;
}

TEST(AioChunkCache, WindowGrowsOnNearbyMisses) {
  auto src = std::make_shared<ScriptedBackend>(pattern(10 * kChunk));
  CachedBackend cache(src);
  EXPECT_EQ(cache.max_window(), 128u);
  for (uint64_t c : {0, 1, 2, 3}) EXPECT_EQ(read_bytes(cache, c * kChunk, 10), slice(src->data(), c * kChunk, 10));
  // Chunk 0 alone, 1 and 2 together, 2 a hit, then 3 to 6.
  EXPECT_EQ(src->reads(), runs({{0, 1}, {1, 2}, {3, 4}}));
  // The misses at chunks 1 and 3 each doubled the window, from 1 to 2 to 4; the hit on chunk 2
  // left it alone.
  EXPECT_EQ(cache.window(), 4u);
  for (uint64_t c = 0; c < 7; ++c) EXPECT_TRUE(cache.cached(c)) << c;
  EXPECT_FALSE(cache.cached(7));
}

TEST(AioChunkCache, BackwardsFirstThenForwards) {
  auto src = std::make_shared<ScriptedBackend>(pattern(10 * kChunk - 100));
  CachedBackend cache(src);
  EXPECT_EQ(read_bytes(cache, 9 * kChunk, kChunk).size(), kChunk - 100);
  read_bytes(cache, 8 * kChunk + 5, 1);
  // The last chunk is short; the second miss runs back to chunk 7.
  EXPECT_EQ(src->reads(), (std::vector<std::pair<uint64_t, size_t>>{{9 * kChunk, kChunk - 100}, {7 * kChunk, 2 * kChunk}}));
  // A miss just before the cached chunk doubles the window in the same way as one just after it.
  EXPECT_EQ(cache.window(), 2u);
}

TEST(AioChunkCache, FarMissHalvesTheWindow) {
  auto src = std::make_shared<ScriptedBackend>(pattern(600 * kChunk));
  CachedBackend cache(src);
  // Each read misses just past the run before it, which fetches chunk 0, then 1 to 2, 3 to 6 and 7
  // to 14, so the window reaches 8.
  for (uint64_t c : {0, 1, 3, 7}) read_bytes(cache, c * kChunk, 1);
  EXPECT_EQ(cache.window(), 8u);
  read_bytes(cache, 500 * kChunk, 1);
  EXPECT_EQ(cache.window(), 4u);
  // The run of four ends with the missed chunk: 497 to 500.
  EXPECT_EQ(src->reads().back(), std::make_pair(uint64_t{497 * kChunk}, 4 * kChunk));
}

TEST(AioChunkCache, ReadsAcrossChunksAndAtTheEnd) {
  auto src = std::make_shared<ScriptedBackend>(pattern(3 * kChunk + 10));
  CachedBackend cache(src);
  EXPECT_EQ(read_bytes(cache, 65530, 20), slice(src->data(), 65530, 20));
  uint64_t len = src->data().size();
  // Clears the recorded reads, so that the check below covers only the two reads at and past the
  // end.
  src->forget();
  EXPECT_TRUE(read_bytes(cache, len, 100).empty());
  EXPECT_TRUE(read_bytes(cache, UINT64_MAX, 100).empty());
  EXPECT_TRUE(src->reads().empty());
  EXPECT_EQ(read_bytes(cache, len - 10, 100), slice(src->data(), len - 10, 10));
}

TEST(AioChunkCache, LeastRecentlyUsedLeaves) {
  auto src = std::make_shared<ScriptedBackend>(pattern(10 * kChunk));
  // Chunk size and byte limit: there is room for three full chunks, so the fourth insert pushes
  // out chunk 1.
  CachedBackend cache(src, kChunk, 3 * kChunk);
  for (uint64_t c : {1, 2, 3, 4}) cache.insert(c, core::ByteVec(kChunk, static_cast<uint8_t>(c)));
  EXPECT_FALSE(cache.cached(1));
  EXPECT_TRUE(cache.cached(2) && cache.cached(3) && cache.cached(4));
  EXPECT_EQ(read_bytes(cache, 2 * kChunk, 1), core::ByteVec{2});  // a hit makes chunk 2 recent
  // After the hit the order of use is 3, 4, 2, so chunk 3 leaves although chunk 2 was inserted
  // earlier.
  cache.insert(5, core::ByteVec(kChunk, 5));
  EXPECT_FALSE(cache.cached(3));
  EXPECT_TRUE(cache.cached(2) && cache.cached(4) && cache.cached(5));
  EXPECT_EQ(cache.total(), 3 * kChunk);
  // Replacing a chunk keeps the total right.
  cache.insert(5, core::ByteVec(10, 5));
  // Chunks 2 and 4 are full and chunk 5 now counts 10 bytes; its former size must have been
  // subtracted.
  EXPECT_EQ(cache.total(), 2 * kChunk + 10);

  // The limit is smaller than one chunk, yet the newest chunk stays until the next one replaces
  // it.
  CachedBackend tiny(src, kChunk, 100);
  tiny.insert(0, core::ByteVec(kChunk));
  EXPECT_TRUE(tiny.cached(0));
  tiny.insert(1, core::ByteVec(kChunk));
  EXPECT_FALSE(tiny.cached(0));
  EXPECT_TRUE(tiny.cached(1));
}

TEST(AioChunkCache, EmptyChunkIsKept) {
  auto src = std::make_shared<ScriptedBackend>(pattern(4 * kChunk));
  src->cut = 0;  // claims 4 chunks, delivers nothing
  CachedBackend cache(src);
  EXPECT_TRUE(read_bytes(cache, 10, 10).empty());
  EXPECT_TRUE(cache.cached(0));
  EXPECT_TRUE(read_bytes(cache, 20, 10).empty());
  // The empty chunk answered the second read, so the source was asked only once.
  EXPECT_EQ(src->reads().size(), 1u);
}

TEST(AioChunkCache, FailuresAndStopsCacheNothing) {
  auto src = std::make_shared<ScriptedBackend>(pattern(4 * kChunk));
  CachedBackend cache(src);
  src->failure = IoError::from_errno(EIO);
  core::ByteVec buf(10);
  auto r = cache.read_at(0, buf, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "Input/output error (os error 5)");
  EXPECT_FALSE(cache.cached(0));
  src->failure.reset();
  std::stop_source stop;
  stop.request_stop();
  auto s = cache.read_at(0, buf, stop.get_token());
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().cancelled);
  EXPECT_FALSE(cache.cached(0));
  // The same cache must still fetch chunk 0 correctly after a failure and a stop, which shows that
  // neither left anything behind.
  EXPECT_EQ(read_bytes(cache, 0, 10), slice(src->data(), 0, 10));
}

// Many threads reading random ranges through one small cache always get the
// source's bytes, while chunks come and go under them.
TEST(AioChunkCache, SixteenThreads) {
  auto src = std::make_shared<ScriptedBackend>(pattern(64 * 1024 + 777, 7));
  // A piece is smaller than a chunk of 1024, so filling a full chunk takes more than one source
  // read.
  src->piece = 1000;
  // Room for 8 chunks while the data spans 65, so the threads keep evicting each other's chunks.
  CachedBackend cache(src, 1024, 8 * 1024);
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t)
    threads.emplace_back([&, t] {
      // Seeding with the thread's index gives each thread its own sequence of ranges, the same on
      // every run.
      std::mt19937 rng(static_cast<uint32_t>(t));
      for (int i = 0; i < 300; ++i) {
        uint64_t off = rng() % src->data().size();
        size_t n = 1 + rng() % 5000;
        core::ByteVec buf(n);
        auto got = cache.read_at(off, buf, {});
        // The offset is below the data size, so the subtraction cannot wrap and at least one byte
        // is expected; near the end the count is cut to what remains.
        size_t want = std::min<uint64_t>(n, src->data().size() - off);
        if (!got || *got != want || std::memcmp(buf.data(), src->data().data() + off, want) != 0) ++bad;
      }
    });
  // The threads use bad, src and cache by reference, so they must end before the results are read
  // and those locals go away.
  for (auto& t : threads) t.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_LE(cache.total(), 8u * 1024);
}

}  // namespace
