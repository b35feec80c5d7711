// The machine's own ceiling for work spread over its processors: one plain
// loop (strings built, copied and freed through the allocator, nothing of
// the engine), timed on one thread, on every processor at once, and alone on
// each processor in turn. On a shared host some processors run the same loop
// markedly slower than others from minute to minute; that bounds every
// many-thread figure the other benchmarks print, whatever the code.
//
// Usage: machine_reference THREADS ITEMS
// Prints, in seconds of wall time:
//   one T        one thread doing every item
//   shared T     THREADS threads taking the items from one counter
//   fixed T      THREADS threads with ITEMS / THREADS items each
//   alone K T    one thread pinned to processor K doing ITEMS / THREADS items
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

std::atomic<std::size_t> sink{0};

// Every block stays below the allocator's mmap threshold, so the loop
// measures the processor and its caches, not the kernel.
void item() {
  std::size_t total = 0;
  for (int run = 0; run < 16; ++run) {
    std::vector<std::string> names;
    std::string out;
    for (int i = 0; i < 250; ++i) {
      names.emplace_back("a name longer than the short-string buffer " + std::to_string(i));
      out += names.back();
      out += ' ';
    }
    total += out.size();
  }
  sink.fetch_add(total, std::memory_order_relaxed);
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double run_threads(std::size_t threads, std::size_t items, bool shared) {
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> pool;
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      if (shared) {
        while (next.fetch_add(1, std::memory_order_relaxed) < items) item();
      } else {
        for (std::size_t i = t; i < items; i += threads) item();
      }
    });
  }
  for (auto& th : pool) th.join();
  return seconds_since(start);
}

double run_alone(unsigned cpu, std::size_t items) {
  double secs = -1.0;
  std::thread th([&] {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    if (pthread_setaffinity_np(pthread_self(), sizeof set, &set) != 0) return;
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < items; ++i) item();
    secs = seconds_since(start);
  });
  th.join();
  return secs;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: machine_reference THREADS ITEMS\n");
    return 2;
  }
  const std::size_t threads = std::strtoul(argv[1], nullptr, 10);
  const std::size_t items = std::strtoul(argv[2], nullptr, 10);
  if (threads == 0 || items < threads) {
    std::fprintf(stderr, "machine_reference: THREADS must be 1 or more and ITEMS at least THREADS\n");
    return 2;
  }
  item();  // warm-up: the allocator's arenas and the loop's code
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < items; ++i) item();
  std::printf("one %.6f\n", seconds_since(start));
  std::printf("shared %.6f\n", run_threads(threads, items, true));
  std::printf("fixed %.6f\n", run_threads(threads, items, false));
  const unsigned cpus = std::thread::hardware_concurrency();
  for (unsigned k = 0; k < cpus; ++k) {
    const double secs = run_alone(k, items / threads);
    if (secs >= 0.0) std::printf("alone %u %.6f\n", k, secs);
  }
  return 0;
}
