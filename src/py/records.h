// The record classes, flat in the module: the five groups in their fixed
// order, after the module's own classes.
#pragma once

#include <nanobind/nanobind.h>

namespace quorvel::py {

// forms, catalog, annotations, layout, document.
void register_record_classes(nanobind::module_& m);

}  // namespace quorvel::py
