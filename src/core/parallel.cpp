#include "core/parallel.h"

#include "core/pace_clock.h"

#include <malloc.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <latch>
#include <mutex>
#include <new>
#include <vector>

namespace quorvel::core {

namespace {

#ifdef QUORVEL_TEST_HOOKS
// Test builds take the count from QUORVEL_TEST_WORKERS when it holds a
// whole number from 1 to 1024, so that every worker count (one, a few,
// more than the machine has) runs on any machine. Read once: the pools are
// sized from the first answer and the later ones must agree with it.
size_t forced_processors() {
  static const size_t forced = [] {
    const char* text = std::getenv("QUORVEL_TEST_WORKERS");
    if (!text || !*text) return size_t{0};
    size_t n = 0;
    for (const char* c = text; *c; ++c) {
      if (*c < '0' || *c > '9' || n > 1024) return size_t{0};
      n = n * 10 + static_cast<size_t>(*c - '0');
    }
    return n <= 1024 ? n : 0;
  }();
  return forced;
}
#else
size_t forced_processors() { return 0; }
#endif

}  // namespace

size_t online_processors() {
  if (const size_t forced = forced_processors()) return forced;
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<size_t>(n) : 1;
}

size_t worker_count(size_t pages) { return std::min(pages, online_processors()); }

namespace {

bool user_tunes_malloc() {
  for (const char* var : {"MALLOC_TRIM_THRESHOLD_", "MALLOC_MMAP_THRESHOLD_", "MALLOC_TOP_PAD_", "MALLOC_MMAP_MAX_"}) {
    if (std::getenv(var)) return true;
  }
  const char* tunables = std::getenv("GLIBC_TUNABLES");
  return tunables && std::strstr(tunables, "glibc.malloc.") != nullptr;
}

}  // namespace

bool tune_allocator() {
  static const bool done = [] {
#if defined(__GLIBC__)
    if (user_tunes_malloc()) return false;
    constexpr int kMmapThreshold = 32 << 20;
    return mallopt(M_MMAP_THRESHOLD, kMmapThreshold) == 1 && mallopt(M_TRIM_THRESHOLD, 2 * kMmapThreshold) == 1;
#else
    return false;
#endif
  }();
  return done;
}

namespace {

thread_local bool on_pool_thread = false;

struct ThreadTask {
  const std::function<void()>* body;
  std::atomic<bool>* faulted;
  std::atomic<bool>* out_of_memory;
};

void run_guarded(const ThreadTask& task) {
  try {
    (*task.body)();
  } catch (const std::bad_alloc&) {
    task.out_of_memory->store(true);
  } catch (...) {
    task.faulted->store(true);
  }
}

// A body's exhausted allocation reaches the caller as one, as it would from
// work on the caller's own thread; any other fault is reported as such.
bool outcome(const std::atomic<bool>& faulted, const std::atomic<bool>& out_of_memory) {
  if (faulted.load()) return false;
  if (out_of_memory.load()) throw std::bad_alloc();
  return true;
}

// The pool's threads wait for tasks on one queue; a task is one run of a
// body. Never torn down: the threads live as long as the process. Their
// stacks are the process's default but at least 2 MiB, for page work's
// bounded nesting, whatever stack limit the process was started with.
class Pool {
 public:
  static constexpr size_t kMinStack = size_t{2} << 20;

  explicit Pool(size_t threads) {
    pthread_attr_t attr;
    const bool have_attr = pthread_getattr_default_np(&attr) == 0;
    size_t stack = 0;
    if (have_attr && pthread_attr_getstacksize(&attr, &stack) == 0 && stack < kMinStack) {
      pthread_attr_setstacksize(&attr, kMinStack);
    }
    for (size_t i = 0; i < threads; ++i) {
      pthread_t t;
      if (pthread_create(&t, have_attr ? &attr : nullptr, &Pool::entry, this) != 0) break;
      pthread_detach(t);
      ++threads_;
    }
    if (have_attr) pthread_attr_destroy(&attr);
  }

  size_t threads() const { return threads_; }
  size_t started() const { return started_.load(std::memory_order_relaxed); }

  void push(size_t count, const ThreadTask& task, std::latch& done) {
    {
      std::lock_guard lock(mutex_);
      for (size_t i = 0; i < count; ++i) queue_.push_back(Item{task, &done});
    }
    // One wake-up per task: the other threads stay asleep.
    for (size_t i = 0; i < count; ++i) ready_.notify_one();
  }

  // Takes back the tasks of `done` that no thread has started; how many.
  size_t withdraw(const std::latch& done) {
    std::lock_guard lock(mutex_);
    const size_t before = queue_.size();
    std::erase_if(queue_, [&](const Item& item) { return item.done == &done; });
    return before - queue_.size();
  }

 private:
  struct Item {
    ThreadTask task;
    std::latch* done;
  };

  static void* entry(void* arg) {
    on_pool_thread = true;
    static_cast<Pool*>(arg)->serve();
    return nullptr;
  }

