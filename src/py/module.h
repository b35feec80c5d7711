// Shared helpers of the module's registration code.
#pragma once

#include <nanobind/nanobind.h>

namespace quorvel::py {

// Sets a module attribute and appends its name to __all__.
void add_export(nanobind::module_& m, const char* name, nanobind::handle value);

}  // namespace quorvel::py
