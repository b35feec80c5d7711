// Positions of one call spread over workers of the pool. Workers take
// positions one at a time from a shared counter; a shared stop flag, raised
// by the caller's stop or by the first failed position, is read before each
// new position, so once it is up no position starts, while the positions
// already in flight run to their end. The calling thread is the first worker
// and returns when every position taken has finished; a worker the pool
// starts only after that finds the call closed and does nothing, so no
// thread ever waits for a job still queued behind it.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "aio/pool.h"

namespace quorvel::aio {

// What one worker did: (position, outcome) in the order it took them, and,
// when its job threw, what it threw (the worker took nothing after that).
template <class T>
struct FanOutWorker {
  std::vector<std::pair<size_t, T>> done;
  std::optional<std::string> fault;
  // When this worker raised the stop flag: the positions taken just after
  // (read once the flag was up, so only the workers whose check had already
  // passed take any beyond it, one each).
  std::optional<size_t> taken_at_stop;
};

// min(max(positions, 1), online processors): one worker even for no positions.
size_t fan_out_workers(size_t positions);

namespace detail {

template <class T>
struct FanOutState {
  std::atomic<size_t> next{0};
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::condition_variable idle;
  size_t active = 0;
  bool closed = false;
  std::vector<FanOutWorker<T>> workers;
};

// One worker's loop; job and failed are only touched while the worker is
// counted active, and the caller does not return before none is.
template <class T, class Job, class Failed>
void fan_out_loop(FanOutState<T>& s, size_t w, size_t positions, const std::stop_token& caller, const Job& job,
                  const Failed& failed) {
  FanOutWorker<T> mine;
  for (;;) {
    if (s.stop.load() || caller.stop_requested()) break;
    const size_t p = s.next.fetch_add(1);
    if (p >= positions) break;
    try {
      T outcome = job(p);
      const bool bad = failed(outcome);
      if (bad) {
        s.stop.store(true);
        mine.taken_at_stop = s.next.load();
      }
      mine.done.emplace_back(p, std::move(outcome));
      if (bad) break;
    } catch (const std::exception& e) {
      mine.fault = e.what();
    } catch (...) {
      mine.fault = std::string();
    }
    if (mine.fault) {
      s.stop.store(true);
      mine.taken_at_stop = s.next.load();
      break;
    }
  }
  std::lock_guard lock(s.mutex);
  s.workers[w] = std::move(mine);
  if (--s.active == 0) s.idle.notify_all();
}

}  // namespace detail

// job(position) -> T may run on several threads at once; failed(const T&)
// says whether an outcome stops the call. The result has one entry per
// worker in start order (the caller's thread first); positions never taken
// appear nowhere.
template <class T, class Job, class Failed>
std::vector<FanOutWorker<T>> fan_out(size_t positions, size_t workers, std::stop_token caller, const Job& job,
                                     const Failed& failed) {
  workers = std::max<size_t>(workers, 1);
  auto state = std::make_shared<detail::FanOutState<T>>();
  state->workers.resize(workers);
  state->active = 1;
  const Job* job_ptr = &job;
  const Failed* failed_ptr = &failed;
  for (size_t w = 1; w < workers; ++w) {
    try {
      submit([state, w, positions, caller, job_ptr, failed_ptr] {
        {
          std::lock_guard lock(state->mutex);
          if (state->closed) return;
          ++state->active;
        }
        detail::fan_out_loop(*state, w, positions, caller, *job_ptr, *failed_ptr);
      });
    } catch (const std::exception&) {
      break;  // the workers already queued and this thread do the work
    }
  }
  detail::fan_out_loop(*state, 0, positions, caller, job, failed);
  std::unique_lock lock(state->mutex);
  state->idle.wait(lock, [&] { return state->active == 0; });
  state->closed = true;
  return std::move(state->workers);
}

}  // namespace quorvel::aio
