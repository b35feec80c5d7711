// The submodule quorvel._quorvel.write: its classes and functions in their
// fixed order, attached to the extension module last and entered in
// sys.modules under "quorvel._quorvel.write".
#pragma once

#include <nanobind/nanobind.h>

namespace quorvel::py::write {

void register_module(nanobind::module_& parent);

// Every class of the submodule reports this module name.
inline constexpr const char* kModuleName = "quorvel.write";

}  // namespace quorvel::py::write
