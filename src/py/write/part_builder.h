// write.PartBuilder: the parts of a split built one at a time from input
// pushed in chunks, handed out by next_part() or, after an awaited build(),
// by take(). A built part waits in a one-part slot until it is taken.
#pragma once

#include <nanobind/nanobind.h>

namespace quorvel::py::write {

void register_part_builder(nanobind::module_& m);

}  // namespace quorvel::py::write
