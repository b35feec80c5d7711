#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "core/pace_clock.h"
#include "core/parallel.h"
#include "pdf_fixture.h"

using namespace quorvel::core;
using quorvel::test::build_pdf;
using quorvel::test::bytes_of;

namespace {

Document doc_with_pages(size_t n) {
  std::vector<std::string> bodies = {"<< /Type /Catalog /Pages 2 0 R >>", ""};
  std::string kids;
  for (size_t i = 0; i < n; ++i) {
    kids += std::to_string(3 + i) + " 0 R ";
    bodies.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(100 + i) + " 50] >>");
  }
  bodies[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(n) + " >>";
  auto d = Document::load_with_password(bytes_of(build_pdf(bodies)), "");
  EXPECT_TRUE(d);
  return std::move(*d);
}

}  // namespace

TEST(MapPages, ResultsInPageOrderWithPerPageErrors) {
  Document doc = doc_with_pages(23);
  std::mutex m;
  std::set<std::thread::id> threads;
  auto results = map_pages<int>(doc, [&](Document&, const Page& p) -> Result<int> {
    {
      std::lock_guard lock(m);
      threads.insert(std::this_thread::get_id());
    }
    // Early pages finish last, so order cannot come from timing.
    std::this_thread::sleep_for(std::chrono::milliseconds(p.index < 4 ? 20 : 1));
    if (p.index == 3) return fail(err::Other{"page three"});
    return static_cast<int>(p.media_box.x1);
  });
  ASSERT_EQ(results.size(), 23u);
  for (size_t i = 0; i < results.size(); ++i) {
    if (i == 3) {
      ASSERT_FALSE(results[i]);
      EXPECT_EQ(results[i].error().display(), "page three");
    } else {
      ASSERT_TRUE(results[i]) << i;
      EXPECT_EQ(*results[i], static_cast<int>(100 + i));
    }
  }
  // Workers that start late may find every page taken; never more than the
  // count, the calling thread among them.
  EXPECT_GE(threads.size(), 1u);
  EXPECT_LE(threads.size(), worker_count(23));
  EXPECT_EQ(threads.count(std::this_thread::get_id()), 1u);
}

TEST(MapPages, SmallDocumentsRunOnTheCallingThread) {
  for (size_t n : {0u, 1u}) {
    Document doc = doc_with_pages(n);
    std::set<std::thread::id> threads;
    auto results = map_pages<size_t>(doc, [&](Document&, const Page& p) -> Result<size_t> {
      threads.insert(std::this_thread::get_id());
      return p.index;
    });
    EXPECT_EQ(results.size(), n);
    if (n == 1) {
      EXPECT_EQ(*threads.begin(), std::this_thread::get_id());
    }
  }
}

TEST(MapPages, StateIsClonedPerWorker) {
  Document doc = doc_with_pages(16);
  struct Counter {
    int seen = 0;
  };
  auto results = map_pages_forking<int>(doc, Counter{}, [](Counter& c, Document&, const Page&) -> Result<int> {
    return ++c.seen;
  });
  int total_first = 0;
  for (auto& r : results) total_first += (*r == 1);
  // Each worker counts from 1 on its own clone; how many pages each takes is timing.
  EXPECT_GE(total_first, 1);
  EXPECT_LE(static_cast<size_t>(total_first), worker_count(16));
}

TEST(MapPages, AWorkerFaultFailsTheCall) {
  Document doc = doc_with_pages(8);
  if (worker_count(8) < 2) GTEST_SKIP() << "one processor: no worker threads";
  EXPECT_THROW(map_pages<int>(doc,
                              [](Document&, const Page& p) -> Result<int> {
                                if (p.index == 5) throw InternalFault("boom");
                                return 0;
                              }),
               InternalFault);
}

// A worker whose allocation fails hands the caller that failure, on one
// thread or on many; a worker's internal fault still outranks it.
TEST(MapPages, AnExhaustedAllocationReachesTheCaller) {
  Document doc = doc_with_pages(8);
  auto seed = doc.seed();
  const std::vector<size_t> one = {3}, all = {0, 1, 2, 3, 4, 5, 6, 7};
  const auto out_of_memory = [](NoState&, Document&, const Page& p) -> Result<int> {
    if (p.index == 3) throw std::bad_alloc();
    return 0;
  };
  EXPECT_THROW(map_page_list_forking<int>(seed, one, NoState{}, out_of_memory), std::bad_alloc);
  EXPECT_THROW(map_page_list_forking<int>(seed, all, NoState{}, out_of_memory, nullptr, Spread::kAtOnce),
               std::bad_alloc);
  EXPECT_THROW(map_pages<int>(doc, [](Document&, const Page& p) -> Result<int> {
                 if (p.index == 5) throw std::bad_alloc();
                 return 0;
               }),
               std::bad_alloc);
  EXPECT_THROW(map_page_list_forking<int>(seed, all, NoState{},
                                          [](NoState&, Document&, const Page& p) -> Result<int> {
                                            if (p.index == 0) throw InternalFault("boom");
                                            if (p.index == 5) throw std::bad_alloc();
                                            return 0;
                                          }),
               InternalFault);
}

