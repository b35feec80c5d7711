// The pool of whole-document work starts its threads with the first call
// that hands work over: a process whose calls all finish on their callers
// starts none, and a call's slow first item alone hands nothing over.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "core/pace_clock.h"
#include "core/parallel.h"

using namespace quorvel::core;

namespace {

// `items` items on up to 8 bodies, each item taking `pause`, the first
// `first` instead: slept, or, by_hand, added to the pace clock, so that a
// loaded machine cannot make a quick item look slow.
void items_on_pool(size_t items, std::chrono::microseconds pause,
                   std::chrono::microseconds first = std::chrono::microseconds(-1),
                   Spread spread = Spread::kWhenWorthIt, bool by_hand = false) {
  std::atomic<size_t> next{0};
  pace_clock_by_hand(by_hand);
  (void)run_on_pool(8, [&] {
    for (size_t i; (i = next.fetch_add(1)) < items;) {
      const auto wait = i == 0 && first.count() >= 0 ? first : pause;
      if (by_hand) {
        advance_pace_clock(wait);
      } else if (wait.count()) {
        std::this_thread::sleep_for(wait);
      }
      pool_checkpoint(items - std::min(items, next.load()));
    }
  }, spread);
  pace_clock_by_hand(false);
}

}  // namespace

TEST(PoolStart, QuickCallsStartNoThread) {
  if (online_processors() < 2) GTEST_SKIP() << "one processor: no worker threads";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // In a process of its own: other tests here start the pool.
  EXPECT_EXIT(
      {
        // Three items: after the second only one is left, which the caller
        // takes itself, so no timing of a loaded machine can hand them over.
        for (int call = 0; call < 3; ++call) items_on_pool(3, std::chrono::microseconds(0));
        // A slow first item is no pace for the rest: priced alone, 1.5 ms
        // with two left would hand them over.
        items_on_pool(3, std::chrono::microseconds(0), std::chrono::microseconds(1500));
        const bool none_yet = pool_threads() == 0;
        items_on_pool(16, std::chrono::microseconds(2000));
        std::_Exit(none_yet && pool_threads() > 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// Three items of 1.5 ms: priced on two items, only one is left for the pool
// by then; on warm documents the first item's pace shows 3 ms left.
TEST(PoolStart, WarmWorkIsPacedFromItsFirstItem) {
  if (online_processors() < 2) GTEST_SKIP() << "one processor: no worker threads";
  const auto item = std::chrono::microseconds(1500);
  struct Case {
    Spread spread;
    size_t handed_over;
  };
  for (const Case c : {Case{Spread::kWhenWorthIt, 0}, Case{Spread::kWarm, 1}}) {
    SCOPED_TRACE(static_cast<int>(c.spread));
    const size_t before = pool_calls_handed_over();
    items_on_pool(3, item, item, c.spread);
    EXPECT_EQ(pool_calls_handed_over() - before, c.handed_over);
  }
}

// A slow first item (the document's first reads) and quick items after it:
// what is left is priced at the quick items' pace, so nothing is handed
// over, however slow the first was.
TEST(PoolStart, AColdFirstItemIsNoPaceForTheRest) {
  if (online_processors() < 2) GTEST_SKIP() << "one processor: no worker threads";
  const size_t before = pool_calls_handed_over();
  items_on_pool(4, std::chrono::microseconds(0), std::chrono::microseconds(3000), Spread::kWhenWorthIt, true);
  EXPECT_EQ(pool_calls_handed_over() - before, 0u);
  // Items as slow as the first are paced as before.
  items_on_pool(4, std::chrono::microseconds(1500), std::chrono::microseconds(3000), Spread::kWhenWorthIt, true);
  EXPECT_EQ(pool_calls_handed_over() - before, 1u);
}
