// The process-wide worker pool of asynchronous calls: created by the first
// job, one thread per processor, never shut down while the process lives.
// Each job carries a stop flag that whoever may cancel it sets; the job
// looks at it where it can stop.
#pragma once

#include <functional>
#include <memory>
#include <stop_token>

namespace quorvel::aio {

// A stop request reaches readers through token(): a byte source blocked in a
// read wakes at once and ends it.
class StopFlag {
 public:
  void request_stop() { source_.request_stop(); }
  bool stop_requested() const { return source_.stop_requested(); }
  std::stop_token token() const { return source_.get_token(); }

 private:
  std::stop_source source_;
};

// Runs the job on a pool thread, in submission order as threads free up.
// A job must not let an exception escape.
void submit(std::function<void()> job);

// The number of pool threads (one per online processor, at least one);
// starts the pool.
size_t worker_count();

// Jobs submitted and not yet finished, queued or running; starts the pool.
size_t unfinished_jobs();

}  // namespace quorvel::aio