namespace {

long kernel_thread_id() { return static_cast<long>(syscall(SYS_gettid)); }

}  // namespace

// Repeated calls reuse the same worker threads (kernel thread ids, which a
// new thread never shares with one that ended moments before), and a page
// function that forks again runs its inner pages on its own thread; the
// calling thread takes pages too.
TEST(MapPages, CallsShareOnePoolOfThreads) {
  if (online_processors() < 2) GTEST_SKIP() << "one processor: no worker threads";
  Document doc = doc_with_pages(32);
  std::mutex m;
  std::set<long> seen;
  for (int call = 0; call < 6; ++call) {
    auto results = map_pages<long>(doc, [&](Document& d, const Page&) -> Result<long> {
      // Long enough for the pool's threads to join.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      const long self = kernel_thread_id();
      {
        std::lock_guard lock(m);
        seen.insert(self);
      }
      std::set<long> inner;
      auto nested = map_pages<long>(d, [&](Document&, const Page&) -> Result<long> {
        inner.insert(kernel_thread_id());
        return 0;
      });
      EXPECT_EQ(nested.size(), 32u);
      EXPECT_EQ(inner, std::set<long>{self});
      return self;
    });
    ASSERT_EQ(results.size(), 32u);
  }
  // The pool's threads and the caller, which takes pages too.
  EXPECT_LE(seen.size(), online_processors() + 1);
  EXPECT_EQ(seen.count(kernel_thread_id()), 1u);
}

// Work shorter than a wake-up stays on the calling thread; longer work is
// handed to the pool's threads. Pages take what they say on the pace clock,
// however a loaded machine runs them; and whether a woken thread starts
// before the caller has taken the last page is the scheduler's affair, so
// the test counts the hand-overs, not the tasks the threads started.
TEST(MapPages, OnlyWorkWorthAWakeUpReachesThePool) {
  if (online_processors() < 2) GTEST_SKIP() << "one processor: no worker threads";
  Document doc = doc_with_pages(4);
  (void)map_pages<int>(doc, [](Document&, const Page&) -> Result<int> { return 0; });
  struct Case {
    std::chrono::microseconds page;
    size_t handed_over;
  };
  // No time at all; long enough to be timed but too little left to pay a
  // wake-up; 5 ms a page.
  for (const Case c : {Case{std::chrono::microseconds(0), 0}, Case{std::chrono::microseconds(300), 0},
                       Case{std::chrono::microseconds(5000), 1}}) {
    SCOPED_TRACE(c.page.count());
    std::set<std::thread::id> threads;
    std::mutex m;
    const size_t before = pool_calls_handed_over();
    pace_clock_by_hand(true);
    auto pages = map_pages<int>(doc, [&](Document&, const Page&) -> Result<int> {
      advance_pace_clock(c.page);
      std::lock_guard lock(m);
      threads.insert(std::this_thread::get_id());
      return 0;
    });
    pace_clock_by_hand(false);
    ASSERT_EQ(pages.size(), 4u);
    EXPECT_EQ(pool_calls_handed_over() - before, c.handed_over);
    if (c.handed_over == 0) {
      EXPECT_EQ(threads, std::set<std::thread::id>{std::this_thread::get_id()});
    }
  }
}

// Workers of a call with a shelf take their documents from it and hand them
// back: later calls rebuild none, and a worker never holds more than one.
TEST(MapPages, WorkersTakeTheirDocumentsFromTheShelf) {
  if (online_processors() < 2) GTEST_SKIP() << "one processor: no worker threads";
  Document doc = doc_with_pages(16);
  DocumentShelf shelf;
  std::mutex m;
  std::set<const Document*> caller_docs;
  bool worker_on_callers_doc = false;
  const std::thread::id caller = std::this_thread::get_id();
  for (int call = 0; call < 4; ++call) {
    auto results = map_pages_forking<int>(
        doc, NoState{},
        [&](NoState&, Document& d, const Page&) -> Result<int> {
          // Long enough for the pool's threads to join.
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
          std::lock_guard lock(m);
          if (std::this_thread::get_id() == caller) {
            caller_docs.insert(&d);
          } else if (&d == &doc) {
            worker_on_callers_doc = true;
          }
          return 0;
        },
        0, &shelf);
    ASSERT_EQ(results.size(), 16u);
    EXPECT_EQ(shelf.kept(), shelf.built());
  }
  // The calling thread keeps the caller's document.
  EXPECT_EQ(caller_docs, std::set<const Document*>{&doc});
  EXPECT_FALSE(worker_on_callers_doc);
  EXPECT_GE(shelf.built(), 1u);
  EXPECT_LE(shelf.built(), worker_count(16) - 1);
}

