// Private hooks of test builds: the worker counts the pools were sized
// with and the work still in the asynchronous pool, so that tests bound
// what they count by what this process runs rather than by guesses about
// the machine. An installed module has none of them.
#include "py/module.h"

#ifdef QUORVEL_TEST_HOOKS
#include <nanobind/stl/tuple.h>

#include <tuple>

#include "aio/pool.h"
#include "core/parallel.h"
#endif

namespace nb = nanobind;

namespace quorvel::py {

void register_test_hooks([[maybe_unused]] nb::module_& m) {
#ifdef QUORVEL_TEST_HOOKS
  // The processor count the page workers are sized from.
  m.def("_test_processors", [] { return core::online_processors(); });
  // (threads, unfinished jobs) of the asynchronous pool, which this starts.
  m.def("_test_async_pool", [] { return std::tuple{aio::worker_count(), aio::unfinished_jobs()}; });
#endif
}

}  // namespace quorvel::py
