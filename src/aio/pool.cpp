#include "aio/pool.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/parallel.h"

namespace quorvel::aio {
namespace {

class Pool {
 public:
  // As many threads as the system lets it start, up to n: a process short
  // of memory or threads still runs its calls, on fewer.
  explicit Pool(size_t n) {
    for (; count_ < n; ++count_) {
      try {
        std::thread([this] { run(); }).detach();
      } catch (const std::system_error&) {
        break;
      }
    }
  }

  void submit(std::function<void()> job) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(job));
      ++unfinished_;
    }
    ready_.notify_one();
  }

  size_t count() const { return count_; }

  size_t unfinished() {
    std::lock_guard lock(mutex_);
    return unfinished_;
  }

 private:
  void run() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return !queue_.empty(); });
        job = std::move(queue_.front());
        queue_.pop_front();
      }
      job();
      job = nullptr;  // what the job held is released before it counts as finished
      std::lock_guard lock(mutex_);
      --unfinished_;
    }
  }

  size_t count_ = 0;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  size_t unfinished_ = 0;
};

// Never destroyed: its threads outlive every static destructor. A pool
// that could start no thread is not kept: the call that needed it fails,
// and the next one tries again.
Pool& pool() {
  static std::atomic<Pool*> made{nullptr};
  if (Pool* p = made.load(std::memory_order_acquire)) return *p;
  static std::mutex start;
  std::lock_guard lock(start);
  if (Pool* p = made.load(std::memory_order_relaxed)) return *p;
  auto fresh = std::make_unique<Pool>(core::online_processors());
  if (fresh->count() == 0) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                            "no worker thread could be started");
  }
  made.store(fresh.get(), std::memory_order_release);
  return *fresh.release();
}

}  // namespace

void submit(std::function<void()> job) { pool().submit(std::move(job)); }

size_t worker_count() { return pool().count(); }

size_t unfinished_jobs() { return pool().unfinished(); }

}  // namespace quorvel::aio