  void serve() {
    for (;;) {
      Item item;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !queue_.empty(); });
        item = queue_.front();
        queue_.pop_front();
      }
      started_.fetch_add(1, std::memory_order_relaxed);
      run_guarded(item.task);
      item.done->count_down();
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Item> queue_;
  size_t threads_ = 0;
  std::atomic<size_t> started_{0};
};

std::atomic<Pool*> the_pool{nullptr};
std::mutex pool_start;

Pool& pool() {
  if (Pool* p = the_pool.load(std::memory_order_acquire)) return *p;
  std::lock_guard lock(pool_start);
  if (Pool* p = the_pool.load(std::memory_order_relaxed)) return *p;
  // A forked child has none of the parent's threads: it starts a pool of
  // its own on first use.
  static const int registered = pthread_atfork(nullptr, nullptr, [] { the_pool.store(nullptr); });
  (void)registered;
  Pool* p = new Pool(online_processors());
  the_pool.store(p, std::memory_order_release);
  return *p;
}

}  // namespace

namespace {

// The pool's threads join a call only once its caller has worked this long
// and what is left would take the caller at least kSpreadLeft more: waking
// them, and each worker's first reads of the document, cost more than
// shorter work.
// The pace is judged on two items at least, and on the items after the
// first: a call's first item also pays its document's first reads (the page
// list, fonts, resources), which the items after it find done and which
// each woken thread pays again on its own first item, so they are no work
// the threads take off the caller. A call on warm documents has none to
// pay: its first item is its pace.
constexpr auto kSpreadAfter = std::chrono::microseconds(200);
constexpr auto kSpreadLeft = std::chrono::milliseconds(2);
constexpr size_t kPaceItems = 2;

struct CallerCall {
  Pool* pool;
  const ThreadTask* task;
  std::latch* done;
  size_t helpers;
  std::chrono::steady_clock::time_point start;
  bool warm;
  size_t items = 0;
  std::chrono::steady_clock::duration first{};  // the step's first item
  bool pushed = false;
};

#ifdef QUORVEL_TEST_HOOKS
// A clock tests step by hand, so that how long their items take is what
// they say, not what a loaded machine makes of it.
std::atomic<bool> manual_clock{false};
std::atomic<int64_t> manual_ns{0};
#endif

std::chrono::steady_clock::time_point pace_now() {
#ifdef QUORVEL_TEST_HOOKS
  if (manual_clock.load(std::memory_order_relaxed)) {
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(manual_ns.load(std::memory_order_relaxed)));
  }
#endif
  return std::chrono::steady_clock::now();
}

thread_local CallerCall* caller_call = nullptr;
std::atomic<size_t> calls_handed_over{0};

}  // namespace

#ifdef QUORVEL_TEST_HOOKS
void pace_clock_by_hand(bool by_hand) { manual_clock.store(by_hand); }
void advance_pace_clock(std::chrono::nanoseconds d) { manual_ns.fetch_add(d.count()); }
#endif

size_t pool_tasks_started() { return pool().started(); }

size_t pool_calls_handed_over() { return calls_handed_over.load(std::memory_order_relaxed); }

size_t pool_threads() {
  const Pool* p = the_pool.load(std::memory_order_acquire);
  return p ? p->threads() : 0;
}

void pool_checkpoint(size_t left) {
  CallerCall* c = caller_call;
  if (!c || c->pushed) return;
  const auto spent = pace_now() - c->start;
  if (++c->items == 1) c->first = spent;
  // The caller takes the next item itself: with one left, a woken thread
  // would find nothing, or take it only to read the document afresh.
  if (left < 2) return;
  if (!c->warm && (c->items < kPaceItems || spent < kSpreadAfter)) return;
  const auto paced = c->warm ? spent : spent - c->first;
  if (paced * left < kSpreadLeft * (c->warm ? c->items : c->items - 1)) return;
  c->pushed = true;
  calls_handed_over.fetch_add(1, std::memory_order_relaxed);
  c->pool = &pool();
  c->pool->push(c->helpers, *c->task, *c->done);
}

void pool_new_step() {
  CallerCall* c = caller_call;
  if (!c || c->pushed) return;
  c->items = 0;
  c->start = pace_now();
}

bool run_on_pool(size_t count, const std::function<void()>& body, Spread spread) {
  if (count == 0) return true;
  std::atomic<bool> faulted{false};
  std::atomic<bool> out_of_memory{false};
  ThreadTask task{&body, &faulted, &out_of_memory};
  if (on_pool_thread || count == 1) {
    run_guarded(task);
    return outcome(faulted, out_of_memory);
  }
  // The pool's threads are started by the first call that hands work over,
  // not by a call its caller finishes alone. Tasks no thread takes up are
  // withdrawn below, so a pool short of threads only leaves the caller more.
  const size_t helpers = std::min(count - 1, online_processors());
  std::latch done(static_cast<std::ptrdiff_t>(helpers));
  CallerCall call{nullptr, &task, &done, helpers, pace_now(), spread == Spread::kWarm};
  if (spread == Spread::kAtOnce) {
    call.pushed = true;
    calls_handed_over.fetch_add(1, std::memory_order_relaxed);
    call.pool = &pool();
    call.pool->push(helpers, task, done);
  }
  // Nested calls from the caller's own body run inline, as on the pool, so
  // no other call of this thread is in progress here.
  caller_call = &call;
  on_pool_thread = true;
  run_guarded(task);
  on_pool_thread = false;
  caller_call = nullptr;
  // When the caller's loop ends the work is all taken: tasks still queued
  // would only find none, so the caller does not wait for them to wake.
  const size_t withdrawn = call.pushed ? call.pool->withdraw(done) : helpers;
  if (withdrawn > 0) done.count_down(static_cast<std::ptrdiff_t>(withdrawn));
  done.wait();
  return outcome(faulted, out_of_memory);
}

}  // namespace quorvel::core