TEST(MapPageList, WorkersTakeTheirDocumentsFromTheShelf) {
  Document doc = doc_with_pages(5);
  DocumentShelf shelf;
  const std::vector<size_t> list = {4, 0, 4, 9, 2};
  for (int call = 0; call < 4; ++call) {
    auto results = map_page_list_forking<int>(
        doc.seed(), list, NoState{},
        [&](NoState&, Document&, const Page& p) -> Result<int> { return static_cast<int>(p.media_box.x1); }, &shelf);
    ASSERT_EQ(results.size(), list.size());
    for (size_t k = 0; k < list.size(); ++k) {
      if (list[k] >= 5) {
        EXPECT_FALSE(results[k]);
      } else {
        ASSERT_TRUE(results[k]);
        EXPECT_EQ(*results[k], static_cast<int>(100 + list[k]));
      }
    }
    EXPECT_EQ(shelf.kept(), shelf.built());
  }
  EXPECT_GE(shelf.built(), 1u);
  EXPECT_LE(shelf.built(), std::min(list.size(), online_processors()));
  // A worker that finds no entry takes no document.
  DocumentShelf unused;
  EXPECT_TRUE(map_page_list_forking<int>(
                  doc.seed(), std::span<const size_t>(), NoState{},
                  [](NoState&, Document&, const Page&) -> Result<int> { return 0; }, &unused)
                  .empty());
  EXPECT_EQ(unused.built(), 0u);
}

// Explicit lists run on the pool's threads too: repeated calls reuse them.
TEST(MapPageList, CallsShareThePoolOfThreads) {
  if (online_processors() < 2) GTEST_SKIP() << "one processor: no worker threads";
  Document doc = doc_with_pages(3);
  const std::vector<size_t> list = {2, 0, 1, 2, 0, 1, 2, 0};
  std::mutex m;
  std::set<long> seen;
  for (int call = 0; call < 6; ++call) {
    auto results = map_page_list_forking<size_t>(doc.seed(), list, NoState{},
                                                 [&](NoState&, Document&, const Page& p) -> Result<size_t> {
                                                   // Long enough for the pool's threads to join.
                                                   std::this_thread::sleep_for(std::chrono::milliseconds(2));
                                                   std::lock_guard lock(m);
                                                   seen.insert(kernel_thread_id());
                                                   return p.index;
                                                 });
    ASSERT_EQ(results.size(), list.size());
    for (size_t k = 0; k < list.size(); ++k) EXPECT_EQ(*results[k], list[k]);
  }
  EXPECT_GT(seen.size(), 1u);
  EXPECT_LE(seen.size(), online_processors() + 1);
  EXPECT_EQ(seen.count(kernel_thread_id()), 1u);
}

// Spread::kAtOnce wakes the pool's threads at the start: the other page is
// taken while the caller is still on its first, which with the default rule
// would wait for that page to end.
TEST(MapPages, LongItemsSpreadAtOnce) {
  if (online_processors() < 2) GTEST_SKIP() << "one processor: no worker threads";
  for (bool list : {false, true}) {
    Document doc = doc_with_pages(2);
    const std::vector<size_t> both = {0, 1};
    std::atomic<bool> second_started{false};
    std::atomic<bool> overlapped{false};
    auto fn = [&](NoState&, Document&, const Page&, size_t slot) -> Result<int> {
      if (slot == 1) {
        second_started = true;
        return 0;
      }
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!second_started && std::chrono::steady_clock::now() < until) std::this_thread::yield();
      overlapped = second_started.load();
      return 0;
    };
    // Whichever thread takes slot 0 waits for slot 1 to be taken elsewhere.
    auto results = list ? map_page_list_forking<int>(doc.seed(), both, NoState{}, fn, nullptr, Spread::kAtOnce)
                        : map_pages_forking<int>(doc, NoState{}, fn, 0, nullptr, Spread::kAtOnce);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_TRUE(overlapped) << (list ? "list" : "whole document");
  }
}
