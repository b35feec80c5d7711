// The wall-clock bound of the tests that show a budget stops runaway work:
// far above what the bounded work takes on a loaded machine (several test
// processes and builds at once, instrumented builds several times slower),
// far below what the unbounded work would take.
#pragma once

#include <chrono>

namespace quorvel::test {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr auto kBoundedWork = std::chrono::seconds(120);
#else
inline constexpr auto kBoundedWork = std::chrono::seconds(20);
#endif

}  // namespace quorvel::test
