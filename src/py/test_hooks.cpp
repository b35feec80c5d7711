// Private hooks of test builds: the worker counts the pools were sized
// with and the work still in the asynchronous pool, so that tests bound
// what they count by what this process runs rather than by guesses about
// the machine. An installed module has none of them.
#include "py/module.h"

#ifdef QUORVEL_TEST_HOOKS
#include <nanobind/stl/tuple.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <tuple>

#include "aio/pool.h"
#include "core/parallel.h"
#endif

namespace nb = nanobind;

namespace quorvel::py {

#ifdef QUORVEL_TEST_HOOKS
namespace {

struct RenderGate {
  std::mutex m;
  std::condition_variable cv;
  bool closed = false;
  int waiting = 0;
  bool gave_up = false;
};

RenderGate& gate() {
  static RenderGate g;
  return g;
}

// A render held here longer than this opens the gate itself and says so: a
// caller waiting for that render could never open it.
constexpr auto kGateHangGuard = std::chrono::seconds(60);

// Armed by a test: the next call to let the interpreter lock go waits until
// another thread has signed in through _test_lock_witness.
struct LockWitness {
  std::mutex m;
  std::condition_variable cv;
  bool armed = false;
  bool signed_in = false;
};

LockWitness& witness() {
  static LockWitness w;
  return w;
}

}  // namespace
#endif

void render_gate() {
#ifdef QUORVEL_TEST_HOOKS
  RenderGate& g = gate();
  std::unique_lock lock(g.m);
  if (!g.closed) return;
  ++g.waiting;
  if (!g.cv.wait_for(lock, kGateHangGuard, [&] { return !g.closed; })) g.gave_up = true;
  --g.waiting;
#endif
}

void lock_released() {
#ifdef QUORVEL_TEST_HOOKS
  LockWitness& w = witness();
  std::unique_lock lock(w.m);
  if (!w.armed) return;
  // Past the guard the call goes on; the test then sees no other thread ran.
  w.cv.wait_for(lock, kGateHangGuard, [&] { return w.signed_in; });
  w.armed = false;
#endif
}

void register_test_hooks([[maybe_unused]] nb::module_& m) {
#ifdef QUORVEL_TEST_HOOKS
  // The processor count the page workers are sized from.
  m.def("_test_processors", [] { return core::online_processors(); });
  // (threads, unfinished jobs) of the asynchronous pool, which this starts.
  m.def("_test_async_pool", [] { return std::tuple{aio::worker_count(), aio::unfinished_jobs()}; });
  // Closes or opens the render gate; closing clears its record.
  m.def("_test_render_gate", [](bool closed) {
    RenderGate& g = gate();
    {
      std::lock_guard lock(g.m);
      g.closed = closed;
      if (closed) g.gave_up = false;
    }
    g.cv.notify_all();
  });
  // Arms (or disarms) the lock witness, clearing its record.
  m.def("_test_lock_witness_arm", [](bool armed) {
    LockWitness& w = witness();
    std::lock_guard lock(w.m);
    w.armed = armed;
    w.signed_in = false;
  });
  // Another thread signs in: it holds the interpreter lock as it does.
  m.def("_test_lock_witness", [] {
    LockWitness& w = witness();
    {
      std::lock_guard lock(w.m);
      w.signed_in = true;
    }
    w.cv.notify_all();
  });
  // (renders waiting at the gate, whether one gave up waiting).
  m.def("_test_render_gate_state", [] {
    RenderGate& g = gate();
    std::lock_guard lock(g.m);
    return std::tuple{g.waiting, g.gave_up};
  });
#endif
}

}  // namespace quorvel::py
