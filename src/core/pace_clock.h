// Test builds only: the clock the whole-document pool paces its callers
// with (core/parallel.h) becomes one that only advance_pace_clock moves,
// so a test's items take as long as it says, whatever the machine's load.
#pragma once

#include <chrono>

namespace quorvel::core {

// false: the steady clock again.
void pace_clock_by_hand(bool by_hand);
void advance_pace_clock(std::chrono::nanoseconds d);

}  // namespace quorvel::core
