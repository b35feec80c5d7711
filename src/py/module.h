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

}  // namespace quorvel::py
