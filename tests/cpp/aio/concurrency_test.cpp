// Stops racing completions, and the whole-body download handed over when its
// reader stops: every read ends with the right bytes or as cancelled, and the
// sources stay usable. Run under ThreadSanitizer by make test-tsan.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>

#include "aio/cache.h"
#include "aio/fetcher.h"
#include "aio/http_backend.h"
#include "range_server.h"
#include "test_backends.h"

using namespace quorvel;
using namespace quorvel::aio;

namespace {

// A source that takes a little time for each read, so stops land mid-read.
class SlowBackend : public test::ScriptedBackend {
 public:
  using ScriptedBackend::ScriptedBackend;
  IoResult<size_t> read_at(uint64_t offset, std::span<uint8_t> buf, std::stop_token stop) override {
    // The delay comes before the scripted read, so a stop raised during it is already set in the
    // token when that read begins.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    return ScriptedBackend::read_at(offset, buf, stop);
  }
};

// Whether `done()` came true before a hang guard far beyond any working run.
template <class F>
bool eventually(F done) {
  // The deadline uses the steady clock, so a change of the wall clock can't shorten or stretch it.
  // Each pass tests done() before the time, which gives the condition one more look after the last
  // sleep.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(300);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The size test must come first: it keeps the comparison from running past the end of `all`.
bool same(const core::ByteVec& got, const core::ByteVec& all, uint64_t at) {
  return at + got.size() <= all.size() &&
         std::equal(got.begin(), got.end(), all.begin() + static_cast<ptrdiff_t>(at));
}

TEST(AioConcurrency, StopsRaceCompletionsThroughTheCache) {
  auto src = std::make_shared<SlowBackend>(test::pattern(300'000, 11));
  src->piece = 3000;
  // The source holds 300,000 bytes and the cache may keep 65,536, so the threads can't end up
  // reading everything from memory.
  auto cache = std::make_shared<CachedBackend>(src, 4096, 64 * 1024);
  Fetcher f(cache, src->data().size());
  std::atomic<int> wrong{0}, cancelled{0}, done{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t)
    threads.emplace_back([&, t] {
      // A fixed seed per thread repeats the same ranges and delays on each run; only the
      // interleaving changes.
      std::mt19937 rng(static_cast<uint32_t>(t) * 7919);
      for (int i = 0; i < 40; ++i) {
        std::stop_source stop;
        // The largest start is 289,999 and the longest range 10,000, so a range ends at 299,999 at
        // the latest, inside the source. A short read can't be excused by the end of the data.
        uint64_t at = rng() % 290'000;
        uint64_t n = 1 + rng() % 10'000;
        // Declared after `stop`, so it is destroyed and joined first; its lambda holds a reference
        // to `stop`. On even passes it stays empty and the read runs unstopped.
        std::jthread stopper;
        if (i % 2) stopper = std::jthread([&stop, us = rng() % 2000] {
            std::this_thread::sleep_for(std::chrono::microseconds(us));
            stop.request_stop();
          });
        auto got = f.read_range(at, at + n, stop.get_token());
        // A stop may land too late to matter, so a full, correct answer counts as done even on a
        // stopped pass.
        if (got && got->size() == n && same(*got, src->data(), at))
          ++done;
        else if (!got && got.error().cancelled())
          ++cancelled;
        else
          ++wrong;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GT(done.load(), 0);
  EXPECT_LE(cache->total(), 64u * 1024);
}

class AioHttpConcurrency : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test::temp_dir("conc");
    data_ = test::pattern(4 << 20, 13);
    test::write_file(dir_ / "doc.bin", data_);
    server_ = std::make_unique<test::RangeServer>(dir_);
  }
  void TearDown() override {
    // The server goes first, as it serves files from the directory removed next.
    server_.reset();
    std::filesystem::remove_all(dir_);
  }
  size_t gets() { return server_->count("GET"); }

  std::filesystem::path dir_;
  core::ByteVec data_;
  std::unique_ptr<test::RangeServer> server_;
};

TEST_F(AioHttpConcurrency, StopsRaceTransfers) {
  auto b = HttpBackend::with_headers(server_->url("doc.bin"), {});
  ASSERT_TRUE(b);
  std::atomic<int> wrong{0}, ok{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      std::mt19937 rng(static_cast<uint32_t>(t) + 100);
      for (int i = 0; i < 10; ++i) {
        std::stop_source stop;
        // The file has 4,194,304 bytes. The largest start is 3,894,303 and the longest buffer
        // 300,000, so the read ends by 4,194,303 and a full buffer is always due.
        uint64_t at = rng() % (data_.size() - 300'000);
        core::ByteVec buf(1 + rng() % 300'000);
        // Every read here has a stopper, so all of them may be cancelled; that is why no minimum
        // is asked of `ok`.
        std::jthread stopper([&stop, us = rng() % 3000] {
          std::this_thread::sleep_for(std::chrono::microseconds(us));
          stop.request_stop();
        });
        auto got = (*b)->read_at(at, buf, stop.get_token());
        if (got && *got == buf.size() && same(buf, data_, at))
          ++ok;
        else if (!got && got.error().cancelled)
          ;
        else
          ++wrong;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  // After all the stops, the same backend must still serve a plain read.
  core::ByteVec buf(1000);
  auto after = (*b)->read_at(5000, buf, {});
  ASSERT_TRUE(after);
  EXPECT_TRUE(same(buf, data_, 5000));
}

// The reader taking the whole body stops; one of the readers waiting for it
// takes over, and every one of them gets its bytes.
TEST_F(AioHttpConcurrency, WholeBodyDownloadIsHandedOver) {
  auto b = HttpBackend::with_headers(server_->url("doc.bin"), {});
  ASSERT_TRUE(b);
  // The first GET trickles its body, which keeps the download running while the waiters gather;
  // the second rule answers the reader that takes over.
  server_->plan(R"([{"method":"GET","ignore_range":true,"trickle":0.05,"count":1},
                    {"method":"GET","ignore_range":true}])");
  std::stop_source stop;
  // Written by the downloader thread and read here only after its join, so it needs no lock.
  IoResult<size_t> first = 0;
  std::thread downloader([&] {
    core::ByteVec buf(100);
    first = (*b)->read_at(0, buf, stop.get_token());
  });
  // The waiters start only once the download is under way; otherwise one of them could become the
  // downloader, and the stop would hit nobody's transfer.
  ASSERT_TRUE(eventually([&] { return (*b)->body_state().downloading; })) << "the whole-body download never began";
  std::atomic<int> wrong{0};
  std::vector<std::thread> waiters;
  for (int t = 0; t < 6; ++t)
    waiters.emplace_back([&, t] {
      // The starts spread over the body: the last is 3,000,005, and its 70,000 bytes end well
      // inside the 4 MiB.
      uint64_t at = static_cast<uint64_t>(t) * 600'001;
      core::ByteVec buf(70'000);
      auto got = (*b)->read_at(at, buf, {});
      if (!got || *got != buf.size() || !same(buf, data_, at)) ++wrong;
    });
  // Stopping before all six wait would let late readers miss the handover being tested.
  ASSERT_TRUE(eventually([&] { return (*b)->body_state().waiting == 6; })) << "the reads never waited for the body";
  EXPECT_EQ(gets(), 1u);  // the waiters wait rather than send
  stop.request_stop();
  downloader.join();
  for (auto& t : waiters) t.join();
  ASSERT_FALSE(first);
  EXPECT_TRUE(first.error().cancelled);
  EXPECT_EQ(wrong.load(), 0);
  size_t complete = 0;
  // Just one transfer may run to its end: the stopped one doesn't count, and five of the waiters
  // must share the sixth's download.
  for (auto& r : server_->log()) complete += r.outcome == "complete";
  EXPECT_EQ(complete, 1u);
}

}  // namespace
