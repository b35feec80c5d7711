// Positions spread over pool workers: each taken once, none started once a
// failure or the caller's stop is up, the ones in flight finished before
// the call returns, and the per-worker lists the caller picks its error
// from. The threaded cases run under ThreadSanitizer by make test-tsan.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "aio/fan_out.h"
#include "core/parallel.h"

using namespace quorvel;
using namespace quorvel::aio;

namespace {

// Counts the positions started, the ones still running, and those started
// after `mark` went up; an outcome is its position, negative when it failed.
struct Counting {
  std::atomic<int> started{0}, running{0}, late{0};
  std::atomic<bool> mark{false};
  std::vector<std::atomic<int>> taken;
  explicit Counting(size_t n) : taken(n) {}

  int run(size_t p, bool fails, std::chrono::microseconds busy) {
    ++started;
    ++taken[p];
    if (mark.load()) ++late;
    ++running;
    std::this_thread::sleep_for(busy);
    --running;
    if (fails) mark.store(true);
    return fails ? -1 - static_cast<int>(p) : static_cast<int>(p);
  }
};

bool failed(const int& v) { return v < 0; }

size_t total(const std::vector<FanOutWorker<int>>& ws) {
  size_t n = 0;
  for (const auto& w : ws) n += w.done.size();
  return n;
}

TEST(AioFanOutConcurrency, EveryPositionOnceInTakingOrder) {
  const size_t n = 500;
  for (size_t workers : {1u, 3u, 8u}) {
    Counting c(n);
    auto ws = fan_out<int>(n, workers, {}, [&](size_t p) { return c.run(p, false, std::chrono::microseconds(20)); },
                           failed);
    ASSERT_EQ(ws.size(), workers);
    EXPECT_EQ(total(ws), n);
    for (size_t p = 0; p < n; ++p) EXPECT_EQ(c.taken[p].load(), 1) << p;
    for (const auto& w : ws) {
      EXPECT_FALSE(w.fault);
      for (size_t i = 1; i < w.done.size(); ++i) EXPECT_LT(w.done[i - 1].first, w.done[i].first);
      for (const auto& [p, v] : w.done) EXPECT_EQ(v, static_cast<int>(p));
    }
    EXPECT_EQ(c.running.load(), 0);
  }
}

// The flag goes up as the failed position ends: the positions started
// after that are at most those whose check had just passed, not the rest.
TEST(AioFanOutConcurrency, NoPositionStartsAfterAFailure) {
  const size_t n = 2000;
  struct Case {
    size_t workers, fail_at;
  };
  for (Case k : {Case{1, 0}, Case{1, 7}, Case{4, 0}, Case{4, 30}, Case{8, 100}}) {
    Counting c(n);
    auto ws = fan_out<int>(
        n, k.workers, {}, [&](size_t p) { return c.run(p, p == k.fail_at, std::chrono::microseconds(50)); }, failed);
    EXPECT_EQ(c.running.load(), 0);
    if (k.workers == 1) {
      EXPECT_EQ(c.started.load(), static_cast<int>(k.fail_at) + 1);
    }
    // How many started before the failure depends on how the threads ran;
    // after the flag rose, only those whose check had just passed: one per
    // other worker at most.
    EXPECT_EQ(total(ws), static_cast<size_t>(c.started.load()));
    size_t failures = 0, raised = 0;
    for (const auto& w : ws) {
      for (const auto& [p, v] : w.done) failures += v < 0;
      if (!w.taken_at_stop) continue;
      ++raised;
      EXPECT_LE(static_cast<size_t>(c.started.load()), *w.taken_at_stop + k.workers - 1);
    }
    EXPECT_EQ(failures, 1u);
    EXPECT_EQ(raised, 1u);
  }
}

// The caller's stop, raised while positions run: the ones in flight finish
// and are reported, nothing starts afterwards; a stop raised before the call
// starts nothing at all.
TEST(AioFanOutConcurrency, CallerStopEndsTheCall) {
  const size_t n = 5000;
  Counting c(n);
  std::stop_source stop;
  auto ws = fan_out<int>(
      n, 4, stop.get_token(),
      [&](size_t p) {
        if (p == 40) {
          stop.request_stop();
          c.mark.store(true);
        }
        return c.run(p, false, std::chrono::microseconds(100));
      },
      failed);
  EXPECT_EQ(c.running.load(), 0);
  EXPECT_GE(c.started.load(), 41);
  EXPECT_LE(c.late.load(), 4);
  EXPECT_EQ(total(ws), static_cast<size_t>(c.started.load()));

  Counting none(10);
  auto idle = fan_out<int>(10, 4, stop.get_token(), [&](size_t p) { return none.run(p, false, {}); }, failed);
  EXPECT_EQ(none.started.load(), 0);
  EXPECT_EQ(total(idle), 0u);
}

// A job that throws ends its worker with the fault and stops the others.
TEST(AioFanOutConcurrency, AThrowingJobFaultsItsWorker) {
  Counting c(1000);
  auto ws = fan_out<int>(
      1000, 3, {},
      [&](size_t p) {
        if (p == 5) throw std::runtime_error("boom");
        return c.run(p, false, std::chrono::microseconds(50));
      },
      failed);
  size_t faults = 0;
  for (const auto& w : ws)
    if (w.fault) {
      ++faults;
      EXPECT_EQ(*w.fault, "boom");
      // Taken: the ones started and the one that threw; after the flag, one per other worker at most.
      ASSERT_TRUE(w.taken_at_stop);
      EXPECT_LE(static_cast<size_t>(c.started.load()) + 1, *w.taken_at_stop + 2);
    }
  EXPECT_EQ(faults, 1u);
}

// No positions: one worker, nothing taken. Helpers the pool starts late,
// after the call has returned, leave the finished call alone.
TEST(AioFanOutConcurrency, LateHelpersDoNothing) {
  EXPECT_EQ(fan_out_workers(0), 1u);
  EXPECT_EQ(fan_out_workers(1), 1u);
  EXPECT_EQ(fan_out_workers(100000), core::online_processors());
  EXPECT_EQ(fan_out_workers(2), std::min<size_t>(2, core::online_processors()));
  for (int round = 0; round < 200; ++round) {
    std::atomic<int> calls{0};
    auto ws = fan_out<int>(round % 3, 6, {}, [&](size_t p) {
      calls.fetch_add(1);
      return static_cast<int>(p);
    }, failed);
    EXPECT_EQ(total(ws), static_cast<size_t>(round % 3));
    EXPECT_EQ(calls.load(), round % 3);
  }
}

}  // namespace
