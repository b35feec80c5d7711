// write.Update: a metadata edit staged over an opened Document and written
// as an incremental update, from the document's seed, with the interpreter
// lock released.
#pragma once

#include <nanobind/nanobind.h>

namespace quorvel::py::write {

void register_update_class(nanobind::module_& m);

}  // namespace quorvel::py::write
