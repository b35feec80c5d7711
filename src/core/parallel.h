// Whole-document work over worker threads: each worker works on a private
// document (rebuilt from a seed, or taken from a shelf of kept ones), takes
// page indexes one at a time from a shared counter, and the results come
// back in page order.
#pragma once

#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "core/document.h"
#include "core/document_shelf.h"
#include "core/error.h"

namespace quorvel::core {

// min(pages, online processors); 1 when the count cannot be read.
size_t worker_count(size_t pages);
size_t online_processors();

// Sets glibc's trim and mmap thresholds once for the process (the Python
// module calls it at import), unless the environment already sets malloc
// tunables, which then win. A call's objects are freed at its end; with the
// default thresholds each thread's arena hands the freed top back to the
// system and the next call faults it in again, page by page, every fault
// and every heap growth contending for the process's memory map: system
// time grows with the number of threads. The values are the ceilings
// glibc's own dynamic thresholds reach (32 MiB mmap, trim twice that), so
// at most 64 MiB of free top stays with an arena. True when they were set.
bool tune_allocator();

// Runs `body` up to `count` times at once and waits for all of them: on
// the calling thread, and on up to `count` - 1 threads of the process-wide
// pool of whole-document work (one thread per online processor, started by
// the first call and kept, so that their allocator caches stay warm between
// calls). A body is a loop that takes work until none is left, calling
// pool_checkpoint() after each item; the pool's threads join once the
// caller has worked 200 microseconds, two items at least are left and they
// would take it 2 ms more at the pace of its items after the first (which
// also paid the document's first reads), so a small document is done
// before sleeping threads would have woken and read it again. Work whose every item is
// known to be long (a page render) says so with Spread::kAtOnce: the pool's
// threads are woken at the start rather than after the caller's first item,
// which would run alone for a whole page. Work on documents that an earlier
// call already read and shared out says so with Spread::kWarm: the caller's
// first item then pays no first reads, so its pace alone decides, and the
// threads join as soon as it shows 2 ms of work left. Called from a pool
// thread, or from a body, it runs `body` once on that thread. False when a
// body threw; when the only faults were exhausted allocations, std::bad_alloc
// is thrown instead, once every body has finished.
enum class Spread { kWhenWorthIt, kAtOnce, kWarm };
bool run_on_pool(size_t count, const std::function<void()>& body, Spread spread = Spread::kWhenWorthIt);

// Called by a body of run_on_pool after each item, with about how many are
// left: on the calling thread of a call with enough work left, hands the
// rest to the pool's threads.
void pool_checkpoint(size_t left);
// Called by a body whose next items are of another kind (a cheaper step):
// the caller's pace is judged afresh on them.
void pool_new_step();

// How many bodies the pool's threads have started since the process began.
size_t pool_tasks_started();
// How many calls have handed work to the pool's threads since the process
// began (whether or not a thread took it up before the work ran out).
size_t pool_calls_handed_over();
// How many threads the pool has; 0 while no call has handed work over
// (this does not start it).
size_t pool_threads();

// A page function may also take the index of the result slot it fills
// (a caller that prepared each slot's storage writes into it directly).
template <class T, class Fn, class... Args>
Result<T> call_page(const Fn& fn, size_t slot, Args&... args) {
  if constexpr (std::is_invocable_v<const Fn&, Args&..., size_t>) {
    return fn(args..., slot);
  } else {
    return fn(args...);
  }
}

namespace detail {

// Slot k of `count` is page page_of(k), worked on by up to `workers` bodies
// of the pool taking slots from a shared counter. The calling thread works
// through `callers` when given (its objects are already parsed); every
// other body takes its document from the shelf, or rebuilds one from the
// seed, once it has a slot: a body that finds none left takes nothing. A
// body that faults stops; the others go on, and the call reports one fault
// after they have all finished.
template <class T, class State, class Fn, class PageOf>
std::vector<Result<T>> map_slots_on_pool(Document* callers, const DocumentSeed& seed, size_t count,
                                         const PageOf& page_of, size_t workers, const State& state_template,
                                         const Fn& fn, DocumentShelf* shelf, Spread spread) {
  std::vector<std::optional<Result<T>>> slots(count);
  std::atomic<size_t> next{0};
  const std::thread::id caller = std::this_thread::get_id();
  const bool ok = run_on_pool(workers, [&] {
    std::optional<ShelvedDocument> own;
    std::optional<State> state;
    for (;;) {
      const size_t k = next.fetch_add(1, std::memory_order_relaxed);
      if (k >= count) break;
      if (!state) {
        if (!callers || std::this_thread::get_id() != caller) own.emplace(shelf, seed);
        state.emplace(state_template);
      }
      Document& local = own ? own->doc() : *callers;
      auto page = local.page(page_of(k));
      Result<T> r = page ? call_page<T>(fn, k, *state, local, *page)
                         : Result<T>(std::unexpected(std::move(page.error())));
      if (slots[k]) {
        throw InternalFault("internal error: entered unreachable code: slot " + std::to_string(k) +
                            " was dispatched twice");
      }
      slots[k].emplace(std::move(r));
      pool_checkpoint(count - std::min(count, next.load(std::memory_order_relaxed)));
    }
  }, spread);
  if (!ok) throw InternalFault("a scoped thread panicked");
  std::vector<Result<T>> out;
  out.reserve(count);
  for (auto& slot : slots) {
    if (!slot) throw InternalFault("every slot was dispatched");
    out.push_back(std::move(*slot));
  }
  return out;
}

}  // namespace detail

// fn(State&, Document&, const Page&[, size_t slot]) -> Result<T>, callable
// from several threads at once. A page's error is its result; the call itself
// does not fail. max_workers, when not 0, caps the workers (tests and
// benchmarks run one). With a shelf (of documents rebuilt from doc's seed),
// the workers take their documents from it and hand them back at the end.
// `spread` as for run_on_pool.
template <class T, class State, class Fn>
std::vector<Result<T>> map_pages_forking(Document& doc, const State& state_template, const Fn& fn,
                                         size_t max_workers = 0, DocumentShelf* shelf = nullptr,
                                         Spread spread = Spread::kWhenWorthIt) {
  const size_t count = doc.pages(max_workers).size();
  const size_t workers = max_workers ? std::min(worker_count(count), max_workers) : worker_count(count);
  if (workers < 2) {
    std::vector<Result<T>> out;
    out.reserve(count);
    State state = state_template;
    for (size_t i = 0; i < count; ++i) {
      auto page = doc.page(i);
      out.push_back(page ? call_page<T>(fn, i, state, doc, *page)
                         : Result<T>(std::unexpected(std::move(page.error()))));
    }
    return out;
  }
  return detail::map_slots_on_pool<T>(
      &doc, doc.seed(), count, [](size_t k) { return k; }, workers, state_template, fn, shelf, spread);
}

// fn(State&, Document&, const Page&[, size_t slot]) -> Result<T> for each
// entry of `pages`, in list order (an index may repeat; one beyond the
// document is that entry's page-not-found error), on the pool like
// map_pages_forking: up to one worker per entry, each with its own copy of
// the state and its own document (from the shelf, of documents rebuilt
// from `seed`, when given), the calling thread among them.
template <class T, class State, class Fn>
std::vector<Result<T>> map_page_list_forking(const DocumentSeed& seed, std::span<const size_t> pages,
                                             const State& state_template, const Fn& fn,
                                             DocumentShelf* shelf = nullptr, Spread spread = Spread::kWhenWorthIt) {
  return detail::map_slots_on_pool<T>(
      nullptr, seed, pages.size(), [&](size_t k) { return pages[k]; }, worker_count(pages.size()), state_template,
      fn, shelf, spread);
}

struct NoState {};

template <class T, class Fn>
std::vector<Result<T>> map_pages(Document& doc, const Fn& fn) {
  return map_pages_forking<T>(doc, NoState{}, [&](NoState&, Document& d, const Page& p) { return fn(d, p); });
}

}  // namespace quorvel::core
