// Shared helpers of the module's registration code.
#pragma once

#include <nanobind/nanobind.h>

namespace quorvel::py {

// Sets a module attribute and appends its name to __all__.
void add_export(nanobind::module_& m, const char* name, nanobind::handle value);

// Test builds only: the private _test_ functions (none in an installed module).
void register_test_hooks(nanobind::module_& m);

// Test builds only: a render holding its own document waits here while a
// test keeps the gate closed; elsewhere it returns at once.
void render_gate();

// Test builds only: called right after a call lets the interpreter lock go.
// While a test has armed the witness, the call waits here until another
// Python thread has run, so that a test can tell a call that lets the lock
// go from one that holds it, whatever the scheduler does.
void lock_released();

// The interpreter lock let go for the length of the engine work of a call.
class ReleasedLock {
 public:
  ReleasedLock() { lock_released(); }
  ReleasedLock(const ReleasedLock&) = delete;
  ReleasedLock& operator=(const ReleasedLock&) = delete;

 private:
  nanobind::gil_scoped_release release_;
};

}  // namespace quorvel::py
