#include "aio/pool.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "core/parallel.h"

namespace quorvel::aio {
namespace {

class Pool {
 public:
  explicit Pool(size_t n) : count_(n) {
    for (size_t i = 0; i < n; ++i) std::thread([this] { run(); }).detach();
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

  size_t count_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  size_t unfinished_ = 0;
};

// Never destroyed: its threads outlive every static destructor.
Pool& pool() {
  static Pool* p = new Pool(core::online_processors());
  return *p;
}

}  // namespace

void submit(std::function<void()> job) { pool().submit(std::move(job)); }

size_t worker_count() { return pool().count(); }

size_t unfinished_jobs() { return pool().unfinished(); }

}  // namespace quorvel::aio
