// The wall-clock bound of the tests that show a budget stops runaway work:
// far above what the bounded work takes on a loaded machine (several test
// processes and builds at once, instrumented builds several times slower),
// far below what the unbounded work would take.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace quorvel::test {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr auto kBoundedWorkNative = std::chrono::seconds(120);
#else
inline constexpr auto kBoundedWorkNative = std::chrono::seconds(20);
#endif
// An emulated processor (make test-portable) runs many times slower:
// QUORVEL_TEST_SLOWDOWN, a whole factor, widens the bound by as much.
inline const std::chrono::seconds kBoundedWork = [] {
  const char* s = std::getenv("QUORVEL_TEST_SLOWDOWN");
  const int factor = s ? std::atoi(s) : 1;
  return kBoundedWorkNative * std::clamp(factor, 1, 100);
}();

}  // namespace quorvel::test
