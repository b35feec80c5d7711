#include "core/parallel.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <vector>

namespace quorvel::core {

size_t online_processors() {
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<size_t>(n) : 1;
}

size_t worker_count(size_t pages) { return std::min(pages, online_processors()); }

namespace {

struct ThreadTask {
  const std::function<void()>* body;
  std::atomic<bool>* faulted;
};

void run_guarded(const ThreadTask& task) {
  try {
    (*task.body)();
  } catch (...) {
    task.faulted->store(true);
  }
}

void* thread_entry(void* arg) {
  run_guarded(*static_cast<ThreadTask*>(arg));
  return nullptr;
}

}  // namespace

bool run_on_new_threads(size_t count, size_t stack_bytes, const std::function<void()>& body) {
  std::atomic<bool> faulted{false};
  ThreadTask task{&body, &faulted};
  std::vector<pthread_t> threads;
  threads.reserve(count);
  pthread_attr_t attr;
  const bool have_attr = pthread_attr_init(&attr) == 0;
  if (have_attr) pthread_attr_setstacksize(&attr, stack_bytes);
  for (size_t i = 0; i < count; ++i) {
    pthread_t t;
    if (pthread_create(&t, have_attr ? &attr : nullptr, thread_entry, &task) != 0) break;
    threads.push_back(t);
  }
  if (have_attr) pthread_attr_destroy(&attr);
  if (threads.empty()) run_guarded(task);
  for (pthread_t t : threads) pthread_join(t, nullptr);
  return !faulted.load();
}

}  // namespace quorvel::core
