// The process-wide worker pool of asynchronous calls: created by the first
// job, one thread per processor, never shut down while the process lives.
// Each job carries a stop flag that whoever may cancel it sets; the job
// looks at it where it can stop.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

namespace quorvel::aio {

class StopFlag {
 public:
  void request_stop() { stopped_.store(true, std::memory_order_release); }
  bool stop_requested() const { return stopped_.load(std::memory_order_acquire); }

 private:
  std::atomic<bool> stopped_{false};
};

// Runs the job on a pool thread, in submission order as threads free up.
// A job must not let an exception escape.
void submit(std::function<void()> job);

// The number of pool threads (at least one); starts the pool.
size_t worker_count();

}  // namespace quorvel::aio
