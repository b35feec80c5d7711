// The seven editing functions of the write submodule, registered in two
// groups around PartBuilder: watermark, merge and split; then rotate,
// rewrite, encrypt and decrypt.
#pragma once

#include <nanobind/nanobind.h>

namespace quorvel::py::write {

void register_edit_functions_before_builder(nanobind::module_& m);
void register_edit_functions_after_builder(nanobind::module_& m);

}  // namespace quorvel::py::write
