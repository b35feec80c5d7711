#include "aio/pool.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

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
    }
    ready_.notify_one();
  }

  size_t count() const { return count_; }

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
    }
  }

  size_t count_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
};

// Never destroyed: its threads outlive every static destructor.
Pool& pool() {
  static Pool* p = new Pool(std::max(1u, std::thread::hardware_concurrency()));
  return *p;
}

}  // namespace

void submit(std::function<void()> job) { pool().submit(std::move(job)); }

size_t worker_count() { return pool().count(); }

}  // namespace quorvel::aio
